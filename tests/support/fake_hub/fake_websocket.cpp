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
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        const qint64 left = deadline.remainingTime();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::clamp<qint64>(left, 1, 20)));
    }
    return true;
}

bool until(const std::function<bool()> &condition, int timeoutMs, const QString &awaited,
           const std::function<QString()> &arrived)
{
    return WaitReport::unlessHeld(until(condition, timeoutMs), awaited, timeoutMs, arrived);
}
} // namespace FakeHubWait

FakeWebSocketConnection::FakeWebSocketConnection(QWebSocket *socket, RecordedRequest upgrade, int id, QObject *parent)
    : QObject(parent), m_socket(socket), m_request(std::move(upgrade)), m_id(id)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        m_frames.append({false, text.toUtf8()});
        emit textReceived(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        m_frames.append({true, data});
        emit binaryReceived(data);
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        if (!m_closed) {
            m_closed = true;
            emit closed();
        }
    });
}

FakeWebSocketConnection::~FakeWebSocketConnection()
{
    if (m_socket) {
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
    return FakeHubWait::until([&] { return m_frames.size() >= n; }, timeoutMs, QStringLiteral("%1 frames").arg(n),
                              [this] { return framesSeen(); });
}

void FakeWebSocketConnection::sendText(const QString &text)
{
    if (m_socket && !m_closed) {
        m_socket->sendTextMessage(text);
    }
}

void FakeWebSocketConnection::sendJson(const QJsonObject &message)
{
    sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void FakeWebSocketConnection::sendBinary(const QByteArray &data)
{
    if (m_socket && !m_closed) {
        m_socket->sendBinaryMessage(data);
    }
}

void FakeWebSocketConnection::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_socket && !m_closed) {
        m_socket->close(code, reason);
    }
}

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
    for (auto *c : connections()) {
        c->close(code);
    }
}

void FakeWebSocketEndpoint::adopt(FakeWebSocketConnection *connection)
{
    connection->setParent(this);
    m_connections.append(connection);
    emit connected(connection);
}

FakeWebSocketSpeaker::FakeWebSocketSpeaker(FakeWebSocketEndpoint &endpoint, QObject *parent)
    : QObject(parent), m_endpoint(&endpoint)
{
    connect(&endpoint, &FakeWebSocketEndpoint::connected, this, [this](FakeWebSocketConnection *c) {
        attach(c);
        onConnected(c);
    });
}

FakeWebSocketSpeaker::~FakeWebSocketSpeaker() = default;

void FakeWebSocketSpeaker::attach(FakeWebSocketConnection *connection)
{
    connect(connection, &FakeWebSocketConnection::textReceived, this,
            [this, connection](const QString &text) { onText(connection, text); });
    connect(connection, &FakeWebSocketConnection::binaryReceived, this,
            [this, connection](const QByteArray &data) { onBinary(connection, data); });
    connect(connection, &FakeWebSocketConnection::closed, this, [this, connection] { onClosed(connection); });
}
