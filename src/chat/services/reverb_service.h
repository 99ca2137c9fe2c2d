#pragma once

#include "chat/services/realtime_frame.h"
#include "platform/web_socket.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppTimer;

// The client of the hub's realtime WebSocket (Pusher protocol 7). It connects, learns its
// socket id, has private channels authorised by the hub, subscribes, answers the server's pings,
// hands every frame to its listeners and reconnects with back-off when the socket drops.
//
// One per owner, never shared. The owner's order of use: set the reconnect hook, connect(),
// subscribe() to its channel, then listen(); after each reconnection the hook subscribes again;
// on closing disconnect(). A closed client is not reused: make a new one to start over.
//
// Every socket belongs to one connection attempt. Frames, errors and ends of a socket that is no
// longer the current one never reach the client: such a socket is closed and forgotten, so a
// left-over socket can neither deliver frames twice nor make the client drop the live one.
//
// It keeps its own watch on the path, as the protocol asks of a client: after the server's
// activity timeout (capped at maxActivityTimeoutMs) with nothing from the server it sends
// pusher:ping, and when nothing at all answers within pongTimeoutMs it takes the path for dead,
// closes and reconnects on the back-off. It pings too when it has itself sent nothing for that
// long, though the server keeps sending (a busy room): a server that hears nothing from a client
// closes it. A server's close code (or the code of its pusher:error)
// decides what follows, by the protocol's ranges: 4000-4099 ends the client's attempts until the
// owner connects again, 4100-4199 reconnects on the back-off, 4200-4299 soon (after
// soonReconnectMs, never at once); any other end reconnects on the back-off.
// A subscription the server refuses (pusher:subscription_error) is made again on the back-off, on
// the same connection and with a new authorisation each time, until the server takes it; a retry
// whose authorisation the hub does not give is tried again on the same back-off.
class ReverbService : public QObject {
    Q_OBJECT
public:
    // The hub host and port, the TLS flag and the application key all come from the build.
    explicit ReverbService(QObject *parent = nullptr);
    ~ReverbService() override;

    static constexpr int connectTimeoutMs = 10000;
    static constexpr const char *clientName = "fernio-desktop";
    // The server's activity timeout is followed up to this; without one the client uses it too.
    static constexpr int maxActivityTimeoutMs = 120000;
    // How long a pusher:ping may go without any answer before the path counts as dead.
    static constexpr int pongTimeoutMs = 30000;
    // The first reconnection after a server's close that asks for one soon (4200-4299), plus up
    // to 999 ms: a server that is shutting down is not hammered.
    static constexpr int soonReconnectMs = 1000;
    // How long a socket the client closes may take to finish closing (to write what it holds and
    // end the handshake) before it is dropped.
    static constexpr int closeGraceMs = 5000;

    // The realtime URL of the running build: "wss://" + hub host + ":443/app/" + key +
    // "?protocol=7&client=...&version=1.0". A build (or a test) whose hub is a plain-http
    // loopback origin gets "ws://" with that origin's port instead.
    static QUrl endpointUrl();

    // Clears the closed flag and makes one connection attempt; finishes when the server has
    // confirmed the connection (within connectTimeoutMs), throws when the attempt fails. After a
    // drop, a time-out included, the client reconnects by itself until disconnect().
    QCoro::Task<> connect();
    // Subscribes to one channel; a private or presence channel is first authorised by the hub.
    // Without a connection or an authorisation the request is dropped with a log line. Never
    // throws, never waits for the server's confirmation: true when the subscribe frame went out.
    QCoro::Task<bool> subscribe(QString channel);
    // Closes for good: no further reconnection; the socket is closed with code 1000.
    void disconnect();

    // Run after each reconnection the client made by itself has been confirmed.
    void setOnReconnected(std::function<void()> hook) { m_onReconnected = std::move(hook); }

    // Listens to messages(): every decoded frame, handed to the listeners connected when it
    // arrived, in order of arrival, as it is read (the client lives on its owner's thread; its
    // socket reads no further frame while a listener runs). A listener may close or delete the
    // client: nothing read after that is handed on. Frames before the first listener are not
    // kept.
    template <typename Fn>
    QMetaObject::Connection listen(const QObject *context, Fn &&fn)
    {
        return QObject::connect(this, &ReverbService::messages, context, std::forward<Fn>(fn), Qt::DirectConnection);
    }
    // The same, only for the frames whose "channel" is exactly that channel (a room's events).
    template <typename Fn>
    QMetaObject::Connection listenToChannel(const QObject *context, const QString &channel, Fn &&fn)
    {
        return listen(context, [channel, fn = std::forward<Fn>(fn)](const RealtimeFrame &frame) {
            if (frame.channel() == channel) {
                fn(frame);
            }
        });
    }

