/*
 * Turns the hub's control messages and the phone screen's requests into media sessions, and
 * reports the call's progress as queued events. A session waits in m_pending while its media
 * connects and moves to m_current once that succeeds; an incoming call gets its audio only when
 * answered. Messages arrive only after start(). Stopping a call empties these slots first, so a
 * coroutine resuming from an await compares its session with the slot to learn whether the call is
 * still its own, and stays silent if not.
 */
#include "sip/websocket/websocket_call_coordinator.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/task_util.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/audio_device.h"
#include "platform/sip_channel.h"
#include "sip/call_history_repository.h"

#include <QPointer>

namespace {

// A value of a control message as written (null as "null"), "" when absent.
QString textValue(const nlohmann::ordered_json &message, const char *key)
{
    const auto *value = json::member(message, key);
    return value ? json::textForm(*value) : QString();
}

// Holds the session by value, so the stop can finish after the coordinator that began it is gone.
QCoro::Task<> stopSession(std::shared_ptr<WebSocketCallSession> session) { co_await session->stop(); }

void logIgnored(const QString &type, const QString &callId)
{
    logLine(QStringLiteral("WebSocketCallCoordinator: この端末の通話ではない ") + DebugLogger::outsideText(type)
            + QStringLiteral(" を無視する call_id=") + DebugLogger::outsideText(callId));
}

// "<type name>: <message>" of a failed audio start, for the call report; the message only for
// a failure the sound device or the native side reported.
QString reportedError(const std::exception_ptr &error)
{
    // Rethrowing lets the handlers pick the name by type. MediaAlreadyConnectedException derives
    // from AppException, so its handler has to come before that one or it would be reported under
    // the base name.
    try {
        std::rethrow_exception(error);
    } catch (const AudioDeviceError &e) {
        return QStringLiteral("AudioDeviceError: ") + e.message();
    } catch (const NativeChannelError &e) {
        return QStringLiteral("NativeChannelError: ") + e.message();
    } catch (const MediaAlreadyConnectedException &) {
        return QStringLiteral("MediaAlreadyConnectedException: ");
    } catch (const AppException &) {
        return QStringLiteral("AppException: ");
    } catch (...) {
        return QStringLiteral("Exception: ");
    }
}

} // namespace

const QString WebSocketCallCoordinator::notConnectedText = QStringLiteral("制御チャネルに繋がっていません");
const QString WebSocketCallCoordinator::missingTargetText =
    QStringLiteral("発信できませんでした。時間をおいてお試しください。");
const QString WebSocketCallCoordinator::startFailedText = QStringLiteral("通話を開始できませんでした。");
const QString WebSocketCallCoordinator::incomingFailedText = QStringLiteral("着信を受け取れませんでした。");
const QString WebSocketCallCoordinator::audioFailedText = QStringLiteral("音声を開始できませんでした。");

QString WebSocketCallCoordinator::failedReasonText(const QString &reason)
{
    if (reason == QStringLiteral("invalid_destination")) {
        return QStringLiteral("その番号へは発信できません");
    }
    if (reason == QStringLiteral("unavailable")) {
        return QStringLiteral("いま発信できません。時間をおいてお試しください");
    }
    if (reason == QStringLiteral("unauthenticated")) {
        return QStringLiteral("ログインし直してください");
    }
    if (reason == QStringLiteral("not_answered")) {
        return QStringLiteral("応答がありませんでした");
    }
    // An empty or unknown reason ends here too, so the user gets a text for whatever the hub
    // sends.
    return QStringLiteral("発信できませんでした。時間をおいてお試しください");
}

WebSocketCallCoordinator::WebSocketCallCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{}

WebSocketCallCoordinator::~WebSocketCallCoordinator()
{
    QObject::disconnect(m_subscription);
    m_disposed = true;
    // A destructor cannot await, so each session is handed over to a detached coroutine that owns
    // it until it has stopped. No event is emitted on this path.
    if (m_current) {
        fireAndForget(TASK_LABEL(stopSession), stopSession(std::move(m_current)));
    }
    if (m_pending) {
        fireAndForget(TASK_LABEL(stopSession), stopSession(std::move(m_pending)));
    }
}

