/*
 * Connects a room's screen to what surrounds its messages: the call actions, the banners under the
 * app bar, the closed mark and the pages opened from the bar. The constructor does the wiring:
 * signals of the screen, the logic and the banners start coroutines, which run on through
 * fireAndForget. State goes from m_businessClosed, m_phoneHintDismissed and the member list
 * through updateBars into the widgets. Call work goes to RoomCallLogic, which is handed the frame
 * and reaches dialogs and messages through the RoomCallView overrides. The screen can close during
 * an await, so coroutines that use it afterwards test alive() again.
 */
#include "chat/screens/room/chat_room_frame.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/participants/chat_room_participants_screen.h"
#include "chat/screens/room/chat_room_logic.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/room_call_dialogs.h"
#include "chat/screens/search/message_search_page.h"
#include "chat/screens/settings/chat_room_settings_screen.h"
#include "chat/services/chat_api_service.h"
#include "chat/widgets/room_banners.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/credit_over_dialog.h"

#include <QVBoxLayout>

// Needs a screen whose top bar, banner area and logic already exist, since all three are used
// here. m_room is a copy, so the flags tested later are those the room had when the screen was
// built.
ChatRoomFrame::ChatRoomFrame(ChatRoomScreen *screen)
    : QObject(screen), m_screen(screen), m_logic(screen->logic()), m_room(screen->logic()->room())
{
    setObjectName(QStringLiteral("chatRoomFrame"));
    m_calls = new RoomCallLogic(m_room, this, this);

    // Under the app bar, top to bottom.
    QVBoxLayout *area = screen->bannerArea();
    // In a room that is not secret m_secretBanner stays null, so users of secretBanner() must test
    // it.
    if (m_room.isSecret) {
        m_secretBanner = new SecretBanner(screen);
        area->addWidget(m_secretBanner);
    }
    m_phoneHint = new PhoneHintBanner(screen);
    area->addWidget(m_phoneHint);
    m_callingBanner = new CallingBanner(screen);
    area->addWidget(m_callingBanner);
    m_participantBar = new ParticipantBar(screen);
    area->addWidget(m_participantBar);

    m_closedIcon = new BusinessClosedIcon();
    screen->topBar()->setTitleTrailing(m_closedIcon);
    connect(m_closedIcon, &QToolButton::clicked, this, [this] { showMessage(QStringLiteral("営業時間外です")); });

    connect(m_phoneHint, &PhoneHintBanner::settingsRequested, this,
            [this] { fireAndForget(TASK_LABEL(ChatRoomFrame::openRoomSettings), openRoomSettings()); });
    connect(m_phoneHint, &PhoneHintBanner::dismissRequested, this,
            [this] { fireAndForget(TASK_LABEL(ChatRoomFrame::dismissPhoneHint), dismissPhoneHint()); });
    connect(m_callingBanner, &QAbstractButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(RoomCallLogic::startRoomCall), m_calls->startRoomCall()); });
    connect(m_participantBar, &QAbstractButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(ChatRoomFrame::openParticipants), openParticipants()); });

    connect(screen, &ChatRoomScreen::roomActionRequested, this,
            [this](ChatRoomScreen::RoomAction action) { onAction(static_cast<int>(action)); });
    connect(screen, &ChatRoomScreen::callTargetActivated, this, &ChatRoomFrame::onCallTarget);
    // The members load after the screen opens, so the participant bar is filled again whenever the
    // list changes.
    connect(m_logic->members(), &RoomMembers::changed, this, &ChatRoomFrame::updateBars);
    connect(m_logic, &ChatRoomLogic::roomCallFrame, m_calls, &RoomCallLogic::handleRoomCallFrame);
    connect(m_logic, &ChatRoomLogic::realtimeReached, this,
            [this] { fireAndForget(TASK_LABEL(ChatRoomFrame::refreshBusinessHours), refreshBusinessHours()); });
    // Time spent in the background may have crossed an opening or closing time, so the hours are
    // fetched again along with the restart of the polling that the pause stopped.
    connect(m_logic, &ChatRoomLogic::resumed, this, [this] {
        m_calls->startConfPolling();
        fireAndForget(TASK_LABEL(ChatRoomFrame::refreshBusinessHours), refreshBusinessHours());
    });
    connect(m_logic, &ChatRoomLogic::paused, m_calls, &RoomCallLogic::stopConfPolling);

    // Gives the bars their first state before anything has loaded: m_businessClosed is still
    // false, so the closed mark starts hidden.
    updateBars();
    fireAndForget(TASK_LABEL(ChatRoomFrame::loadPhoneHintDismissed), loadPhoneHintDismissed());
    m_calls->start();
}

