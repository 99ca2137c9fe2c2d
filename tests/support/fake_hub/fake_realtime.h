#pragma once

#include "fake_hub/fake_websocket.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AppTimer;

class FakeHub;

// The hub's realtime endpoint, speaking Pusher protocol 7 on the fake hub's WebSocket path
// "/app/<key>", together with the channel authorisation "/api/broadcasting/auth" on its HTTP side.
//
//     FakeHub hub;
//     hub.start();
//     FakeRealtime realtime(hub);
//     ... the client connects: it gets "pusher:connection_established" (data as JSON text) ...
//     realtime.waitForSubscriptions("private-chat.room-7");
//     realtime.broadcast("private-chat.room-7", "message.sent", QJsonObject{{"id", 1}});
//
// It behaves as a real server does, not as our client expects:
// - it checks the key in the path and "protocol=7" in the query (refusing with pusher:error
//   4001 / 4007 and a close with that code), and can refuse every new connection with a chosen
//   code, or close one with it (4100 over capacity, 4200 shutting down, ...);
// - it announces an activity timeout in pusher:connection_established (30 s) and closes a client
//   that has sent nothing for a longer time (120 s) with 4201, as soketi does; it never pings by
//   itself, and answers the client's pusher:ping with pusher:pong;
// - it takes a private or presence subscription only with the auth that the authorisation route
//   handed out: the application key, ":" and the hex HMAC-SHA256 of "<socket id>:<channel>" under
//   its secret. A bad one, or a channel name over 200 characters, gets
//   pusher:subscription_error on that channel (the connection stays). Accepted subscriptions are
//   confirmed with "pusher_internal:subscription_succeeded". Room events go out with "data" as
//   JSON text;
// - a connection can stop answering without closing, at every layer (a half-open path: what the
//   client sends is swallowed, WebSocket pings and closes included, nothing is sent, nothing
//   closes; see FakeWebSocketConnection::goHalfOpen).
// Its timers follow Clock (AppTimer): under virtual time a test drives the silence close with
// Clock::advance, like the client's own timers.
class FakeRealtime : public FakeWebSocketSpeaker {
    Q_OBJECT
public:
    // What a new connection gets first.
    enum class Greeting {
        confirm,             // connection_established, data as JSON text with a text socket_id
        confirmAsObject,     // connection_established, data as an object with a numeric socket_id
        silent,              // accepts the upgrade and never confirms
        closeWithoutConfirm, // closes (code 1000) at once
        junkThenConfirm,     // a frame that is not JSON, a JSON list, then the confirmation
    };

    // The key defaults to the build's realtime key, which the client uses.
    explicit FakeRealtime(FakeHub &hub, QString appKey = {}, QByteArray secret = "fake-realtime-secret");

    QString appKey() const { return m_key; }
    // The auth a real hub would hand out for that socket and channel.
    QString authFor(const QString &socketId, const QString &channel) const;

    // Greetings for the next connections, one each in order; afterwards the default one.
    void queueGreetings(const QList<Greeting> &greetings) { m_greetings += greetings; }
    void setDefaultGreeting(Greeting greeting) { m_defaultGreeting = greeting; }

    // The authorisation route: which channels it grants (by default every "private-chat.room-N"),
    // and, when set, the status it refuses every request with instead.
    void setChannelRule(std::function<bool(const QString &channel)> allowed) { m_allowed = std::move(allowed); }
    void refuseAuthorisation(int status) { m_refuseStatus = status; }
    int authorisationRequests() const { return m_authRequests; }
    // The next n authorisations are signed with another secret (a signature out of step): the
    // subscription made with one is refused with pusher:subscription_error.
    void spoilAuthorisations(int n) { m_spoiledAuths = n; }

    // The activity timeout announced to new connections, in seconds (30 by default), and the
    // silence after which a connection that has sent nothing is closed with 4201 (120 s by
    // default; 0 never closes). Both apply to the connections made afterwards.
    void setActivityTimeout(int announcedSeconds, int silenceCloseMs)
    {
        m_announcedActivitySeconds = announcedSeconds;
        m_silenceCloseMs = silenceCloseMs;
    }
    static constexpr int defaultActivitySeconds = 30;
    static constexpr int defaultSilenceCloseMs = 120000;
    // Every new connection is refused, as a server over capacity or with the application disabled
    // does: pusher:error with that code in place of the confirmation, then a close with it (or the
    // close alone). 0 takes connections again.
    void refuseConnectionsWith(int code, bool withErrorFrame = true)
    {
        m_refusalCode = code;
        m_refusalErrorFrame = withErrorFrame;
    }

