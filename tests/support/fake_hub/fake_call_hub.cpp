/*
 * Plays the far side of a call client's WebSocket traffic on the shared fake hub: a control
 * channel and one audio socket per call. On the control channel a `place_call` or `ring()` hands
 * the client a media id. The client then opens "/media/<id>", where the media server creates a
 * Leg, announces it, sends a tone and records what comes back. Both sides check an upgrade before
 * it is accepted and get their traffic through speaker callbacks. Legs stay in the list after they
 * close, so tests can still read their records.
 */
#include "fake_hub/fake_call_hub.h"

#include "wait_report.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {
// The endpoint registration, `urlFor()` and `mediaIdOf()` all use this one prefix, so the id put
// into a URL is the id read back. The trailing slash belongs to it: "/media/out-1" gives "out-1",
// not "/out-1".
const QString mediaPrefix = QStringLiteral("/media/");

QString mediaIdOf(const QString &decodedPath)
{
    return decodedPath.startsWith(mediaPrefix) ? decodedPath.mid(mediaPrefix.size()) : QString();
}

// The segment ends of G.711 µ-law over the biased magnitude (written as a search, apart from the
// client's codec, so a fault there cannot hide behind the same fault here).
constexpr int segmentEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
} // namespace

// ---- µ-law of the hub --------------------------------------------------------------------------

quint8 FakeMediaServer::encodeSample(double sample)
{
    const double clamped = std::clamp(sample, -1.0, 1.0);
    // Full scale is 32767 on both sides, so -1.0 becomes -32767 and the negation below cannot
    // leave the range.
    int pcm = static_cast<int>(std::lround(clamped * 32767.0));
    int mask = 0xFF;
    if (pcm < 0) {
        pcm = -pcm;
        // The mask inverts the code bits and also carries the sign: the top bit ends up set for
        // zero and positive samples and clear for negative ones.
        mask = 0x7F;
    }
    // The clip comes before the bias so that the sum is at most 32635 + 132 = 32767, the last
    // segment end. The search below therefore stops at segment 7 at the latest, and the code fits
    // in seven bits.
    pcm = std::min(pcm, 32635) + 0x84;
    int segment = 0;
    while (segment < 8 && pcm > segmentEnds[segment]) {
        ++segment;
    }
    // The four bits below the leading one are the step within the segment. For 0.5, pcm is 16384,
    // or 16516 with the bias; that is above 0x3FFF, so the segment is 7 and 16516 >> 10 is 16,
    // whose low four bits are 0. The code 0x70 is sent as 0x8F, and -0.5 as 0x0F.
    const int code = (segment << 4) | ((pcm >> (segment + 3)) & 0x0F);
    return static_cast<quint8>(code ^ mask);
}

// Undoes the encoder: inverts the bits, rebuilds the biased magnitude from step and segment, then
// takes the bias off. 0x8F gives u = 0x70 and t = 132 << 7 = 16896, so the value is 16764 and the
// result about 0.512, not the 0.5 that went in. Compare decoded samples with a tolerance. Silence
// (0xFF) comes back as exactly 0.
double FakeMediaServer::decodeSample(quint8 code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    const int value = (u & 0x80) ? (0x84 - t) : (t - 0x84);
    return static_cast<double>(value) / 32768.0;
}

// ---- FakeMediaServer ---------------------------------------------------------------------------

FakeMediaServer::FakeMediaServer(FakeWebSocketEndpoint &endpoint, quint16 port)
    : FakeWebSocketSpeaker(endpoint), m_port(port)
{
    endpoint.decideUpgrade([this](const RecordedRequest &upgrade) -> std::optional<FakeAnswer> {
        // Claimed at the upgrade, so of two upgrades racing for one id only the first gets it.
        const QString id = mediaIdOf(upgrade.path);
        if (m_claimed.contains(id)) {
            return FakeAnswer(409, R"({"message":"already connected"})");
        }
        // `onClosed()` gives the id back, so the same id can connect again once its leg has
        // closed.
        m_claimed.insert(id);
        return std::nullopt;
    });
}

FakeMediaServer::~FakeMediaServer() = default;

QUrl FakeMediaServer::urlFor(const QString &connectionId) const
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    // The segment is already percent-encoded. In the default decoded mode `setPath()` would encode
    // its percent signs again, turning "%2F" into "%252F", and the id read from the upgrade would
    // no longer match.
    url.setPath(mediaPrefix + HttpClient::encodePathSegment(connectionId), QUrl::TolerantMode);
    return url;
}

// Looked up at each use and not stored in the leg, so a script changed during a call affects that
// leg's next tone frame or echo.
FakeMediaServer::Script FakeMediaServer::scriptOf(const QString &connectionId) const
{
    return m_scripts.value(connectionId, m_default);
}

