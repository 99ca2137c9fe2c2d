/*
 * Carries the call from the transport's events and the user's presses to its history entry. The
 * call's facts live in the shared CallSession, while the timers, the alerts and the ringing clock
 * are kept here. A state event is first judged against the session as it was, then applied with
 * reported(), then acted on. answer() and hangUp() are coroutines: state events can arrive while
 * they wait, so whatever such an event reads must be set before the first wait.
 */
#include "phone/home/call_lifecycle.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "base/text_forms.h"
#include "core/call_alerts/local_notification_service.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "core/sip_text/sip_from_text.h"
#include "phone/home/call_session.h"
#include "phone/home/dial_pad.h"
#include "phone/home/outgoing_call_placer.h"
#include "phone/home/phone_registration.h"
#include "phone/home/sip_home_view_link.h"
#include "platform/sip_channel_contract.h"
#include "sip/call_history_repository.h"
#include "sip/call_ui_state.h"
#include "sip/failed_call_message.h"
#include "sip/sip_event.h"
#include "sip/transport/call_transport.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"

#include <QPointer>

namespace {

// The call ended here, though the user did not hang up: the agent ended it for lack of audio, or
// the user's transfer handed it on.
bool endedHere(const QString &reason)
{
    return reason == SipEndReason::mediaLost || reason == SipEndReason::transferred;
}

// What an answered call that the user did not hang up says when it ends: what ended it.
QString endedText(const QString &reason)
{
    if (reason == SipEndReason::mediaLost) {
        return QStringLiteral("音声が届かないため通話を終了しました");
    }
    if (reason == SipEndReason::transferred) {
        return QStringLiteral("通話を転送しました");
    }
    // A reason other than the two above counts as the far end's doing; a new reason for an end on
    // this side needs its text here and a place in endedHere().
    return QStringLiteral("相手が通話を終了しました");
}

} // namespace

// The steps that must finish also when the phone logic is gone meanwhile (the call banner and
// ringing are cleared) keep a pointer check around the logic's own steps.
CallLifecycle::CallLifecycle(CallTransport &transport, CallSession &call, OutgoingCallPlacer &placer,
                             PhoneRegistration &registration, const SipHomeViewLink &view, QObject *parent)
    : QObject(parent), m_transport(transport), m_call(call), m_placer(placer), m_registration(registration),
      m_view(view)
{
    m_durationTimer = new AppTimer(this);
    m_durationTimer->setInterval(durationTickMs);
    connect(m_durationTimer, &AppTimer::timeout, this, [this] { m_call.tick(); });
    m_ringingHeartbeat = new AppTimer(this);
    m_ringingHeartbeat->setInterval(ringingLogMs);
    connect(m_ringingHeartbeat, &AppTimer::timeout, this, &CallLifecycle::onRingingTick);
}

void CallLifecycle::onCallStateEvent(const CallStateEvent &event)
{
    const CallState state = event.state;
    // A set clock means an incoming call was still ringing. A call that rang from 5000 to 12500 on
    // the monotonic clock logs rangForMs=7500.
    if (m_ringingSince && (state == CallState::confirmed || state == CallState::ended || state == CallState::failed)) {
        logLine(QStringLiteral("incoming: ringing finished state=") + textForm(state) + QStringLiteral(" reason=")
                + event.reason + QStringLiteral(" rangForMs=") + QString::number(Clock::monotonicMs() - *m_ringingSince)
                + QStringLiteral(" answered=") + boolText(state == CallState::confirmed));
        m_ringingSince.reset();
        stopRingingHeartbeat();
    }
    if (state == CallState::failed) {
        if (const auto text = failedCallMessage(m_call.direction(), event.reason, m_call.wasAnswered())) {
            m_view.message(*text);
        }
    }
    if (state == CallState::ended) {
        const bool told = m_call.wasAnswered() && !m_call.userHungUp();
        const QString text = endedText(event.reason);
        logLine(QStringLiteral("call ended: userHungUp=") + boolText(m_call.userHungUp()) + QStringLiteral(" answered=")
                + boolText(m_call.wasAnswered()) + QStringLiteral(" reason=") + event.reason + QStringLiteral(" → ")
                + (told ? text : QStringLiteral("案内なし")));
        if (told) {
            m_view.message(text);
        }
    }
    if (state == CallState::ended || state == CallState::failed) {
        stopDurationTimer();
    }
    // The order matters: reported() raises the generation, and endOfCall() below keeps that raised
    // number for its delayed reset. Kept earlier, it would be one behind and the reset would skip
    // the very call it belongs to.
    m_call.reported(state);
    switch (state) {
    case CallState::calling:
        ActiveCallSignal::active().set(true);
        break;
    case CallState::confirmed:
        ActiveCallSignal::active().set(true);
        clearIncomingAlerts();
        startDurationTimer();
        break;
    case CallState::ended:
    case CallState::failed:
    case CallState::none:
        ActiveCallSignal::active().set(false);
        break;
    // Ringing leaves the signal alone: calling sets it for an outgoing call, answer() for an
    // incoming one.
    case CallState::ringing:
        break;
    }
    if (state == CallState::ended || state == CallState::failed) {
        endOfCall(state, endedHere(event.reason));
    }
    rebuild();
}

