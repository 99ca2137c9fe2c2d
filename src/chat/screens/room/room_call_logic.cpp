/*
 * Places a room's calls and follows who is in its conference. Group calls, outside calls and park
 * pickups each look up or confirm what they need, then hand a number and options to
 * OutgoingCallRequest; the view does the asking and showing. An outside call goes through the
 * room's queue or is placed by the hub, and only the hub route arms the connect timeout. The
 * participant poll, the realtime frames and the shared call state can each disarm that timeout.
 * start() begins the polling and listening, and after dispose() it does nothing.
 */
#include "chat/screens/room/room_call_logic.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/outside_number.h"
#include "base/task_util.h"
#include "chat/models/message.h"
#include "chat/services/chat_api_service.h"
#include "chat/services/chat_config.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "sip/call_ui_state.h"
#include "sip/utils/sip_uri.h"

RoomCallLogic::RoomCallLogic(ChatRoom room, RoomCallView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view), m_confPollTimer(new AppTimer(this)),
      m_outboundCallTimer(new AppTimer(this))
{
    m_outboundCallTimer->setSingleShot(true);
    connect(m_outboundCallTimer, &AppTimer::timeout, this, &RoomCallLogic::onOutboundTimeout);
    connect(m_confPollTimer, &AppTimer::timeout, this,
            [this] { fireAndForget(TASK_LABEL(RoomCallLogic::fetchConfParticipants), fetchConfParticipants()); });
}

RoomCallLogic::~RoomCallLogic() { dispose(); }

void RoomCallLogic::start()
{
    // A second start() would listen twice, and one after dispose() would revive the poll.
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    // The poll starts at the idle period whatever the call state is now; only a later change of
    // the call state moves it.
    startConfPolling();
    RoomCallUiState::notifier().listen(this, [this] { onRoomCallUiChanged(); });
}

void RoomCallLogic::dispose()
{
    // The destructor calls this as well, so an earlier explicit call must leave it nothing to do.
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    // Without this a later change of the call state would still reach onRoomCallUiChanged(), which
    // restarts the poll.
    disconnect(&RoomCallUiState::notifier(), nullptr, this, nullptr);
    m_confPollTimer->stop();
    m_outboundCallTimer->stop();
}

// ---- group call ----------------------------------------------------------------------------------

QCoro::Task<> RoomCallLogic::startRoomCall() { co_await placeGroupCall(); }

// True means that the call was requested, not that it connected. On a failed lookup or a missing
// conference number the user has already been told, so callers add no message of their own.
QCoro::Task<bool> RoomCallLogic::placeGroupCall()
{
    const auto target = co_await tryWhileAlive(this, ChatApiService::fetchCallTarget(m_room.id));
    if (!alive()) {
        co_return false;
    }
    if (!target) {
        m_view->showMessage(QStringLiteral("通話を開始できませんでした: ")
                            + userFacingError(target.error(), QStringLiteral("ChatRoomScreen._startRoomCall")));
        co_return false;
    }
    if (target->conferenceNumber.isEmpty()) {
        m_view->showMessage(QStringLiteral("通話先を取得できませんでした"));
        co_return false;
    }
    OutgoingCallOptions options;
    options.isRoomCall = true;
    options.isConferenceCall = true;
    options.hubHost = hostFromSipUri(target->sipUri);
    OutgoingCallRequest::request(target->conferenceNumber, m_room.name, OutgoingCallSource::chatRoom, options);
    // A limit of 0 or less shows no notice. The division gives whole minutes: 600 seconds reads as
    // 10分.
    if (target->callLimitSeconds > 0) {
        m_view->showMessage(QStringLiteral("この通話は") + QString::number(target->callLimitSeconds / 60)
                            + QStringLiteral("分で終了します"));
    }
    co_return true;
}

// ---- outside calls -------------------------------------------------------------------------------

QString RoomCallLogic::queueDialString(qint64 roomId, const QString &number)
{
    // Room 12 and number 0123456789 give *812#0123456789. The # marks where the room id ends, as
    // ids differ in length.
    return QStringLiteral("*8") + QString::number(roomId) + QLatin1Char('#') + number;
}

QCoro::Task<> RoomCallLogic::promptRoomOutboundCall()
{
    if (!alive()) {
        co_return;
    }
    const std::optional<QString> number = co_await whileAlive(this, m_view->askOutsideNumber());
    if (!alive() || !number || number->isEmpty()) {
        co_return;
    }
    co_await whileAlive(this, startRoomOutboundCall(*number));
}

QCoro::Task<> RoomCallLogic::confirmCallExtractedNumber(QString number)
{
    // The number comes from a message, so it is checked before the user is asked; one that does
    // not qualify is ignored without a word.
    if (!alive() || !isOutsideNumber(number)) {
        co_return;
    }
    const bool confirmed = co_await whileAlive(this, m_view->confirmOutsideNumber(number));
    if (!alive() || !confirmed) {
        co_return;
    }
    co_await whileAlive(this, startRoomOutboundCall(number));
}