    // The socket id of the last confirmed connection, none before the first.
    std::optional<QString> socketId() const { return m_socketId; }
    bool isClosed() const { return m_closed; }
    // True while a socket is open or opening (confirmed or not).
    bool hasSocket() const { return m_socket != nullptr; }
    // The number of reconnections scheduled since the last confirmed connection.
    int retryCount() const { return m_retryCount; }
    bool isReconnectPending() const { return m_reconnectPending; }
    // The server refused the client with a code of 4000-4099: no reconnection until connect().
    bool isStoppedByServer() const { return m_stoppedByServer; }
    // The liveness interval of the current connection: the server's activity timeout, capped.
    int activityTimeoutMs() const { return m_activityTimeoutMs; }
    // A refused subscription of the channel waits for its next attempt.
    bool isSubscriptionRetryPending(const QString &channel) const;

    // What follows the server's end of a connection with that code (a close code or the code of
    // a pusher:error frame).
    enum class AfterServerEnd { backOff, soon, stop };
    static AfterServerEnd afterServerEnd(int code);

    // "private-" or "presence-" at the start of the name.
    static bool isPrivateChannel(const QString &channel);
    // {"event": "pusher:subscribe", "data": {"channel": ..., "auth": ...}}, "auth" only when given.
    static nlohmann::ordered_json buildSubscribePayload(const QString &channel, const std::optional<QString> &auth);

    // The readers of the frames the client acts on. A text frame is one JSON object (nested at
    // most json::maxNestingDepth deep), else none; it is read once, and its listeners read the
    // same value.
    static std::optional<RealtimeFrame> decodeFrame(const QString &text);
    // A "pusher:connection_established" frame's data (a JSON text or an object): "socket_id"
    // written as text, none when absent; "activity_timeout" in milliseconds, capped at
    // maxActivityTimeoutMs (that cap when absent or not a positive number of seconds); a data text
    // that is not JSON gives no socket id and the parse error.
    struct ConnectionReading {
        std::optional<QString> socketId;
        int activityTimeoutMs = maxActivityTimeoutMs;
        std::optional<QString> parseError;
    };
    static ConnectionReading readConnection(const RealtimeFrame &frame);
    // A "pusher:error" frame's data (a JSON text or an object): its code when it has one, and its
    // log line: the code and message, "不明" for a missing code and the raw data for a missing
    // message.
    struct ServerError {
        std::optional<qint64> code;
        QString line;
    };
    static ServerError readServerError(const RealtimeFrame &frame);

signals:
    void messages(const RealtimeFrame &frame);

private:
    struct Wait;

    QCoro::Task<> open();
    QCoro::Task<> reconnectAttempt();
    void onText(WebSocket *socket, const QString &text);
    void onSocketError(WebSocket *socket);
    void onSocketEnd(WebSocket *socket);
    void onConnectTimeout(WebSocket *socket);
    void handleConnectionEstablished(const RealtimeFrame &frame);
    void handlePing(WebSocket *socket);
    void handleServerError(const RealtimeFrame &frame);
    void handleSubscriptionError(const RealtimeFrame &frame);
    void handleSubscribed(const RealtimeFrame &frame);
    // The server ended the connection (or announced its end) with that code: reconnect on the
    // back-off, soon, or not at all.
    void followServerEnd(int code);
    void onActivityTimer();
    // Forgets the socket and schedules the next attempt: after the back-off of the retry count,
    // or soonReconnectMs when soon.
    void scheduleReconnect(bool soon = false);
    void onReconnectTimer();
    void scheduleSubscriptionRetry(const QString &channel);
    // One retry of a refused subscription; one whose authorisation fails is scheduled again.
    QCoro::Task<> retrySubscription(QString channel);
    enum class Subscribing { sent, dropped, notAuthorised };
    QCoro::Task<Subscribing> subscribeOnce(QString channel);
    // Sends on the current socket; a failure is logged. Nothing without a socket. True when sent.
    bool send(const nlohmann::ordered_json &frame);
    // Stops listening to the current socket, closes it (code 1000) without waiting and forgets
    // it; its connection wait, when still open, fails with the given error.
    void retireSocket(std::exception_ptr waitError);
    QString hostLabel() const;

    const QUrl m_url;
    QPointer<WebSocket> m_socket;
    std::shared_ptr<Wait> m_wait; // the connection wait of the current socket's attempt
    AppTimer *m_connectTimer = nullptr;
    AppTimer *m_reconnectTimer = nullptr;
    AppTimer *m_activityTimer = nullptr; // the watch on the confirmed connection
    std::optional<QString> m_socketId;
    bool m_closed = false;
    bool m_stoppedByServer = false;
    bool m_reconnectPending = false;
    int m_retryCount = 0;
    int m_attempts = 0; // connection attempts made, the current one last
    int m_activityTimeoutMs = maxActivityTimeoutMs;
    qint64 m_lastHeardMs = 0; // Clock::monotonicMs of the last frame of the current socket
    qint64 m_lastSentMs = 0;  // of the last frame the client sent on it (from its confirmation on)
    qint64 m_pingSentMs = -1; // of the pusher:ping that waits for an answer, -1 when none
    // The refused subscriptions of the current socket, by channel.
    struct SubscriptionRetry {
        int count = 0;        // retries scheduled since the channel's last refusal-free subscription
        bool pending = false; // the next one waits for its time
    };
    QHash<QString, SubscriptionRetry> m_subscriptionRetries;
    std::function<void()> m_onReconnected;
    // Shared with running coroutines, so they can tell the client has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
