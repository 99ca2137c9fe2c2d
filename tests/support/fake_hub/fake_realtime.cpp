/*
 * Plays the server side of the Pusher channel protocol on top of a FakeHub, so tests can script
 * greetings, refusals, silence and broadcasts. A new WebSocket under "/app/" is checked and
 * greeted in onConnected, and its later text frames go through onText, which answers pings and
 * passes subscriptions on. The HTTP route for channel authorization and the subscription check
 * share authFor, so a signature is accepted just for the socket id and channel it was made for.
 * What is known of a connection sits in m_state, keyed by its pointer, from connect until the
 * connection object is destroyed. A private subscription needs this order: greeting with a socket
 * id, authorization over HTTP, then the subscribe frame.
 */
#include "fake_hub/fake_realtime.h"

#include "fake_hub/fake_hub.h"
#include "wait_report.h"

#include "base/clock.h"
#include "build_settings/build_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRegularExpression>

#include <utility>

namespace {
// Gives the JSON text that frames carry inside a string "data" field, so a client has to parse
// such a field a second time.
QString jsonText(const QJsonValue &value)
{
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    // A bare value: its JSON text through a one-element list.
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the list's brackets: the value 5 becomes "[5]", three bytes, and the one from index
    // 1 is kept, giving "5". A string keeps its quotes.
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

// Decides whether onSubscribe demands a signature. Presence channels are held to the same check as
// private ones.
bool isPrivate(const QString &channel)
{
    return channel.startsWith(QLatin1String("private-")) || channel.startsWith(QLatin1String("presence-"));
}

// The longest channel name a real server takes.
constexpr int maxChannelNameLength = 200;

// Here "data" is a nested object, not JSON text in a string as in sendEvent.
QJsonObject errorFrame(int code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("event"), QStringLiteral("pusher:error")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}
} // namespace

// An empty appKey falls back to the key from the build settings. The authorization route belongs
// to the hub's routes, so FakeHub::clearRoutes() removes it while the "/app/" endpoint stays.
FakeRealtime::FakeRealtime(FakeHub &hub, QString appKey, QByteArray secret)
    : FakeWebSocketSpeaker(hub.webSocket(QStringLiteral("/app/"))),
      m_key(appKey.isEmpty() ? QString::fromUtf8(BuildSettings::realtimeAppKey()) : std::move(appKey)),
      m_secret(std::move(secret))
{
    // The pattern is anchored at both ends: "private-chat.room-12" may be authorized,
    // "private-chat.room-12x" may not. Being static, it can be used in the lambda without a
    // capture and outlives it.
    static const QRegularExpression roomChannel(QStringLiteral("^private-chat\\.room-\\d+$"));
    m_allowed = [](const QString &channel) { return roomChannel.match(channel).hasMatch(); };

    // The hub keeps the handler and may outlive this object, so the handler holds a guarded
    // pointer and answers 404 once the object is gone.
    QPointer<FakeRealtime> self(this);
    hub.on("POST", QStringLiteral("/api/broadcasting/auth")).handle([self](const RecordedRequest &request) {
        if (!self) {
            return FakeAnswer(404, "{}");
        }
        // Counted before any check, so refused requests are included.
        ++self->m_authRequests;
        if (self->m_refuseStatus != 0) {
            return FakeAnswer(self->m_refuseStatus, R"({"message":"Forbidden"})");
        }
        const QJsonObject body = request.jsonObject();
        const QString socketId = body.value(QStringLiteral("socket_id")).toString();
        const QString channel = body.value(QStringLiteral("channel_name")).toString();
        bool known = false;
        // The id must belong to a connection still in m_state. Connections not yet greeted have an
        // empty id there, so without the emptiness test a request lacking socket_id would match
        // one of them.
        for (const State &state : std::as_const(self->m_state)) {
            known = known || (!socketId.isEmpty() && state.socketId == socketId);
        }
        // Just the scheme is looked at here; the token's value plays no part.
        const bool signedIn = request.header("Authorization").startsWith("Bearer ");
        if (!signedIn || !known || !self->m_allowed(channel)) {
            return FakeAnswer(403, R"({"message":"Forbidden"})");
        }
        QString auth = self->authFor(socketId, channel);
        // One spoiled answer is used up per request that passed the checks above. For socket
        // "123001.456001" the signature is made over "123001.4560010", so the comparison in
        // onSubscribe fails although the HTTP answer is a normal 200.
        if (self->m_spoiledAuths > 0) {
            --self->m_spoiledAuths;
            // Signed for another socket: the server will not take it.
            auth = self->authFor(socketId + QStringLiteral("0"), channel);
        }
        return FakeAnswer::json(200, QJsonObject{{QStringLiteral("auth"), auth}});
    });
}

// The result is the key, a colon and the lowercase hex HMAC-SHA256 of "socketId:channel".
// onSubscribe compares whole strings, so any change of format must stay common to both users.
QString FakeRealtime::authFor(const QString &socketId, const QString &channel) const
{
    const QByteArray signature = QMessageAuthenticationCode::hash((socketId + QLatin1Char(':') + channel).toUtf8(),
                                                                  m_secret, QCryptographicHash::Sha256)
                                     .toHex();
    return m_key + QLatin1Char(':') + QString::fromLatin1(signature);
}

QList<FakeWebSocketConnection *> FakeRealtime::connections() const
{
    return endpoint() ? endpoint()->connections() : QList<FakeWebSocketConnection *>();
}

FakeWebSocketConnection *FakeRealtime::lastConnection() const
{
    return endpoint() ? endpoint()->lastConnection() : nullptr;
}

bool FakeRealtime::waitForConnections(int n, int timeoutMs)
{
    return endpoint() && endpoint()->waitForConnections(n, timeoutMs);
}

// value() yields a default State for an unknown connection, so the result is then empty and no
// entry is created. The other const lookups here rely on the same.
QString FakeRealtime::socketIdOf(FakeWebSocketConnection *connection) const
{
    return m_state.value(connection).socketId;
}

QStringList FakeRealtime::subscriptionsOf(FakeWebSocketConnection *connection) const
{
    return m_state.value(connection).channels;
}

// Counts subscriptions, not connections: one that subscribed twice to the channel adds two.
int FakeRealtime::subscriptionCount(const QString &channel) const
{
    int n = 0;
    for (const State &state : m_state) {
        n += static_cast<int>(state.channels.count(channel));
    }
    return n;
}

// Satisfied by n or more. The report names the channels of each connection and the number of
// rejections, which helps tell a refused subscription from one that did not arrive.
bool FakeRealtime::waitForSubscriptions(const QString &channel, int n, int timeoutMs)
{
    return FakeHubWait::until(
        [&] { return subscriptionCount(channel) >= n; }, timeoutMs,
        QStringLiteral("%1 subscriptions to %2").arg(QString::number(n), channel),
        [this] {
            QStringList seen;
            for (FakeWebSocketConnection *c : connections()) {
                const QStringList channels = subscriptionsOf(c);
                seen << QStringLiteral("connection %1: %2")
                            .arg(QString::number(c->id()),
                                 channels.isEmpty() ? QStringLiteral("none") : channels.join(QStringLiteral(", ")));
            }
            return QStringLiteral("%1 rejected; connections ").arg(m_rejected) + WaitReport::lastOf(seen);
        });
}

int FakeRealtime::pongsFrom(FakeWebSocketConnection *connection) const { return m_state.value(connection).pongs; }

int FakeRealtime::pingsFrom(FakeWebSocketConnection *connection) const { return m_state.value(connection).pings; }

// Counts in the connection's own message list, not in m_state, so it also works for events that
// onText does not handle.
int FakeRealtime::framesFrom(FakeWebSocketConnection *connection, const QString &event)
{
    int n = 0;
    for (const QJsonObject &frame : connection->jsonMessages()) {
        n += frame.value(QStringLiteral("event")) == event ? 1 : 0;
    }
    return n;
}

// The checks run in a fixed order: app key, protocol, scripted refusal, greeting. A refused
// connection therefore leaves the queued greetings untouched for the next one.
void FakeRealtime::onConnected(FakeWebSocketConnection *connection)
{
    State state;
    if (m_silenceCloseMs > 0) {
        // A client that sends nothing for that long is taken for gone, as soketi's idle time-out
        // does (it is not told the time: it was told the activity timeout).
        state.silence = new AppTimer(connection);
        state.silence->setSingleShot(true);
        state.silence->setInterval(m_silenceCloseMs);
        connect(state.silence, &AppTimer::timeout, connection, [connection] {
            connection->close(QWebSocketProtocol::CloseCode(4201), QStringLiteral("Pong reply not received"));
        });
        state.silence->start();
        connect(connection, &FakeWebSocketConnection::closed, state.silence, &AppTimer::stop);
    }
    m_state.insert(connection, state);
    // The pointer serves purely as a key here and is not dereferenced. The entry has to go,
    // because a later connection could be allocated at the same address.
    connect(connection, &QObject::destroyed, this, [this, connection] { m_state.remove(connection); });
    const QString path = connection->path();
    // The endpoint matches by prefix, so the full path is compared here. mid(5) drops "/app/":
    // "/app/abc" is reported as key "abc".
    if (path != QStringLiteral("/app/") + m_key) {
        closeWith(connection, 4001, QStringLiteral("App key ") + path.mid(5) + QStringLiteral(" not in this cluster"));
        return;
    }
    if (connection->queryValue(QStringLiteral("protocol")) != QLatin1String("7")) {
        closeWith(connection, 4007, QStringLiteral("Unsupported protocol version"));
        return;
    }
    if (m_refusalCode != 0) {
        closeWith(connection, m_refusalCode, QStringLiteral("Connection refused"), m_refusalErrorFrame);
        return;
    }
    // Queued greetings are used one per connection, in order; after that the default applies.
    greet(connection, m_greetings.isEmpty() ? m_defaultGreeting : m_greetings.takeFirst());
}

// The silence timer is stopped first, since otherwise it would run out and close a connection that
// is meant to hang. Afterwards send() drops frames and onText ignores what arrives.
void FakeRealtime::stopAnswering(FakeWebSocketConnection *connection)
{
    if (AppTimer *silence = m_state.value(connection).silence) {
        silence->stop();
    }
    connection->goHalfOpen();
}

// A null connection counts as not answering, so send() and closeWith() do nothing for it.
bool FakeRealtime::isAnswering(FakeWebSocketConnection *connection) const
{
    return connection && !connection->isHalfOpen();
}

// The error frame has to precede the close, as no data may follow a WebSocket close frame. A
// half-open connection gets neither.
void FakeRealtime::closeWith(FakeWebSocketConnection *connection, int code, const QString &message, bool withErrorFrame)
{
    if (!isAnswering(connection)) {
        return;
    }
    if (withErrorFrame) {
        send(connection, errorFrame(code, message));
    }
    connection->close(QWebSocketProtocol::CloseCode(code), message);
}

void FakeRealtime::send(FakeWebSocketConnection *connection, const QJsonObject &frame)
{
    if (isAnswering(connection)) {
        connection->sendJson(frame);
    }
}

// Starting the timer again begins the full interval anew. Connections without a silence limit have
// no timer.
void FakeRealtime::heardFrom(FakeWebSocketConnection *connection)
{
    if (AppTimer *silence = m_state.value(connection).silence) {
        silence->start();
    }
}

void FakeRealtime::greet(FakeWebSocketConnection *connection, Greeting greeting)
{
    switch (greeting) {
    case Greeting::confirm:
        confirm(connection);
        break;
    // A variant of confirm() with "data" as a plain object and a numeric id, for n = 1 the number
    // 4201. The id is stored as text because the authorization route reads socket_id as a string.
    case Greeting::confirmAsObject: {
        const int n = m_nextSocket++;
        m_state[connection].socketId = QString::number(4200 + n);
        announce(connection, QJsonObject{{QStringLiteral("socket_id"), 4200 + n},
                                         {QStringLiteral("activity_timeout"), m_announcedActivitySeconds}});
        break;
    }
    // The socket id stays empty, so private subscriptions are refused, while pings and public
    // subscriptions are still answered.
    case Greeting::silent:
        break;
    case Greeting::closeWithoutConfirm:
        connection->close(QWebSocketProtocol::CloseCodeNormal);
        break;
    // The first text is not JSON at all, the second is valid JSON but no object. sendText()
    // bypasses the check in send(), hence the explicit one.
    case Greeting::junkThenConfirm:
        if (isAnswering(connection)) {
            connection->sendText(QStringLiteral("not json {"));
            connection->sendText(QStringLiteral("[1,2]"));
        }
        confirm(connection);
        break;
    }
}

void FakeRealtime::announce(FakeWebSocketConnection *connection, const QJsonValue &data)
{
    send(connection, QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:connection_established")},
                                 {QStringLiteral("data"), data}});
}