CallControlService &WebSocketCallCoordinator::control() const
{
    return m_deps.control ? *m_deps.control : CallControlService::instance();
}

void WebSocketCallCoordinator::start()
{
    // Dropping the former connection first keeps a second start() from delivering each message
    // twice.
    QObject::disconnect(m_subscription);
    m_subscription =
        QObject::connect(&control(), &CallControlService::message, this, &WebSocketCallCoordinator::onMessage);
    logLine(QStringLiteral("WebSocketCallCoordinator: 見張り始めた"));
}

void WebSocketCallCoordinator::emitEvent(SipEventPtr event)
{
    // Queued delivery lets the calling method finish its state changes before a listener runs, so
    // a listener that calls back in finds consistent members. Events posted one after another keep
    // their order, and Qt discards the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            // Tested at delivery rather than when queuing, so events still waiting when dispose()
            // runs are dropped as well.
            if (!m_disposed) {
                emit this->event(event);
            }
        },
        Qt::QueuedConnection);
}

void WebSocketCallCoordinator::emitState(CallState state, const QString &reason)
{
    logLine(QStringLiteral("WebSocketCallCoordinator: state=") + textForm(state));
    emitEvent(std::make_shared<CallStateEvent>(state, reason));
}

WebSocketCallCoordinator::SessionPtr WebSocketCallCoordinator::makeSession(const MediaTarget &target) const
{
    return std::make_shared<WebSocketCallSession>(target, m_deps.session);
}

bool WebSocketCallCoordinator::stopSessions()
{
    // The result tells only whether a connected session was stopped. With nothing but a pending
    // one it is false, which onCancelled uses to end a call silently that the screen never saw.
    const bool hadCurrent = m_current != nullptr;
    // Both slots are emptied before any stop begins, so a coroutine waiting on one of these
    // sessions finds it displaced and emits nothing. m_ringingCallId, m_callId and m_outgoing keep
    // their values; callers clear the ringing id where that matters.
    SessionPtr current = std::move(m_current);
    SessionPtr pending = std::move(m_pending);
    m_current.reset();
    m_pending.reset();
    m_awaitingAnswer = false;
    m_answeredEarly = false;
    if (current) {
        fireAndForget(TASK_LABEL(stopSession), stopSession(std::move(current)));
    }
    if (pending) {
        fireAndForget(TASK_LABEL(stopSession), stopSession(std::move(pending)));
    }
    return hadCurrent;
}

QCoro::Task<> WebSocketCallCoordinator::stopSessionsAndWait()
{
    // Empties the slots like stopSessions(), but completes only when the sessions have stopped,
    // one after the other. After the first await only locals are used, so the coordinator may be
    // destroyed during the wait.
    SessionPtr current = std::move(m_current);
    SessionPtr pending = std::move(m_pending);
    m_current.reset();
    m_pending.reset();
    m_awaitingAnswer = false;
    m_answeredEarly = false;
    if (current) {
        co_await current->stop();
    }
    if (pending) {
        co_await pending->stop();
    }
}

// ---- requests of the phone screen ------------------------------------------------------------

bool WebSocketCallCoordinator::placeCall(const QString &destination, const UpstreamOptions &upstream)
{
    if (control().placeCall(destination, upstream)) {
        // These change only once the control channel has accepted the request. Clearing
        // m_hungUpBeforeReady matters when an earlier placement was hung up before its media was
        // named: left set, it would make onCallReady hang up this new call too.
        m_placedAwaitingReady = true;
        m_callId.clear();
        m_hungUpBeforeReady = false;
        emitState(CallState::calling);
        return true;
    }
    emitState(CallState::failed, notConnectedText);
    return false;
}

