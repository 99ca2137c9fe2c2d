#pragma once

#include "platform/web_socket.h"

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
class ReverbService : public QObject {
    Q_OBJECT
public:
    // The hub host and port, the TLS flag and the application key all come from the build.
    explicit ReverbService(QObject *parent = nullptr);
    ~ReverbService() override;

    static constexpr int connectTimeoutMs = 10000;
    static constexpr const char *clientName = "fernio-desktop";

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
    // throws, never waits for the server's confirmation.
    QCoro::Task<> subscribe(QString channel);
    // Closes for good: no further reconnection; the socket is closed with code 1000.
    void disconnect();

    // Run after each reconnection the client made by itself has been confirmed.
    void setOnReconnected(std::function<void()> hook) { m_onReconnected = std::move(hook); }

    // Listens to messages(): every decoded frame, delivered asynchronously in order of arrival
    // to the listeners connected when it arrived. Frames before the first listener are not kept.
    template <typename Fn>
    QMetaObject::Connection listen(const QObject *context, Fn &&fn)
    {
        return QObject::connect(this, &ReverbService::messages, context, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
    // The same, only for the frames whose "channel" is exactly that channel (a room's events).
    template <typename Fn>
    QMetaObject::Connection listenToChannel(const QObject *context, const QString &channel, Fn &&fn)
    {
        return listen(context, [channel, fn = std::forward<Fn>(fn)](const nlohmann::ordered_json &frame) {
            if (isFrameOfChannel(frame, channel)) {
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

    // "private-" or "presence-" at the start of the name.
    static bool isPrivateChannel(const QString &channel);
    // {"event": "pusher:subscribe", "data": {"channel": ..., "auth": ...}}, "auth" only when given.
    static nlohmann::ordered_json buildSubscribePayload(const QString &channel, const std::optional<QString> &auth);
    static bool isFrameOfChannel(const nlohmann::ordered_json &frame, const QString &channel);

    // The readers of the frames the client acts on. A text frame is one JSON object (nested at
    // most json::maxNestingDepth deep), else none; it is read once, and its listeners read the
    // same value.
    static std::optional<nlohmann::ordered_json> decodeFrame(const QString &text);
    // The socket id in a "pusher:connection_established" frame's data (a JSON text or an object):
    // "socket_id" written as text, none when absent; a data text that is not JSON gives none and
    // the parse error.
    struct SocketIdReading {
        std::optional<QString> socketId;
        std::optional<QString> parseError;
    };
    static SocketIdReading socketIdOf(const nlohmann::ordered_json &data);
    // The log line of a "pusher:error" frame's data: its code and message, "不明" for a missing
    // code and the raw data for a missing message.
    static QString serverErrorLine(const nlohmann::ordered_json &data);

signals:
    void messages(const nlohmann::ordered_json &frame);

private:
    struct Wait;

    QCoro::Task<> open();
    QCoro::Task<> reconnectAttempt();
    void onText(WebSocket *socket, const QString &text);
    void onSocketError(WebSocket *socket);
    void onSocketEnd(WebSocket *socket);
    void onConnectTimeout(WebSocket *socket);
    void handleConnectionEstablished(const nlohmann::ordered_json &frame);
    void handlePing(WebSocket *socket);
    void scheduleReconnect();
    void onReconnectTimer();
    // Sends on the current socket; a failure is logged. Nothing without a socket.
    void send(const nlohmann::ordered_json &frame);
    // Stops listening to the current socket, closes it (code 1000) without waiting and forgets
    // it; its connection wait, when still open, fails with the given error.
    void retireSocket(std::exception_ptr waitError);
    QString hostLabel() const;

    const QUrl m_url;
    QPointer<WebSocket> m_socket;
    std::shared_ptr<Wait> m_wait; // the connection wait of the current socket's attempt
    AppTimer *m_connectTimer = nullptr;
    AppTimer *m_reconnectTimer = nullptr;
    std::optional<QString> m_socketId;
    bool m_closed = false;
    bool m_reconnectPending = false;
    int m_retryCount = 0;
    int m_attempts = 0; // connection attempts made, the current one last
    std::function<void()> m_onReconnected;
    // Shared with running coroutines, so they can tell the client has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
