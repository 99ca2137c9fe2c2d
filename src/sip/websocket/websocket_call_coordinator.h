#pragma once

#include "sip/sip_event.h"
#include "sip/websocket/call_control_service.h"
#include "sip/websocket/websocket_call_session.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// WebSocketCallCoordinator: the call state machine of the hub's WebSocket call path. It reads the hub's call
// notifications from the control channel, opens and closes one call session per call, answers,
// rejects and hangs up, and reports every change as SipEvents on its own stream, which the call
// transport merges with the native one. Nothing throws to its callers: every failure becomes a
// failed event and a debug-log line.
// What a coordinator works with: the control channel and how its call sessions are made.
struct WebSocketCallDependencies {
    CallControlService *control = nullptr; // null: the process-wide instance
    WebSocketCallSessionSettings session;
};

class WebSocketCallCoordinator : public QObject {
    Q_OBJECT
public:
    using Dependencies = WebSocketCallDependencies;

    explicit WebSocketCallCoordinator(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~WebSocketCallCoordinator() override;

    // Listens to the control channel's messages (again, when called twice).
    void start();
    // Hands the call to the control channel: calling when it took it, else failed. The result
    // says which.
    bool placeCall(const QString &destination, const UpstreamOptions &upstream);
    // Answers the ringing call; false when there is none.
    QCoro::Task<bool> answerIncoming();
    // Rejects a ringing call and ends the current one, also while its media still connects.
    QCoro::Task<> hangup();
    // Stops listening and the call; no event is emitted afterwards.
    QCoro::Task<> dispose();

    // A call on this path is being set up, rings or runs.
    bool hasCall() const { return m_current || m_pending || m_placedAwaitingReady; }
    const QString &ringingCallId() const { return m_ringingCallId; }

    // Failure texts, by "call_failed" reason and for the other situations.
    static QString failedReasonText(const QString &reason);
    static const QString notConnectedText;
    static const QString missingTargetText;
    static const QString startFailedText;
    static const QString incomingFailedText;
    static const QString audioFailedText;

signals:
    // The coordinator's stream: delivered from the event loop, in order.
    void event(const SipEventPtr &event);

private:
    using SessionPtr = std::shared_ptr<WebSocketCallSession>;

    void onMessage(const QJsonObject &message);
    QCoro::Task<> onCallReady(QJsonObject message);
    QCoro::Task<> onIncomingCall(QJsonObject message);
    void onAnswered(const QJsonObject &message);
    void onCancelled(const QJsonObject &message);
    void onMissed(const QJsonObject &message);
    void onFailed(const QJsonObject &message);
    // The hub's message names a call that is not this client's (see m_callId): it is logged
    // and must change nothing.
    bool isAboutAnotherCall(const QJsonObject &message) const;
    // place_call went out and the hub has not answered it with call_ready yet (also when the
    // user has hung up meanwhile).
    bool isPlacing() const { return m_placedAwaitingReady || m_hungUpBeforeReady; }
    QCoro::Task<> watchRemoteHangup(SessionPtr session);
    QCoro::Task<> answerAudio(SessionPtr session, QString callId, bool ringtonePlaying);
    // Forgets the current and the connecting session and stops them; true when there was a
    // current one.
    bool stopSessions();
    QCoro::Task<> stopSessionsAndWait();
    SessionPtr makeSession(const MediaTarget &target) const;
    void emitState(CallState state, const QString &reason = {});
    void emitEvent(SipEventPtr event);
    CallControlService &control() const;

    Dependencies m_deps;
    QMetaObject::Connection m_subscription;
    SessionPtr m_current;
    // The session of a call whose media is still connecting (and, outgoing, whose audio is still
    // starting); it becomes current once it is up.
    SessionPtr m_pending;
    QString m_ringingCallId;
    // The call id the hub gave this client's call: incoming_call's, or call_ready's when it names
    // one; "" while it named none.
    QString m_callId;
    // The call of m_current or m_pending was placed by this client.
    bool m_outgoing = false;
    // place_call went out and neither call_ready nor call_failed came yet.
    bool m_placedAwaitingReady = false;
    // The user hung up in that time: the media named later is joined only to hang it up.
    bool m_hungUpBeforeReady = false;
    bool m_awaitingAnswer = false;
    bool m_answeredEarly = false;
    bool m_disposed = false;
};