void CallLifecycle::endOfCall(CallState state, bool endedHere)
{
    m_placer.releaseOrgForRoomCall();
    clearIncomingAlerts();

    std::optional<CallEndedBy> endedBy;
    if (state == CallState::ended && m_call.wasAnswered()) {
        // A call the agent ended or the user transferred was ended here, as a hung-up one.
        endedBy = m_call.userHungUp() || endedHere ? CallEndedBy::local : CallEndedBy::remote;
    }
    const int duration = m_call.wasAnswered() ? m_call.seconds() : 0;
    // Taking the number empties it in the session, so a second end report for the same call writes
    // no duration again.
    const QString historyNumber = m_call.takeHistoryNumber();
    // A known ending side is enough without a full second: a call hung up 0.4 s after connecting
    // has duration 0 and endedBy local, and is written. An unanswered call has 0 and no side, and
    // is not. An answered call that failed after 12 s is written with 12 and no side.
    const bool writeDuration = (duration > 0 || endedBy) && !historyNumber.isEmpty();
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's frame; captures would go with the lambda object when this method returns.
    auto finish = [](QString number, CallDirection direction, int seconds, std::optional<CallEndedBy> by, bool write,
                     QStringList missed) -> QCoro::Task<> {
        if (write) {
            co_await CallHistoryRepository::updateLatestDuration(number, direction, seconds, by);
        }
        for (const QString &caller : missed) {
            co_await CallHistoryRepository::record(caller, CallDirection::incoming);
        }
    };
    fireAndForget(TASK_LABEL(CallLifecycle::endOfCall), finish(historyNumber, m_call.direction(), duration, endedBy,
                                                               writeDuration, m_call.takeMissedDuringCall()));

    // If the ended event raised the generation to 6, then 6 is kept; a new call makes it 7 and the
    // reset is skipped. clear() does not raise it, so after a hang-up that already cleared the
    // call this step still runs and the accounts are followed.
    const quint64 generation = m_call.generation();
    AppTimer::singleShot(endResetMs, this, [this, generation] {
        // Only the call that ended goes back to no call; a call placed or arriving since is left.
        if (generation != m_call.generation()) {
            return;
        }
        m_call.clear();
        rebuild();
        // A change of the accounts during the call is registered now.
        fireAndForget(TASK_LABEL(PhoneRegistration::followStore), m_registration.followStore());
    });
}

void CallLifecycle::onIncomingCall(const IncomingCallEvent &event)
{
    const QString number = extractNumberFromSipFrom(event.from);
    if (event.declinedBusy || m_call.isInCall()) {
        // One call at a time: the caller was turned away busy; the call stays as it is and the
        // caller is kept in the history as a missed call.
        logLine(QStringLiteral("incoming: ignored during a call (busy) from=") + DialPad::maskedTail(number));
        if (number.isEmpty()) {
            return;
        }
        if (m_call.isInCall()) {
            // Written once the running call's own entry has its duration.
            m_call.missedWhileBusy(number);
        } else {
            // With no call under way the entry is made at once instead of waiting for an end of
            // call. That includes the placing phase, which isInCall() does not count.
            fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                          CallHistoryRepository::record(number, CallDirection::incoming));
        }
        return;
    }
    // A caller without a usable number still rings; the empty number also keeps endOfCall() from
    // writing a duration.
    if (!number.isEmpty()) {
        fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                      CallHistoryRepository::record(number, CallDirection::incoming));
    }
    // Set before the heartbeat, which does not start without it.
    m_ringingSince = Clock::monotonicMs();
    startRingingHeartbeat();

    logLine(QStringLiteral("incoming: ui=in-app-overlay ringtone=app via=direct-sip"));
    m_call.ringIn(event.from, number);
    rebuild();
    fireAndForget(TASK_LABEL(LocalNotificationService::showIncomingCall),
                  LocalNotificationService::showIncomingCall(event.from));
    fireAndForget(TASK_LABEL(RingtonePlayer::start), RingtonePlayer::start());
    logLine(QStringLiteral("incoming: ringtone started (RingtonePlayer)"));
    // A press can come after this object is gone; the guarded pointer is null then and the press
    // does nothing. Declining takes the same path as hanging up.
    QPointer<CallLifecycle> self(this);
    IncomingCallUiState::show(
        event.from,
        [self] {
            if (self) {
                fireAndForget(TASK_LABEL(CallLifecycle::answer), self->answer());
            }
        },
        [self] {
            if (self) {
                fireAndForget(TASK_LABEL(CallLifecycle::hangUp), self->hangUp());
            }
        });
}

