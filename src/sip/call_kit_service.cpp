/*
 * Follows the call states of the WebSocket path, logs them, and when a call ends leaves a
 * breadcrumb and lets go of the system's call entry. Events arrive through one receiver object,
 * which attaching connects to and detaching deletes. What is known of the current call sits in a
 * single OsCallState shared by the event handler and the coroutines. The system service is reached
 * only through two replaceable functions; their defaults throw, and the coroutines that await them
 * turn the error into log lines.
 */
#include "sip/call_kit_service.h"

#include "base/app_exception.h"
#include "base/task_util.h"
#include "base/text_forms.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "sip/utils/sip_states.h"

#include <QPointer>
#include <QUuid>

namespace {

// The state of the system's current call entry. On this platform nothing announces a call to
// the system, so the UUID, the way in and the answered, answering and system-drives-the-screen
// flags keep their start values; only "confirmed" follows the WebSocket path.
struct OsCallState {
    // Names the entry that endCurrentCall ends; without it there is nothing to ask the system for.
    std::optional<QString> uuid;
    std::optional<QString> via;
    // While this is true, cancelIncoming leaves the call alone.
    bool answered = false;
    bool answering = false;
    bool confirmed = false;
    bool systemDrivesScreen = false;
};

OsCallState &state()
{
    static OsCallState s;
    return s;
}

// Never destroyed: detaching may run from the destructor of a process-wide owner at exit.
QPointer<QObject> &context()
{
    // The QPointer becomes null by itself if the receiver is deleted elsewhere, and
    // subscriptionContext then makes a new one.
    static auto *c = new QPointer<QObject>();
    return *c;
}

QString orDash(const std::optional<QString> &value) { return value ? *value : QStringLiteral("-"); }

// A service line: the "[CallKit] " tag in front of the text.
constexpr LogLine serviceLine{u"[CallKit] "};

QCoro::Task<QList<CallKitService::OsCallEntry>> noActiveCallsReader()
{
    // The co_return below is not reached, but it makes this function a coroutine: the exception is
    // kept in the task and comes out at the caller's co_await.
    throw AppException(QStringLiteral("この環境には OS の着信画面サービスがない"));
    co_return {};
}

QCoro::Task<> noEndCall(QString)
{
    throw AppException(QStringLiteral("この環境には OS の着信画面サービスがない"));
    co_return;
}

// Asks the system service to end the entry with that UUID. A failure is written to the console
// (consoleText and the error) and to the log (logText, the UUID and the error); false then.
QCoro::Task<bool> endSystemEntry(QString uuid, QString consoleText, QString logText)
{
    try {
        // A copy keeps the function and its captures alive during the wait, even if
        // endCallRequest() is assigned another one meanwhile.
        const CallKitService::EndCall end = CallKitService::endCallRequest();
        co_await end(uuid);
        co_return true;
    } catch (...) {
        const QString error = errorText(std::current_exception());
        qWarning().noquote() << consoleText + error;
        DebugLogger::instance().log(logText + uuid + QStringLiteral(" error=") + error, std::current_exception());
    }
    co_return false;
}

} // namespace

CallKitService::ActiveCallsReader &CallKitService::activeCallsReader()
{
    // Handed out by reference so that another reader can be assigned in its place; resetForTests
    // puts this default back.
    static ActiveCallsReader reader = noActiveCallsReader;
    return reader;
}

CallKitService::EndCall &CallKitService::endCallRequest()
{
    static EndCall end = noEndCall;
    return end;
}

QObject *CallKitService::subscriptionContext()
{
    // Made on first use and again after a detach. When an error signal is attached too, its
    // connection finds the object made for the event signal, so one delete ends both.
    if (!context()) {
        context() = new QObject();
    }
    return context();
}

// Deleting a null pointer does nothing, so this may be called without a subscription, as the first
// attachWebSocketEvents does.
void CallKitService::detachWebSocketEvents()
{
    // Deleting the receiver cancels every connection made for the subscription.
    delete context().data();
    context() = nullptr;
}

void CallKitService::onWebSocketEvent(const SipEventPtr &event)
{
    // A null event and an event of another kind both stop here.
    const auto *call = event ? event->as<CallStateEvent>() : nullptr;
    if (!call) {
        return;
    }
    serviceLine(QStringLiteral("websocket event: call state=") + valueName(call->state));
    OsCallState &s = state();
    switch (call->state) {
    case CallState::confirmed:
        s.confirmed = true;
        serviceLine(QStringLiteral("sip event: call confirmed（通話確立） answered=") + boolText(s.answered)
                    + QStringLiteral(" answering=") + boolText(s.answering) + QStringLiteral(" uuid=")
                    + orDash(s.uuid));
        break;
    case CallState::ended:
    case CallState::failed:
        serviceLine(QStringLiteral("sip event: call ") + valueName(call->state) + QStringLiteral(" via=")
                    + orDash(s.via) + QStringLiteral(" answered=") + boolText(s.answered)
                    + QStringLiteral(" rangForMs=- uuid=") + orDash(s.uuid) + QStringLiteral(" → CallKit を畳む"));
        // Reset only after the line above has logged answered. The UUID is left for
        // endCurrentCall, which takes it out itself.
        s.answered = false;
        s.confirmed = false;
        s.systemDrivesScreen = false;
        // This is a plain function called from a signal and cannot await, so both tasks are
        // started and left to run on their own.
        fireAndForget(TASK_LABEL(AbnormalExitMarker::setBreadcrumb),
                      AbnormalExitMarker::instance().setBreadcrumb(QStringLiteral("終話（通話なし）")));
        fireAndForget(TASK_LABEL(endCurrentCall), endCurrentCall());
        break;
    default:
        break;
    }
}