QCoro::Task<bool> WebSocketCallCoordinator::answerIncoming()
{
    // An incoming call whose media is still connecting sits in m_pending, so it cannot be answered
    // yet.
    if (!m_current) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 応答する通話が無い"));
        co_return false;
    }
    // Read before the confirmed state goes out, so the report describes the moment of answering
    // even if a listener then silences the ringtone.
    const bool ringtonePlaying = RingtonePlayer::isPlaying();
    const QString callId = m_ringingCallId;
    // Clearing the id marks the call as no longer ringing: a later hangup() will not reject it,
    // and a late call_cancelled is ignored. A call that came without an id is answered without
    // telling the hub.
    if (!callId.isEmpty()) {
        control().answerCall(callId);
        m_ringingCallId.clear();
    }
    // The screen sees the call as confirmed before its audio runs. The audio starts in the
    // background, and if that fails answerAudio follows up with the failed state.
    emitState(CallState::confirmed);
    fireAndForget(TASK_LABEL(WebSocketCallCoordinator::answerAudio), answerAudio(m_current, callId, ringtonePlaying));
    co_return true;
}

QCoro::Task<> WebSocketCallCoordinator::answerAudio(SessionPtr session, QString callId, bool ringtonePlaying)
{
    // The coordinator may go away while the audio starts (the phone screen closed): the channel
    // is taken before the await, and after it this object is read only through self.
    QPointer<WebSocketCallCoordinator> self(this);
    QPointer<CallControlService> channel(&control());
    std::exception_ptr failure;
    try {
        co_await session->startAudio(true);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto send = [&channel](const std::vector<std::pair<QString, nlohmann::ordered_json>> &fields) {
        if (channel) {
            channel->reportCall(fields);
        }
    };
    // Built for both outcomes from the session and the parameters, without touching members of the
    // coordinator, which may be gone by now. A failure adds its "error" field further down.
    std::vector<std::pair<QString, nlohmann::ordered_json>> report{
        {QStringLiteral("call_id"), json::toJson(callId)},
        {QStringLiteral("outcome"), failure ? "audio_failed" : "audio_started"},
        {QStringLiteral("attempts"), session->attempts()},
        {QStringLiteral("ringtone_playing"), ringtonePlaying},
    };
    if (!failure) {
        send(report);
        co_return;
    }
    if (!session->audioFailed()) {
        // The call ended (hung up or replaced) while its audio was starting: nothing to report.
        co_return;
    }
    DebugLogger::instance().log(QStringLiteral("WebSocketCallCoordinator: 応答したが音声を始められなかった"), failure);
    // self has to be tested first, because m_disposed can be read only while the object exists.
    // The report below is sent even when the coordinator is gone, as it needs only the control
    // channel.
    if (self && !m_disposed) {
        emitState(CallState::failed, audioFailedText);
    }
    report.emplace_back(QStringLiteral("error"), json::toJson(reportedError(failure)));
    send(report);
}

QCoro::Task<> WebSocketCallCoordinator::hangup()
{
    // An incoming call that still rings is declined at the hub before its media is stopped. The id
    // is cleared at once, so a second hangup() during the wait does not decline it again.
    if (!m_ringingCallId.isEmpty()) {
        control().rejectCall(m_ringingCallId);
        m_ringingCallId.clear();
    }
    // This is the span between placeCall() and call_ready. No session exists to stop, so ended can
    // be reported immediately.
    if (m_placedAwaitingReady && !m_current && !m_pending) {
        // The hub has the call but named no media yet: its media is hung up once it is named.
        m_placedAwaitingReady = false;
        m_hungUpBeforeReady = true;
        logLine(QStringLiteral("WebSocketCallCoordinator: 繋ぎ先が届く前に切った"));
        emitState(CallState::ended);
        co_return;
    }
    if (!m_current && !m_pending) {
        co_return;
    }
    QPointer<WebSocketCallCoordinator> self(this);
    // The ended state waits for both sessions to stop. The coordinator may be destroyed meanwhile,
    // hence the check through self before emitting.
    co_await stopSessionsAndWait();
    if (self) {
        emitState(CallState::ended);
    }
}

QCoro::Task<> WebSocketCallCoordinator::dispose()
{
    // Disconnecting and setting the flag come before the wait, so no message can start a new
    // session while the old ones stop. The destructor then finds both slots empty.
    QObject::disconnect(m_subscription);
    m_disposed = true;
    co_await stopSessionsAndWait();
}

// ---- messages of the hub ---------------------------------------------------------------------

void WebSocketCallCoordinator::onMessage(const nlohmann::ordered_json &message)
{
    if (m_disposed) {
        return;
    }
    // A message without a readable type becomes an empty string, matches no branch and is ignored.
    const QString type = json::Fields::tolerant(message).text("type").value_or(QString());
    if (type == QStringLiteral("incoming_call")) {
        // The two coroutine handlers take the message by value, because the signal's reference may
        // be gone when they resume. The other handlers finish within this call and can take the
        // reference.
        fireAndForget(TASK_LABEL(WebSocketCallCoordinator::onIncomingCall), onIncomingCall(message));
    } else if (type == QStringLiteral("call_ready")) {
        fireAndForget(TASK_LABEL(WebSocketCallCoordinator::onCallReady), onCallReady(message));
    } else if (type == QStringLiteral("call_answered")) {
        onAnswered(message);
    } else if (type == QStringLiteral("call_cancelled")) {
        onCancelled(message);
    } else if (type == QStringLiteral("missed_call")) {
        onMissed(message);
    } else if (type == QStringLiteral("call_failed")) {
        onFailed(message);
    }
}

bool WebSocketCallCoordinator::isAboutAnotherCall(const nlohmann::ordered_json &message) const
{
    // A message naming no call counts as being about this client's call; callers add their own
    // conditions where that is too generous.
    const QString callId = textValue(message, "call_id");
    if (callId.isEmpty()) {
        return false;
    }
    // m_callId outlives its call, so the match counts only while a session is held. If call "A"
    // has ended and nothing is being placed, a late message for "A" is treated as foreign.
    if (callId == m_callId && (m_current || m_pending)) {
        return false;
    }
    // The hub's answer to place_call may name the call it has just made for it.
    return !isPlacing();
}

QCoro::Task<> WebSocketCallCoordinator::onCallReady(nlohmann::ordered_json message)
{
    if (!isPlacing()) {
        // No call is being placed: a media host named now is no one's to join.
        logIgnored(QStringLiteral("call_ready"), textValue(message, "call_id"));
        co_return;
    }
    m_placedAwaitingReady = false;
    const auto target = MediaTarget::tryParse(message);
    if (!target) {
        // Cleared here as well, so a placement that was hung up and then got an unusable answer
        // leaves no mark on the next one.
        m_hungUpBeforeReady = false;
        logLine(QStringLiteral("WebSocketCallCoordinator: 繋ぎ先が欠けている"));
        emitState(CallState::failed, missingTargetText);
        co_return;
    }
    if (m_hungUpBeforeReady) {
        // The user hung up before the media was named: join it only to hang it up.
        m_hungUpBeforeReady = false;
        logLine(QStringLiteral("WebSocketCallCoordinator: 切った発信のメディアに繋いで切る"));
        // This session stays out of both slots and emits no state, since hangup() has already
        // reported ended. A failed connect is swallowed so that stop() runs either way.
        auto session = makeSession(*target);
        try {
            co_await session->connect();
        } catch (...) {}
        co_await session->stop();
        co_return;
    }
    co_await whileAlive(this, stopSessionsAndWait());
    // dispose() may have run while the former sessions were stopping; going on would create a
    // session that nobody stops.
    if (m_disposed) {
        co_return;
    }
    // The session now started is stopped also when this goes away meanwhile.
    QPointer<WebSocketCallCoordinator> self(this);
    // Set before the session starts, because call_answered can arrive while the media is still
    // connecting. Without "notifies_answer" no such message is awaited, and the call counts as
    // confirmed as soon as its media is up.
    m_awaitingAnswer = json::Fields(message).isTrue("notifies_answer");
    m_answeredEarly = false;
    auto session = makeSession(*target);
    // The slot and the id are filled before the await, so a hang-up or a message naming this call
    // can reach it while it connects.
    m_pending = session;
    m_callId = textValue(message, "call_id");
    m_outgoing = true;
    std::exception_ptr failure;
    try {
        co_await session->start(false);
    } catch (...) {
        failure = std::current_exception();
    }
    // An emptied slot differs from the session just as a replaced one does, so one comparison
    // covers both cases. self comes first because the other two read members.
    if (!self || m_disposed || m_pending != session) {
        // Hung up, failed or replaced meanwhile: whoever did it has spoken for the call.
        co_await session->stop();
        co_return;
    }
    m_pending.reset();
    if (failure) {
        DebugLogger::instance().log(QStringLiteral("WebSocketCallCoordinator: 繋げなかった"), failure);
        m_awaitingAnswer = false;
        m_answeredEarly = false;
        emitState(CallState::failed, startFailedText);
        co_return;
    }
    // The slot must be filled before the watcher starts, since the watcher leaves quietly when
    // m_current is not its session.
    m_current = session;
    fireAndForget(TASK_LABEL(WebSocketCallCoordinator::watchRemoteHangup), watchRemoteHangup(session));
    // If the callee answered while start() was running, both flags are true here and the call goes
    // straight to confirmed, skipping ringing. If no answer has come, m_awaitingAnswer stays true
    // and onAnswered confirms the call later.
    if (!m_awaitingAnswer || m_answeredEarly) {
        m_awaitingAnswer = false;
        m_answeredEarly = false;
        emitState(CallState::confirmed);
    } else {
        logLine(QStringLiteral("WebSocketCallCoordinator: 音声に繋いだので相手の応答を待つ"));
        emitState(CallState::ringing);
    }
}

void WebSocketCallCoordinator::onAnswered(const nlohmann::ordered_json &message)
{
    if (isAboutAnotherCall(message)) {
        logIgnored(QStringLiteral("call_answered"), textValue(message, "call_id"));
        return;
    }
    // Also catches a repeated call_answered: the first one cleared the flag, so confirmed is not
    // emitted twice.
    if (!m_awaitingAnswer) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 応答の通知が届いたが、応答を待っている発信が無い"));
        return;
    }
    if (!m_current) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 音声に繋ぎ終わる前に相手が応答した"));
        // Only noted, with m_awaitingAnswer left true: the pending session is still starting, and
        // onCallReady turns the note into confirmed when it is done.
        m_answeredEarly = true;
        return;
    }
    logLine(QStringLiteral("WebSocketCallCoordinator: 相手が応答した"));
    m_awaitingAnswer = false;
    emitState(CallState::confirmed);
}

