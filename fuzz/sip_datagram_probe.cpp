/*
 * Tells whether a SIP stack on loopback survived a datagram by asking it for a sign of life from
 * the same socket. The constructor binds that socket, and each probe writes its port into the
 * request and waits for the matching answer. To find the stack's port, the code matches a
 * process's open sockets with the kernel's tables under /proc, then probes each UDP port found.
 */
#include "sip_datagram_probe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SipDatagramProbe::SipDatagramProbe(int stackPort, std::function<void()> pump)
    : m_stackPort(stackPort), m_pump(std::move(pump))
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local);
    // The bind left the port at 0, so the kernel picked a free one; it is read back because the
    // OPTIONS must name it in its Via.
    socklen_t length = sizeof local;
    ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length);
    m_localPort = ntohs(local.sin_port);
}

SipDatagramProbe::~SipDatagramProbe()
{
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

void SipDatagramProbe::send(const QByteArray &datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(m_stackPort));
    // A larger payload would make sendto fail and nothing would go out.
    const size_t size = static_cast<size_t>(qMin<qsizetype>(datagram.size(), maxUdpPayload));
    ::sendto(m_socket, datagram.constData(), size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

bool SipDatagramProbe::sendAndProbe(const QByteArray &datagram, int timeoutMs)
{
    send(datagram);
    return probe(timeoutMs);
}

bool SipDatagramProbe::probe(int timeoutMs)
{
    // The counter makes each id new, so a late answer to an earlier probe can't pass for this one:
    // the first from port 40000 is "probe-1-40000".
    const QByteArray callId = "probe-" + QByteArray::number(++m_probes) + '-' + QByteArray::number(m_localPort);
    const QByteArray uri = "sip:probe@127.0.0.1:" + QByteArray::number(m_stackPort);
    send("OPTIONS " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(m_localPort)
         + ";branch=z9hG4bK-" + callId + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:prober@127.0.0.1>;tag=" + callId
         + "\r\nTo: <" + uri + ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer(maxUdpPayload, Qt::Uninitialized);
    while (!deadline.hasExpired()) {
        if (m_pump) {
            m_pump();
        }
        pollfd p{m_socket, POLLIN, 0};
        // With a pump the wait is cut into 1 ms slices, since an agent in this process can only
        // answer while its event loop gets turns. Without one, a single wait may take all the time
        // left.
        if (::poll(&p, 1, m_pump ? 1 : static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(m_socket, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
        // Responses repeat the request's Call-ID. The closing line break keeps "probe-1-4000" from
        // matching "probe-1-40000".
        if (n > 0 && QByteArray::fromRawData(buffer.constData(), n).contains("Call-ID: " + callId + "\r\n")) {
            return true;
        }
    }
    return false;
}

namespace {

// The local ports of the sockets of a process (its pid) in the kernel's tables of that name
// ("udp", "tcp6"), of those in that state only when one is given ("0A": listening).
QList<int> portsOf(qint64 pid, const QStringList &tables, const QByteArray &state = {})
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // These links point to no real path, and QDir lists such broken links only with the System
    // filter.
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink(fds.filePath(name).toLocal8Bit().constData(), target, sizeof target - 1);
        // "socket:[12345]"
        const QByteArray link(target, n > 0 ? static_cast<int>(n) : 0);
        if (link.startsWith("socket:[")) {
            // For "socket:[12345]", 14 characters long, this takes 5 from position 8: "12345".
            inodes.insert(link.mid(8, link.size() - 9));
        }
    }
    QList<int> ports;
    for (const QString &name : tables) {
        QFile table(QStringLiteral("/proc/%1/net/").arg(pid) + name);
        if (!table.open(QIODevice::ReadOnly)) {
            continue;
        }
        table.readLine(); // the column titles
        while (!table.atEnd()) {
            // "  12: 0100007F:1F90 00000000:0000 07 ... inode ...": the local address is the
            // second column, the state the fourth, the inode the tenth.
            const QList<QByteArray> columns = table.readLine().simplified().split(' ');
            // The table covers the process's whole network namespace, so the inode picks out its
            // own sockets.
            if (columns.size() >= 10 && inodes.contains(columns.at(9)) && (state.isEmpty() || columns.at(3) == state)) {
                const QByteArray local = columns.at(1);
                // The port is hexadecimal after the last colon: "0100007F:1F90" gives 8080.
                ports << local.mid(local.lastIndexOf(':') + 1).toInt(nullptr, 16);
            }
        }
    }
    return ports;
}

} // namespace

QList<int> SipDatagramProbe::udpPortsOf(qint64 pid) { return portsOf(pid, {QStringLiteral("udp")}); }

QList<int> SipDatagramProbe::tcpListeningPortsOf(qint64 pid)
{
    return portsOf(pid, {QStringLiteral("tcp"), QStringLiteral("tcp6")}, "0A");
}

int SipDatagramProbe::findStackPort(qint64 pid, const std::function<void()> &pump)
{
    for (const int port : udpPortsOf(pid)) {
        // Each silent port costs up to a second; the first to answer wins.
        if (SipDatagramProbe(port, pump).probe(1000)) {
            return port;
        }
    }
    return 0;
}