void CallKitService::onWebSocketStreamError(const QString &error)
{
    DebugLogger::instance().log(QStringLiteral("CallKitService: WebSocket 方式の通話状態を受け取れない"), error);
}

QCoro::Task<> CallKitService::endCurrentCall()
{
    // Copied before the wait below, during which events of a next call may change the shared
    // state.
    const std::optional<QString> uuid = state().uuid;
    const std::optional<QString> via = state().via;
    const bool answered = state().answered;
    // The entry is forgotten at once; the system is asked to end it in the background.
    state().uuid.reset();
    // Because the UUID is reset before the wait, a failed event followed by an ended one asks the
    // system only once; the second ends here.
    if (!uuid) {
        serviceLine(QStringLiteral("endCall: skipped (uuid なし・既に終話済み)"));
        co_return;
    }
    const bool ended =
        co_await endSystemEntry(*uuid, QStringLiteral("CallKitService: endCall failed: "),
                                QStringLiteral("CallKitService._endCurrentCall: CallKit endCall に失敗 uuid="));
    if (ended) {
        serviceLine(QStringLiteral("endCall: ok uuid=") + *uuid + QStringLiteral(" via=") + orDash(via)
                    + QStringLiteral(" rangForMs=- answered=") + boolText(answered));
    }
}

QCoro::Task<> CallKitService::logOsCallPresence()
{
    try {
        // Copied for the same reason as in endSystemEntry: the reader must outlive the wait.
        const ActiveCallsReader reader = activeCallsReader();
        const QList<OsCallEntry> entries = co_await reader();
        int accepted = 0;
        for (const OsCallEntry &entry : entries) {
            accepted += entry.accepted ? 1 : 0;
        }
        DebugLogger::instance().log(
            QStringLiteral("CallKitService: OS 側の通話 (fernio_hub#5360) reason=resumed-in-call count=")
            + QString::number(entries.size()) + QStringLiteral(" accepted=") + QString::number(accepted));
    } catch (...) {
        DebugLogger::instance().log(
            QStringLiteral("CallKitService: OS 側の通話を読めない (fernio_hub#5360) reason=resumed-in-call"),
            std::current_exception());
    }
}

QCoro::Task<> CallKitService::showIncomingFromBackground(std::optional<IncomingCallPayload> payload)
{
    // Only the presence of a payload is logged, not its content.
    serviceLine(QStringLiteral("nativeIncoming: ignored (supported=false payload=")
                + (payload ? QStringLiteral("present") : QStringLiteral("null")) + QStringLiteral(")"));
    co_return;
}

QCoro::Task<> CallKitService::cancelIncoming(QString callId)
{
    OsCallState &s = state();
    // An empty call id means the current entry, which may have no UUID. Another id is turned into
    // its UUID without being compared with the current one.
    const std::optional<QString> uuid = callId.isEmpty() ? s.uuid : std::optional<QString>(callUuid(callId));
    serviceLine(QStringLiteral("cancelIncoming: 着信キャンセルを受信 call_id=") + callId + QStringLiteral(" uuid=")
                + orDash(uuid) + QStringLiteral(" currentUuid=") + orDash(s.uuid) + QStringLiteral(" active=")
                + boolText(s.systemDrivesScreen) + QStringLiteral(" answered=") + boolText(s.answered)
                + QStringLiteral(" rangForMs=-"));
    // A cancellation that arrives after the answer must not end the running call, so the state
    // stays untouched as well.
    if (s.answered) {
        serviceLine(QStringLiteral("cancelIncoming: 応答済みのため無視（通話は SIP が管理する）"));
        co_return;
    }
    if (!uuid) {
        serviceLine(QStringLiteral("cancelIncoming: 畳む対象が無い（uuid 不明・既に終話済み）"));
        co_return;
    }
    const bool ended =
        co_await endSystemEntry(*uuid, QStringLiteral("CallKitService: cancelIncoming endCall failed: "),
                                QStringLiteral("CallKitService.cancelIncoming: CallKit endCall に失敗 uuid="));
    if (ended) {
        serviceLine(QStringLiteral("cancelIncoming: CallKit を畳んだ uuid=") + *uuid);
    }
    // Reached after success and failure alike: a request that failed is logged and not tried
    // again.
    state() = OsCallState{};
}

QString CallKitService::callUuid(const QString &callId)
{
    // A name-based UUID depends only on the namespace and the bytes of the id, so the same call id
    // gives the same UUID in every run and no table of ids is needed. WithoutBraces matters
    // because toString() adds braces by default.
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(urlNamespace, callId.toUtf8()).toString(QUuid::WithoutBraces);
}

void CallKitService::resetForTests()
{
    // The receiver goes first, so that no further event changes the state reset below.
    detachWebSocketEvents();
    state() = OsCallState{};
    activeCallsReader() = noActiveCallsReader;
    endCallRequest() = noEndCall;
}