// Runs in a fixed order: credit, then the room's telephony settings, then one of two routes. An
// exceeded credit ends it before anything is dialled, and the chosen route reports its own
// failures.
QCoro::Task<> RoomCallLogic::startRoomOutboundCall(QString number)
{
    const QString roomText = QString::number(m_room.id);
    // The hub enforces the credit itself; this check only spares the user a call it would refuse,
    // so a membership that cannot be read lets the call go on.
    const auto membership = co_await tryWhileAlive(this, AuthService::fetchMembership());
    if (!membership) {
        DebugLogger::instance().log(
            QStringLiteral("ChatRoomScreen._startRoomOutboundCall: 与信状態の取得に失敗。発信は継続（fail-open） room=")
                + roomText,
            membership.error());
    } else if (membership->credit.over) {
        const Credit &credit = membership->credit;
        // Logged before the check on the screen, so the stopped call is on record even when the
        // room closed meanwhile.
        DebugLogger::instance().log(
            QStringLiteral("ChatRoomScreen._startRoomOutboundCall: 発信中止 reason=credit_over room=") + roomText
            + QStringLiteral(" org=")
            + (membership->organizationId ? QString::number(*membership->organizationId) : QStringLiteral("null"))
            + QStringLiteral(" used=") + QString::number(credit.used) + QStringLiteral(" cap=")
            + QString::number(credit.cap));
        if (alive()) {
            co_await whileAlive(this, m_view->showCreditOver());
        }
        co_return;
    }
    if (!alive()) {
        co_return;
    }

    // A room whose telephony settings can be read calls through its queue; otherwise the hub
    // places the call.
    const auto telephony = co_await tryWhileAlive(this, ChatApiService::fetchRoomTelephony(m_room.id));
    // Comes before the result is read: a failed read selects the hub route below, and a closed
    // room must not end up placing a call that way.
    if (!alive()) {
        co_return;
    }
    // Only whether the settings could be read matters here; their content is not used.
    if (telephony) {
        co_await whileAlive(this, startRoomOutboundCallViaQueue(number));
        co_return;
    }

    // The outside number is called first and the user joins afterwards, so a refusal by the hub
    // leaves the user in no group call.
    const auto placed = co_await tryWhileAlive(this, ChatApiService::placeRoomCall(m_room.id, number));
    if (!alive()) {
        co_return;
    }
    if (!placed) {
        // The hub's refusals (credit, plan, membership) carry their own sentence.
        m_view->showMessage(userFacingError(placed.error(), QStringLiteral("ChatRoomScreen._startRoomOutboundCall")));
        co_return;
    }
    const bool joined = co_await whileAlive(this, placeGroupCall());
    if (!alive()) {
        co_return;
    }
    // Without a group call of ours there is nothing for the timeout to end.
    if (joined) {
        armOutboundCallTimeout();
    }
}

// Reaches the number with one ordinary call to the room's queue, unlike the hub route, where the
// user joins the conference. No connect timeout is armed here.
QCoro::Task<> RoomCallLogic::startRoomOutboundCallViaQueue(QString number)
{
    const auto target = co_await tryWhileAlive(this, ChatApiService::fetchCallTarget(m_room.id));
    if (!alive()) {
        co_return;
    }
    if (!target) {
        m_view->showMessage(
            QStringLiteral("発信できませんでした: ")
            + userFacingError(target.error(), QStringLiteral("ChatRoomScreen._startRoomOutboundCallViaQueue")));
        co_return;
    }
    OutgoingCallOptions options;
    options.isRoomCall = true;
    options.isConferenceCall = false;
    // What is dialled is the queue string, so the plain number is passed along for display.
    options.displayDestination = number;
    options.hubHost = hostFromSipUri(target->sipUri);
    // The call target is fetched only for its host on this route; the number dialled comes from
    // queueDialString() and not from the conference number.
    OutgoingCallRequest::request(queueDialString(m_room.id, number), m_room.name, OutgoingCallSource::chatRoom,
                                 options);
    if (alive()) {
        m_view->returnToShell();
    }
}

// ---- park pickup ---------------------------------------------------------------------------------

std::optional<QString> RoomCallLogic::parkSlotDialString(qint64 slot)
{
    // Slot numbers outside the accepted range give none, which confirmParkPickup() takes as the
    // sign to log and stop.
    if (!isPickableParkSlot(slot)) {
        return std::nullopt;
    }
    return QString::number(slot);
}

QCoro::Task<> RoomCallLogic::confirmParkPickup(qint64 slot)
{
    if (!alive()) {
        co_return;
    }
    // The slot comes from a message text: only a park slot's few digits are ever dialled.
    const std::optional<QString> dial = parkSlotDialString(slot);
    if (!dial) {
        DebugLogger::instance().log(
            QStringLiteral("ChatRoomScreen._confirmParkPickup: パーク番号として不正なため無視 slot=")
            + QString::number(slot));
        co_return;
    }
    // The user confirms the very string that is dialled below.
    const bool confirmed = co_await whileAlive(this, m_view->confirmParkPickup(*dial));
    if (!alive() || !confirmed) {
        co_return;
    }
    OutgoingCallOptions options;
    options.isParkPickup = true;
    OutgoingCallRequest::request(*dial, QStringLiteral("パーク取得"), OutgoingCallSource::parkPickup, options);
}

