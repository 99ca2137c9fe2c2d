#pragma once

#include "base/app_exception.h"
#include "base/observable.h"
#include "sip/sip_client.h"
#include "sip/sip_event.h"
#include "sip/websocket/call_control_service.h"
#include "sip/websocket/websocket_call_coordinator.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// An in-call control that the running call's path cannot carry (hold, transfer, park and DTMF
// on the hub's WebSocket call path). Its text is the sentence shown to the user.
class CallControlUnavailableError : public AppException {
public:
    using AppException::AppException;
    QString textForm() const override { return message(); }
};

// The one entry through which the screens place, answer and end calls. Each operation goes to
// the path in force when it starts (the native SIP agent, or the hub's WebSocket call path when
// the hub has chosen it for this user); a call that runs on one path is finished on it. The
// events of both paths come out on one stream, so the screens handle calls alike on both.
class CallTransport : public QObject {
    Q_OBJECT
public:
    static const QString inCallControlsUnavailableText;

    explicit CallTransport(SipClient client = SipClient(), WebSocketCallCoordinator::Dependencies webSocket = {},
                           QObject *parent = nullptr);
    ~CallTransport() override;

    // Whether the hub has chosen the WebSocket call path (read anew at every operation).
    bool usesWebSocket() const;
    // Whether the call-control channel is connected (a WebSocket call can be placed).
    bool isControlChannelConnected() const;

    // Begins forwarding both event sources (again, when called twice) and starts the coordinator.
    void start();

    // On the WebSocket path the outcome arrives as events only (calling, or failed when the
    // control channel did not take the call); accountId is not used there. On the native path it
    // waits for the agent and its failure reaches the caller; the upstream options are not used.
    QCoro::Task<> call(QString destination, std::optional<QString> accountId = std::nullopt,
                       UpstreamOptions upstream = {});
    // True when a call was answered; on the native path native failures reach the caller.
    QCoro::Task<bool> answer();
    QCoro::Task<> hangup();

    // In-call controls of the native path. While the running call is on the WebSocket path they
    // are refused with CallControlUnavailableError (the media protocol has no such commands).
    QCoro::Task<> setHold(bool hold);
    QCoro::Task<> transfer(QString destination);
    QCoro::Task<> sendDtmf(QString digit);
    // False while a call on the WebSocket path is set up, rings or runs: hold, transfer, park
    // and DTMF are unavailable then. Listeners hear only changes.
    Observable<bool> &inCallControlsAvailable() { return m_inCallControlsAvailable; }

    // The coordinator's own stream (the WebSocket path's events only).
    WebSocketCallCoordinator &webSocketEvents() { return *m_coordinator; }

    // Stops forwarding, disposes the coordinator and closes the merged stream.
    QCoro::Task<> dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    // The merged stream: every event of either path sent after the listener connected.
    void event(const SipEventPtr &event);
    // The merged stream has closed (dispose).
    void closed();

private:
    bool onWebSocketPath() const;
    void forward(const SipEventPtr &event);
    void trackWebSocketCall(const SipEventPtr &event);
    void refuseOnWebSocketCall(const QString &command) const;

    SipClient m_client;
    std::unique_ptr<WebSocketCallCoordinator> m_coordinator;
    CallControlService *m_control;
    QMetaObject::Connection m_nativeEvents;
    QMetaObject::Connection m_nativeErrors;
    QMetaObject::Connection m_webSocketEvents;
    Observable<bool> m_inCallControlsAvailable{true};
    bool m_webSocketCallLive = false;
    bool m_disposed = false;
};
