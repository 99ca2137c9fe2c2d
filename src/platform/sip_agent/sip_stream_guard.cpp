#include "platform/sip_agent/sip_stream_guard.h"

#include "platform/sip_agent/sip_datagram_filter.h"
#include "platform/sip_agent/sip_stream_framer.h"
#include "platform/sip_agent/sip_tls_names.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <bctoolbox/crypto.h>
#include <bctoolbox/port.h>
#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace SipStreamGuard {

namespace {

// One SIP stream the stack reads.
struct Connection {
    // The socket and its inode: a socket number is used again once closed, the inode is not.
    int socket = -1;
    ino_t inode = 0;
    // TLS: the context the stack reads and writes SIP through; null for TCP.
    bctbx_ssl_context_t *tls = nullptr;
    SipStreamFramer framer;
    SipStreamOutput output;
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

// The sockets under a TLS context, with their inode and context: the stack reads them only
// through it.
std::map<int, std::pair<ino_t, const bctbx_ssl_context_t *>> &tlsSockets()
{
    static std::map<int, std::pair<ino_t, const bctbx_ssl_context_t *>> sockets;
    return sockets;
}

// The connections with something for the stack or the peer that no read or write of the stack
// may come for: a carry, or answers queued while the stack's output was inside a message or the
// peer read slowly. The stack's poll takes them (see poll() below).
std::set<const Connection *> &busyConnections()
{
    static std::set<const Connection *> connections;
    return connections;
}
std::atomic<bool> anyBusy{false};
// The stack's thread, whose poll waits for the stack's sockets.
std::atomic<std::thread::id> stackThread{};

// The TLS context whose handshake or read runs on this thread: the socket reads within it carry
// TLS records, not SIP.
thread_local bctbx_ssl_context_t *tlsInProgress = nullptr;

struct InTls {
    explicit InTls(bctbx_ssl_context_t *context) : previous(std::exchange(tlsInProgress, context)) {}
    ~InTls() { tlsInProgress = previous; }
    InTls(const InTls &) = delete;
    InTls &operator=(const InTls &) = delete;
    bctbx_ssl_context_t *previous;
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
using Send = ssize_t (*)(bctbx_socket_t, const void *, size_t, int);
using TlsRead = int32_t (*)(bctbx_ssl_context_t *, unsigned char *, size_t);
using TlsWrite = int32_t (*)(bctbx_ssl_context_t *, const unsigned char *, size_t);
using TlsHandshake = int32_t (*)(bctbx_ssl_context_t *);
using TlsHostname = int32_t (*)(bctbx_ssl_context_t *, const char *);
using TlsFree = void (*)(bctbx_ssl_context_t *);
using SetCryptoConfig = int (*)(belle_sip_tls_listening_point_t *, belle_tls_crypto_config_t *);
using Poll = int (*)(pollfd *, nfds_t, int);

Receive libraryReceive()
{
    static const auto f = library<Receive>("bctbx_recv");
    return f;
}
Send librarySend()
{
    static const auto f = library<Send>("bctbx_send");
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
    SipStreamOutput::Write write;
    // What a read returns that has nothing for the stack yet ("would block").
    std::function<int()> nothingYet;
};

Stream streamOf(const Connection &c)
{
    if (bctbx_ssl_context_t *context = c.tls) {
        return {QStringLiteral("TLS"),
                [context](char *into, size_t n) {
                    InTls within(context);
                    return libraryTlsRead()(context, reinterpret_cast<unsigned char *>(into), n);
                },
                [context](QByteArrayView bytes) -> qsizetype {
                    InTls within(context);
                    const int32_t n = libraryTlsWrite()(context, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                        static_cast<size_t>(bytes.size()));
                    if (n == BCTBX_ERROR_NET_WANT_WRITE || n == BCTBX_ERROR_NET_WANT_READ) {
                        return 0;
                    }
                    return n > 0 ? n : -1;
                },
                [] { return BCTBX_ERROR_NET_WANT_READ; }};
    }
    const int socket = c.socket;
    return {QStringLiteral("TCP"),
            [socket](char *into, size_t n) { return static_cast<int>(libraryReceive()(socket, into, n, 0)); },
            [socket](QByteArrayView bytes) -> qsizetype {
                const ssize_t n =
                    ::send(socket, bytes.data(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0) {
                    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
                }
                return n;
            },
            [] {
                errno = EWOULDBLOCK;
                return -1;
            }};
}

// Whether the connection has something that no read or write of the stack may come for.
void noteWork(const Connection &c)
{
    const bool busy = !c.carry.isEmpty() || c.output.hasQueued();
    std::lock_guard lock(guardMutex());
    if (busy) {
        busyConnections().insert(&c);
        stackThread = std::this_thread::get_id();
    } else {
        busyConnections().erase(&c);
    }
    anyBusy = !busyConnections().empty();
}

// Called with the lock held, before a Connection goes.
void forgetLocked(const Connection &c)
{
    busyConnections().erase(&c);
    anyBusy = !busyConnections().empty();
}

// One read of the stack from a guarded connection: reads the connection once, hands the stack
// what passed and answers what did not. The read takes at most what the stack's buffer holds
// beside the start of a message held back, which a buffer of 64 KiB always leaves room for: the
// stack takes every whole message and keep-alive it is handed, and a held message is under
// 32 KiB. A TLS record carries at most 16 KiB, so that a read of more leaves nothing decrypted
// behind in the TLS context either. Should the stack still leave less room, what passed and did
// not fit is carried to its next read, which the stack's poll then finds ready at once: nothing
// that passed waits for a new byte on the socket.
int serve(Connection &c, const Stream &stream, char *buffer, size_t length, QStringList *lines)
{
    if (c.closing) {
        return 0;
    }
    auto hand = [&](QByteArray bytes) {
        const size_t n = qMin(length, static_cast<size_t>(bytes.size()));
        memcpy(buffer, bytes.constData(), n);
        c.carry = bytes.mid(static_cast<qsizetype>(n));
        noteWork(c);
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
        if (reply.isEmpty()) {
            return QStringLiteral("応答なし");
        }
        if (!c.output.add(reply, stream.write)) {
            return QStringLiteral("応答なし、相手が読まない応答が溜まっています");
        }
        return QStringLiteral("%1 を返しました").arg(r.refusal.status);
    };
    for (const SipStreamFramer::Refused &r : result.refused) {
        const QString answered = answer(r);
        lines->append(QStringLiteral("SIP 受信: %1 からの %2 のメッセージを拒否しました: %3（%4）")
                          .arg(peer, stream.transport, r.refusal.reason, answered));
    }
    if (result.broken) {
        QString answered = answer(*result.broken);
        if (c.output.hasQueued()) {
            // It could not go before the connection ends (the stack was inside a message, or the
            // peer does not read).
            answered = QStringLiteral("応答は送れませんでした");
        }
        lines->append(QStringLiteral("SIP 受信: %1 からの %2 の接続を閉じました: %3（%4）")
                          .arg(peer, stream.transport, result.broken->refusal.reason, answered));
        c.closing = true;
        c.output = SipStreamOutput(c.tls != nullptr);
        // What else has come is dropped unread (a socket closed with bytes unread ends with a
        // reset, which may cost the peer the answer); the peer hears the end, and the stack's next
        // poll finds the socket at its end.
        char sink[4096];
        for (int i = 0; i < 64 && ::recv(c.socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {}
        ::shutdown(c.socket, SHUT_RDWR);
    }
    noteWork(c);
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

// The guarded TCP connection of a socket (made on its first read or write); null when nothing is
// watched or the socket is under TLS.
Connection *tcpConnection(int socket, Report *to)
{
    std::lock_guard lock(guardMutex());
    if (!watching()) {
        return nullptr;
    }
    const ino_t inode = inodeOf(socket);
    const auto tls = tlsSockets().find(socket);
    if (tls != tlsSockets().end() && tls->second.first == inode) {
        return nullptr;
    }
    Connection *c = &tcpConnections()[socket];
    if (c->inode != inode || c->socket != socket) {
        forgetLocked(*c);
        *c = Connection{};
        c->socket = socket;
        c->inode = inode;
    }
    *to = watching();
    return c;
}

// Whether a connection no longer watched was left inside a message (see unwatch()).
bool endedInsideMessage(int socket, const bctbx_ssl_context_t *context)
{
    std::lock_guard lock(guardMutex());
    if (context) {
        const auto it = tlsConnections().find(context);
        return it != tlsConnections().end() && it->second.closing;
    }
    const auto it = tcpConnections().find(socket);
    return it != tcpConnections().end() && it->second.closing && it->second.inode == inodeOf(socket);
}

// A read of a TCP connection; not for a socket under TLS.
ssize_t guardedReceive(int socket, void *buffer, size_t length, int flags)
{
    Report to;
    Connection *c = tcpConnection(socket, &to);
    if (!c) {
        return endedInsideMessage(socket, nullptr) ? 0 : libraryReceive()(socket, buffer, length, flags);
    }
    QStringList lines;
    const int n = serve(*c, streamOf(*c), static_cast<char *>(buffer), length, &lines);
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

// The connection of a socket in the stack's poll that has something for the stack or the peer;
// null for any other.
Connection *busyConnection(int socket)
{
    Connection *c = nullptr;
    if (const auto tcp = tcpConnections().find(socket); tcp != tcpConnections().end()) {
        c = &tcp->second;
    } else if (const auto tls = tlsSockets().find(socket); tls != tlsSockets().end()) {
        const auto it = tlsConnections().find(tls->second.second);
        c = it == tlsConnections().end() ? nullptr : &it->second;
    }
    if (!c || !busyConnections().count(c) || c->inode != inodeOf(socket)) {
        return nullptr;
    }
    return c;
}

// The stack's poll while a connection has something that no read or write of the stack would
// come for: its queued answers are written as far as they go (and the socket is watched for room
// where they wait), and a connection with a carry is ready to be read at once.
int busyPoll(Poll realPoll, pollfd *fds, nfds_t count, int timeout)
{
    struct Busy {
        nfds_t index;
        Connection *connection;
        bool carry = false;
        bool watchedForRoom = false;
    };
    std::vector<Busy> busy;
    {
        std::lock_guard lock(guardMutex());
        for (nfds_t i = 0; i < count; ++i) {
            if (Connection *c = busyConnection(fds[i].fd)) {
                busy.push_back({i, c});
            }
        }
    }
    for (Busy &b : busy) {
        Connection &c = *b.connection;
        c.output.flush(streamOf(c).write);
        noteWork(c);
        b.carry = !c.carry.isEmpty();
        if (c.output.hasQueued() && !(fds[b.index].events & POLLOUT)) {
            fds[b.index].events |= POLLOUT;
            b.watchedForRoom = true;
        }
        if (b.carry) {
            timeout = 0;
        }
    }
    int n = realPoll(fds, count, timeout);
    const int error = errno;
    for (const Busy &b : busy) {
        pollfd &p = fds[b.index];
        if (b.watchedForRoom) {
            p.events &= ~POLLOUT;
            if (n > 0 && (p.revents & POLLOUT)) {
                b.connection->output.flush(streamOf(*b.connection).write);
                noteWork(*b.connection);
            }
            p.revents &= ~POLLOUT;
        }
        if (b.carry && n >= 0) {
            p.revents |= POLLIN;
        }
    }
    if (n >= 0 && !busy.empty()) {
        n = static_cast<int>(std::count_if(fds, fds + count, [](const pollfd &p) { return p.revents != 0; }));
    }
    errno = error;
    return n;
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
    // A connection whose message the guard is inside is not read past it unguarded (the stack
    // would be handed the rest of a message without its start): it reads as ended.
    for (auto it = tcpConnections().begin(); it != tcpConnections().end();) {
        forgetLocked(it->second);
        it->second.closing = it->second.closing || it->second.framer.isWithinMessage();
        it = it->second.closing ? std::next(it) : tcpConnections().erase(it);
    }
    for (auto &[context, c] : tlsConnections()) {
        forgetLocked(c);
        c.closing = c.closing || c.framer.isWithinMessage();
    }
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
            c.tls = tlsInProgress;
            c.output = SipStreamOutput(true);
            tlsSockets()[socket] = {c.inode, tlsInProgress};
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
        if (endedInsideMessage(-1, context)) {
            return 0;
        }
        InTls within(context);
        return libraryTlsRead()(context, buffer, length);
    }
    QStringList lines;
    const int n = serve(*c, streamOf(*c), reinterpret_cast<char *>(buffer), length, &lines);
    report(to, lines);
    return n;
}

// The stack's writes of its stream sockets: of a TCP connection directly, of a TLS connection from
// within the TLS library (those carry records, and go on as they are). An answer of the guard's
// that is half out goes first; the stack's own bytes are followed by the answers queued while its
// message was on its way.
extern "C" ssize_t bctbx_send(bctbx_socket_t socket, const void *buffer, size_t length, int flags)
{
    if (tlsInProgress) {
        return librarySend()(socket, buffer, length, flags);
    }
    Report to;
    Connection *c = tcpConnection(socket, &to);
    if (!c) {
        return librarySend()(socket, buffer, length, flags);
    }
    const Stream stream = streamOf(*c);
    if (!c->output.flush(stream.write)) {
        noteWork(*c);
        errno = EWOULDBLOCK;
        return -1;
    }
    const ssize_t n = librarySend()(socket, buffer, length, flags);
    const int error = errno;
    if (n > 0) {
        c->output.stackWrote(QByteArrayView(static_cast<const char *>(buffer), n));
        c->output.flush(stream.write);
    }
    noteWork(*c);
    errno = error;
    return n;
}

extern "C" int32_t bctbx_ssl_write(bctbx_ssl_context_t *context, const unsigned char *buffer, size_t length)
{
    Report to;
    Connection *c = tlsConnection(context, &to);
    if (!c) {
        InTls within(context);
        return libraryTlsWrite()(context, buffer, length);
    }
    const Stream stream = streamOf(*c);
    if (!c->output.flush(stream.write)) {
        noteWork(*c);
        return BCTBX_ERROR_NET_WANT_WRITE;
    }
    int32_t n = 0;
    {
        InTls within(context);
        n = libraryTlsWrite()(context, buffer, length);
    }
    // A write that could not go is made again by the stack with the same bytes, before anything
    // else may be written through the context.
    c->output.setStackWaiting(n == BCTBX_ERROR_NET_WANT_WRITE || n == BCTBX_ERROR_NET_WANT_READ);
    if (n > 0) {
        c->output.stackWrote(QByteArrayView(reinterpret_cast<const char *>(buffer), n));
        c->output.flush(stream.write);
    }
    noteWork(*c);
    return n;
}

// The stack waits for its sockets here (its main loop's sleep). Only while one of its streams
// has something that no read or write of the stack would come for, on the stack's thread, does
// the guard take part; any other poll of the process goes on as it is.
extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static const auto realPoll = library<Poll>("poll");
    if (!anyBusy.load() || std::this_thread::get_id() != stackThread.load()) {
        return realPoll(fds, count, timeout);
    }
    return busyPoll(realPoll, fds, count, timeout);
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
            const auto socket = tlsSockets().find(it->second.socket);
            if (socket != tlsSockets().end() && socket->second.second == context) {
                tlsSockets().erase(socket);
            }
            forgetLocked(it->second);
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
