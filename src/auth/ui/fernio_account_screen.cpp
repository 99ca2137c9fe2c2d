/*
 * Draws the hub account page and serves as the view that the account logic asks for dialogs,
 * messages and further pages. Each changed() from the logic replaces the whole column of cards
 * with a new one built from the logic's current answers; only the avatar slot and the scroll
 * position are carried over. The dialog methods are coroutines that finish with the user's choice,
 * and the open methods push a page on the navigator and wait for it. The constructor must create
 * the scroll area, the content row and the avatar slot before the first rebuild, which uses all
 * three.
 */
#include "auth/ui/fernio_account_screen.h"

#include "auth/auth_service.h"
#include "auth/ui/account_deletion_section.h"
#include "auth/ui/account_footer.h"
#include "auth/ui/account_links_card.h"
#include "auth/ui/account_membership_card.h"
#include "auth/ui/account_page_kit.h"
#include "auth/ui/account_profile_card.h"
#include "auth/ui/account_window_card.h"
#include "auth/ui/auth_widgets.h"
#include "auth/ui/user_login_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/brand/brand_terms.h"
#include "core/theme/app_theme.h"
#include "feedback/ui/feedback_history_screen.h"
#include "feedback/ui/feedback_screen.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int columnWidth = 480;
// Counted in graphemes, as the counter in the name dialog shows it, not in QChar units.
constexpr int nameMaxLength = 30;
} // namespace

// ---- the page ------------------------------------------------------------------------------------

FernioAccountScreen::FernioAccountScreen(HubAccount &account, QWidget *parent) : QWidget(parent), m_account(account)
{
    setObjectName(QStringLiteral("fernioAccountScreen"));
    // The screen is both the view and the QObject parent, so the logic is deleted along with the
    // screen it calls.
    m_logic = new FernioAccountLogic(account, this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(BrandTerms::current().userLabel, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("accountScroll"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("accountContent"));
    m_contentRow = new QHBoxLayout(content);
    m_contentRow->setContentsMargins(16, 12, 16, 24);
    m_contentRow->addStretch(1);
    m_contentRow->addStretch(1);
    preparePageScroll(m_scroll, content);
    outer->addWidget(m_scroll, 1);

    // Belongs to the screen rather than to a column, because columns are thrown away at each
    // rebuild. It stays hidden until a profile card takes it.
    m_avatarSlot = new AccountAvatarSlot(this);
    m_avatarSlot->hide();
    connect(m_avatarSlot, &AccountAvatarSlot::pressed, this, [this] {
        // changeAvatar makes the same test; asking here avoids starting a task for a press while
        // signed out or uploading.
        if (m_logic->canChangeAvatar()) {
            fireAndForget(TASK_LABEL(FernioAccountLogic::changeAvatar), m_logic->changeAvatar());
        }
    });

    // Connected before open(), which emits changed() while it is still running. The rebuild in
    // between gives the page its first content without waiting for a load.
    connect(m_logic, &FernioAccountLogic::changed, this, &FernioAccountScreen::rebuild);
    rebuild();
    m_logic->open();
}

void FernioAccountScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void FernioAccountScreen::rebuild()
{
    // Read before the old column is removed, since the shorter content would reduce the scroll
    // range and the value with it.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The avatar keeps its picture across rebuilds.
    m_avatarSlot->setParent(this);
    // By now the slot is a child of the screen again. Left in the old column, it would be deleted
    // together with it.
    m_avatarSlot->hide();
    if (m_column) {
        // A widget of the old column may be the one whose signal led here: let it finish first.
        QWidget *old = m_column;
        // removeWidget takes the column out of the layout but neither hides nor frees it. Hidden
        // and without a parent, the old column takes no space and isn't found beside the new one,
        // which has the same object name, until the event loop deletes it.
        m_contentRow->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("accountColumn"));
    column->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new AccountProfileCard(m_logic, m_avatarSlot, devicePixelRatioF()));
    // The membership and deletion sections exist only for a signed-in user; a sign-in or sign-out
    // therefore changes the set of cards at the next rebuild.
    if (m_logic->signedIn()) {
        layout->addWidget(new AccountMembershipCard(m_logic));
    }
    if (!m_logic->linkRows().isEmpty()) {
        layout->addWidget(new AccountLinksCard(m_logic));
    }
    layout->addWidget(new AccountWindowCard(m_logic));
    layout->addWidget(new AccountFooter(m_logic));
    if (m_logic->signedIn()) {
        layout->addWidget(new AccountDeletionSection(m_logic));
    }
    layout->addStretch(1);
    // Index 1 lies between the two stretches added in the constructor. The factor 100 against 1
    // lets the column take nearly all the width up to its maximum, and the stretches share the
    // rest and centre it: of 968 pixels inside the margins it takes 480 and leaves about 244 on
    // each side.
    m_contentRow->insertWidget(1, column, 100);
    m_column = column;

    QPointer<QScrollArea> scroll(m_scroll);
    // The new column isn't laid out yet, so the scroll bar may still have too small a range and
    // would clamp the value. One turn of the event loop later 300 can be restored as 300, or as
    // 120 if the new page scrolls no further than that.
    QTimer::singleShot(0, this, [scroll, scrolled] {
        if (scroll) {
            scroll->verticalScrollBar()->setValue(scrolled);
        }
    });
}

// ---- FernioAccountView ---------------------------------------------------------------------------

void FernioAccountScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<bool> FernioAccountScreen::confirmLogout(const QString &text)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("logoutDialog"));
    dialog->setTitle(QStringLiteral("ログアウト"));
    dialog->setText(text);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int confirm = dialog->addButton(QStringLiteral("ログアウト"), InWindowDialog::ButtonRole::Destructive);
    const int chosen = co_await dialog->showIn(this);
    // Any result other than the destructive button's id counts as a refusal, so the sign-out needs
    // an explicit choice.
    co_return chosen == confirm;
}