// For n = 1 the id is "123001.456001". It is stored before it is announced, so an authorization
// request using it finds it in m_state. Here "data" is a string holding JSON.
void FakeRealtime::confirm(FakeWebSocketConnection *connection)
{
    const int n = m_nextSocket++;
    const QString socketId = QStringLiteral("%1.%2").arg(123000 + n).arg(456000 + n);
    m_state[connection].socketId = socketId;
    const QJsonObject data{{QStringLiteral("socket_id"), socketId},
                           {QStringLiteral("activity_timeout"), m_announcedActivitySeconds}};
    announce(connection, jsonText(data));
}

void FakeRealtime::sendPing(FakeWebSocketConnection *connection)
{
    send(connection, QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:ping")},
                                 {QStringLiteral("data"), QStringLiteral("{}")}});
}

// The data goes out in the shape given, object or string, so a test can pick either form.
void FakeRealtime::sendError(FakeWebSocketConnection *connection, const QJsonValue &data)
{
    send(connection,
         QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:error")}, {QStringLiteral("data"), data}});
}

// An object {"id":1} travels as the string "{\"id\":1}". Unlike broadcast(), this does not check
// that the connection is subscribed to the channel.
void FakeRealtime::sendEvent(FakeWebSocketConnection *connection, const QString &channel, const QString &event,
                             const QJsonValue &data)
{
    send(connection, QJsonObject{{QStringLiteral("event"), event},
                                 {QStringLiteral("channel"), channel},
                                 {QStringLiteral("data"), jsonText(data)}});
}

// Returns how many connections were sent the event. One subscribed twice gets it once and counts
// once.
int FakeRealtime::broadcast(const QString &channel, const QString &event, const QJsonValue &data)
{
    int reached = 0;
    for (FakeWebSocketConnection *connection : connections()) {
        if (connection->isOpen() && isAnswering(connection) && m_state.value(connection).channels.contains(channel)) {
            sendEvent(connection, channel, event, data);
            ++reached;
        }
    }
    return reached;
}

void FakeRealtime::onText(FakeWebSocketConnection *connection, const QString &text)
{
    if (!isAnswering(connection)) {
        return; // lost on the way
    }
    // Done before parsing, so even a malformed or unknown frame proves the client alive and
    // restarts the silence timer.
    heardFrom(connection);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Catches unparsable text as well as valid JSON of another kind, such as a list. The
    // connection stays open.
    if (!document.isObject()) {
        send(connection, errorFrame(4200, QStringLiteral("Invalid message format")));
        return;
    }
    const QJsonObject frame = document.object();
    const QString event = frame.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("pusher:ping")) {
        ++m_state[connection].pings;
        send(connection, QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:pong")}});
    } else if (event == QLatin1String("pusher:pong")) {
        ++m_state[connection].pongs;
    } else if (event == QLatin1String("pusher:subscribe")) {
        const QJsonObject data = frame.value(QStringLiteral("data")).toObject();
        // While held, the client gets no answer and the channel is not counted as subscribed.
        if (m_holdingSubscriptions) {
            m_heldSubscriptions.append({connection, data});
        } else {
            onSubscribe(connection, data);
        }
    }
}

void FakeRealtime::releaseSubscriptions()
{
    m_holdingSubscriptions = false;
    // The list is emptied before the loop because onSubscribe emits subscribed(), and a slot may
    // start holding again and append new entries. Signatures are checked now, not when the frames
    // arrived.
    const auto held = std::exchange(m_heldSubscriptions, {});
    for (const auto &[connection, data] : held) {
        if (connection && connection->isOpen() && isAnswering(connection)) {
            onSubscribe(connection, data);
        }
    }
}

void FakeRealtime::onSubscribe(FakeWebSocketConnection *connection, const QJsonObject &data)
{
    const QString channel = data.value(QStringLiteral("channel")).toString();
    // A name of 200 characters passes, 201 is refused. This comes before the signature check, so
    // an overlong private name gets 4009 and not 401.
    if (channel.size() > maxChannelNameLength) {
        refuseSubscription(
            connection, channel, QStringLiteral("LimitReached"),
            QStringLiteral("The channel name is longer than the allowed %1 characters.").arg(maxChannelNameLength),
            4009);
        return;
    }
    State &state = m_state[connection];
    if (isPrivate(channel)) {
        const QString auth = data.value(QStringLiteral("auth")).toString();
        if (state.socketId.isEmpty() || auth != authFor(state.socketId, channel)) {
            refuseSubscription(connection, channel, QStringLiteral("AuthError"),
                               QStringLiteral("The connection is unauthorized."), 401);
            return;
        }
    }
    // Recorded before the answer and the signal, so a slot on subscribed() already sees the
    // channel in subscriptionsOf(). A repeated subscription is appended again.
    state.channels.append(channel);
    send(connection, QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher_internal:subscription_succeeded")},
                                 {QStringLiteral("channel"), channel},
                                 {QStringLiteral("data"), QStringLiteral("{}")}});
    emit subscribed(connection, channel);
}

void FakeRealtime::refuseSubscription(FakeWebSocketConnection *connection, const QString &channel, const QString &type,
                                      const QString &error, int status)
{
    // Only this subscription fails: the connection and its other channels stay.
    ++m_rejected;
    send(connection, QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:subscription_error")},
                                 {QStringLiteral("channel"), channel},
                                 {QStringLiteral("data"), QJsonObject{{QStringLiteral("type"), type},
                                                                      {QStringLiteral("error"), error},
                                                                      {QStringLiteral("status"), status}}}});
}
