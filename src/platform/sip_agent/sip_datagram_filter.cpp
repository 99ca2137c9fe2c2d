#include "platform/sip_agent/sip_datagram_filter.h"

#include <QByteArrayView>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include <arpa/inet.h>
#include <bctoolbox/port.h>
#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace SipDatagramFilter {

namespace {

// One header of the message with its folded continuation lines joined.
struct Header {
    QByteArray name;  // as written
    QByteArray value; // trimmed
    qsizetype length = 0;
    bool hasColon = false;
};

struct Head {
    QByteArray startLine;
    qsizetype startLineLength = 0;
    QList<Header> headers;
};

// Where the head ends (the empty line) and the body starts; -1 for both without an empty line.
std::pair<qsizetype, qsizetype> headEnd(const QByteArray &message)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    return end >= 0 ? std::pair<qsizetype, qsizetype>{end, end + 4} : std::pair<qsizetype, qsizetype>{-1, -1};
}

// The part before the empty line (all of it when there is none).
QByteArray headOf(const QByteArray &message)
{
    const qsizetype end = headEnd(message).first;
    return end < 0 ? message : message.left(end);
}

Head parseHead(const QByteArray &message)
{
    Head head;
    bool first = true;
    const QByteArray text = headOf(message);
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = text.indexOf("\r\n", from);
        if (to < 0) {
            to = text.size();
        }
        const QByteArray line = text.mid(from, to - from);
        from = to + 2;
        if (first) {
            head.startLine = line;
            head.startLineLength = line.size();
            first = false;
            continue;
        }
        const bool continuation = !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
        if (continuation && !head.headers.isEmpty()) {
            Header &h = head.headers.last();
            h.value = (h.value + ' ' + line.trimmed()).trimmed();
            h.length += line.size();
            continue;
        }
        Header h;
        const qsizetype colon = line.indexOf(':');
        h.hasColon = colon >= 0;
        // The name as written, only the blanks before the colon taken off.
        h.name = colon < 0 ? line : line.left(colon);
        while (h.name.endsWith(' ') || h.name.endsWith('\t')) {
            h.name.chop(1);
        }
        h.value = colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
        h.length = line.size();
        head.headers.append(h);
    }
    return head;
}

bool isNamed(const Header &h, QByteArrayView full, QByteArrayView compact = {})
{
    return h.name.compare(full, Qt::CaseInsensitive) == 0
           || (!compact.isEmpty() && h.name.compare(compact, Qt::CaseInsensitive) == 0);
}

// The parameters after the first ";" of a header value, split on ";" outside quoted strings.
QList<QByteArray> parameters(const QByteArray &value)
{
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    bool started = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ';' && !quoted) {
            if (started) {
                out.append(current.trimmed());
            }
            started = true;
            current.clear();
            continue;
        }
        current += c;
    }
    if (started) {
        out.append(current.trimmed());
    }
    return out;
}

// A Content-Type of a multipart type without a boundary to split it with.
bool isMultipartWithoutBoundary(const QByteArray &value)
{
    const qsizetype semicolon = value.indexOf(';');
    const QByteArray type = (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
    if (!type.startsWith("multipart/")) {
        return false;
    }
    for (const QByteArray &parameter : parameters(value)) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "boundary") {
            continue;
        }
        QByteArray boundary = parameter.mid(equals + 1).trimmed();
        if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"')) {
            boundary = boundary.mid(1, boundary.size() - 2);
        }
        if (!boundary.isEmpty()) {
            return false;
        }
    }
    return true;
}

// A token of RFC 3261 (25.1): what a method and a header name are made of.
bool isToken(const QByteArray &text)
{
    static const QByteArray marks = QByteArrayLiteral("-.!%*_+`'~");
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || marks.contains(c);
    });
}