QCoro::Task<std::optional<QString>> FernioAccountScreen::askName(const QString &current)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("nameDialog"));
    dialog->setTitle(QStringLiteral("名前を編集"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *edit = new QLineEdit(content);
    edit->setObjectName(QStringLiteral("nameInput"));
    edit->setPlaceholderText(QStringLiteral("名前を入力"));
    edit->setAccessibleName(QStringLiteral("名前"));
    // current is a reference parameter of a coroutine: it is read before the first co_await,
    // because the caller's string need not outlive a suspension in general.
    edit->setText(current);
    // A paste beyond the limit is cut to what fits, and the user is told how much was left out.
    TextLimit::limit(edit, nameMaxLength, appMessageNotice(edit));
    layout->addWidget(edit);
    PlainLabel *counter = AccountPageKit::label(QString(), TextStyle::Caption, TextTone::Default, content);
    counter->setObjectName(QStringLiteral("nameCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(counter);
    // The text is kept outside the widgets, because the field may be gone with its dialog by the
    // time showIn has completed. The lambda copies each change into this string, and the result is
    // read from here.
    auto text = std::make_shared<QString>(edit->text());
    auto update = [counter, edit, text] {
        *text = edit->text();
        counter->setText(QStringLiteral("%1/%2").arg(TextLimit::graphemeCount(edit->text())).arg(nameMaxLength));
    };
    // Called once by hand, as textChanged reports only later edits; the counter then starts with
    // the current name, for example "2/30" for "山田".
    update();
    QObject::connect(edit, &QLineEdit::textChanged, counter, update);
    dialog->setContent(content);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int save = dialog->addButton(QStringLiteral("保存"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(save);
    // Waits for the event loop so that the dialog is being shown before the field asks for focus.
    // With the field as context, the call is dropped if the field is destroyed first. Selecting
    // everything lets typing replace the old name.
    QTimer::singleShot(0, edit, [edit] {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    });
    const int chosen = co_await dialog->showIn(this);
    if (chosen != save) {
        // None means cancelled, which is different from an empty text saved by the user.
        co_return std::nullopt;
    }
    co_return text->trimmed();
}

QCoro::Task<bool> FernioAccountScreen::confirmDeletion(const QString &text)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("deletionDialog"));
    dialog->setTitle(QStringLiteral("アカウント削除"));
    dialog->setText(text);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int confirm = dialog->addButton(QStringLiteral("退会を予約する"), InWindowDialog::ButtonRole::Destructive);
    const int chosen = co_await dialog->showIn(this);
    co_return chosen == confirm;
}

QCoro::Task<> FernioAccountScreen::showBillingCancelDialog(const QString &message)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("billingCancelDialog"));
    dialog->setTitle(QStringLiteral("退会について"));
    dialog->setText(message);
    const int close = dialog->addButton(QStringLiteral("閉じる"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(close);
    // There is only one button, so the result carries no choice and is ignored.
    co_await dialog->showIn(this);
}

QCoro::Task<> FernioAccountScreen::openUserLogin()
{
    // Without a navigator the task completes at once, and the caller carries on as if the page had
    // been closed.
    if (Navigator *navigator = Navigator::of(this)) {
        // The login page works on the same HubAccount as the logic, so a sign-in made there is
        // visible to the logic when this wait ends.
        co_await navigator->push(new UserLoginScreen(m_account), UserLoginScreen::routeName);
    }
}

QCoro::Task<> FernioAccountScreen::openFeedback()
{
    if (Navigator *navigator = Navigator::of(this)) {
        co_await navigator->push(new FeedbackScreen(), QStringLiteral("feedback"));
    }
}

QCoro::Task<> FernioAccountScreen::openFeedbackHistory()
{
    if (Navigator *navigator = Navigator::of(this)) {
        co_await navigator->push(new FeedbackHistoryScreen(), QStringLiteral("feedback-history"));
    }
}
