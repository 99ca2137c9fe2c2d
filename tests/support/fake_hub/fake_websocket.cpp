/*
 * Wraps each server-side WebSocket of the fake hub and records the text and binary messages the
 * client sends, in order, so that tests can inspect them or wait for them. An endpoint decides on
 * upgrade requests, adopts connections and announces each one through a signal. A speaker listens
 * for that signal, hooks itself to the connection's own signals and answers from its handlers.
 * Waits turn the event loop in place, so those handlers run while a test waits. A connection made
 * half-open is read from the raw TCP socket by a small frame parser, which fills the same record
 * but emits no message signals.
 */
#include "fake_hub/fake_websocket.h"

#include "wait_report.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QWebSocket>

#include <algorithm>

namespace FakeHubWait {
bool until(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0, and one met during the last pass still counts.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // One pass gets 1 to 20 ms: with 5000 ms left it is given 20, with 7 left it is given 7.
        // The cap keeps a steady stream of events from putting off the next test of the condition
        // for long.
        const qint64 left = deadline.remainingTime();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::clamp<qint64>(left, 1, 20)));
    }
    return true;
}

bool until(const std::function<bool()> &condition, int timeoutMs, const QString &awaited,
           const std::function<QString()> &arrived)
{
    // The wait is an argument, so it has ended before unlessHeld is entered. What arrived is
    // passed as a function, not as text built before the wait.
    return WaitReport::unlessHeld(until(condition, timeoutMs), awaited, timeoutMs, arrived);
}
} // namespace FakeHubWait

FakeWebSocketConnection::FakeWebSocketConnection(QWebSocket *socket, RecordedRequest upgrade, int id, QTcpSocket *wire,
                                                 QObject *parent)
    : QObject(parent), m_socket(socket), m_request(std::move(upgrade)), m_id(id), m_wire(wire)
{
    // The connection owns the socket from here on and takes it along when destroyed.
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // Recorded before the signal goes out, so a handler of textReceived already finds the
        // message in the record.
        m_frames.append({false, text.toUtf8()});
        emit textReceived(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        m_frames.append({true, data});
        emit binaryReceived(data);
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        // The flag keeps closed to one emission per connection, and it is set first so that
        // handlers see the connection as closed.
        if (!m_closed) {
            m_closed = true;
            emit closed();
        }
    });
}