void WebSocketCallCoordinator::onFailed(const nlohmann::ordered_json &message)
{
    const QString callId = textValue(message, "call_id");
    // It answers place_call. Once a call is up, it ends the call it names, or, naming none, the
    // call this client placed; an incoming call is never ended by a failure naming no call.
    const bool hasSession = m_current || m_pending;
    // With an incoming call up and no id in the message, isPlacing() and m_outgoing are false and
    // callId is empty, so the failure is ignored. The same message carrying that call's id passes
    // and ends it.
    if (isAboutAnotherCall(message) || !(isPlacing() || (hasSession && (!callId.isEmpty() || m_outgoing)))) {
        logIgnored(QStringLiteral("call_failed"), callId);
        return;
    }
    const QString reason = textValue(message, "reason");
    logLine(QStringLiteral("WebSocketCallCoordinator: 発信できない reason=") + DebugLogger::outsideText(reason));
    m_placedAwaitingReady = false;
    m_hungUpBeforeReady = false;
    // Emptying m_pending here makes an onCallReady still waiting on its session leave silently, so
    // the failure is reported once, with the hub's reason.
    stopSessions();
    emitState(CallState::failed, failedReasonText(reason));
}

QCoro::Task<> WebSocketCallCoordinator::onIncomingCall(nlohmann::ordered_json message)
{
    const auto target = MediaTarget::tryParse(message);
    if (!target) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 繋ぎ先が欠けている（着信）"));
        co_return;
    }
    const QString callId = textValue(message, "call_id");
    const QString caller = textValue(message, "caller_number");
    // This test has to come before the one for another call, or a second delivery of the ringing
    // call would make the client reject it. Messages without an id are never taken for duplicates.
    if (!callId.isEmpty() && callId == m_ringingCallId && (m_current || m_pending)) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 同じ通話が push でも届いていたので繋ぎ直さない"));
        co_return;
    }
    // A placed call whose media is not named yet has no session, so its flag is tested as well.
    if (m_current || m_pending || m_placedAwaitingReady) {
        // Another call is under way: this one is declined and kept as a missed call instead of
        // silently replacing the running one.
        logLine(QStringLiteral("WebSocketCallCoordinator: 通話中に別の着信が届いたので断る"));
        if (!callId.isEmpty()) {
            control().rejectCall(callId);
        }
        if (!caller.trimmed().isEmpty()) {
            fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                          CallHistoryRepository::record(caller.trimmed(), CallDirection::incoming));
        }
        co_return;
    }
    // Known before the media connects, so that a cancellation or a hang-up during the connect
    // applies to this call.
    m_ringingCallId = callId;
    m_callId = callId;
    m_outgoing = false;
    auto session = makeSession(*target);
    m_pending = session;
    QPointer<WebSocketCallCoordinator> self(this);
    std::exception_ptr failure;
    bool conflict = false;
    try {
        // Only the connection is made here; the audio waits for answerIncoming().
        co_await session->connect();
    } catch (const MediaAlreadyConnectedException &) {
        // Kept apart from other failures because it is a normal outcome: another connection has
        // the call, so no failed state is shown.
        conflict = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed || m_pending != session) {
        // Cancelled or hung up while the media connected.
        co_await session->stop();
        co_return;
    }
    m_pending.reset();
    if (conflict || failure) {
        // This device will not ring: a later hang-up must not decline a call another device took.
        if (m_ringingCallId == callId) {
            m_ringingCallId.clear();
        }
    }
    if (conflict) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 別の接続が先に着信を取ったので何もしない"));
        co_return;
    }
    if (failure) {
        DebugLogger::instance().log(QStringLiteral("WebSocketCallCoordinator: 着信に繋げなかった"), failure);
        emitState(CallState::failed, incomingFailedText);
        co_return;
    }
    m_current = session;
    fireAndForget(TASK_LABEL(WebSocketCallCoordinator::watchRemoteHangup), watchRemoteHangup(session));
    // Both events are queued in this order, so listeners learn the caller's number before the
    // ringing state.
    emitEvent(std::make_shared<IncomingCallEvent>(caller));
    emitState(CallState::ringing);
}