FakeMediaServer::Leg *FakeMediaServer::leg(const QString &connectionId) const
{
    // An id can have several legs after a reconnect, the older ones closed. Searching from the
    // back finds the latest.
    for (auto it = m_legs.rbegin(); it != m_legs.rend(); ++it) {
        if ((*it)->connectionId == connectionId) {
            return it->get();
        }
    }
    return nullptr;
}

QList<FakeMediaServer::Leg *> FakeMediaServer::legs() const
{
    QList<Leg *> all;
    for (const auto &l : m_legs) {
        all << l.get();
    }
    return all;
}

// A leg that has already closed satisfies this too, as legs are not removed. It cannot be used to
// wait for a second connection of the same id.
bool FakeMediaServer::waitForLeg(const QString &connectionId, int timeoutMs) const
{
    return FakeHubWait::until([&] { return leg(connectionId) != nullptr; }, timeoutMs,
                              QStringLiteral("media leg %1").arg(connectionId),
                              [this] {
                                  QStringList seen;
                                  for (const auto &l : m_legs) {
                                      seen << l->connectionId;
                                  }
                                  return QStringLiteral("legs ") + WaitReport::lastOf(seen);
                              });
}

FakeMediaServer::Leg *FakeMediaServer::legOf(FakeWebSocketConnection *connection) const
{
    for (const auto &l : m_legs) {
        if (l->connection == connection) {
            return l.get();
        }
    }
    return nullptr;
}

void FakeMediaServer::onConnected(FakeWebSocketConnection *connection)
{
    auto leg = std::make_unique<Leg>();
    leg->connectionId = mediaIdOf(connection->path());
    leg->connection = connection;
    // The Leg lives on the heap, so this reference stays good after the pointer moves into the
    // vector and when the vector grows. The tone timer relies on the same thing.
    Leg &ref = *leg;
    m_legs.push_back(std::move(leg));
    const Script s = scriptOf(ref.connectionId);
    // With StartForm::none and no wait for the answer, the leg stays silent, without a tone, until
    // the test calls `sendStart()`.
    if (!s.startAfterAnswer && s.form != StartForm::none) {
        announce(ref);
    }
}

void FakeMediaServer::announce(Leg &leg, bool forceJson)
{
    Script s = scriptOf(leg.connectionId);
    if (forceJson && s.form == StartForm::none) {
        s.form = StartForm::json;
    }
    // A leg starts once. A repeated "ANSWER" or `sendStart()` ends here, without a second
    // announcement or a new timer.
    if (leg.started || !leg.connection) {
        return;
    }
    leg.started = true;
    if (s.form == StartForm::json) {
        leg.connection->sendJson(QJsonObject{{QStringLiteral("event"), QStringLiteral("MEDIA_START")},
                                             {QStringLiteral("connection_id"), leg.connectionId},
                                             {QStringLiteral("format"), s.format},
                                             {QStringLiteral("optimal_frame_size"), s.frameSize},
                                             {QStringLiteral("ptime"), s.ptime}});
    } else if (s.form == StartForm::plain) {
        leg.connection->sendText(QStringLiteral("MEDIA_START connection_id:%1 format:%2 optimal_frame_size:%3 ptime:%4")
                                     .arg(leg.connectionId, s.format)
                                     .arg(s.frameSize)
                                     .arg(s.ptime));
    }
    if (s.sendTone) {
        leg.tone = std::make_unique<QTimer>();
        leg.tone->setTimerType(Qt::PreciseTimer);
        // A zero interval would fire on every pass of the event loop, so a script without a usable
        // ptime falls back to 20 ms. The interval is fixed here; later script changes do not alter
        // it.
        leg.tone->setInterval(s.ptime > 0 ? s.ptime : 20);
        // The raw pointer is sound because the leg owns the timer, so the timer cannot outlive it.
        Leg *target = &leg;
        QObject::connect(leg.tone.get(), &QTimer::timeout, this, [this, target] { sendToneFrame(*target); });
        leg.tone->start();
    }
}

void FakeMediaServer::sendToneFrame(Leg &leg)
{
    if (!leg.connection || !leg.connection->isOpen()) {
        leg.tone->stop();
        return;
    }
    const int size = std::max(1, scriptOf(leg.connectionId).frameSize);
    QByteArray frame(size, Qt::Uninitialized);
    // At 8000 samples a second a 400 Hz period is 20 samples, so the default 160-byte frame holds
    // 8 whole periods.
    const double step = 2.0 * M_PI * toneHz / 8000.0;
    for (int i = 0; i < size; ++i) {
        frame[i] = static_cast<char>(encodeSample(toneAmplitude * std::sin(leg.phase)));
        leg.phase += step;
    }
    // The phase carries over to the next frame, so the tone has no jump when a frame ends inside a
    // period: 170 samples are 8.5 periods and end half way through one. Reducing it to one turn
    // keeps the number small on long calls.
    leg.phase = std::fmod(leg.phase, 2.0 * M_PI);
    leg.connection->sendBinary(frame);
    ++leg.framesSent;
}

