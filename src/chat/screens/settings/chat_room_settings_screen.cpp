/*
 * Shows the settings of one chat room as a single scrolling column of cards and serves as the view
 * for RoomSettingsLogic. Control runs both ways: the logic's stateChanged leads to rebuild(),
 * which refreshes the section groups, and the logic's questions come in through the view methods,
 * which open a dialog, picker or page over this screen and return the answer as a task. The groups
 * are created once and stay, so the scroll area is not replaced on a change. The page ends either
 * by the back action, with whether something changed, or by close() with a result.
 */
#include "chat/screens/settings/chat_room_settings_screen.h"

#include "chat/screens/room_admin_page.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/settings/chat_room_ai_agent_screen.h"
#include "chat/screens/settings/room_settings_delete_section.h"
#include "chat/screens/settings/room_settings_dialogs.h"
#include "chat/screens/settings/room_settings_general_sections.h"
#include "chat/screens/settings/room_settings_telephony_sections.h"
#include "chat/screens/settings/room_settings_webhooks_section.h"
#include "core/brand/app_variant.h"
#include "ui/date_time_pickers.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/progress_dialog.h"

#include <QFrame>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using Section = RoomSettingsSection;

// The order matters: the logic comes first because the title and the groups need it, and
// pageScroll() sets the content and column that the groups are put into. The signal is connected
// and the first state drawn before the logic's open() runs, so changes made there reach the page.
ChatRoomSettingsScreen::ChatRoomSettingsScreen(ChatRoom room, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomSettingsScreen"));
    m_logic = new RoomSettingsLogic(std::move(room), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_topBar = new TopBar(m_logic->title(), this);
    m_topBar->addActionWidget(new GuideHelpButton(AppVariant::usageGuideUrl(), QStringLiteral("使い方ガイドを開く")));
    outer->addWidget(m_topBar);
    outer->addWidget(pageScroll(this, &m_content, &m_column), 1);

    // The page's groups of sections, one under the other as one column of cards.
    m_groups = {new RoomGeneralSections(m_logic, m_content), new RoomTelephonySections(m_logic, m_content),
                new RoomWebhooksSection(m_logic, m_content), new RoomDeleteSection(m_logic, m_content)};
    for (RoomSettingsUi::SectionGroup *group : std::as_const(m_groups)) {
        m_column->addWidget(group);
    }
    m_column->addStretch(1);

    connect(m_logic, &RoomSettingsLogic::stateChanged, this, &ChatRoomSettingsScreen::rebuild);
    rebuild();
    m_logic->open();
}

// The progress dialog lies over the whole window and not inside this page, so it would stay up if
// the page went away during an operation.
ChatRoomSettingsScreen::~ChatRoomSettingsScreen() { hideProgress(); }

// Opens the page and waits for its result.
QCoro::Task<QVariant> ChatRoomSettingsScreen::open(QWidget *context, ChatRoom room)
{
    // Holds its own copy of the room, as the screen is created later by openPage(). The lambda is
    // not mutable, so each call copies the room and leaves the held one intact.
    auto make = [room = std::move(room)] { return new ChatRoomSettingsScreen(room); };
    // The back action closes the page with "changed".
    auto changed = [](ChatRoomSettingsScreen &screen) { return screen.m_logic->changed(); };
    co_return co_await RoomAdminUi::openPage(context, routeName, make, changed);
}

// Joins the cards of all groups in the order in which the groups stand on the page.
QList<QFrame *> ChatRoomSettingsScreen::sectionCards() const
{
    QList<QFrame *> cards;
    for (const RoomSettingsUi::SectionGroup *group : m_groups) {
        cards << group->cards();
    }
    return cards;
}

// ---- view ---------------------------------------------------------------------------------------------

void ChatRoomSettingsScreen::showMessage(const QString &text) { showAppMessage(this, text); }

void ChatRoomSettingsScreen::close(const QVariant &result)
{
    // Popping pages can destroy this screen, so the pointer is tested before each further step
    // instead of relying on this.
    QPointer<ChatRoomSettingsScreen> self(this);
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // Looked up once, before anything is popped. With the room, these settings and two more pages
    // on the stack, the loop pops those two and then stops, as this page is on top.
    QWidget *page = navigator->pageOf(this);
    // Pages opened over this one meanwhile go first: the result (a deleted room above all) must
    // reach the room screen under this page whatever lies on top. A page that refuses to go
    // (a forced update) keeps this one too.
    while (self && navigator->indexOf(page) >= 0 && navigator->topPage() != page) {
        if (!navigator->pop()) {
            return;
        }
    }
    // Tested again because the loop also ends when the page has left the stack; popping then would
    // close some other page with this result.
    if (self && navigator->topPage() == page) {
        navigator->pop(result);
    }
}

QCoro::Task<std::optional<QString>> ChatRoomSettingsScreen::askRoomName(QString current)
{
    return RoomSettingsDialogs::askRoomName(this, std::move(current));
}

QCoro::Task<std::optional<PickedAvatar>> ChatRoomSettingsScreen::pickIcon() { return pickAvatarImage(this); }

// Converts to the picker's type and back. A cancelled picker gives an empty optional, and a choice
// of 18:05 gives hour 18 and minute 5, with seconds dropped.
QCoro::Task<std::optional<TimeOfDay>> ChatRoomSettingsScreen::pickTime(TimeOfDay initial)
{
    const std::optional<QTime> time = co_await pickTimeOfDay(this, pickerTime(initial));
    if (!time) {
        co_return std::nullopt;
    }
    co_return TimeOfDay{time->hour(), time->minute()};
}

// Finishes when the dialog is closed. There is a single button, so there is no answer to return.
QCoro::Task<> ChatRoomSettingsScreen::showDeleteRefusal()
{
    const QStringList buttons{QStringLiteral("閉じる")};
    co_await InWindowDialog::showMessage(
        this, QStringLiteral("ルームを削除できません"),
        QStringLiteral(
            "このルームには電話番号が紐づいています。削除は組織管理者のみ行えます。組織管理者にお問い合わせください。"),
        buttons);
}

QCoro::Task<bool> ChatRoomSettingsScreen::confirmDelete()
{
    return InWindowDialog::confirm(
        this, QStringLiteral("ルームを削除"),
        QStringLiteral(
            "ルームと、すべてのメッセージ・アップロード済みファイルを完全に削除します。\nこの操作は取り消せません。"),
        QStringLiteral("削除する"), QStringLiteral("キャンセル"), true);
}

// Takes the message first and the title second, while the dialog wants them the other way round.
// Both are strings, so the compiler would not notice a mix-up.
QCoro::Task<bool> ChatRoomSettingsScreen::confirm(QString message, QString title)
{
    return InWindowDialog::confirm(this, title, message, QStringLiteral("OK"), QStringLiteral("キャンセル"));
}

QCoro::Task<std::optional<QString>> ChatRoomSettingsScreen::askNumberRequest(bool fax, bool offerBilling)
{
    return RoomSettingsDialogs::askNumberRequest(this, fax, offerBilling);
}

QCoro::Task<std::optional<ScheduleDraft>> ChatRoomSettingsScreen::editSchedule(ScheduleDraft draft)
{
    return RoomSettingsDialogs::editSchedule(this, std::move(draft));
}

// The two optionals tell different answers apart: an empty outer one is not the same as an outer
// one that holds an empty mode. Callers must test the outer one before looking at the mode.
QCoro::Task<std::optional<std::optional<QString>>> ChatRoomSettingsScreen::chooseIncomingMode(QStringList offered,
                                                                                              QString start)
{
    return RoomSettingsDialogs::chooseIncomingMode(this, std::move(offered), std::move(start));
}

QCoro::Task<std::optional<AnnounceSoundRequest>> ChatRoomSettingsScreen::askAnnounceSound()
{
    return RoomSettingsDialogs::askAnnounceSound(this);
}

QCoro::Task<bool> ChatRoomSettingsScreen::confirmAnnounceDelete(QString text)
{
    return InWindowDialog::confirm(this, QStringLiteral("音声を削除"), text, QStringLiteral("削除"),
                                   QStringLiteral("キャンセル"), true);
}

QCoro::Task<std::optional<NoAnswerChoice>>
ChatRoomSettingsScreen::chooseNoAnswer(QStringList offered, NoAnswerChoice start, QString incomingMode)
{
    return RoomSettingsDialogs::chooseNoAnswer(this, std::move(offered), start, std::move(incomingMode));
}

void ChatRoomSettingsScreen::showProgress(const QString &text)
{
    // Closes an earlier dialog first. Otherwise m_progress would be overwritten and nothing here
    // could close the old one any more.
    hideProgress();
    // Over the whole window (the root navigator), not only this page.
    m_progress = ProgressDialog::showOver(this, text);
}

// Can be called when no dialog is open, as showProgress() and the destructor do. Clearing the
// pointer makes a second call do nothing.
void ChatRoomSettingsScreen::hideProgress()
{
    if (m_progress) {
        m_progress->close();
    }
    m_progress.clear();
}

// Hands on the answer of the AI agent page, which decides itself what counts as saved.
QCoro::Task<bool> ChatRoomSettingsScreen::openAiAgent(qint64 roomId)
{
    co_return co_await ChatRoomAiAgentScreen::open(this, roomId);
}

QCoro::Task<std::optional<CallTargetsDraft>> ChatRoomSettingsScreen::editCallTargets(CallTargetsDraft draft,
                                                                                     bool linear)
{
    return RoomSettingsDialogs::editCallTargets(this, std::move(draft), linear);
}

// ---- sections -------------------------------------------------------------------------------------------

void ChatRoomSettingsScreen::rebuild()
{
    m_topBar->setTitle(m_logic->title());
    // Each group builds again only the cards whose content changed.
    const QList<RoomSettingsSection> shown = m_logic->sections();
    // Each group gets the same full list of sections to show, not just its own part.
    for (RoomSettingsUi::SectionGroup *group : std::as_const(m_groups)) {
        group->refresh(shown);
    }
}
