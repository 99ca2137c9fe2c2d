#include "platform/sip_agent/sip_stream_guard.h"

#include "platform/sip_agent/sip_datagram_filter.h"
#include "platform/sip_agent/sip_stream_framer.h"
#include "platform/sip_agent/sip_tls_names.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <bctoolbox/crypto.h>
#include <bctoolbox/port.h>
#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace SipStreamGuard {

namespace {

// One SIP stream the stack reads.
struct Connection {
    // The socket and its inode: a socket number is used again once closed, the inode is not.
    int socket = -1;
    ino_t inode = 0;
    SipStreamFramer framer;
    // What passed but did not fit the stack's buffer (see serve()).
    QByteArray carry;
    // The stream could not be framed: the stack is told the connection ended.
    bool closing = false;
    // TLS: the name the server is checked against.
    QByteArray hostname;
};

std::mutex &guardMutex()
{
    static std::mutex m;
    return m;
}

// Below: everything guarded by guardMutex(). A Connection itself is used only by the stack's
// thread, outside the lock (a map's elements stay where they are while others come and go).
Report &watching()
{
    static Report report;
    return report;
}

std::map<int, Connection> &tcpConnections()
{
    static std::map<int, Connection> connections;
    return connections;
}

std::map<const bctbx_ssl_context_t *, Connection> &tlsConnections()
{
    static std::map<const bctbx_ssl_context_t *, Connection> connections;
    return connections;
}

// The sockets under a TLS context (socket, inode): the stack reads them only through it.
std::set<std::pair<int, ino_t>> &tlsSockets()
{
    static std::set<std::pair<int, ino_t>> sockets;
    return sockets;
}

// The TLS context whose handshake or read runs on this thread: the socket reads within it carry
// TLS records, not SIP.
thread_local const bctbx_ssl_context_t *tlsInProgress = nullptr;

struct InTls {
    explicit InTls(const bctbx_ssl_context_t *context) : previous(std::exchange(tlsInProgress, context)) {}
    ~InTls() { tlsInProgress = previous; }
    InTls(const InTls &) = delete;
    InTls &operator=(const InTls &) = delete;
    const bctbx_ssl_context_t *previous;
};

ino_t inodeOf(int socket)
{
    struct stat s {};
    return fstat(socket, &s) == 0 ? s.st_ino : 0;
}

QString peerOf(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return QStringLiteral("?");
    }
    return SipReceiveGuard::addressText(address);
}

template <typename Symbol>
Symbol library(const char *name)
{
    return reinterpret_cast<Symbol>(dlsym(RTLD_NEXT, name));
}

using Receive = ssize_t (*)(bctbx_socket_t, void *, size_t, int);
using TlsRead = int32_t (*)(bctbx_ssl_context_t *, unsigned char *, size_t);
using TlsWrite = int32_t (*)(bctbx_ssl_context_t *, const unsigned char *, size_t);
using TlsHandshake = int32_t (*)(bctbx_ssl_context_t *);
using TlsHostname = int32_t (*)(bctbx_ssl_context_t *, const char *);
using TlsFree = void (*)(bctbx_ssl_context_t *);
using SetCryptoConfig = int (*)(belle_sip_tls_listening_point_t *, belle_tls_crypto_config_t *);

Receive libraryReceive()
{
    static const auto f = library<Receive>("bctbx_recv");
    return f;
}
TlsRead libraryTlsRead()
{
    static const auto f = library<TlsRead>("bctbx_ssl_read");
    return f;
}
TlsWrite libraryTlsWrite()
{
    static const auto f = library<TlsWrite>("bctbx_ssl_write");
    return f;
}

// How a connection is read and written, and what its reads return.
struct Stream {
    QString transport;
    std::function<int(char *, size_t)> read;
    std::function<void(const QByteArray &)> write;
    // What a read returns that has nothing for the stack yet ("would block").
    std::function<int()> nothingYet;
};

