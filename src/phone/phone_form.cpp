/*
 * Supplies the building blocks of the phone's form pages, and the dialogs and page changes they
 * share. Text styles and tones are stored as dynamic properties through setStyleProperty(), for
 * the style sheet to pick up. FormSection stacks rows, such as those of formRow(), in a card, and
 * CenteredColumn gives a scrolling column of limited width whose height follows its contents. The
 * coroutines at the end wait for a dialog or page to close.
 */
#include "phone/phone_form.h"

#include "auth/auth_service.h"
#include "auth/ui/user_login_screen.h"
#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

void setStyleProperty(QWidget *widget, const char *name, const QString &value)
{
    // Qt does not restyle a widget by itself when a dynamic property changes, so repolish() has to
    // follow; an equal value skips that work.
    if (widget->property(name).toString() == value) {
        return;
    }
    widget->setProperty(name, value);
    repolish(widget);
}

void setPhoneText(QWidget *label, const char *kind) { setStyleProperty(label, "phoneText", QLatin1String(kind)); }

void setPhoneTone(QWidget *widget, const char *role, const QColor &color)
{
    // role is the property's name and the tone its value, so a widget can carry several tones
    // under different roles.
    setStyleProperty(widget, role, ScreenColors::phoneToneName(color.rgba()));
}

QLabel *phoneIconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(appIconPixmap(icon, color, size, label->devicePixelRatioF()));
    setStyleProperty(label, "phoneIcon", QStringLiteral("true"));
    return label;
}

QString phoneIconAccessibleName(AppIcon icon)
{
    switch (icon) {
    case AppIcon::Call:
        return QStringLiteral("Call");
    case AppIcon::CallEnd:
        return QStringLiteral("Hang up");
    case AppIcon::Pause:
        return QStringLiteral("Hold");
    case AppIcon::Play:
        return QStringLiteral("Resume");
    case AppIcon::ArrowForward:
        return QStringLiteral("Transfer");
    case AppIcon::Parking:
        return QStringLiteral("Park");
    default:
        return QStringLiteral("Action");
    }
}

// ---- FormSection ---------------------------------------------------------------------------------

FormSection::FormSection(const QString &title, QWidget *parent, int dividerIndent)
    : QWidget(parent), m_dividerIndent(dividerIndent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!title.isEmpty()) {
        auto *caption = new PlainLabel(title.toUpper(), this);
        caption->setObjectName(QStringLiteral("formSectionTitle"));
        setPhoneText(caption, "sectionTitle");
        layout->addWidget(caption);
    }
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("formCard"));
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(0, 4, 0, 4);
    m_rows->setSpacing(0);
    layout->addWidget(m_card);
}

void FormSection::addRow(QWidget *row)
{
    // A divider goes before each row but the first: three rows give two lines and none at the
    // card's edges. The holder layout is there for the left indent.
    if (m_count > 0) {
        QWidget *line = makeDivider(m_card);
        auto *holder = new QHBoxLayout;
        holder->setContentsMargins(m_dividerIndent, 0, 0, 0);
        holder->addWidget(line);
        m_rows->addLayout(holder);
    }
    row->setParent(m_card);
    m_rows->addWidget(row);
    ++m_count;
}

PlainLabel *FormSection::setNote(const QString &text)
{
    // The label is made on the first call and lands under the card, the last item the constructor
    // added; later calls replace its text. The cast relies on the QVBoxLayout set there.
    if (!m_note) {
        m_note = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, this);
        m_note->setObjectName(QStringLiteral("formSectionNote"));
        setPhoneText(m_note, "sectionNote");
        static_cast<QVBoxLayout *>(layout())->addWidget(m_note);
    }
    m_note->setText(text);
    return m_note;
}

QWidget *formRow(AppIcon icon, QWidget *field, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("formRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);
    auto *iconLabel = phoneIconLabel(icon, QColor::fromRgba(FormColors::grey), 22, row);
    // Aligned to the top, the icon stays at the first line when the field grows, as a
    // FormTextField does when its error appears.
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    layout->addWidget(field, 1);
    return row;
}

// ---- FormTextField -------------------------------------------------------------------------------

FormTextField::FormTextField(const QString &caption, const QString &hint, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *title = new PlainLabel(caption, this);
    setPhoneText(title, "fieldCaption");
    layout->addWidget(title);
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(caption);
    m_edit->setObjectName(QStringLiteral("formLineEdit"));
    layout->addWidget(m_edit);
    m_error = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, this);
    m_error->setObjectName(QStringLiteral("formFieldError"));
    setPhoneText(m_error, "fieldError");
    m_error->hide();
    layout->addWidget(m_error);
}