// ---- connect timeout -----------------------------------------------------------------------------

void RoomCallLogic::armOutboundCallTimeout()
{
    if (!alive()) {
        return;
    }
    // Stopping first gives a new call the full connectTimeoutMs, whatever was left from an earlier
    // one.
    m_outboundCallTimer->stop();
    m_outboundCallTimer->start(connectTimeoutMs);
}

void RoomCallLogic::cancelOutboundCallTimeout() { m_outboundCallTimer->stop(); }

bool RoomCallLogic::outboundCallTimeoutArmed() const { return m_outboundCallTimer->isActive(); }

void RoomCallLogic::onOutboundTimeout()
{
    // Two participants mean that someone besides the user is in the conference. With 0 or 1 the
    // call counts as unanswered. The list is the one from the last fetch, not a fresh one.
    if (!alive() || m_confParticipants.size() >= 2) {
        return;
    }
    m_view->showMessage(QStringLiteral("相手先に接続できませんでした。"));
    // The action may be empty when there is nothing to hang up; the message has been shown either
    // way.
    if (const auto &hangUp = RoomCallUiState::hangUpAction()) {
        hangUp();
    }
}

// ---- realtime ------------------------------------------------------------------------------------

void RoomCallLogic::handleRoomCallFrame(const RealtimeFrame &frame)
{
    const QString &event = frame.event();
    // Tested first, so an event that both tests accept is handled as a failure and not as a mere
    // change.
    if (ChatConfig::isRoomCallFailedEvent(event)) {
        handleRoomCallFailed(frame);
    } else if (ChatConfig::isRoomCallEvent(event) && alive()) {
        // The frame only prompts a new read; the participants come from the hub's answer and not
        // from the frame.
        fireAndForget(TASK_LABEL(RoomCallLogic::fetchConfParticipants), fetchConfParticipants());
    }
}

void RoomCallLogic::handleRoomCallFailed(const RealtimeFrame &frame)
{
    // Only a call this screen placed and is waiting for may be ended here: the frame also comes
    // for other members' calls, and the user's call of the moment may be another one.
    const bool ours = m_outboundCallTimer->isActive();
    // Has to come after the flag above is read, since a stopped timer no longer tells whether this
    // screen was waiting.
    cancelOutboundCallTimeout();
    if (!alive()) {
        return;
    }
    // Shown for other members' failed calls too; only the hang-up below is limited to our own.
    m_view->showMessage(ChatConfig::roomCallFailureLabel(frame.data() ? *frame.data() : frame.rawData()));
    const auto &snapshot = RoomCallUiState::notifier().value();
    // The hub route puts the user into the conference, so a current call that is not a conference
    // is a different one and must go on.
    if (!ours || !snapshot || !snapshot->isConference) {
        return;
    }
    if (const auto &hangUp = RoomCallUiState::hangUpAction()) {
        hangUp();
    }
}

// ---- conference poll -----------------------------------------------------------------------------

void RoomCallLogic::startConfPolling()
{
    if (!alive()) {
        return;
    }
    // Stopping and starting again applies the current interval at once. The fetch in between
    // spares the list a wait of one whole period.
    m_confPollTimer->stop();
    fireAndForget(TASK_LABEL(RoomCallLogic::fetchConfParticipants), fetchConfParticipants());
    m_confPollTimer->start(m_confPollInterval);
}

// Not final: the next time a call begins or ends, onRoomCallUiChanged() starts the poll again.
void RoomCallLogic::stopConfPolling() { m_confPollTimer->stop(); }

bool RoomCallLogic::confPollActive() const { return m_confPollTimer->isActive(); }

QCoro::Task<> RoomCallLogic::fetchConfParticipants()
{
    const auto answer = co_await tryWhileAlive(this, ChatApiService::fetchConferenceParticipants(m_room.id));
    if (!alive()) {
        co_return;
    }
    if (answer) {
        m_confParticipants = *answer;
        // The other side has joined, so the timeout must no longer end the call.
        if (m_confParticipants.size() >= 2) {
            cancelOutboundCallTimeout();
        }
    } else {
        // A failed fetch empties the list rather than keep old participants. Should the connect
        // timeout fire before the next good answer, it therefore sees nobody connected.
        m_confParticipants.clear();
    }
    m_view->participantsChanged();
}

void RoomCallLogic::onRoomCallUiChanged()
{
    if (!alive()) {
        return;
    }
    // Only whether a call exists counts here, not its details.
    const bool active = RoomCallUiState::notifier().value().has_value();
    // Updates within a running call stop here; otherwise each one would restart the poll and fetch
    // again.
    if (active == m_roomCallShown) {
        return;
    }
    m_roomCallShown = active;
    // With the call over, a timer left running would report a failed connection later or hang up
    // the next call.
    if (!active) {
        cancelOutboundCallTimeout();
    }
    // Set before startConfPolling(), which reads it when it starts the timer.
    m_confPollInterval = active ? callPollMs : idlePollMs;
    startConfPolling();
}