// One read of the stack from a guarded connection: reads the connection once, hands the stack
// what passed and answers what did not. The stack reads again when the socket is readable, so
// nothing that passed may stay behind: the read takes at most what the stack's buffer holds beside
// the start of a message held back (which the stack's buffer of 64 KiB always leaves room for, a
// held message being under 8 KiB). A TLS record carries at most 16 KiB, so that a read of more
// leaves nothing decrypted behind in the TLS context either.
int serve(Connection &c, const Stream &stream, char *buffer, size_t length, QStringList *lines)
{
    if (c.closing) {
        return 0;
    }
    auto hand = [&](QByteArray bytes) {
        const size_t n = qMin(length, static_cast<size_t>(bytes.size()));
        memcpy(buffer, bytes.constData(), n);
        c.carry = bytes.mid(static_cast<qsizetype>(n));
        return static_cast<int>(n);
    };
    if (!c.carry.isEmpty()) {
        return hand(c.carry);
    }
    const auto held = static_cast<size_t>(c.framer.held());
    QByteArray chunk(static_cast<qsizetype>(length > held ? length - held : 1), Qt::Uninitialized);
    const int n = stream.read(chunk.data(), static_cast<size_t>(chunk.size()));
    if (n <= 0) {
        return n;
    }
    const SipStreamFramer::Result result = c.framer.feed(QByteArrayView(chunk.constData(), n));
    const QString peer = result.refused.isEmpty() && !result.broken ? QString() : peerOf(c.socket);
    auto answer = [&](const SipStreamFramer::Refused &r) {
        const QByteArray reply = SipDatagramFilter::answer(r.message, r.refusal.status);
        if (!reply.isEmpty()) {
            stream.write(reply);
        }
        return reply.isEmpty() ? QStringLiteral("応答なし") : QStringLiteral("%1 を返しました").arg(r.refusal.status);
    };
    for (const SipStreamFramer::Refused &r : result.refused) {
        const QString answered = answer(r);
        lines->append(QStringLiteral("SIP 受信: %1 からの %2 のメッセージを拒否しました: %3（%4）")
                          .arg(peer, stream.transport, r.refusal.reason, answered));
    }
    if (result.broken) {
        const QString answered = answer(*result.broken);
        lines->append(QStringLiteral("SIP 受信: %1 からの %2 の接続を閉じました: %3（%4）")
                          .arg(peer, stream.transport, result.broken->refusal.reason, answered));
        c.closing = true;
        // What else has come is dropped unread (a socket closed with bytes unread ends with a
        // reset, which may cost the peer the answer); the peer hears the end, and the stack's next
        // poll finds the socket at its end.
        char sink[4096];
        for (int i = 0; i < 64 && ::recv(c.socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {}
        ::shutdown(c.socket, SHUT_RDWR);
    }
    if (result.accepted.isEmpty()) {
        if (c.closing) {
            return 0;
        }
        return stream.nothingYet();
    }
    return hand(result.accepted);
}

void report(const Report &to, const QStringList &lines)
{
    if (to) {
        for (const QString &line : lines) {
            to(line);
        }
    }
}

// A read of a TCP connection; not for a socket under TLS.
ssize_t guardedReceive(int socket, void *buffer, size_t length, int flags)
{
    Report to;
    Connection *c = nullptr;
    {
        std::lock_guard lock(guardMutex());
        if (!watching()) {
            return libraryReceive()(socket, buffer, length, flags);
        }
        const ino_t inode = inodeOf(socket);
        if (tlsSockets().count({socket, inode})) {
            return libraryReceive()(socket, buffer, length, flags);
        }
        c = &tcpConnections()[socket];
        if (c->inode != inode || c->socket != socket) {
            *c = Connection{};
            c->socket = socket;
            c->inode = inode;
        }
        to = watching();
    }
    const Stream stream{
        QStringLiteral("TCP"),
        [&](char *into, size_t n) { return static_cast<int>(libraryReceive()(socket, into, n, flags)); },
        [&](const QByteArray &reply) {
            ::send(socket, reply.constData(), static_cast<size_t>(reply.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        },
        [] {
            errno = EWOULDBLOCK;
            return -1;
        }};
    QStringList lines;
    const int n = serve(*c, stream, static_cast<char *>(buffer), length, &lines);
    // The stack reads errno after a read of -1: the log must not change it.
    const int error = errno;
    report(to, lines);
    errno = error;
    return n;
}

// The TLS connection of a context the stack reads SIP through (a socket was read within its
// handshake); null for any other.
Connection *tlsConnection(const bctbx_ssl_context_t *context, Report *to)
{
    std::lock_guard lock(guardMutex());
    if (!watching()) {
        return nullptr;
    }
    const auto it = tlsConnections().find(context);
    if (it == tlsConnections().end() || it->second.socket < 0) {
        return nullptr;
    }
    *to = watching();
    return &it->second;
}

// Where the TLS library found that the server's name is not among its certificate's DNS names:
// a server given by an IP address passes when that address is among its iPAddress names.
void verifyAddress(void *, bctbx_x509_certificate_t *certificate, int depth, uint32_t *flags)
{
    if (depth != 0 || !(bctbx_x509_certificate_remap_flag(*flags) & BCTBX_CERTIFICATE_VERIFY_BADCERT_CN_MISMATCH)) {
        return;
    }
    QByteArray hostname;
    {
        std::lock_guard lock(guardMutex());
        const auto it = tlsConnections().find(tlsInProgress);
        if (it != tlsConnections().end()) {
            hostname = it->second.hostname;
        }
    }
    const auto address = SipTlsNames::addressOf(hostname);
    if (!address) {
        return;
    }
    const int32_t size = bctbx_x509_certificate_get_der_length(certificate);
    if (size <= 0) {
        return;
    }
    QByteArray der(size + 1, Qt::Uninitialized);
    if (bctbx_x509_certificate_get_der(certificate, reinterpret_cast<unsigned char *>(der.data()),
                                       static_cast<size_t>(der.size()))
        != 0) {
        return;
    }
    der.truncate(size);
    if (SipTlsNames::addressNames(der).contains(*address)) {
        bctbx_x509_certificate_unset_flag(flags, BCTBX_CERTIFICATE_VERIFY_BADCERT_CN_MISMATCH);
    }
}

} // namespace

void watch(Report report)
{
    std::lock_guard lock(guardMutex());
    watching() = std::move(report);
}

void unwatch()
{
    std::lock_guard lock(guardMutex());
    watching() = nullptr;
    tcpConnections().clear();
}

} // namespace SipStreamGuard

using namespace SipStreamGuard;

// The stack's reads of its stream sockets: of a TCP connection directly, of a TLS connection from
// within the TLS library (those carry records, and go on unread).
extern "C" ssize_t bctbx_recv(bctbx_socket_t socket, void *buffer, size_t length, int flags)
{
    if (tlsInProgress) {
        std::lock_guard lock(guardMutex());
        Connection &c = tlsConnections()[tlsInProgress];
        if (c.socket != socket) {
            c.socket = socket;
            c.inode = inodeOf(socket);
            tlsSockets().insert({socket, c.inode});
        }
    }
    if (tlsInProgress || (flags & MSG_PEEK)) {
        return libraryReceive()(socket, buffer, length, flags);
    }
    return guardedReceive(socket, buffer, length, flags);
}

extern "C" int32_t bctbx_ssl_read(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    Report to;
    Connection *c = tlsConnection(context, &to);
    if (!c) {
        InTls within(context);
        return libraryTlsRead()(context, buffer, length);
    }
    const Stream stream{QStringLiteral("TLS"),
                        [context](char *into, size_t n) {
                            InTls within(context);
                            return libraryTlsRead()(context, reinterpret_cast<unsigned char *>(into), n);
                        },
                        [context](const QByteArray &reply) {
                            InTls within(context);
                            libraryTlsWrite()(context, reinterpret_cast<const unsigned char *>(reply.constData()),
                                              static_cast<size_t>(reply.size()));
                        },
                        [] { return BCTBX_ERROR_NET_WANT_READ; }};
    QStringList lines;
    const int n = serve(*c, stream, reinterpret_cast<char *>(buffer), length, &lines);
    report(to, lines);
    return n;
}

extern "C" int32_t bctbx_ssl_handshake(bctbx_ssl_context_t *context)
{
    static const auto handshake = library<TlsHandshake>("bctbx_ssl_handshake");
    InTls within(context);
    return handshake(context);
}

// The stack names the server a TLS connection is checked against (and a context it reads SIP
// through is known from here on).
extern "C" int32_t bctbx_ssl_set_hostname(bctbx_ssl_context_t *context, const char *hostname)
{
    static const auto setHostname = library<TlsHostname>("bctbx_ssl_set_hostname");
    {
        std::lock_guard lock(guardMutex());
        tlsConnections()[context].hostname = hostname ? QByteArray(hostname) : QByteArray();
    }
    return setHostname(context, hostname);
}

extern "C" void bctbx_ssl_context_free(bctbx_ssl_context_t *context)
{
    static const auto free = library<TlsFree>("bctbx_ssl_context_free");
    {
        std::lock_guard lock(guardMutex());
        const auto it = tlsConnections().find(context);
        if (it != tlsConnections().end()) {
            tlsSockets().erase({it->second.socket, it->second.inode});
            tlsConnections().erase(it);
        }
    }
    free(context);
}

// Each TLS configuration the stack makes (at its start and with each change of verification)
// takes the check of an address name.
extern "C" int belle_sip_tls_listening_point_set_crypto_config(belle_sip_tls_listening_point_t *point,
                                                               belle_tls_crypto_config_t *config)
{
    static const auto set = library<SetCryptoConfig>("belle_sip_tls_listening_point_set_crypto_config");
    if (config) {
        belle_tls_crypto_config_set_verify_callback(config, verifyAddress, nullptr);
    }
    return set(point, config);
}