void FakeMediaServer::onText(FakeWebSocketConnection *connection, const QString &text)
{
    Leg *l = legOf(connection);
    if (!l) {
        return;
    }
    // Every text is recorded before it is looked at, "ANSWER" included, so tests see the commands
    // in the order they arrived.
    l->commands << text;
    if (text == QStringLiteral("ANSWER") && scriptOf(l->connectionId).startAfterAnswer) {
        announce(*l);
    }
}

void FakeMediaServer::onBinary(FakeWebSocketConnection *connection, const QByteArray &data)
{
    Leg *l = legOf(connection);
    if (!l) {
        return;
    }
    ++l->framesReceived;
    l->frameSizesReceived << static_cast<int>(data.size());
    l->audioReceived += data;
    // Echoed frames are not counted in `framesSent`, which covers the tone only. With `sendTone`
    // on, the client gets both mixed in one stream.
    if (scriptOf(l->connectionId).echo) {
        connection->sendBinary(data);
    }
}

void FakeMediaServer::onClosed(FakeWebSocketConnection *connection)
{
    if (Leg *l = legOf(connection)) {
        if (l->tone) {
            l->tone->stop();
        }
        m_claimed.remove(l->connectionId);
    }
}

void FakeMediaServer::sendText(const QString &connectionId, const QString &text)
{
    if (Leg *l = leg(connectionId); l && l->connection) {
        l->connection->sendText(text);
    }
}

void FakeMediaServer::sendStart(const QString &connectionId)
{
    if (Leg *l = leg(connectionId)) {
        announce(*l, true);
    }
}

void FakeMediaServer::hangUp(const QString &connectionId)
{
    if (Leg *l = leg(connectionId); l && l->connection) {
        // The tone stops first so that no audio frame follows the close. The id is released in
        // `onClosed()`, not here.
        if (l->tone) {
            l->tone->stop();
        }
        l->connection->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

// ---- control channel ---------------------------------------------------------------------------

class FakeCallHub::ControlSpeaker : public FakeWebSocketSpeaker {
public:
    ControlSpeaker(FakeWebSocketEndpoint &endpoint, FakeCallHub &owner) : FakeWebSocketSpeaker(endpoint), m_owner(owner)
    {}

protected:
    void onText(FakeWebSocketConnection *connection, const QString &text) override
    {
        // Text that is not a JSON object parses to an empty object, whose type matches nothing
        // below, so it gets no reply.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("ping") && m_owner.m_answerPings) {
            connection->sendJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}});
        } else if (type == QStringLiteral("place_call") && m_owner.m_autoReady) {
            // Numbers are used up only by calls that are answered. A `place_call` that arrives
            // before `autoReadyCalls()` gets no reply, then or later.
            const QString id = QStringLiteral("out-") + QString::number(++m_owner.m_outgoingCount);
            m_owner.m_lastOutgoing = id;
            connection->sendJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("call_ready")},
                                             {QStringLiteral("media_host"), QStringLiteral("127.0.0.1")},
                                             {QStringLiteral("media_connection_id"), id},
                                             {QStringLiteral("notifies_answer"), m_owner.m_notifiesAnswer}});
        }
    }

private:
    FakeCallHub &m_owner;
};

FakeCallHub::FakeCallHub(FakeHub &hub, QString token) : m_hub(hub), m_token(std::move(token))
{
    m_controlEndpoint = &hub.webSocket(QStringLiteral("/control"));
    m_controlEndpoint->decideUpgrade([this](const RecordedRequest &upgrade) -> std::optional<FakeAnswer> {
        if (upgrade.header("Authorization") != "Bearer " + m_token.toUtf8()) {
            return FakeAnswer(401, R"({"message":"Unauthenticated."})");
        }
        return std::nullopt;
    });
    m_control = std::make_unique<ControlSpeaker>(*m_controlEndpoint, *this);
    // The port is read once, here, and `FakeHub::port()` is 0 until the hub has started. Start the
    // hub before creating this object, or the media URLs will carry the wrong port.
    m_media = std::make_unique<FakeMediaServer>(hub.webSocket(mediaPrefix), hub.port());
}

FakeCallHub::~FakeCallHub() = default;