void FormTextField::setError(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

// isVisible() also depends on the parents, so the text is given only while the field itself is
// shown.
QString FormTextField::error() const { return m_error->isVisible() ? m_error->text() : QString(); }

// ---- CenteredColumn ------------------------------------------------------------------------------

CenteredColumn::CenteredColumn(int maxWidth, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("centeredColumnScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    auto *content = new QWidget;
    m_content = content;
    content->setObjectName(QStringLiteral("centeredColumnContent"));
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 24);
    auto *columnWidget = new QWidget(content);
    m_columnWidget = columnWidget;
    columnWidget->setObjectName(QStringLiteral("centeredColumn"));
    columnWidget->setMaximumWidth(maxWidth);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    // The stretches centre the column once it reaches maxWidth; below that its weight of 100 gives
    // it nearly the whole width.
    row->addStretch(1);
    row->addWidget(columnWidget, 100);
    row->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);
    m_scroll->viewport()->installEventFilter(this);
    columnWidget->installEventFilter(this);
}

void CenteredColumn::setScrollName(const QString &name) { Accessibility::nameScrollBars(m_scroll, name); }

bool CenteredColumn::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees these events before the widgets handle them, so the measuring is queued
    // until the layout has taken its new width. The events themselves are passed on.
    if ((watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        || (watched == m_columnWidget && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))) {
        QMetaObject::invokeMethod(
            this, [this] { fitHeight(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void CenteredColumn::fitHeight()
{
    // Word-wrapped text needs more height as the column narrows, so the height is asked for at the
    // present width. Set as the content's minimum, it makes the area scroll instead of squeezing
    // the column: a column of 400 needs 436, which scrolls in a viewport 300 high.
    const int width = m_columnWidget->width();
    int needed =
        m_column->hasHeightForWidth() ? m_column->totalHeightForWidth(width) : m_column->totalSizeHint().height();
    // Keep these equal to the margins set on the content's row in the constructor.
    needed += 12 + 24; // the content's top and bottom margins
    if (m_content->minimumHeight() != needed) {
        m_content->setMinimumHeight(needed);
    }
}

QPushButton *makeWideButton(const QString &text, AppIcon icon, ButtonKind kind, bool destructive, QWidget *parent)
{
    QPushButton *button = makeButton(text, kind, parent);
    button->setFixedHeight(46);
    QColor iconColor = kind == ButtonKind::Filled ? QColor(Qt::white) : QColor::fromRgba(ThemeColors::primary);
    // Red wins over the kind's colour, also on a filled button.
    if (destructive) {
        iconColor = QColor::fromRgba(FormColors::red);
        setStyleProperty(button, "phoneDanger", QStringLiteral("true"));
    }
    button->setIcon(appIcon(icon, iconColor, 20));
    button->setIconSize(QSize(20, 20));
    return button;
}

QComboBox *makeChoice(QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("formChoice"));
    c->setCursor(Qt::PointingHandCursor);
    c->setMinimumHeight(34);
    return c;
}

QCoro::Task<bool> askLoginDialog(QWidget *context, QString title, QString text)
{
    // The order matters: the second button, index 1, is the sign-in, and any other result gives
    // false. Title and text are taken by value so that they live in the coroutine's frame during
    // the wait.
    const QStringList buttons{QString::fromUtf8("OK"), QString::fromUtf8("ログイン")};
    const int chosen = co_await InWindowDialog::showMessage(context, title, text, buttons);
    co_return chosen == 1;
}

QCoro::Task<> openUserLoginPage(QWidget *context)
{
    // Without a navigator for context the task completes at once and no page opens.
    if (Navigator *navigator = Navigator::of(context)) {
        co_await navigator->push(new UserLoginScreen(AuthService::account()), UserLoginScreen::routeName);
    }
}

bool popPageWith(QWidget *widget, const QVariant &result)
{
    Navigator *navigator = Navigator::of(widget);
    // pop() is not told which page to close, so a widget whose page is covered by another must not
    // reach it: the covering page would close with this result.
    if (!navigator || navigator->topPage() != navigator->pageOf(widget)) {
        return false;
    }
    return navigator->pop(result);
}

QCoro::Task<bool> confirmDeleteDialog(QWidget *context, QString title, QString text)
{
    // Title and text are taken by value for the same reason as in askLoginDialog().
    const QString yes = QString::fromUtf8("削除");
    const QString no = QString::fromUtf8("キャンセル");
    co_return co_await InWindowDialog::confirm(context, title, text, yes, no, true);
}
