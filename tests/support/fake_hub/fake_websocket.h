#pragma once

#include "fake_hub/fake_answer.h"
#include "fake_hub/recorded_request.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

#include <functional>
#include <optional>

#include <QTcpSocket>
#include <QWebSocket>

// One accepted WebSocket connection on the hub side. It records every frame the client sends,
// in order, and lets the test (or a protocol speaker) send frames and close.
class FakeWebSocketConnection : public QObject {
    Q_OBJECT
public:
    struct Frame {
        bool binary = false;
        QByteArray data; // UTF-8 for a text frame
        QString text() const { return QString::fromUtf8(data); }
    };

    // Takes ownership of the socket. The wire is the TCP connection under it (Qt does not hand it
    // out), which a half-open path reads itself; without it the connection cannot go half-open.
    FakeWebSocketConnection(QWebSocket *socket, RecordedRequest upgrade, int id, QTcpSocket *wire = nullptr,
                            QObject *parent = nullptr);
    ~FakeWebSocketConnection() override;

    int id() const { return m_id; } // from 1, in order of connection over the whole hub
    // The upgrade request (raw path and query, headers) as recorded by the hub.
    const RecordedRequest &request() const { return m_request; }
    QString path() const { return m_request.path; }
    QByteArray rawQuery() const { return m_request.rawQuery; }
    QString queryValue(const QString &key) const { return m_request.queryValue(key); }
    QByteArray header(const QByteArray &name) const { return m_request.header(name); }

    // Received frames.
    QList<Frame> frames() const { return m_frames; }
    QStringList texts() const;
    QList<QByteArray> binaries() const;
    // The text frames parsed as JSON objects (frames that are not an object are skipped).
    QList<QJsonObject> jsonMessages() const;
    void clearFrames() { m_frames.clear(); }
    // Runs the event loop until n frames in all have arrived, at most timeoutMs.
    bool waitForFrames(int n, int timeoutMs = 5000);

    // Sending.
    void sendText(const QString &text);
    void sendJson(const QJsonObject &message);
    void sendBinary(const QByteArray &data);
    // Closing handshake with that code and reason.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal, const QString &reason = {});
    // Drops the TCP connection without a closing handshake.
    void abort();

    // The path dies without a FIN or RST, at every layer: from now on the hub takes nothing the
    // client sends (no frame reaches a speaker, a WebSocket ping or close goes unanswered) and
    // sends it nothing (sendText, sendBinary and close do nothing). What the client sends is
    // still read off the wire and recorded, as a tap would see it: frames() keeps growing, and
    // the pings and closes it sent are counted below, for the first halfOpenWindowBytes; then the
    // path takes nothing more and the client's writes back up (its socket cannot finish writing,
    // and so cannot finish closing either). The connection ends when the client drops it while
    // the path still takes bytes, or at abort().
    void goHalfOpen();
    static constexpr qint64 halfOpenWindowBytes = 256 * 1024;
    bool isHalfOpen() const { return m_halfOpen; }
    // Since goHalfOpen: the WebSocket pings the client sent, and the codes of its close frames.
    int unansweredPings() const { return m_unansweredPings; }
    QList<int> unansweredCloses() const { return m_unansweredCloses; }

    bool isOpen() const { return !m_closed; }
    bool waitForClosed(int timeoutMs = 5000);
    // The code and reason the closing handshake carried (from either side), once closed.
    int closeCode() const;
    QString closeReason() const;

    QWebSocket *socket() const { return m_socket; }
    // The frames received so far (the last ones), for the message of a wait that ran out.
    QString framesSeen() const;

signals:
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &data);
    void closed();

private:
    // Reads what the client wrote on a half-open path: its frames, unmasked, without answering.
    void tapHalfOpen();

    QPointer<QWebSocket> m_socket;
    RecordedRequest m_request;
    int m_id;
    QList<Frame> m_frames;
    bool m_closed = false;
    bool m_halfOpen = false;
    QPointer<QTcpSocket> m_wire; // under the WebSocket, read by the tap once half-open
    QByteArray m_tapped;         // bytes of the wire not yet read as whole frames
    qint64 m_tappedBytes = 0;    // read off the wire since the path went half-open
    Frame m_partial;             // a fragmented message so far
    int m_unansweredPings = 0;
    QList<int> m_unansweredCloses;
};