void CallLifecycle::clearIncomingAlerts()
{
    fireAndForget(TASK_LABEL(LocalNotificationService::cancelIncomingCall),
                  LocalNotificationService::cancelIncomingCall());
    fireAndForget(TASK_LABEL(RingtonePlayer::stop), RingtonePlayer::stop());
    IncomingCallUiState::clear();
}

void CallLifecycle::startRingingHeartbeat()
{
    stopRingingHeartbeat();
    if (m_ringingSince) {
        m_ringingHeartbeat->start();
    }
}

void CallLifecycle::stopRingingHeartbeat() { m_ringingHeartbeat->stop(); }

// With a tick every 2 s the log has lines at about 2, 4, 6 s and so on up to the limit; the first
// tick past it writes the closing line and stops the timer. The ringing clock stays set, so
// onCallStateEvent() can still log the whole ringing time.
void CallLifecycle::onRingingTick()
{
    if (!m_ringingSince) {
        stopRingingHeartbeat();
        return;
    }
    const qint64 elapsed = Clock::monotonicMs() - *m_ringingSince;
    if (elapsed <= ringingLogLimitMs) {
        logLine(QStringLiteral("着信中: 経過=") + QString::number(elapsed / 1000.0) + QStringLiteral(" 秒 via=- state=")
                + textForm(m_call.state()));
    } else {
        logLine(QStringLiteral("着信中: 生存ログを打ち切る（60 秒を超えた）"));
        stopRingingHeartbeat();
    }
}

// Starting anew puts the first tick a whole interval after the connection, in step with the
// seconds reported() has set to 0. A call of 12.7 s counts 12.
void CallLifecycle::startDurationTimer()
{
    m_durationTimer->stop();
    m_durationTimer->start();
}

void CallLifecycle::stopDurationTimer() { m_durationTimer->stop(); }

// Success changes no phase here: the confirmed state comes through onCallStateEvent(). A refusal
// or an exception becomes a message and takes an answering session back to no call.
QCoro::Task<> CallLifecycle::answer()
{
    QPointer<CallLifecycle> self(this);
    logLine(QStringLiteral("アプリ内の着信画面: 応答を押した incoming=") + boolText(m_call.ringsInApp())
            + QStringLiteral(" state=") + textForm(m_call.state()));
    // Moves the session to answering before the first wait, so a ringing report in between keeps
    // that phase and abandon() below accepts it.
    m_call.answerPressed();
    rebuild();
    ActiveCallSignal::active().set(true);
    // The answer goes out before the ringtone stops: the call report reads whether it rang.
    QCoro::Task<bool> answering = m_transport.answer();
    // From here to the check of self no member is touched, so these steps can run on if this
    // object goes during a wait.
    co_await LocalNotificationService::cancelIncomingCall();
    co_await RingtonePlayer::stop();
    IncomingCallUiState::clear();
    std::optional<QString> failure;
    try {
        const bool answered = co_await std::move(answering);
        if (!answered) {
            failure = QStringLiteral("着信が既に終了していました");
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure) {
        co_return;
    }
    logLine(QStringLiteral("answer failed: ") + *failure);
    if (!self) {
        co_return;
    }
    m_view.message(QStringLiteral("応答に失敗しました: ") + humanizeSipReason(*failure));
    // A failed answer is handled without a state event, so the ringing clock and its heartbeat are
    // ended by hand.
    m_ringingSince.reset();
    stopRingingHeartbeat();
    m_call.abandon();
    ActiveCallSignal::active().set(false);
    rebuild();
}

// Ends a call or declines one that rings. An exception of the transport only adds a message: the
// alerts are cleared and the session goes to no call all the same.
QCoro::Task<> CallLifecycle::hangUp()
{
    QPointer<CallLifecycle> self(this);
    logLine(QStringLiteral("アプリ内の")
            + (m_call.ringsInApp() ? QStringLiteral("着信画面: 拒否") : QStringLiteral("通話画面: 切断"))
            + QStringLiteral("を押した state=") + textForm(m_call.state()) + QStringLiteral(" room=")
            + boolText(m_call.isRoomCall()));
    // The seconds stop at the press, so the time the transport takes to hang up is not counted.
    stopDurationTimer();
    // Must come before the wait: the ended event can arrive during it, and without the flag an
    // answered call would be announced and recorded as ended by the far end.
    m_call.hungUp();
    m_placer.releaseOrgForRoomCall();
    try {
        co_await m_transport.hangup();
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        logLine(QStringLiteral("hangup failed: ") + error);
        if (self) {
            m_view.message(QStringLiteral("通話の切断に失敗しました: ") + humanizeSipReason(error));
        }
    }
    co_await LocalNotificationService::cancelIncomingCall();
    co_await RingtonePlayer::stop();
    IncomingCallUiState::clear();
    if (!self) {
        co_return;
    }
    m_call.clear();
    rebuild();
}