void WebSocketCallCoordinator::onCancelled(const nlohmann::ordered_json &message)
{
    const QString callId = textValue(message, "call_id");
    // A cancellation without an id applies to whichever call is ringing. Once the call is answered
    // m_ringingCallId is empty, so a late cancellation cannot end a conversation.
    if (m_ringingCallId.isEmpty() || !(callId.isEmpty() || callId == m_ringingCallId)) {
        logLine(QStringLiteral("WebSocketCallCoordinator: 取り消しが届いたが鳴っている着信と違う"));
        return;
    }
    logLine(QStringLiteral("WebSocketCallCoordinator: 発信者が切ったので着信を止める"));
    m_ringingCallId.clear();
    // A call whose media was still connecting was never shown: it ends without an event.
    if (stopSessions()) {
        emitState(CallState::ended);
    }
}

void WebSocketCallCoordinator::onMissed(const nlohmann::ordered_json &message)
{
    logLine(QStringLiteral("WebSocketCallCoordinator: 通話中に着信があった reason=")
            + DebugLogger::outsideText(textValue(message, "reason")));
    // Only the history is touched, and only when a number is present; the running call and its
    // state stay as they are.
    const QString caller = textValue(message, "caller_number").trimmed();
    if (!caller.isEmpty()) {
        fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                      CallHistoryRepository::record(caller, CallDirection::incoming));
    }
}

QCoro::Task<> WebSocketCallCoordinator::watchRemoteHangup(SessionPtr session)
{
    QPointer<WebSocketCallCoordinator> self(this);
    // This completes for a local stop too. By then the slot no longer holds this session, so the
    // check below leaves the reporting to whoever stopped it.
    co_await session->closed();
    if (!self || m_disposed || m_current != session) {
        co_return;
    }
    // When audio fails after an answer, answerAudio emits failed. Emitting ended here as well
    // would put a plain hang-up on top of that error, so only the slots are cleared.
    if (session->audioFailed()) {
        stopSessions();
        co_return;
    }
    logLine(QStringLiteral("WebSocketCallCoordinator: 相手が切った"));
    stopSessions();
    emitState(CallState::ended);
}
