/*
 * Routes call, answer and hangup either to the native client or to the WebSocket coordinator, and
 * merges the events of both into one signal. The path is picked at the start of each operation,
 * from the hub's current choice and from whether the coordinator still has a call. WebSocket
 * events first pass a tracker, whose flag decides whether hold, transfer and DTMF are refused. No
 * event is forwarded before start() or after dispose().
 */
#include "sip/transport/call_transport.h"

#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"

const QString CallTransport::inCallControlsUnavailableText =
    QStringLiteral("この通話では保留・転送・パーク・ダイヤル操作は使えません");

CallTransport::CallTransport(SipClient client, WebSocketCallCoordinator::Dependencies webSocket, QObject *parent)
    : QObject(parent), m_client(client),
      m_control(webSocket.control ? webSocket.control : &CallControlService::instance())
{
    // Writes the resolved service back, so the coordinator and this class ask the same one about
    // the path.
    webSocket.control = m_control;
    m_coordinator = std::make_unique<WebSocketCallCoordinator>(std::move(webSocket));
}

CallTransport::~CallTransport()
{
    // Members are destroyed before the QObject base, which would otherwise drop the connections
    // last. Cutting them here keeps an event from reaching a half-destroyed object.
    QObject::disconnect(m_nativeEvents);
    QObject::disconnect(m_nativeErrors);
    QObject::disconnect(m_webSocketEvents);
}

bool CallTransport::usesWebSocket() const { return m_control->usesWebSocket(); }

bool CallTransport::isControlChannelConnected() const { return m_control->isConnected(); }

bool CallTransport::onWebSocketPath() const
{
    // A call already on the WebSocket path is finished there even when the hub's choice changed
    // (or was reset by a sign-out) while it ran.
    return usesWebSocket() || m_coordinator->hasCall();
}

void CallTransport::start()
{
    // Without these, a second start() would deliver each event twice.
    QObject::disconnect(m_nativeEvents);
    QObject::disconnect(m_nativeErrors);
    QObject::disconnect(m_webSocketEvents);
    SipEventStream &native = m_client.eventStream();
    m_nativeEvents = QObject::connect(&native, &SipEventStream::event, this, &CallTransport::forward);
    m_nativeErrors = QObject::connect(&native, &SipEventStream::error, this, [](const QString &error) {
        // "PJSIP" names the native SIP stack, here the SIP agent process on liblinphone.
        DebugLogger::instance().log(QStringLiteral("CallTransport: PJSIP のイベントを受け取れない"), error);
    });
    m_webSocketEvents =
        QObject::connect(m_coordinator.get(), &WebSocketCallCoordinator::event, this, [this](const SipEventPtr &e) {
            // Tracking comes first, so a listener reacting to the event already finds
            // inCallControlsAvailable() up to date.
            trackWebSocketCall(e);
            forward(e);
        });
    m_coordinator->start();
    logLine(QStringLiteral("CallTransport: 見張り始めた websocket=") + boolText(usesWebSocket()));
}

void CallTransport::forward(const SipEventPtr &event)
{
    if (m_disposed || !event) {
        return;
    }
    emit this->event(event);
}

void CallTransport::trackWebSocketCall(const SipEventPtr &event)
{
    if (event->as<IncomingCallEvent>()) {
        m_webSocketCallLive = true;
    } else if (const auto *state = event->as<CallStateEvent>()) {
        switch (state->state) {
        case CallState::calling:
        case CallState::ringing:
        case CallState::confirmed:
            m_webSocketCallLive = true;
            break;
        case CallState::ended:
        case CallState::failed:
            m_webSocketCallLive = false;
            break;
        // Says nothing about a running call, so the flag keeps its value.
        case CallState::none:
            break;
        }
    }
    m_inCallControlsAvailable.set(!m_webSocketCallLive);
}

QCoro::Task<> CallTransport::call(QString destination, std::optional<QString> accountId, UpstreamOptions upstream)
{
    if (onWebSocketPath()) {
        m_coordinator->placeCall(destination, upstream);
        co_return;
    }
    co_await m_client.call(destination, accountId);
}

QCoro::Task<bool> CallTransport::answer()
{
    if (onWebSocketPath()) {
        const bool answered = co_await m_coordinator->answerIncoming();
        co_return answered;
    }
    // The native answer hands back no result, so finishing without an exception counts as
    // answered.
    co_await m_client.answer();
    co_return true;
}

QCoro::Task<> CallTransport::hangup()
{
    if (onWebSocketPath()) {
        co_await m_coordinator->hangup();
        co_return;
    }
    co_await m_client.hangup();
}

// Looks at the tracked call, not at the hub's choice: with the WebSocket path chosen but no call
// live on it, the command still goes to the native client. The callers are coroutines, so the
// exception reaches whoever awaits their task.
void CallTransport::refuseOnWebSocketCall(const QString &command) const
{
    if (m_webSocketCallLive) {
        logLine(QStringLiteral("CallTransport: WebSocket の通話では使えないので送らない command=") + command);
        throw CallControlUnavailableError(inCallControlsUnavailableText);
    }
}

QCoro::Task<> CallTransport::setHold(bool hold)
{
    refuseOnWebSocketCall(QStringLiteral("setHold"));
    co_await m_client.setHold(hold);
}

QCoro::Task<> CallTransport::transfer(QString destination)
{
    refuseOnWebSocketCall(QStringLiteral("transfer"));
    co_await m_client.transfer(destination);
}

QCoro::Task<> CallTransport::sendDtmf(QString digit)
{
    refuseOnWebSocketCall(QStringLiteral("sendDtmf"));
    co_await m_client.sendDtmf(digit);
}

QCoro::Task<> CallTransport::dispose()
{
    if (m_disposed) {
        co_return;
    }
    // Set before the first suspension, so a second dispose() returns at once, even while the first
    // still waits, and closed() is emitted once.
    m_disposed = true;
    QObject::disconnect(m_nativeEvents);
    QObject::disconnect(m_nativeErrors);
    QObject::disconnect(m_webSocketEvents);
    co_await m_coordinator->dispose();
    emit closed();
}