    // ---- connections -------------------------------------------------------------------------
    QList<FakeWebSocketConnection *> connections() const;
    FakeWebSocketConnection *lastConnection() const;
    bool waitForConnections(int n, int timeoutMs = 5000);
    // The socket id this endpoint gave the connection (empty before the confirmation).
    QString socketIdOf(FakeWebSocketConnection *connection) const;
    // The channels the connection has subscribed with a valid auth, in order.
    QStringList subscriptionsOf(FakeWebSocketConnection *connection) const;
    // Runs the event loop until n accepted subscriptions to the channel (over all connections).
    bool waitForSubscriptions(const QString &channel, int n = 1, int timeoutMs = 5000);
    int subscriptionCount(const QString &channel) const;
    // The subscriptions refused with pusher:subscription_error, over all connections.
    int rejectedSubscriptions() const { return m_rejected; }
    int pongsFrom(FakeWebSocketConnection *connection) const;
    // The pusher:ping frames this endpoint heard from the connection (and answered).
    int pingsFrom(FakeWebSocketConnection *connection) const;
    // The frames of that event the client sent on the connection, heard or swallowed.
    static int framesFrom(FakeWebSocketConnection *connection, const QString &event);

    // The server is slow to take subscriptions: from now on a pusher:subscribe waits, neither
    // confirmed nor refused, until releaseSubscriptions(), as on a server whose work has backed
    // up. Released, the held ones are taken (or refused) in order, and the next ones at once.
    void holdSubscriptions() { m_holdingSubscriptions = true; }
    void releaseSubscriptions();
    int heldSubscriptions() const { return static_cast<int>(m_heldSubscriptions.size()); }

    // ---- the path --------------------------------------------------------------------------
    // The connection stops answering and stays open: frames from the client are swallowed, this
    // endpoint sends it nothing (no pong, no event, no close), and neither does the WebSocket
    // under it (no answer to a WebSocket ping, no end to the client's closing handshake), as
    // when the network path dies without a FIN or RST. The connections made afterwards behave
    // normally.
    void stopAnswering(FakeWebSocketConnection *connection);
    bool isAnswering(FakeWebSocketConnection *connection) const;
    // pusher:error with that code and message (unless withErrorFrame is false), then a close with
    // that code, as a real server ends a connection.
    void closeWith(FakeWebSocketConnection *connection, int code, const QString &message, bool withErrorFrame = true);

    // ---- sending -----------------------------------------------------------------------------
    void confirm(FakeWebSocketConnection *connection);
    void sendPing(FakeWebSocketConnection *connection);
    // pusher:error with that "data" (an object, a JSON text, or any text).
    void sendError(FakeWebSocketConnection *connection, const QJsonValue &data);
    // An event on a channel to one connection, "data" as the JSON text of the value.
    void sendEvent(FakeWebSocketConnection *connection, const QString &channel, const QString &event,
                   const QJsonValue &data);
    // The same to every open connection subscribed to the channel; the number reached.
    int broadcast(const QString &channel, const QString &event, const QJsonValue &data);

signals:
    void subscribed(FakeWebSocketConnection *connection, const QString &channel);

protected:
    void onConnected(FakeWebSocketConnection *connection) override;
    void onText(FakeWebSocketConnection *connection, const QString &text) override;

private:
    struct State {
        QString socketId;
        QStringList channels;
        int pongs = 0;
        int pings = 0;
        AppTimer *silence = nullptr; // closes the connection when the client stays silent
    };
    void greet(FakeWebSocketConnection *connection, Greeting greeting);
    void announce(FakeWebSocketConnection *connection, const QJsonValue &data);
    void onSubscribe(FakeWebSocketConnection *connection, const QJsonObject &data);
    void refuseSubscription(FakeWebSocketConnection *connection, const QString &channel, const QString &type,
                            const QString &error, int status);
    // Every frame this endpoint sends goes through here: nothing reaches a connection that has
    // stopped answering.
    void send(FakeWebSocketConnection *connection, const QJsonObject &frame);
    void heardFrom(FakeWebSocketConnection *connection);

    QString m_key;
    QByteArray m_secret;
    QList<Greeting> m_greetings;
    Greeting m_defaultGreeting = Greeting::confirm;
    std::function<bool(const QString &)> m_allowed;
    int m_refuseStatus = 0;
    int m_authRequests = 0;
    int m_rejected = 0;
    int m_spoiledAuths = 0;
    int m_announcedActivitySeconds = defaultActivitySeconds;
    int m_silenceCloseMs = defaultSilenceCloseMs;
    int m_refusalCode = 0;
    bool m_refusalErrorFrame = true;
    int m_nextSocket = 1;
    bool m_holdingSubscriptions = false;
    QList<QPair<QPointer<FakeWebSocketConnection>, QJsonObject>> m_heldSubscriptions;
    QHash<FakeWebSocketConnection *, State> m_state;
};