QUrl FakeCallHub::controlUrl(const QString &rawQuery) const
{
    return m_hub.webSocketUrl(QStringLiteral("/control") + (rawQuery.isEmpty() ? QString() : "?" + rawQuery));
}

// Each call adds a new route, and the hub tries the newest exact route first, so it comes ahead of
// those set before. To give one route several answers, keep the returned reference and do not call
// this again.
FakeRoute &FakeCallHub::connectionRoute() { return m_hub.on("GET", QStringLiteral("/api/me/call-connection")); }

int FakeCallHub::connectionQueries() const
{
    return m_hub.requestCount("GET", QStringLiteral("/api/me/call-connection"));
}

void FakeCallHub::answerWebSocket(const QString &rawQuery)
{
    // Built now and captured by value, so the hub must be listening when this is called.
    const QString url = controlUrl(rawQuery).toString();
    connectionRoute().clearAnswers().handle([this, url](const RecordedRequest &request) {
        if (request.header("Authorization") != "Bearer " + m_token.toUtf8()) {
            return FakeAnswer(401, R"({"message":"Unauthenticated."})");
        }
        return FakeAnswer::json(200, QJsonObject{{QStringLiteral("method"), QStringLiteral("websocket")},
                                                 {QStringLiteral("control_channel_url"), url}});
    });
}

FakeWebSocketConnection *FakeCallHub::control() const
{
    const auto all = m_controlEndpoint->connections();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (*it && (*it)->isOpen()) {
            return *it;
        }
    }
    return nullptr;
}

int FakeCallHub::openControlCount() const
{
    int n = 0;
    for (auto *c : m_controlEndpoint->connections()) {
        n += (c && c->isOpen()) ? 1 : 0;
    }
    return n;
}

bool FakeCallHub::waitForControl(int connections, int timeoutMs) const
{
    return m_controlEndpoint->waitForConnections(connections, timeoutMs);
}

// Goes to the newest open connection only, and is dropped silently when there is none. Call
// `waitForControl()` first.
void FakeCallHub::sendControl(const QJsonObject &message)
{
    if (auto *c = control()) {
        c->sendJson(message);
    }
}

// The result is grouped by connection: after a reconnect, all messages of one connection come
// before those of the next. Without a type, messages that carry none are included as well.
QList<QJsonObject> FakeCallHub::controlMessages(const QString &type) const
{
    QList<QJsonObject> out;
    for (auto *c : m_controlEndpoint->connections()) {
        if (!c) {
            continue;
        }
        for (const QJsonObject &m : c->jsonMessages()) {
            const QString t = m.value(QStringLiteral("type")).toString();
            if (type.isEmpty() ? t != QStringLiteral("ping") : t == type) {
                out << m;
            }
        }
    }
    return out;
}

// Counts from the start, not from this call, so a message that came earlier counts. To wait for a
// second `place_call`, pass a count of 2.
bool FakeCallHub::waitForControlMessages(const QString &type, int count, int timeoutMs) const
{
    return FakeHubWait::until(
        [&] { return controlMessages(type).size() >= count; }, timeoutMs,
        QStringLiteral("%1 control messages %2")
            .arg(QString::number(count), type.isEmpty() ? QStringLiteral("of any type") : type),
        [this] {
            QStringList seen;
            for (const QJsonObject &m : controlMessages()) {
                seen << WaitReport::shortened(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
            }
            return QStringLiteral("%1 control connections; messages ").arg(controlConnectionCount())
                   + WaitReport::lastOf(seen);
        });
}

// Applies to each later `place_call`. Calling it again changes only `notifies_answer`; the
// numbering goes on.
void FakeCallHub::autoReadyCalls(bool notifiesAnswer)
{
    m_autoReady = true;
    m_notifiesAnswer = notifiesAnswer;
}

// The id is returned even when no control connection was open to receive the message. The media
// script is left alone, so a test that wants MEDIA_START only after "ANSWER" has to set
// `startAfterAnswer` itself, before the client connects.
QString FakeCallHub::ring(const QString &callId, const QString &callerNumber)
{
    QString id = QStringLiteral("in-") + callId;
    sendControl(QJsonObject{{QStringLiteral("type"), QStringLiteral("incoming_call")},
                            {QStringLiteral("media_host"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("media_connection_id"), id},
                            {QStringLiteral("call_id"), callId},
                            {QStringLiteral("caller_number"), callerNumber}});
    return id;
}

std::function<QUrl(const QString &, const QString &)> FakeCallHub::mediaUrlBuilder() const
{
    // The returned function holds a plain pointer to the media server, so it must not be called
    // after this object is gone.
    FakeMediaServer *media = m_media.get();
    // The client checks the host itself before it asks the builder.
    return [media](const QString &, const QString &id) { return media->urlFor(id); };
}