// Disposed in the destructor body, while the frame's RoomCallView overrides can still be called;
// after it the frame is reduced to its base classes.
ChatRoomFrame::~ChatRoomFrame() { m_calls->dispose(); }

// The order of the tests matters. m_logic is a child of the screen and dies with it, so it may be
// followed only after the QPointer has shown that the screen still exists.
bool ChatRoomFrame::alive() const { return m_screen && m_logic->isOpen() && m_calls->isOpen(); }

// The action comes as an int because the header only forward-declares ChatRoomScreen, and a nested
// enum cannot be named from an incomplete class.
void ChatRoomFrame::onAction(int action)
{
    switch (static_cast<ChatRoomScreen::RoomAction>(action)) {
    case ChatRoomScreen::RoomAction::search:
        fireAndForget(TASK_LABEL(ChatRoomFrame::openSearch), openSearch());
        break;
    case ChatRoomScreen::RoomAction::groupCall:
        fireAndForget(TASK_LABEL(RoomCallLogic::startRoomCall), m_calls->startRoomCall());
        break;
    case ChatRoomScreen::RoomAction::outsideCall:
        fireAndForget(TASK_LABEL(RoomCallLogic::promptRoomOutboundCall), m_calls->promptRoomOutboundCall());
        break;
    case ChatRoomScreen::RoomAction::files:
        fireAndForget(TASK_LABEL(ChatRoomFrame::openRoomFiles), openRoomFiles());
        break;
    case ChatRoomScreen::RoomAction::settings:
        fireAndForget(TASK_LABEL(ChatRoomFrame::openRoomSettings), openRoomSettings());
        break;
    }
}

// Takes the two kinds the screen hands over, a phone number and a park pickup; a target of another
// kind is ignored.
void ChatRoomFrame::onCallTarget(const Message &, const MessageHitTarget &target)
{
    if (target.kind == MessageHitTarget::Kind::phoneNumber) {
        fireAndForget(TASK_LABEL(RoomCallLogic::confirmCallExtractedNumber),
                      m_calls->confirmCallExtractedNumber(target.phone));
    } else if (target.kind == MessageHitTarget::Kind::parkPickup) {
        fireAndForget(TASK_LABEL(RoomCallLogic::confirmParkPickup), m_calls->confirmParkPickup(target.slot));
    }
}

// Recomputes the hint, the participants and the closed mark from current state, so it can be
// called after any change, however often.
void ChatRoomFrame::updateBars()
{
    if (!m_screen) {
        return;
    }
    m_phoneHint->setVisible(showPhoneHint());
    m_participantBar->setMembers(m_logic->members()->users());
    m_screen->topBar()->setTitleTrailingVisible(m_businessClosed);
}

// ---- business hours ----------------------------------------------------------------------------------

QCoro::Task<> ChatRoomFrame::refreshBusinessHours()
{
    const auto info = co_await tryWhileAlive(this, ChatApiService::fetchRoomTelephony(m_room.id));
    if (!info) {
        DebugLogger::instance().log(
            QStringLiteral("ChatRoomScreen._refreshBusinessHours: 営業時間の取得に失敗。アイコンは表示しない room=")
                + QString::number(m_room.id),
            info.error());
    }
    // Closed needs a successful answer, a schedule in use and a time outside it. With
    // scheduleEnabled true and scheduleIsOpenNow false this is true; after a failed fetch it is
    // false, which also takes away a mark shown earlier.
    const bool closed = info && info->scheduleEnabled && !info->scheduleIsOpenNow;
    if (!alive()) {
        co_return;
    }
    if (closed != m_businessClosed) {
        m_businessClosed = closed;
        updateBars();
    }
}

// ---- phone-number hint ----------------------------------------------------------------------------------

bool ChatRoomFrame::showPhoneHint() const
{
    // All four conditions must hold: in the chat variant, an ordinary room without a number shows
    // the hint until m_phoneHintDismissed is set.
    return AppVariant::isChat() && !m_room.isSecret && !m_room.hasPhoneNumber && !m_phoneHintDismissed;
}

QCoro::Task<> ChatRoomFrame::loadPhoneHintDismissed()
{
    std::optional<QStringList> stored;
    // If reading the preferences throws, the flag stays false and the hint remains visible.
    try {
        stored = Preferences::instance().getStringList(phoneHintDismissedKey);
    } catch (...) {
        co_return;
    }
    // Whole entries are compared, so room 4 is not taken as dismissed because "42" is in the list.
    if (alive() && stored && stored->contains(QString::number(m_room.id))) {
        m_phoneHintDismissed = true;
        updateBars();
    }
}

