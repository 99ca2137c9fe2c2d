#pragma once

#include "fake_hub/fake_websocket.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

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
// Like a real server it checks the key in the path and "protocol=7" in the query (refusing with
// pusher:error 4001 / 4007 and a close), answers pusher:ping with pusher:pong, and takes a
// private or presence subscription only with the auth that the authorisation route handed out:
// the application key, ":" and the hex HMAC-SHA256 of "<socket id>:<channel>" under its secret.
// A bad one gets pusher:error 4009. Accepted subscriptions are confirmed with
// "pusher_internal:subscription_succeeded". Room events go out with "data" as JSON text.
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
    int rejectedSubscriptions() const { return m_rejected; }
    int pongsFrom(FakeWebSocketConnection *connection) const;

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
    };
    void greet(FakeWebSocketConnection *connection, Greeting greeting);
    void onSubscribe(FakeWebSocketConnection *connection, const QJsonObject &data);

    QString m_key;
    QByteArray m_secret;
    QList<Greeting> m_greetings;
    Greeting m_defaultGreeting = Greeting::confirm;
    std::function<bool(const QString &)> m_allowed;
    int m_refuseStatus = 0;
    int m_authRequests = 0;
    int m_rejected = 0;
    int m_nextSocket = 1;
    QHash<FakeWebSocketConnection *, State> m_state;
};