// A path prefix on which the hub takes WebSocket upgrades. By default it accepts them; it can
// refuse them with an HTTP answer (for example 409 or 401), or decide per upgrade request.
class FakeWebSocketEndpoint : public QObject {
    Q_OBJECT
public:
    // None accepts the upgrade; an answer refuses it with that answer (any FakeAnswer: a status
    // with body and headers, a delay, a drop, never answering, holding).
    using UpgradeDecider = std::function<std::optional<FakeAnswer>(const RecordedRequest &upgrade)>;

    explicit FakeWebSocketEndpoint(QString pathPrefix, QObject *parent = nullptr);

    QString pathPrefix() const { return m_prefix; }

    FakeWebSocketEndpoint &accept();
    FakeWebSocketEndpoint &refuse(int status, QByteArray body = "{}", HttpHeaders headers = {});
    FakeWebSocketEndpoint &refuse(const FakeAnswer &answer);
    FakeWebSocketEndpoint &decideUpgrade(UpgradeDecider decider);

    QList<FakeWebSocketConnection *> connections() const;
    FakeWebSocketConnection *lastConnection() const; // null when none
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    int refusedCount() const { return m_refused; }
    bool waitForConnections(int n, int timeoutMs = 5000);
    // Closes every open connection with that code.
    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);

    // Used by the hub.
    std::optional<FakeAnswer> decide(const RecordedRequest &upgrade) const;
    void noteRefused() { ++m_refused; }
    void adopt(FakeWebSocketConnection *connection);

signals:
    // A new accepted connection; frames it receives later are recorded and signalled by it.
    void connected(FakeWebSocketConnection *connection);

private:
    QString m_prefix;
    UpgradeDecider m_decider;
    QList<QPointer<FakeWebSocketConnection>> m_connections;
    int m_refused = 0;
};

// The base of a protocol speaker (realtime, call control, media): a separate class that attaches
// to an endpoint and is told of each new connection, each frame and each close, and answers
// through FakeWebSocketConnection's send functions. Frames are recorded by the connection either
// way, so a test can check what the client sent while a speaker answers it.
//
//     class EchoSpeaker : public FakeWebSocketSpeaker {
//         using FakeWebSocketSpeaker::FakeWebSocketSpeaker;
//         void onText(FakeWebSocketConnection *c, const QString &t) override { c->sendText(t); }
//     };
//     EchoSpeaker echo(hub.webSocket("/echo"));
//
// A speaker sees only connections made after it attached. It must not outlive the hub.
class FakeWebSocketSpeaker : public QObject {
    Q_OBJECT
public:
    explicit FakeWebSocketSpeaker(FakeWebSocketEndpoint &endpoint, QObject *parent = nullptr);
    ~FakeWebSocketSpeaker() override;

    FakeWebSocketEndpoint *endpoint() const { return m_endpoint; }

protected:
    virtual void onConnected(FakeWebSocketConnection *connection) { Q_UNUSED(connection); }
    virtual void onText(FakeWebSocketConnection *connection, const QString &text)
    {
        Q_UNUSED(connection);
        Q_UNUSED(text);
    }
    virtual void onBinary(FakeWebSocketConnection *connection, const QByteArray &data)
    {
        Q_UNUSED(connection);
        Q_UNUSED(data);
    }
    virtual void onClosed(FakeWebSocketConnection *connection) { Q_UNUSED(connection); }

private:
    void attach(FakeWebSocketConnection *connection);

    QPointer<FakeWebSocketEndpoint> m_endpoint;
};

namespace FakeHubWait {
// Runs the event loop until the condition holds, at most timeoutMs (real time). No fixed sleep:
// it returns as soon as the condition holds.
bool until(const std::function<bool()> &condition, int timeoutMs = 5000);
// The same for a wait that says, when it runs out, what it waited for and what did arrive
// (WaitReport::unlessHeld; arrived() is called only then).
bool until(const std::function<bool()> &condition, int timeoutMs, const QString &awaited,
           const std::function<QString()> &arrived);
} // namespace FakeHubWait