QCoro::Task<> ChatRoomFrame::dismissPhoneHint()
{
    // The flag is set before storage is touched, so the hint disappears at once even if saving
    // throws.
    m_phoneHintDismissed = true;
    updateBars();
    // Remembered for the next time the room opens; a failure here only costs that.
    try {
        // The list is shared by all rooms, so it is read afresh, extended and written back whole;
        // starting from an empty one would forget the other rooms. An id already present is not
        // added twice.
        QStringList stored = Preferences::instance().getStringList(phoneHintDismissedKey).value_or(QStringList());
        const QString id = QString::number(m_room.id);
        if (!stored.contains(id)) {
            stored << id;
            Preferences::instance().setStringList(phoneHintDismissedKey, stored);
        }
    } catch (...) {}
    co_return;
}

// ---- hand-offs --------------------------------------------------------------------------------------

QCoro::Task<> ChatRoomFrame::openSearch()
{
    // No second check is needed after the search page closes, because nothing follows that await.
    if (!alive()) {
        co_return;
    }
    // The tapped message is not used: the page closes and the room shows as it was.
    co_await MessageSearchDelegate::open(m_screen, m_room.id);
}

QCoro::Task<> ChatRoomFrame::openRoomSettings()
{
    if (!alive()) {
        co_return;
    }
    const QVariant result = co_await whileAlive(this, ChatRoomSettingsScreen::open(m_screen, m_room));
    if (!alive()) {
        co_return;
    }
    // The type is tested before the value, so only a real string "deleted" leaves the room; other
    // results change nothing here.
    if (result.typeId() == QMetaType::QString && result.toString() == QLatin1String("deleted")) {
        // Pops only while the room is the top page; otherwise the pop would close some other page.
        if (Navigator *n = Navigator::of(m_screen); n && n->topPage() == m_screen) {
            n->pop();
        }
    }
}

QCoro::Task<> ChatRoomFrame::openParticipants()
{
    if (!alive()) {
        co_return;
    }
    const QVariant result = co_await whileAlive(this, ChatRoomParticipantsScreen::open(m_screen, m_room));
    if (!alive()) {
        co_return;
    }
    // QVariant turns most non-empty strings into true, so the type test keeps a text result from
    // causing a reload.
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        co_await whileAlive(this, m_logic->members()->loadRoomUsers());
    }
}

QCoro::Task<> ChatRoomFrame::openRoomFiles()
{
    if (!alive()) {
        co_return;
    }
    const QVariant result = co_await whileAlive(this, RoomFilesScreen::open(m_screen, m_room.id));
    if (!alive()) {
        co_return;
    }
    // A file posted again shows up as a new message.
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        co_await whileAlive(this, m_logic->timeline()->loadMessages());
    }
}

// ---- RoomCallView ------------------------------------------------------------------------------------

void ChatRoomFrame::showMessage(const QString &text)
{
    // Tests the screen alone, not alive(), so a message can still appear after the calls have
    // closed, as long as the widget exists.
    if (m_screen) {
        showAppMessage(m_screen, text);
    }
}

QCoro::Task<std::optional<QString>> ChatRoomFrame::askOutsideNumber()
{
    // With the room closed no dialog is made, and nullopt gives the caller no number to dial.
    if (!alive()) {
        co_return std::nullopt;
    }
    auto *dialog = new OutsideNumberDialog;
    co_return co_await dialog->ask(m_screen);
}

QCoro::Task<bool> ChatRoomFrame::confirmOutsideNumber(QString number)
{
    // A closed room counts as a refusal, so the caller gets false without a dialog.
    if (!alive()) {
        co_return false;
    }
    co_return co_await confirmTappedNumber(m_screen, number);
}

QCoro::Task<bool> ChatRoomFrame::confirmParkPickup(QString slot)
{
    if (!alive()) {
        co_return false;
    }
    // For slot "3" the question reads "スロット 3 のパーク保留を取得します。よろしいですか？".
    co_return co_await InWindowDialog::confirm(m_screen, QStringLiteral("パーク保留を取得"),
                                               QStringLiteral("スロット ") + slot
                                                   + QStringLiteral(" のパーク保留を取得します。よろしいですか？"),
                                               QStringLiteral("取得"), QStringLiteral("キャンセル"));
}

QCoro::Task<> ChatRoomFrame::showCreditOver()
{
    if (alive()) {
        co_await showCreditOverDialog(m_screen);
    }
}

void ChatRoomFrame::returnToShell()
{
    // The pointer is tested before Navigator::of, and a screen without a navigator leaves the
    // pages as they are.
    if (Navigator *n = m_screen ? Navigator::of(m_screen) : nullptr) {
        n->popUntilFirst();
    }
}

void ChatRoomFrame::participantsChanged()
{
    // The notice carries no data: the current participants are read from m_calls. The banner was
    // made as a child of the screen, hence the guard.
    if (m_screen) {
        m_callingBanner->setParticipants(m_calls->confParticipants());
    }
}