FakeWebSocketConnection::~FakeWebSocketConnection()
{
    if (m_socket) {
        // Disconnected before the abort, which can itself raise disconnected: otherwise closed
        // would be emitted, and a speaker's onClosed run, for an object that is being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QStringList FakeWebSocketConnection::texts() const
{
    QStringList out;
    for (const auto &f : m_frames) {
        if (!f.binary) {
            out.append(f.text());
        }
    }
    return out;
}

QList<QByteArray> FakeWebSocketConnection::binaries() const
{
    QList<QByteArray> out;
    for (const auto &f : m_frames) {
        if (f.binary) {
            out.append(f.data);
        }
    }
    return out;
}

// Texts that are not a JSON object are skipped, so positions need not match texts(): "hi", "[1]"
// and "{}" give one entry here.
QList<QJsonObject> FakeWebSocketConnection::jsonMessages() const
{
    QList<QJsonObject> out;
    for (const auto &f : m_frames) {
        if (!f.binary) {
            const auto doc = QJsonDocument::fromJson(f.data);
            if (doc.isObject()) {
                out.append(doc.object());
            }
        }
    }
    return out;
}

QString FakeWebSocketConnection::framesSeen() const
{
    QStringList seen;
    for (const Frame &f : m_frames) {
        seen << (f.binary ? QStringLiteral("binary, %1 bytes").arg(f.data.size()) : WaitReport::shortened(f.text()));
    }
    return QStringLiteral("connection %1 (%2, %3): frames ")
               .arg(QString::number(m_id), path(), m_closed ? QStringLiteral("closed") : QStringLiteral("open"))
           + WaitReport::lastOf(seen);
}

bool FakeWebSocketConnection::waitForFrames(int n, int timeoutMs)
{
    // Counts everything recorded since the connection began, text and binary alike, not what
    // arrives after the call. With two frames already there, waiting for 2 returns at once. Frames
    // swallowed on a half-open path count too.
    return FakeHubWait::until([&] { return m_frames.size() >= n; }, timeoutMs, QStringLiteral("%1 frames").arg(n),
                              [this] { return framesSeen(); });
}

void FakeWebSocketConnection::goHalfOpen()
{
    if (m_halfOpen || m_closed || !m_socket) {
        return;
    }
    m_halfOpen = true;
    // Qt's WebSocket answers pings and closes by itself as it reads: it reads nothing from here
    // on. It still hears the end of the TCP connection, and so reports the close.
    if (!m_wire) {
        qFatal("FakeWebSocketConnection: a half-open path needs the TCP connection under the WebSocket");
    }
    QObject::disconnect(m_wire, &QIODevice::readyRead, m_socket, nullptr);
    // What the path still takes is bounded: past that the socket reads no more, and the
    // client's writes back up in its own buffers as they do towards a peer that acknowledges
    // nothing.
    m_wire->setReadBufferSize(halfOpenWindowBytes);
    connect(m_wire, &QIODevice::readyRead, this, &FakeWebSocketConnection::tapHalfOpen);
    // Called once by hand, because bytes already waiting in the TCP socket may not raise another
    // readyRead.
    tapHalfOpen();
}

void FakeWebSocketConnection::tapHalfOpen()
{
    if (!m_wire) {
        return;
    }
    // The window is a total for the whole half-open life, not per call: with 10 bytes of it left
    // and 50 waiting, 10 are read and later calls return at once.
    const qint64 room = halfOpenWindowBytes - m_tappedBytes;
    if (room <= 0) {
        return;
    }
    const QByteArray bytes = m_wire->read(room);
    m_tappedBytes += bytes.size();
    m_tapped += bytes;
    // RFC 6455 5.2; a client masks every frame.
    for (;;) {
        if (m_tapped.size() < 2) {
            return;
        }
        const auto byte = [this](qsizetype i) { return static_cast<quint8>(m_tapped.at(i)); };
        const bool final = (byte(0) & 0x80) != 0;
        const int opcode = byte(0) & 0x0f;
        const bool masked = (byte(1) & 0x80) != 0;
        quint64 length = byte(1) & 0x7f;
        qsizetype at = 2;
        // A length up to 125 sits in the second byte itself; 126 and 127 announce 2 or 8 further
        // bytes, high byte first. For 0xFE 0x01 0x2C the mask bit is set, the code is 126 and the
        // length becomes 300, with the mask key starting at offset 4 and the payload at 8.
        const int extra = length == 126 ? 2 : (length == 127 ? 8 : 0);
        if (m_tapped.size() < at + extra) {
            // Nothing has been removed yet, so the next call decodes this header again from its
            // first byte.
            return;
        }
        if (extra > 0) {
            length = 0;
            for (int i = 0; i < extra; ++i) {
                length = (length << 8) | byte(at + i);
            }
            at += extra;
        }
        const qsizetype maskAt = at;
        at += masked ? 4 : 0;
        if (static_cast<quint64>(m_tapped.size() - at) < length) {
            return;
        }
        QByteArray payload = m_tapped.mid(at, static_cast<qsizetype>(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i) {
                payload[i] = static_cast<char>(payload.at(i) ^ m_tapped.at(maskAt + i % 4));
            }
        }
        // Only now may the bytes go: the unmasking above reads the key out of m_tapped.
        m_tapped.remove(0, at + static_cast<qsizetype>(length));
        switch (opcode) {
        case 0x8:
            // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 1000. A
            // shorter payload carries no code and is noted as 1005.
            m_unansweredCloses.append(payload.size() >= 2 ? (static_cast<quint8>(payload.at(0)) << 8)
                                                                | static_cast<quint8>(payload.at(1))
                                                          : 1005);
            break;
        case 0x9:
            ++m_unansweredPings;
            break;
        case 0xA:
            break;
        default:
            // A non-zero opcode starts a message and fixes whether it is binary; opcode 0
            // continues the one begun. A text frame "Hel" without the final bit, then a final
            // continuation "lo", is recorded as one text "Hello".
            if (opcode != 0x0) {
                m_partial = {opcode == 0x2, {}};
            }
            m_partial.data += payload;
            if (final) {
                m_frames.append(m_partial);
                m_partial = {};
            }
            break;
        }
    }
}

// On a closed or half-open connection the message is dropped without a sign to the caller.
void FakeWebSocketConnection::sendText(const QString &text)
{
    if (m_socket && !m_closed && !m_halfOpen) {
        m_socket->sendTextMessage(text);
    }
}

void FakeWebSocketConnection::sendJson(const QJsonObject &message)
{
    sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void FakeWebSocketConnection::sendBinary(const QByteArray &data)
{
    if (m_socket && !m_closed && !m_halfOpen) {
        m_socket->sendBinaryMessage(data);
    }
}

// Does nothing on a half-open path. m_closed is not set here but by the socket's disconnected
// signal, so a test that needs the end must still wait for it.
void FakeWebSocketConnection::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_socket && !m_closed && !m_halfOpen) {
        m_socket->close(code, reason);
    }
}

// Unlike close(), this also works on a half-open connection, since it drops the TCP connection
// without a closing handshake.
void FakeWebSocketConnection::abort()
{
    if (m_socket && !m_closed) {
        m_socket->abort();
    }
}

bool FakeWebSocketConnection::waitForClosed(int timeoutMs)
{
    return FakeHubWait::until([&] { return m_closed; }, timeoutMs, QStringLiteral("close"),
                              [this] { return framesSeen(); });
}

int FakeWebSocketConnection::closeCode() const { return m_socket ? static_cast<int>(m_socket->closeCode()) : 0; }

QString FakeWebSocketConnection::closeReason() const { return m_socket ? m_socket->closeReason() : QString(); }

FakeWebSocketEndpoint::FakeWebSocketEndpoint(QString pathPrefix, QObject *parent)
    : QObject(parent), m_prefix(std::move(pathPrefix))
{}

FakeWebSocketEndpoint &FakeWebSocketEndpoint::accept()
{
    m_decider = nullptr;
    return *this;
}

FakeWebSocketEndpoint &FakeWebSocketEndpoint::refuse(int status, QByteArray body, HttpHeaders headers)
{
    return refuse(FakeAnswer(status, std::move(body), std::move(headers)));
}

FakeWebSocketEndpoint &FakeWebSocketEndpoint::refuse(const FakeAnswer &answer)
{
    // The answer is captured by value and given to every later upgrade, until another call to
    // accept, refuse or decideUpgrade replaces the decider.
    m_decider = [answer](const RecordedRequest &) { return std::optional<FakeAnswer>(answer); };
    return *this;
}

FakeWebSocketEndpoint &FakeWebSocketEndpoint::decideUpgrade(UpgradeDecider decider)
{
    m_decider = std::move(decider);
    return *this;
}

std::optional<FakeAnswer> FakeWebSocketEndpoint::decide(const RecordedRequest &upgrade) const
{
    // No answer means the upgrade is taken, which is why accept() just clears the decider.
    return m_decider ? m_decider(upgrade) : std::nullopt;
}

QList<FakeWebSocketConnection *> FakeWebSocketEndpoint::connections() const
{
    QList<FakeWebSocketConnection *> out;
    for (const auto &c : m_connections) {
        if (c) {
            out.append(c);
        }
    }
    return out;
}

FakeWebSocketConnection *FakeWebSocketEndpoint::lastConnection() const
{
    const auto all = connections();
    return all.isEmpty() ? nullptr : all.last();
}

bool FakeWebSocketEndpoint::waitForConnections(int n, int timeoutMs)
{
    // Counts every connection ever adopted, including those connections() leaves out because they
    // are gone: after one that has ended, the next is awaited with n = 2.
    return FakeHubWait::until([&] { return m_connections.size() >= n; }, timeoutMs,
                              QStringLiteral("%1 connections on %2").arg(QString::number(n), m_prefix),
                              [this] {
                                  return QStringLiteral("%1 accepted (%2 open), %3 refused")
                                      .arg(m_connections.size())
                                      .arg(connections().size())
                                      .arg(m_refused);
                              });
}

void FakeWebSocketEndpoint::closeAll(QWebSocketProtocol::CloseCode code)
{
    // Walks a separate list, so handlers that add connections meanwhile do not disturb the loop.
    // Half-open connections ignore the close and stay.
    for (auto *c : connections()) {
        c->close(code);
    }
}

void FakeWebSocketEndpoint::adopt(FakeWebSocketConnection *connection)
{
    connection->setParent(this);
    // Listed before the signal, so a slot on connected can already reach it through
    // lastConnection().
    m_connections.append(connection);
    emit connected(connection);
}

FakeWebSocketSpeaker::FakeWebSocketSpeaker(FakeWebSocketEndpoint &endpoint, QObject *parent)
    : QObject(parent), m_endpoint(&endpoint)
{
    connect(&endpoint, &FakeWebSocketEndpoint::connected, this, [this](FakeWebSocketConnection *c) {
        // Attached first, so whatever onConnected sets off, such as an immediate close, reaches
        // this speaker's handlers. Connections announced before the speaker existed are not picked
        // up.
        attach(c);
        onConnected(c);
    });
}

FakeWebSocketSpeaker::~FakeWebSocketSpeaker() = default;

void FakeWebSocketSpeaker::attach(FakeWebSocketConnection *connection)
{
    // With the speaker as context, these links end when it is destroyed. Attaching the same
    // connection twice would run each handler twice.
    connect(connection, &FakeWebSocketConnection::textReceived, this,
            [this, connection](const QString &text) { onText(connection, text); });
    connect(connection, &FakeWebSocketConnection::binaryReceived, this,
            [this, connection](const QByteArray &data) { onBinary(connection, data); });
    connect(connection, &FakeWebSocketConnection::closed, this, [this, connection] { onClosed(connection); });
}