// "METHOD Request-URI SIP/2.0" or "SIP/2.0 NNN Reason".
bool isStartLine(const QByteArray &line)
{
    if (line.startsWith("SIP/2.0 ")) {
        const QByteArray code = line.mid(8, 3);
        return code.size() == 3 && std::all_of(code.cbegin(), code.cend(), [](char c) { return c >= '0' && c <= '9'; })
               && (line.size() == 11 || line.at(11) == ' ');
    }
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts.at(2) != "SIP/2.0" || parts.at(1).isEmpty()) {
        return false;
    }
    const QByteArray &uri = parts.at(1);
    // A URI is ASCII (anything else escaped); the stack drops later datagrams of a sender whose
    // request line had a byte beyond it.
    const bool printableUri = std::all_of(uri.cbegin(), uri.cend(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
    return isToken(parts.at(0)) && printableUri;
}

// A control character where SIP allows none (RFC 3261 25.1): anything below 0x20 but a tab, and
// DEL, unless a backslash inside a quoted string escapes it (quoted-pair: %x00-09 / %x0B-0C /
// %x0E-7F). Lines end with CRLF (RFC 3261 7); a CR or an LF alone is a line end to the stack in
// some places and not in others: it would see other headers, and another end of the head, than
// this check saw. A quoted string goes on over a folded line only. A NUL is refused even where
// the grammar allows it: the stack reads a head as a string that a NUL ends, and drops such a
// message unanswered (and on UDP what its sender sends after it); escapedNul lets it pass as a
// quoted-pair, for a value copied into an answer.
bool hasStrayControl(QByteArrayView head, bool escapedNul = false)
{
    bool quoted = false;
    for (qsizetype i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head.at(i));
        if (c == '\r' && i + 1 < head.size() && head.at(i + 1) == '\n') {
            const bool folded = i + 2 < head.size() && (head.at(i + 2) == ' ' || head.at(i + 2) == '\t');
            quoted = quoted && folded;
            ++i;
            continue;
        }
        if (quoted && c == '\\' && i + 1 < head.size()) {
            const auto next = static_cast<unsigned char>(head.at(i + 1));
            if (next != '\r' && next != '\n' && (next != 0 || escapedNul) && next < 0x80) {
                ++i;
                continue;
            }
        }
        if (c == '"') {
            quoted = !quoted;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Lengths past this are not told apart: each is beyond any bound of a message.
constexpr qint64 beyondAnyMessage = 1'000'000'000'000'000;

// The body length the head declares, none without a Content-Length. It is 1*DIGIT (RFC 3261
// 20.14), leading zeros included: a sign, blanks inside, or two values that differ cannot be read
// the same way by every reader of the stream.
std::optional<Refusal> lengthOf(const Head &head, std::optional<qint64> *length)
{
    length->reset();
    for (const Header &h : head.headers) {
        if (!isNamed(h, "Content-Length", "l")) {
            continue;
        }
        const bool digits = !h.value.isEmpty() && std::all_of(h.value.cbegin(), h.value.cend(), [](char c) {
            return c >= '0' && c <= '9';
        });
        qint64 value = 0;
        for (qsizetype i = 0; digits && i < h.value.size() && value < beyondAnyMessage; ++i) {
            value = value * 10 + (h.value.at(i) - '0');
        }
        value = digits ? qMin(value, beyondAnyMessage) : -1;
        if (!digits || (*length && **length != value)) {
            return Refusal{400, QStringLiteral("Content-Length が読めません")};
        }
        *length = value;
    }
    return std::nullopt;
}

// Headers whose value is a list separated by commas (RFC 3261 7.3.1 and the extensions a PBX
// relays), by their full and compact names.
bool isList(const Header &h)
{
    static const QByteArrayView lists[] = {"Via",
                                           "v",
                                           "Contact",
                                           "m",
                                           "Route",
                                           "Record-Route",
                                           "Path",
                                           "Service-Route",
                                           "P-Asserted-Identity",
                                           "P-Preferred-Identity",
                                           "P-Associated-URI",
                                           "History-Info",
                                           "Diversion",
                                           "Reason",
                                           "Allow",
                                           "Allow-Events",
                                           "u",
                                           "Supported",
                                           "k",
                                           "Require",
                                           "Proxy-Require",
                                           "Unsupported",
                                           "Accept",
                                           "Accept-Encoding",
                                           "Accept-Language",
                                           "Accept-Contact",
                                           "a",
                                           "Reject-Contact",
                                           "j",
                                           "Alert-Info",
                                           "Call-Info",
                                           "Error-Info",
                                           "Warning",
                                           "In-Reply-To",
                                           "Content-Encoding",
                                           "e",
                                           "Content-Language",
                                           "Security-Client",
                                           "Security-Server",
                                           "Security-Verify"};
    return std::any_of(std::cbegin(lists), std::cend(lists),
                       [&h](QByteArrayView name) { return h.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// The longest value of a list, split on the commas outside quoted strings and angle brackets.
qsizetype longestListValue(const QByteArray &value)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    bool quoted = false;
    bool bracketed = false;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value.at(i) : ',';
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"' && !bracketed) {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            bracketed = true;
        } else if (!quoted && c == '>') {
            bracketed = false;
        } else if (c == ',' && !quoted && !bracketed) {
            longest = qMax(longest, QByteArrayView(value.constData() + start, i - start).trimmed().size());
            start = i + 1;
        }
    }
    return longest;
}

// What a header is bounded by: each value of a list, any other header whole (with its name).
qsizetype boundedLength(const Header &h) { return isList(h) ? longestListValue(h.value) : h.length; }

// A value that can be copied into an answer as it is: no control character but one escaped in a
// quoted string, so no line end the message was refused for.
bool isClean(const QByteArray &value) { return !hasStrayControl(value, true); }

QByteArray reasonPhrase(int status)
{
    return status == 513 ? QByteArrayLiteral("Message Too Large") : QByteArrayLiteral("Bad Request");
}

} // namespace

Refusal tooLarge(qint64 wholeSize, qsizetype maxBytes)
{
    return Refusal{513, QStringLiteral("大きすぎます（%1 バイト、上限 %2 バイト）").arg(wholeSize).arg(maxBytes)};
}

std::optional<Refusal> check(const char *data, qsizetype size, qsizetype wholeSize, qsizetype *messageSize,
                             qsizetype maxBytes)
{
    if (messageSize) {
        *messageSize = size;
    }
    if (wholeSize > maxBytes) {
        return tooLarge(wholeSize, maxBytes);
    }
    const QByteArray message = QByteArray::fromRawData(data, size);
    // A keep-alive (an empty line or two) carries no message.
    if (message.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // A datagram is one whole message (RFC 3261 18.3). The stack would take what is missing from
    // the sender's next datagram: its next request or answer would be lost, and with a NUL in the
    // head every later one from that address.
    const auto [end, bodyStart] = headEnd(message);
    if (end < 0) {
        return Refusal{400, QStringLiteral("ヘッダーの終わりがありません")};
    }
    if (hasStrayControl(message.left(end))) {
        return Refusal{400, QStringLiteral("ヘッダーに制御文字があります")};
    }
    const Head head = parseHead(message);
    for (const Header &h : head.headers) {
        if (!isToken(h.name) || !h.hasColon) {
            return Refusal{400, QStringLiteral("ヘッダーの行の形が正しくありません")};
        }
    }
    qsizetype longest = head.startLineLength;
    bool inList = false;
    for (const Header &h : head.headers) {
        const qsizetype length = boundedLength(h);
        if (length > longest) {
            longest = length;
            inList = isList(h);
        }
    }
    if (longest > maxValueBytes) {
        return Refusal{400, (inList ? QStringLiteral("長すぎるヘッダーの値があります（%1 バイト、上限 %2 バイト）")
                                    : QStringLiteral("長すぎるヘッダー行があります（%1 バイト、上限 %2 バイト）"))
                                .arg(longest)
                                .arg(maxValueBytes)};
    }
    if (!isStartLine(head.startLine)) {
        return Refusal{400, QStringLiteral("SIP の開始行がありません")};
    }
    static const std::pair<QByteArrayView, QByteArrayView> required[] = {
        {"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"CSeq", {}}};
    for (const auto &name : required) {
        const bool present = std::any_of(head.headers.cbegin(), head.headers.cend(),
                                         [&name](const Header &h) { return isNamed(h, name.first, name.second); });
        if (!present) {
            return Refusal{400, QStringLiteral("必須のヘッダー %1 がありません").arg(QString::fromLatin1(name.first))};
        }
    }
    for (const Header &h : head.headers) {
        if (isNamed(h, "Content-Type", "c") && isMultipartWithoutBoundary(h.value)) {
            return Refusal{400, QStringLiteral("multipart の本文に boundary がありません")};
        }
    }
    std::optional<qint64> contentLength;
    if (auto unreadable = lengthOf(head, &contentLength)) {
        return unreadable;
    }
    const qsizetype bodySize = size - bodyStart;
    if (!contentLength) {
        // Without it the stack reads no body, and would take one as a message of its own.
        if (!QByteArrayView(data + bodyStart, bodySize).trimmed().isEmpty()) {
            return Refusal{400, QStringLiteral("本文があるのに Content-Length がありません")};
        }
    } else if (bodyStart + *contentLength > maxBytes) {
        return tooLarge(bodyStart + *contentLength, maxBytes);
    } else if (*contentLength > bodySize) {
        return Refusal{400, QStringLiteral("本文が Content-Length より短くなっています")};
    } else if (messageSize) {
        // What follows the body is dropped (RFC 3261 18.3), not read as a message of its own.
        *messageSize = bodyStart + static_cast<qsizetype>(*contentLength);
    }
    // Last, the stack's own reading of the head: where it cannot read a request line or a
    // header (a request URI it does not take), its channel would not recover for that sender.
    size_t parsed = 0;
    belle_sip_message_t *read =
        belle_sip_message_parse_raw(message.constData(), static_cast<size_t>(bodyStart), &parsed);
    if (!read) {
        return Refusal{400, QStringLiteral("SIP のメッセージとして読めません")};
    }
    // The stack cuts the body by the length it reads itself: it must be the one checked here.
    const auto *stackLength = belle_sip_message_get_header_by_type(read, belle_sip_header_content_length_t);
    const qint64 stackBody =
        stackLength ? static_cast<qint64>(belle_sip_header_content_length_get_content_length(stackLength)) : 0;
    belle_sip_object_unref(read);
    if (stackBody != contentLength.value_or(0)) {
        return Refusal{400, QStringLiteral("Content-Length が読めません")};
    }
    return std::nullopt;
}

std::optional<Refusal> bodyLength(const QByteArray &head, std::optional<qint64> *length)
{
    return lengthOf(parseHead(head), length);
}

QByteArray answer(const QByteArray &datagram, int status)
{
    const Head head = parseHead(datagram);
    const QList<QByteArray> request = head.startLine.split(' ');
    if (request.size() != 3 || request.at(2) != "SIP/2.0" || request.at(0) == "ACK" || request.at(0).isEmpty()) {
        return {};
    }
    QList<QByteArray> vias;
    QByteArray from;
    QByteArray to;
    QByteArray callId;
    QByteArray cseq;
    for (const Header &h : head.headers) {
        if (isNamed(h, "Via", "v")) {
            vias.append(h.value);
        } else if (isNamed(h, "From", "f") && from.isEmpty()) {
            from = h.value;
        } else if (isNamed(h, "To", "t") && to.isEmpty()) {
            to = h.value;
        } else if (isNamed(h, "Call-ID", "i") && callId.isEmpty()) {
            callId = h.value;
        } else if (isNamed(h, "CSeq") && cseq.isEmpty()) {
            cseq = h.value;
        }
    }
    if (vias.isEmpty() || from.isEmpty() || to.isEmpty() || callId.isEmpty() || cseq.isEmpty()) {
        return {};
    }
    if (!std::all_of(vias.cbegin(), vias.cend(), isClean) || !isClean(from) || !isClean(to) || !isClean(callId)
        || !isClean(cseq)) {
        return {};
    }
    bool tagged = false;
    for (const QByteArray &parameter : parameters(to)) {
        tagged = tagged || parameter.toLower().startsWith("tag=");
    }
    if (!tagged) {
        to += ";tag=" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    }
    QByteArray out = "SIP/2.0 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const QByteArray &via : vias) {
        out += "Via: " + via + "\r\n";
    }
    out += "From: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq
           + "\r\nContent-Length: 0\r\n\r\n";
    return out;
}

} // namespace SipDatagramFilter

namespace SipReceiveGuard {

namespace {

std::mutex &watchMutex()
{
    static std::mutex m;
    return m;
}

struct Watch {
    Report report;
    Tap tap;
};

std::map<int, Watch> &watched()
{
    static std::map<int, Watch> ports;
    return ports;
}

int localPort(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    }
    return 0;
}

// The watch of a socket of a watched port; no report for any other.
Watch watchFor(int socket)
{
    std::lock_guard lock(watchMutex());
    if (watched().empty()) {
        return {};
    }
    const auto it = watched().find(localPort(socket));
    return it == watched().end() ? Watch() : it->second;
}

using Receive = ssize_t (*)(bctbx_socket_t, void *, size_t, int, struct sockaddr *, socklen_t *);

Receive libraryReceive()
{
    static const auto receive = reinterpret_cast<Receive>(dlsym(RTLD_NEXT, "bctbx_recvfrom"));
    return receive;
}

// Reads the next datagram of a watched socket for the stack, or takes a refused one (or one the
// tap takes) off it.
ssize_t guardedReceive(const Watch &watch, int socket, void *buffer, size_t length, int flags, sockaddr *address,
                       socklen_t *addressLength)
{
    const Receive receive = libraryReceive();
    // Its whole size: with MSG_TRUNC the kernel tells it, whatever the buffer.
    const ssize_t whole = ::recv(socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (whole < 0) {
        return receive(socket, buffer, length, flags, address, addressLength);
    }
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    QByteArray datagram;
    ssize_t n = 0;
    if (whole > SipDatagramFilter::maxDatagramBytes) {
        // Too big for the stack's buffer anyway; the head is enough for an answer.
        datagram.resize(SipDatagramFilter::maxDatagramBytes);
        n = receive(socket, datagram.data(), static_cast<size_t>(datagram.size()), flags,
                    reinterpret_cast<sockaddr *>(&from), &fromLength);
    } else {
        n = receive(socket, buffer, length, flags, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n > 0) {
            datagram = QByteArray::fromRawData(static_cast<const char *>(buffer), n);
        }
    }
    if (n <= 0) {
        return n;
    }
    qsizetype messageSize = n;
    const auto refusal = SipDatagramFilter::check(datagram.constData(), n, whole, &messageSize);
    auto giveAddress = [&] {
        if (address && addressLength) {
            const socklen_t copied = qMin(*addressLength, fromLength);
            memcpy(address, &from, copied);
            *addressLength = fromLength;
        }
    };
    // To the stack a datagram taken off is a keep-alive: it has come, and carries nothing. (A read
    // that finds nothing would count as a failure of the sender's channel, and with it of what
    // that sender's transactions still wait for.)
    auto asKeepAlive = [&]() -> ssize_t {
        static constexpr char keepAlive[] = "\r\n\r\n";
        constexpr size_t keepAliveSize = sizeof keepAlive - 1;
        if (length < keepAliveSize) {
            errno = EWOULDBLOCK;
            return -1;
        }
        memcpy(buffer, keepAlive, keepAliveSize);
        giveAddress();
        return static_cast<ssize_t>(keepAliveSize);
    };
    if (watch.tap
        && watch.tap(socket, QByteArray::fromRawData(datagram.constData(), refusal ? n : messageSize), from,
                     !refusal)) {
        return asKeepAlive();
    }
    if (!refusal) {
        giveAddress();
        return static_cast<ssize_t>(messageSize);
    }
    const QByteArray reply = SipDatagramFilter::answer(QByteArray(datagram.constData(), n), refusal->status);
    if (!reply.isEmpty()) {
        ::sendto(socket, reply.constData(), static_cast<size_t>(reply.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&from), fromLength);
    }
    watch.report(QStringLiteral("SIP 受信: %1 からのデータグラムを拒否しました: %2（%3）")
                     .arg(addressText(from), refusal->reason,
                          reply.isEmpty() ? QStringLiteral("応答なし")
                                          : QStringLiteral("%1 を返しました").arg(refusal->status)));
    return asKeepAlive();
}

} // namespace

QString addressText(const sockaddr_storage &address)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(ntohs(v4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(host)).arg(ntohs(v6->sin6_port));
    }
    return QStringLiteral("?");
}

void watch(int udpPort, Report report, Tap tap)
{
    if (udpPort <= 0) {
        return;
    }
    std::lock_guard lock(watchMutex());
    watched()[udpPort] = {std::move(report), std::move(tap)};
}

void unwatch(int udpPort)
{
    std::lock_guard lock(watchMutex());
    watched().erase(udpPort);
}

} // namespace SipReceiveGuard

// The stack's reads from its sockets. A peek only looks (the stack learns where a datagram comes
// from first), the read that follows takes it; only that one is checked.
extern "C" ssize_t bctbx_recvfrom(bctbx_socket_t socket, void *buffer, size_t length, int flags,
                                  struct sockaddr *address, socklen_t *address_len)
{
    if (!(flags & MSG_PEEK)) {
        if (const SipReceiveGuard::Watch watch = SipReceiveGuard::watchFor(socket); watch.report) {
            return SipReceiveGuard::guardedReceive(watch, socket, buffer, length, flags, address, address_len);
        }
    }
    return SipReceiveGuard::libraryReceive()(socket, buffer, length, flags, address, address_len);
}
