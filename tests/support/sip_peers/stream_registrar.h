#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace SipPeers {

// A registrar on a TCP or TLS port of the test that the agent connects to: it answers every
// REGISTER with 200 at once, keeps every message the agent sends, and sends what a test gives it
// on the agent's connection, as a server on the far end of an account's own connection can
// (the hostile request of a peer, a message no peer sends). It sends on the connection the agent
// opened last.
class StreamRegistrar : public QObject {
public:
    StreamRegistrar();
    ~StreamRegistrar() override;

    // TLS with that certificate and key (PEM files) when certificatePath is given; false when it
    // cannot listen.
    bool listen(const QString &certificatePath = {}, const QString &keyPath = {});
    int port() const;
    // "TCP" or "TLS", for a Via.
    QByteArray transport() const { return m_tls ? "TLS" : "TCP"; }

    // Whether the agent's connection is open (and, for TLS, through its handshake).
    bool isConnected() const;
    // How many connections the agent opened so far, and how many of them ended.
    int connections() const { return m_connections; }
    int closedConnections() const { return m_closed; }
    // How many REGISTERs were answered, and how many keep-alives (a double CRLF) came.
    int registers() const { return m_registers; }
    int keepAlives() const { return m_keepAlives; }
    // Every message the agent sent on its connections, whole, in order.
    const QList<QByteArray> &messages() const { return m_messages; }
    // The first message at index >= from with that Call-ID that starts with prefix, waiting up to
    // timeoutMs; "" when none came.
    QByteArray waitFor(const QByteArray &callId, const QByteArray &prefix, int timeoutMs = 5000, int from = 0);

    // Sends on the agent's connection.
    void send(const QByteArray &bytes);

    // A peer that reads slowly: while paused nothing more is read from the agent's connection,
    // so that what the agent writes fills the socket's buffers and waits on its side.
    void pauseReading();
    void resumeReading();
    // What the agent wrote that waits unread on this side of the connection (on the wire, TLS
    // records included).
    qint64 unreadBytes() const;

private:
    void accept();
    void read(QTcpSocket *socket, QByteArray &buffer);

    std::unique_ptr<QTcpServer> m_server;
    QPointer<QTcpSocket> m_socket;
    std::shared_ptr<QByteArray> m_buffer;
    bool m_paused = false;
    bool m_tls = false;
    int m_connections = 0;
    int m_closed = 0;
    int m_registers = 0;
    int m_keepAlives = 0;
    QList<QByteArray> m_messages;
};

} // namespace SipPeers
