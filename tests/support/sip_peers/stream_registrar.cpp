/*
 * Accepts connections on a loopback port, cuts the incoming bytes into SIP messages and answers
 * each REGISTER by echoing its headers. Signals drive it: a pending connection leads to accept(),
 * which ties a buffer of its own to the socket, and readyRead leads to read(), which appends whole
 * messages to one list shared by all connections. waitFor() searches that list. Sending, pausing
 * and counting unread bytes concern the newest connection, while older ones are still read. The
 * event loop must run for anything to arrive.
 */
#include "sip_peers/stream_registrar.h"

#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <sys/ioctl.h>

namespace SipPeers {

namespace Datagrams = SipDatagrams;

StreamRegistrar::StreamRegistrar() = default;

StreamRegistrar::~StreamRegistrar()
{
    // Aborting while the members still exist lets the disconnected handler count the closure
    // before they are destroyed.
    if (m_socket) {
        m_socket->abort();
    }
}

// An empty certificate path selects plain TCP and leaves keyPath unused. The key must be an
// elliptic-curve one in PEM form, as TestCertificates makes it. Port 0 lets the system choose a
// free port, which port() then reports.
bool StreamRegistrar::listen(const QString &certificatePath, const QString &keyPath)
{
    m_tls = !certificatePath.isEmpty();
    if (m_tls) {
        QFile key(keyPath);
        if (!key.open(QIODevice::ReadOnly)) {
            return false;
        }
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(certificatePath));
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(tls);
        // For TLS this signal comes once the handshake is done, whereas newConnection comes before
        // it, so accept() receives sockets that are already encrypted.
        connect(server.get(), &QSslServer::pendingConnectionAvailable, this, [this] { accept(); });
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    }
    return m_server->listen(QHostAddress::LocalHost, 0);
}

int StreamRegistrar::port() const { return m_server ? m_server->serverPort() : 0; }

bool StreamRegistrar::isConnected() const
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    // The cast gives null for a plain TCP socket, which needs no handshake to count as connected.
    auto *tls = qobject_cast<QSslSocket *>(m_socket.data());
    return !tls || tls->isEncrypted();
}

void StreamRegistrar::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_socket = socket;
        ++m_connections;
        // What an earlier connection still brings is read to its end.
        auto buffer = std::make_shared<QByteArray>();
        // The lambda shares ownership of the buffer, so an older connection keeps its
        // half-received message when m_buffer moves on to a new one.
        m_buffer = buffer;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] { read(socket, *buffer); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
    }
}

void StreamRegistrar::read(QTcpSocket *socket, QByteArray &buffer)
{
    // Only the newest connection is held back. Its bytes stay in the socket until resumeReading()
    // calls here again.
    if (m_paused && socket == m_socket) {
        return;
    }
    buffer += socket->readAll();
    while (true) {
        while (buffer.startsWith("\r\n")) {
            // A keep-alive: a double CRLF between messages.
            if (buffer.startsWith("\r\n\r\n")) {
                ++m_keepAlives;
                buffer.remove(0, 2);
            }
            buffer.remove(0, 2);
        }
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // The body starts after the 4 bytes of the blank line. With the headers ending at 300 and
        // a Content-Length of 150, the message is 454 bytes long, and fewer in the buffer means
        // waiting for the next readyRead. A length that is not a number counts as 0.
        const qsizetype whole = end + 4 + Datagrams::header(buffer.left(end), "Content-Length").toInt();
        if (buffer.size() < whole) {
            return;
        }
        const QByteArray message = buffer.left(whole);
        buffer.remove(0, whole);
        m_messages.append(message);
        if (message.startsWith("REGISTER ")) {
            ++m_registers;
            socket->write("SIP/2.0 200 OK\r\nVia: " + Datagrams::header(message, "Via") + "\r\nFrom: "
                          + Datagrams::header(message, "From") + "\r\nTo: " + Datagrams::header(message, "To")
                          + ";tag=registrar\r\nCall-ID: " + Datagrams::header(message, "Call-ID") + "\r\nCSeq: "
                          + Datagrams::header(message, "CSeq") + "\r\nContact: " + Datagrams::header(message, "Contact")
                          + ";expires=3600\r\nContent-Length: 0\r\n\r\n");
        }
    }
}

// Each check searches the stored messages again, so one that came before the call is found too. To
// see only newer ones, pass the earlier messages().size(): with 3 stored, from = 3 starts at the
// fourth. A negative from counts as 0.
QByteArray StreamRegistrar::waitFor(const QByteArray &callId, const QByteArray &prefix, int timeoutMs, int from)
{
    QByteArray found;
    waitUntil(
        [&] {
            for (int i = qMax(0, from); i < m_messages.size(); ++i) {
                const QByteArray &m = m_messages.at(i);
                if (Datagrams::header(m, "Call-ID") == callId && m.startsWith(prefix)) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void StreamRegistrar::pauseReading()
{
    m_paused = true;
    if (m_socket) {
        // Qt keeps reading from the system into its own buffer even when nobody takes the data. A
        // limit of 1 byte leaves the rest in the system's buffer, which then fills and holds the
        // sender back.
        m_socket->setReadBufferSize(1);
        // Little room on the way, so that the agent's side fills soon.
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    }
}

void StreamRegistrar::resumeReading()
{
    // The flag must be cleared before the direct read(), which would otherwise return at once.
    // That call is needed because bytes already waiting may bring no further readyRead. A buffer
    // size of 0 means no limit.
    m_paused = false;
    if (m_socket) {
        m_socket->setReadBufferSize(0);
        read(m_socket, *m_buffer);
    }
}

// Adds what the system still holds to what Qt has already taken: 4096 and 1 make 4097. Without a
// socket, or when the query fails, the result is 0.
qint64 StreamRegistrar::unreadBytes() const
{
    int pending = 0;
    if (!m_socket || ::ioctl(static_cast<int>(m_socket->socketDescriptor()), FIONREAD, &pending) != 0) {
        return 0;
    }
    return pending + m_socket->bytesAvailable();
}

void StreamRegistrar::send(const QByteArray &bytes)
{
    if (m_socket) {
        m_socket->write(bytes);
        // Starts writing now instead of at the next turn of the event loop.
        m_socket->flush();
    }
}

} // namespace SipPeers
