/*
 * Builds the two dialogs that come before an outside call: one takes a number, the other confirms
 * a number already known. Both are awaited through showIn(), which yields the index of the chosen
 * button. In the entry dialog the call button runs a check first, which stores the number before
 * the dialog finishes, and ask() reads it from there. Choosing from the directory only hides the
 * dialog, so the same instance comes back with its text.
 */
#include "chat/screens/room/room_call_dialogs.h"

#include "base/outside_number.h"
#include "base/task_util.h"
#include "chat/screens/room/room_call_logic.h"
#include "core/theme/app_theme.h"
#include "phone/directory/directory_screen.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

OutsideNumberDialog::OutsideNumberDialog(QWidget *parent) : InWindowDialog(parent)
{
    setObjectName(QStringLiteral("outsideNumberDialog"));
    setTitle(QStringLiteral("外線に発信"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *text =
        new PlainLabel(QStringLiteral("このルームの電話番号を発信者番号として外線へ発信します。"
                                      "相手にはルームの番号が表示され、応答するとこのルームの通話に参加します。"),
                       PlainLabel::Wrap::WordWrap);
    column->addWidget(text);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("outsideNumberField"));
    m_field->setPlaceholderText(QStringLiteral("0XXXXXXXXXX"));
    m_field->setAccessibleName(QStringLiteral("電話番号"));
    // Keeps typed and pasted text to digits but accepts any length, including none; the full check
    // waits for tryCall().
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_field));
    m_field->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    column->addWidget(m_field);
    m_error = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap);
    m_error->setObjectName(QStringLiteral("outsideNumberError"));
    m_error->setTextTone(TextTone::Danger);
    m_error->setTextStyle(TextStyle::Caption);
    // Room for one line of error text from the start, so the card keeps its size.
    m_error->setMinimumHeight(m_error->fontMetrics().height() + 2);
    column->addWidget(m_error);
    m_contacts = makeButton(QStringLiteral("連絡帳から選ぶ"), ButtonKind::Text);
    m_contacts->setIcon(appIcon(AppIcon::Contacts, QColor::fromRgba(ThemeColors::primary), 18));
    column->addWidget(m_contacts, 0, Qt::AlignLeft);
    setContent(content);

    // The order of the two addButton() calls has to match cancelIndex (0) and callIndex (1), which
    // the lines below and ask() rely on.
    addButton(QStringLiteral("キャンセル"));
    addButton(QStringLiteral("発信"), ButtonRole::Filled);
    setDefaultButton(callIndex);
    // "発信" checks the number before the dialog may close.
    QObject::disconnect(button(callIndex), &QPushButton::clicked, this, nullptr);
    // Has to follow the disconnect, which removes whatever connects this button's click to this
    // dialog and would take this connection too.
    connect(button(callIndex), &QPushButton::clicked, this, &OutsideNumberDialog::tryCall);
    connect(m_contacts, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(OutsideNumberDialog::pickFromDirectory), pickFromDirectory()); });
}

void OutsideNumberDialog::tryCall()
{
    const QString number = m_field->text().trimmed();
    // A number such as 12345, which does not start with 0, passes the field's validator but stops
    // here, and the dialog stays open for a correction.
    if (!isOutsideNumber(number)) {
        m_error->setText(QStringLiteral("0 から始まる電話番号を入力してください"));
        return;
    }
    *m_captured = number;
    // The number is stored before this call because ask() resumes on the finished dialog and reads
    // it then.
    done(callIndex);
}

QCoro::Task<> OutsideNumberDialog::pickFromDirectory()
{
    // The directory is a page under the dialogs: the dialog steps aside while it is open.
    hide();
    const std::optional<QString> picked = co_await whileAlive(this, DirectoryScreen::pickNumber(this));
    // The dialog can finish while it is hidden; showing it again would bring back one whose result
    // is already given.
    if (isFinished()) {
        co_return;
    }
    show();
    raise();
    // Leaving the directory without a number keeps the typed text and its error as they were.
    if (picked && !picked->isEmpty()) {
        // setText() bypasses the validator, so a picked number may hold other characters;
        // tryCall() still checks it before a call.
        m_field->setText(*picked);
        m_error->clear();
    }
    m_field->setFocus(Qt::OtherFocusReason);
}

// Nothing to collect here: tryCall() has already stored the number.
void OutsideNumberDialog::aboutToFinish(const QVariant &) {}

void OutsideNumberDialog::focusFirst() { m_field->setFocus(Qt::OtherFocusReason); }

QCoro::Task<std::optional<QString>> OutsideNumberDialog::ask(QWidget *context)
{
    // The coroutine keeps its own share of the string, so reading it after the wait does not
    // depend on the dialog still existing.
    auto captured = m_captured;
    const int chosen = co_await showIn(context);
    if (chosen != callIndex || captured->isEmpty()) {
        co_return std::nullopt;
    }
    const QString number = *captured;
    co_return number;
}

QCoro::Task<bool> confirmTappedNumber(QWidget *context, QString number)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("tappedNumberDialog"));
    dialog->setTitle(QStringLiteral("外線に発信"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *big = new PlainLabel(number);
    big->setObjectName(QStringLiteral("tappedNumber"));
    column->addWidget(big);
    column->addWidget(
        new PlainLabel(QStringLiteral("このルームの電話番号を発信者番号として上記の番号へ外線発信します。"
                                      "相手にはルームの番号が表示され、応答するとこのルームの通話に参加します。"),
                       PlainLabel::Wrap::WordWrap));
    dialog->setContent(content);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int call = dialog->addButton(QStringLiteral("発信"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(call);
    const int chosen = co_await dialog->showIn(context);
    // Compares with the index addButton() returned, so cancelling and any other way of closing
    // count as no.
    co_return chosen == call;
}
