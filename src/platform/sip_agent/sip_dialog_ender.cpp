/*
 * Ends calls that a stopped SIP agent left open at the far end, by sending a BYE built from each
 * call's saved dialog record. The enclosing class keeps one Bye object per record key; that object
 * picks the next hop, opens a UDP, TCP or TLS socket, sends once connected, and reads answers
 * until a final one, an error or the deadline. The functions before it are stateless: they parse
 * URIs, split a stream into messages, read responses and compute a digest answer. A Bye reports
 * one log line through finish(), which removes it from the ender's map and emits ended().
 */
#include "platform/sip_agent/sip_dialog_ender.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUdpSocket>

namespace SipDialogEnding {

namespace {

// What the ender reads of a stream before it gives up on it: far above any answer to a BYE.
constexpr qsizetype maxStreamBytes = 64 * 1024;
// What the log keeps of an answer's reason phrase.
constexpr qsizetype maxReasonLength = 80;

// Gives two hex digits for each byte, so 12 bytes make a 24-character branch suffix. Hex needs no
// escaping in a header parameter or a quoted string.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// The parameter of that name in ";a=b;c" (case-insensitive names); null when absent, "" for a
// parameter without a value.
std::optional<QString> parameter(const QString &params, const QString &name)
{
    // Empty pieces are skipped, so the leading ';' does no harm. When a name occurs twice the
    // first one wins.
    for (const QString &p : params.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? p : p.left(eq)).trimmed();
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // A bare name still gives an optional that holds a value. parseUri() relies on this to
            // notice ";lr", which has no '='.
            return eq < 0 ? QString() : p.mid(eq + 1).trimmed();
        }
    }
    return std::nullopt;
}

// Header lines of a message head (continuation lines joined), as (lower-case name, value).
QList<std::pair<QString, QString>> headerLines(const QByteArray &head)
{
    QList<std::pair<QString, QString>> out;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // The empty line ends the head. parseResponse() passes a whole message, and without this
        // stop a body line with a colon would be taken for a header.
        if (line.isEmpty()) {
            break;
        }
        if ((line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) && !out.isEmpty()) {
            out.last().second += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line without a colon, or with nothing before it, is skipped and the remaining headers
        // are still read.
        if (colon <= 0) {
            continue;
        }
        out.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

QByteArray hashHex(QCryptographicHash::Algorithm algorithm, const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), algorithm).toHex();
}

// The parameters of a digest challenge ("Digest realm="r", nonce="n", qop="auth""), names in
// lower case. Null when it is no digest challenge or cannot be read.
std::optional<std::map<QString, QString>> challengeParameters(const QString &challenge)
{
    const QString text = challenge.trimmed();
    // The scheme must be a whole word: "Digest" at the end of the text or followed by a space. The
    // size test comes first because at(6) needs a seventh character. Reading then goes on at index
    // 6, just past the word.
    if (!text.startsWith(QLatin1String("Digest"), Qt::CaseInsensitive) || (text.size() > 6 && !text.at(6).isSpace())) {
        return std::nullopt;
    }
    std::map<QString, QString> out;
    qsizetype i = 6;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && (text.at(i).isSpace() || text.at(i) == QLatin1Char(','))) {
            ++i;
        }
        const qsizetype nameStart = i;
        while (i < n && text.at(i) != QLatin1Char('=') && !text.at(i).isSpace()) {
            ++i;
        }
        const QString name = text.mid(nameStart, i - nameStart).toLower();
        while (i < n && text.at(i).isSpace()) {
            ++i;
        }
        // At the end of the text no name is left, and what was gathered is the result. A name that
        // is not followed by '=' makes the whole challenge unreadable instead.
        if (name.isEmpty() || i >= n || text.at(i) != QLatin1Char('=')) {
            return name.isEmpty() ? std::optional(out) : std::nullopt;
        }
        ++i;
        while (i < n && text.at(i).isSpace()) {
            ++i;
        }
        QString value;
        if (i < n && text.at(i) == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = text.at(i++);
                // The character after a backslash is taken as it is, so an escaped quote does not
                // close the value. It is still refused by the check on the finished value.
                if (c == QLatin1Char('\\') && i < n) {
                    value += text.at(i++);
                } else if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            const qsizetype start = i;
            while (i < n && text.at(i) != QLatin1Char(',') && !text.at(i).isSpace()) {
                ++i;
            }
            value = text.mid(start, i - start);
        }
        // Each value is written back between quotes in the answer.
        for (const QChar c : value) {
            // A control character could break the header line, and a quote or backslash would end
            // or alter the quoted string. One such character refuses the whole challenge, so
            // digestAnswer() returns an empty answer and the BYE is not repeated with credentials.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                return std::nullopt;
            }
        }
        // A parameter given twice keeps its last value.
        out[name] = value;
    }
    return out;
}

} // namespace

// The valid flag is set only once everything has been read, so an early return can leave some
// fields filled; chooseNextHop() checks the flag before it uses the host. For example, "Bob
// <sip:bob@pbx:5070;transport=tcp>;tag=1" gives host "pbx", port 5070 and transport "tcp", and the
// tag is ignored.
UriTarget parseUri(const QString &text)
{
    UriTarget t;
    // Parameters after the angle brackets belong to the header, not to the URI.
    QString uri = text.trimmed();
    if (const qsizetype open = uri.indexOf(QLatin1Char('<')); open >= 0) {
        const qsizetype close = uri.indexOf(QLatin1Char('>'), open);
        if (close < 0) {
            return t;
        }
        uri = uri.mid(open + 1, close - open - 1).trimmed();
    }
    if (uri.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive)) {
        t.secure = true;
        uri = uri.mid(5);
    } else if (uri.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)) {
        uri = uri.mid(4);
    } else {
        return t;
    }
    if (const qsizetype q = uri.indexOf(QLatin1Char('?')); q >= 0) {
        uri.truncate(q);
    }
    // The user part goes before ';' and ':' are looked for, since it may hold both: in
    // "bob:pw@pbx:5070" the first colon is not the one before the port.
    if (const qsizetype at = uri.lastIndexOf(QLatin1Char('@')); at >= 0) {
        uri = uri.mid(at + 1);
    }
    const qsizetype semicolon = uri.indexOf(QLatin1Char(';'));
    const QString hostPort = semicolon < 0 ? uri : uri.left(semicolon);
    const QString params = semicolon < 0 ? QString() : uri.mid(semicolon);
    QString portText;
    // An IPv6 host has colons of its own, so the port is looked for only after the bracket. In
    // "[::1]:5070" the bracket closes at index 4, the host is "::1" without brackets, and the port
    // text starts at index 6.
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return t;
        }
        t.host = hostPort.mid(1, close - 1);
        if (hostPort.size() > close + 1) {
            if (hostPort.at(close + 1) != QLatin1Char(':')) {
                return t;
            }
            portText = hostPort.mid(close + 2);
        }
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        t.host = colon < 0 ? hostPort : hostPort.left(colon);
        portText = colon < 0 ? QString() : hostPort.mid(colon + 1);
    }
    // Without a port text, t.port keeps its initial value; chooseNextHop() takes 0 to mean the
    // transport's default port.
    if (!portText.isEmpty()) {
        bool ok = false;
        t.port = portText.toInt(&ok);
        if (!ok || t.port < 1 || t.port > 65535) {
            return t;
        }
    }
    t.transport = parameter(params, QStringLiteral("transport")).value_or(QString()).toLower();
    t.looseRouting = parameter(params, QStringLiteral("lr")).has_value();
    t.valid = !t.host.isEmpty();
    return t;
}

// Returns the length of the first whole message, counted from the start of the stream and
// including line ends before it; 0 when more bytes are needed, and -1 when the stream cannot be
// read. With the empty line found at index 302 and a Content-Length of 10, the result is 302 + 4 +
// 10 = 316.
qsizetype messageLength(const QByteArray &stream)
{
    // Line ends between messages (keep-alives) come first.
    qsizetype start = 0;
    while (start < stream.size() && (stream.at(start) == '\r' || stream.at(start) == '\n')) {
        ++start;
    }
    const qsizetype end = stream.indexOf("\r\n\r\n", start);
    if (end < 0) {
        // A head that has not ended within 65,536 bytes is given up, which bounds what onStream()
        // gathers.
        return stream.size() > maxStreamBytes ? -1 : 0;
    }
    // Without a Content-Length the message ends at its empty line.
    qint64 length = 0;
    for (const auto &[name, value] : headerLines(stream.mid(start, end - start + 2))) {
        if (name == QLatin1String("content-length") || name == QLatin1String("l")) {
            bool ok = false;
            length = value.toLongLong(&ok);
            // The upper bound keeps the caller from waiting for a huge body, and keeps the sum
            // below from overflowing.
            if (!ok || length < 0 || length > maxStreamBytes) {
                return -1;
            }
        }
    }
    const qsizetype whole = end + 4 + length;
    return stream.size() >= whole ? whole : 0;
}

// Null for what is not a SIP response, such as a request from the far end; onMessage() ignores
// those.
std::optional<Response> parseResponse(const QByteArray &message)
{
    QByteArray data = message;
    // messageLength() counts leading line ends as part of the message, so they have to go before
    // the status line can be expected at offset 0.
    while (data.startsWith('\r') || data.startsWith('\n')) {
        data.remove(0, 1);
    }
    const qsizetype lineEnd = data.indexOf('\n');
    const QByteArray statusLine = (lineEnd < 0 ? data : data.left(lineEnd)).trimmed();
    if (!statusLine.startsWith("SIP/2.0 ")) {
        return std::nullopt;
    }
    bool ok = false;
    Response r;
    // "SIP/2.0 " takes 8 characters, so the code is at 8 to 10 and index 11 must be a space or the
    // end. "SIP/2.0 2000 OK" is refused for its fourth digit, while "SIP/2.0 200" passes with an
    // empty reason.
    r.code = statusLine.mid(8, 3).toInt(&ok);
    if (!ok || r.code < 100 || r.code > 699 || (statusLine.size() > 11 && statusLine.at(11) != ' ')) {
        return std::nullopt;
    }
    // The reason phrase goes into the log: printable and short.
    for (const QChar c : QString::fromUtf8(statusLine.mid(12)).left(maxReasonLength)) {
        r.reason += c.category() == QChar::Other_Control ? QChar(QLatin1Char('?')) : c;
    }
    bool topVia = true;
    for (const auto &[name, value] : headerLines(data)) {
        if ((name == QLatin1String("via") || name == QLatin1String("v")) && topVia) {
            // Only the first value of the first Via counts, as a response that reaches its sender
            // has the sender's own Via on top. The flag drops even if there is no branch, so a
            // later Via cannot supply one.
            topVia = false;
            const QString first = value.section(QLatin1Char(','), 0, 0);
            const qsizetype semicolon = first.indexOf(QLatin1Char(';'));
            r.branch = semicolon < 0 ? QString()
                                     : parameter(first.mid(semicolon), QStringLiteral("branch")).value_or(QString());
        } else if (name == QLatin1String("cseq")) {
            // "8 BYE" gives 8 and "BYE". A missing or unreadable number becomes -1; value()
            // returns an empty string where a part is missing, so a short line is no error.
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            r.cseq = parts.value(0).toLongLong(&ok);
            if (!ok) {
                r.cseq = -1;
            }
            r.cseqMethod = parts.value(1);
        } else if (name == QLatin1String("www-authenticate") && r.wwwAuthenticate.isEmpty()) {
            r.wwwAuthenticate = value;
        } else if (name == QLatin1String("proxy-authenticate") && r.proxyAuthenticate.isEmpty()) {
            r.proxyAuthenticate = value;
        }
    }
    return r;
}

// Returns the header value without the header's name, or an empty string when the challenge cannot
// be answered. onMessage() then treats the 401 or 407 as the final answer.
QString digestAnswer(const QString &challenge, const QString &method, const QString &requestUri,
                     const QString &username, const QString &password, const QString &cnonce)
{
    const auto params = challengeParameters(challenge);
    // Nothing can be computed without a nonce. A missing realm, by contrast, counts as an empty
    // one.
    if (!params || !params->count(QStringLiteral("nonce"))) {
        return {};
    }
    auto value = [&](const char *name) {
        const auto it = params->find(QString::fromLatin1(name));
        return it == params->end() ? QString() : it->second;
    };
    // A challenge that names no algorithm means MD5. The name is sent back as the challenge
    // spelled it, and anything but MD5 and SHA-256 gives no answer.
    const QString algorithm = value("algorithm").isEmpty() ? QStringLiteral("MD5") : value("algorithm");
    QCryptographicHash::Algorithm hash = QCryptographicHash::Md5;
    if (algorithm.compare(QLatin1String("SHA-256"), Qt::CaseInsensitive) == 0) {
        hash = QCryptographicHash::Sha256;
    } else if (algorithm.compare(QLatin1String("MD5"), Qt::CaseInsensitive) != 0) {
        return {};
    }
    // Both are written between quotes without escaping, so a quote or backslash in them would
    // change what the server reads.
    for (const QString &text : {username, requestUri}) {
        if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\\'))) {
            return {};
        }
    }
    const QString realm = value("realm");
    const QString nonce = value("nonce");
    // A list of options, with or without spaces after its commas ("auth-int, auth").
    bool qopAuth = false;
    for (const QString &option : value("qop").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qopAuth = qopAuth || option.trimmed().compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0;
    }
    const QByteArray ha1 = hashHex(hash, username + QLatin1Char(':') + realm + QLatin1Char(':') + password);
    const QByteArray ha2 = hashHex(hash, method + QLatin1Char(':') + requestUri);
    // The count can stay at 1 because a Bye answers at most one challenge, so no nonce is used for
    // a second request.
    const QString nc = QStringLiteral("00000001");
    const QByteArray response =
        qopAuth ? hashHex(hash, QString::fromLatin1(ha1) + QLatin1Char(':') + nonce + QLatin1Char(':') + nc
                                    + QLatin1Char(':') + cnonce + QStringLiteral(":auth:") + QString::fromLatin1(ha2))
                : hashHex(hash, QString::fromLatin1(ha1) + QLatin1Char(':') + nonce + QLatin1Char(':')
                                    + QString::fromLatin1(ha2));
    QString out = QStringLiteral("Digest username=\"%1\", realm=\"%2\", nonce=\"%3\", uri=\"%4\", response=\"%5\", "
                                 "algorithm=%6")
                      .arg(username, realm, nonce, requestUri, QString::fromLatin1(response), algorithm);
    // Tests for the parameter's presence, not its text, so that an empty opaque is also sent back.
    if (const QString opaque = value("opaque"); params->count(QStringLiteral("opaque"))) {
        out += QStringLiteral(", opaque=\"%1\"").arg(opaque);
    }
    // These are sent only when they went into the hash above; the server needs them to compute the
    // same response.
    if (qopAuth) {
        out += QStringLiteral(", qop=auth, nc=%1, cnonce=\"%2\"").arg(nc, cnonce);
    }
    return out;
}

} // namespace SipDialogEnding

using namespace SipDialogEnding;

// One BYE: its connection, its retransmissions and its answer.
class SipDialogEnder::Bye : public QObject {
public:
    // The ender is the parent, so a Bye cannot outlive it. Options are held by reference, so the
    // caller must pass the ender's own member and not a temporary.
    Bye(const Options &options, SipDialogRecord record, SipDialogEnder *ender)
        : QObject(ender), m_options(options), m_record(std::move(record)), m_ender(ender)
    {
        // A request inside a dialog needs a higher number than the one before it: after a last
        // CSeq of 7 the BYE carries 8, and its repeat with credentials 9.
        m_cseq = m_record.localCSeq + 1;
        m_retransmit.setSingleShot(true);
        m_deadline.setSingleShot(true);
        connect(&m_retransmit, &QTimer::timeout, this, &Bye::retransmit);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            finish(QStringLiteral("停止した SIP エージェントの通話への BYE に %1 秒応答がありませんでした")
                       .arg(m_options.timeoutMs / 1000));
        });
    }

    void start()
    {
        // Must come before the socket is opened, since request() and digestAnswer() use the
        // Request-URI it sets.
        composeRequestTarget();
        if (!chooseNextHop()) {
            finish(QStringLiteral("停止した SIP エージェントの通話に BYE を送れませんでした: 送り先 %1 を読めません")
                       .arg(m_record.routeSet.isEmpty() ? m_record.remoteTarget : m_record.routeSet.first()));
            return;
        }
        // Started before connecting and not restarted later, so one limit covers the name lookup,
        // the TLS handshake, the retransmissions and the repeat after a challenge.
        m_deadline.start(m_options.timeoutMs);
        if (m_transport == TransportType::udp) {
            auto *udp = new QUdpSocket(this);
            m_socket = udp;
            connect(udp, &QUdpSocket::readyRead, this, [this, udp] {
                // Reads until the socket is empty, since readyRead is not emitted again for
                // datagrams left unread. m_done ends the loop once finish() has aborted the
                // socket.
                while (!m_done && udp->hasPendingDatagrams()) {
                    // pendingDatagramSize() can return -1, which must not become the array's size.
                    QByteArray datagram(static_cast<qsizetype>(qMax<qint64>(0, udp->pendingDatagramSize())),
                                        Qt::Uninitialized);
                    const qint64 n = udp->readDatagram(datagram.data(), datagram.size());
                    if (n > 0) {
                        datagram.truncate(n);
                        onMessage(datagram);
                    }
                }
            });
        } else {
            auto *tcp = new QSslSocket(this);
            m_socket = tcp;
            connect(tcp, &QSslSocket::readyRead, this, [this, tcp] { onStream(tcp->readAll()); });
        }
        const QHostAddress local =
            m_options.bindAddress.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(m_options.bindAddress);
        // Over UDP from the port the dialog's requests came from, while it is free (the agent that
        // held it is gone): some far ends answer where the dialog's requests came from.
        const bool bound = m_transport == TransportType::udp && m_record.localPort > 0
                           && m_socket->bind(local, static_cast<quint16>(m_record.localPort));
        // Reached for TCP and TLS, and for UDP when the old port is unknown or taken. Port 0 lets
        // the system choose the port while the configured address is kept; without such an address
        // connectToHost() binds by itself.
        if (!bound && !m_options.bindAddress.isEmpty()) {
            m_socket->bind(local, 0);
        }
        // Before the connected state, for instance when the host name is not found, an error ends
        // the attempt over UDP too. Over TCP and TLS each error does, including a connection
        // closed by the far end.
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
            // A UDP socket learns of an ICMP refusal as an error; the request is repeated anyway.
            if (m_transport == TransportType::udp && m_socket->state() == QAbstractSocket::ConnectedState) {
                return;
            }
            finish(QStringLiteral("停止した SIP エージェントの通話に BYE を送れませんでした: %1 (%2:%3)")
                       .arg(m_socket->errorString(), m_host)
                       .arg(m_port));
        });
        if (m_transport == TransportType::tls) {
            auto *tls = static_cast<QSslSocket *>(m_socket);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            const QString ca = caBundle();
            // setCaCertificates() replaces the list, so without a bundle Qt's default
            // configuration is left alone.
            if (!ca.isEmpty()) {
                config.setCaCertificates(QSslCertificate::fromPath(ca));
            }
            config.setPeerVerifyMode(m_record.allowBadCert ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
            tls->setSslConfiguration(config);
            tls->setPeerVerifyName(m_host);
            // Waits for encrypted rather than connected, which comes before the handshake and the
            // certificate check.
            connect(tls, &QSslSocket::encrypted, this, &Bye::send);
            tls->connectToHostEncrypted(m_host, static_cast<quint16>(m_port));
        } else {
            // Works for UDP as well: connectToHost() fixes the peer and then emits connected. From
            // then on write() needs no address, and the local address that request() puts into the
            // Via is known.
            connect(m_socket, &QAbstractSocket::connected, this, &Bye::send);
            m_socket->connectToHost(m_host, static_cast<quint16>(m_port));
        }
    }

private:
    // The Request-URI and Route headers (RFC 3261 12.2.1.1): with a loose router first (or no
    // route at all) the far end's target and the whole route set; with a strict router first, that
    // router's URI, the rest of the route set and then the target.
    void composeRequestTarget()
    {
        m_requestUri = m_record.remoteTarget;
        m_routes = m_record.routeSet;
        // With the routes "<sip:p1>" and "<sip:p2;lr>" and the target "sip:bob@pbx", the
        // Request-URI becomes "sip:p1" and the Route headers "<sip:p2;lr>" and "<sip:bob@pbx>".
        // Only m_routes is changed; chooseNextHop() still needs the record's route set as it was.
        if (!m_routes.isEmpty() && !parseUri(m_routes.first()).looseRouting) {
            QString first = m_routes.takeFirst().trimmed();
            const qsizetype open = first.indexOf(QLatin1Char('<'));
            const qsizetype close = first.indexOf(QLatin1Char('>'));
            m_requestUri = open >= 0 && close > open ? first.mid(open + 1, close - open - 1) : first;
            m_routes.append(QLatin1Char('<') + m_record.remoteTarget + QLatin1Char('>'));
        }
    }

    // With a route set, the BYE goes to the server and over the transport saved in the record.
    // Otherwise they come from the far end's target. False when that target cannot be used, which
    // start() reports without opening a socket.
    bool chooseNextHop()
    {
        if (!m_record.routeSet.isEmpty()) {
            m_host = m_record.serverHost;
            m_port = m_record.serverPort;
            m_transport = m_record.transport;
            return true;
        }
        const UriTarget target = parseUri(m_record.remoteTarget);
        if (!target.valid) {
            return false;
        }
        m_host = target.host;
        if (const auto t = transportFromName(target.transport)) {
            m_transport = *t;
        } else if (target.transport.isEmpty()) {
            // Without a transport parameter, "sips:" means TLS and "sip:" means UDP. A name that
            // transportFromName() does not know fails instead of falling back to one of these.
            m_transport = target.secure ? TransportType::tls : TransportType::udp;
        } else {
            return false;
        }
        m_port = target.port ? target.port : (m_transport == TransportType::tls ? 5061 : 5060);
        return true;
    }

    // A configured path is returned without checking that it exists; otherwise the first of the
    // usual system locations that exists is taken, or an empty string.
    QString caBundle() const
    {
        if (!m_options.rootCaPath.isEmpty()) {
            return m_options.rootCaPath;
        }
        for (const char *p :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
            if (QFileInfo::exists(QString::fromLatin1(p))) {
                return QString::fromLatin1(p);
            }
        }
        return {};
    }

    // Built anew for each write from the members. A retransmission is the same request because
    // branch, CSeq and credentials change only when a new attempt begins.
    QByteArray request() const
    {
        const QString protocol = m_transport == TransportType::udp   ? QStringLiteral("UDP")
                                 : m_transport == TransportType::tcp ? QStringLiteral("TCP")
                                                                     : QStringLiteral("TLS");
        const QHostAddress local = m_socket->localAddress();
        const QString localHost = local.protocol() == QAbstractSocket::IPv6Protocol
                                      ? QLatin1Char('[') + local.toString() + QLatin1Char(']')
                                      : local.toString();
        QString r = QStringLiteral("BYE %1 SIP/2.0\r\n").arg(m_requestUri);
        // "rport" asks the far end to answer to the port the request came from, which matters when
        // an address translator has changed it.
        r += QStringLiteral("Via: SIP/2.0/%1 %2:%3;rport;branch=%4\r\n")
                 .arg(protocol, localHost)
                 .arg(m_socket->localPort())
                 .arg(m_branch);
        r += QStringLiteral("Max-Forwards: 70\r\n");
        for (const QString &route : m_routes) {
            r += QStringLiteral("Route: %1\r\n").arg(route);
        }
        // The stopped agent's side is From and the far end's is To, whoever placed the call. The
        // far end finds the dialog by the two tags and the Call-ID, so these must be the saved
        // ones.
        r += QStringLiteral("From: <%1>;tag=%2\r\n").arg(m_record.localUri, m_record.localTag);
        r += QStringLiteral("To: <%1>;tag=%2\r\n").arg(m_record.remoteUri, m_record.remoteTag);
        r += QStringLiteral("Call-ID: %1\r\n").arg(m_record.callId);
        r += QStringLiteral("CSeq: %1 BYE\r\n").arg(m_cseq);
        if (!m_record.userAgent.isEmpty()) {
            r += QStringLiteral("User-Agent: %1\r\n").arg(m_record.userAgent);
        }
        if (!m_credentials.isEmpty()) {
            r += m_credentials + QStringLiteral("\r\n");
        }
        r += QStringLiteral("Content-Length: 0\r\n\r\n");
        return r.toUtf8();
    }

    // Begins a new transaction, on connecting and again after a challenge. The new branch makes
    // onMessage() ignore late answers to the earlier attempt; "z9hG4bK" is the prefix RFC 3261
    // requires of a branch.
    void send()
    {
        m_branch = QStringLiteral("z9hG4bK") + randomToken(12);
        m_interval = m_options.retransmitMs;
        write();
    }

    void write()
    {
        m_socket->write(request());
        // Only UDP needs repeats, since TCP and TLS deliver reliably. The timer is single-shot and
        // is armed again by each write.
        if (m_transport == TransportType::udp) {
            m_retransmit.start(m_interval);
        }
    }

    void retransmit()
    {
        // Doubles up to 4 s. Starting from 500 ms, the repeats go out 0.5, 1.5, 3.5, 7.5 and 11.5
        // s after the first request, and then every 4 s until an answer or the deadline.
        m_interval = qMin(m_interval * 2, 4000);
        write();
    }

    void onStream(const QByteArray &data)
    {
        m_stream += data;
        // One read may bring part of a message or several, so whole ones are taken off the front
        // and the rest waits in m_stream.
        while (true) {
            const qsizetype length = messageLength(m_stream);
            if (length < 0) {
                finish(QStringLiteral("停止した SIP エージェントの通話への BYE の応答を読めませんでした（%1:%2）")
                           .arg(m_host)
                           .arg(m_port));
                return;
            }
            if (length == 0) {
                return;
            }
            const QByteArray message = m_stream.left(length);
            m_stream.remove(0, length);
            // A final answer leads to the ended signal, whose receiver may delete the ender and
            // this object with it. The pointer is therefore tested before m_done, which is itself
            // a member.
            QPointer<Bye> self(this);
            onMessage(message);
            if (!self || m_done) {
                return;
            }
        }
    }

    void onMessage(const QByteArray &message)
    {
        const auto response = parseResponse(message);
        // Branch, CSeq number and method must all be those of the current attempt. After a
        // challenge, a repeated 401 to the first BYE is dropped here and not taken for a refusal
        // of the credentials.
        if (!response || response->branch != m_branch || response->cseq != m_cseq
            || response->cseqMethod != QLatin1String("BYE")) {
            return;
        }
        if (response->code < 200) {
            // The far end has it: over UDP it is repeated only every 4 s from now on.
            m_interval = 4000;
            // The timer does not run over TCP or TLS and must not be started there.
            if (m_retransmit.isActive()) {
                m_retransmit.start(m_interval);
            }
            return;
        }
        const bool challenged = response->code == 401 || response->code == 407;
        // Credentials are tried once: a second 401 or 407 finds m_credentials set and becomes the
        // final answer. So does a challenge when the record has no user name.
        if (challenged && m_credentials.isEmpty() && !m_record.username.isEmpty()) {
            const bool proxy = response->code == 407;
            const QString answer =
                digestAnswer(proxy ? response->proxyAuthenticate : response->wwwAuthenticate, QStringLiteral("BYE"),
                             m_requestUri, m_record.username, m_record.password, randomToken(8));
            if (!answer.isEmpty()) {
                m_credentials =
                    (proxy ? QStringLiteral("Proxy-Authorization: ") : QStringLiteral("Authorization: ")) + answer;
                // The repeat is a new request and needs the next number. It is raised before
                // send(), which may write at once and reads both the number and the credentials.
                ++m_cseq;
                send();
                return;
            }
        }
        finish(finalAnswerLine(*response));
    }

    // What the far end's final answer to the BYE says of the call.
    static QString finalAnswerLine(const Response &response)
    {
        const QString answered = response.reason.isEmpty()
                                     ? QString::number(response.code)
                                     : QStringLiteral("%1 %2").arg(response.code).arg(response.reason);
        // Provisional answers have returned before this point, so below 300 means a 2xx.
        if (response.code < 300) {
            return QStringLiteral("停止した SIP エージェントの通話を相手側で終了しました（BYE への応答: %1）")
                .arg(answered);
        }
        if (response.code == 481) {
            // RFC 3261 15.1.2: the far end knows no such call (any more).
            return QStringLiteral("停止した SIP エージェントの通話は相手側で既に終わっていました（BYE への応答: %1）")
                .arg(answered);
        }
        // What remains is 3xx and above except 481, including a challenge that could not be
        // answered or was repeated.
        return QStringLiteral(
                   "停止した SIP エージェントの通話への BYE を相手側が受け付けませんでした（BYE への応答: %1）")
            .arg(answered);
    }

    void finish(const QString &line)
    {
        // Set first, so that the read loops stop when control returns to them.
        m_done = true;
        m_retransmit.stop();
        m_deadline.stop();
        // There is no socket yet when the target could not be read. Signals are disconnected
        // before abort(), so that closing the socket cannot call finish() a second time.
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        // The key and the ender are copied to locals because the receiver of ended may destroy
        // this object. deleteLater() is used since finish() often runs inside a signal of the
        // socket or a timer that this object owns. The call to the ender comes last, and no member
        // is touched after it.
        const QString key = m_record.key();
        SipDialogEnder *ender = m_ender;
        deleteLater();
        ender->finished(key, line);
    }

    const Options &m_options;
    SipDialogRecord m_record;
    SipDialogEnder *m_ender;
    QAbstractSocket *m_socket = nullptr;
    QString m_host;
    int m_port = 0;
    TransportType m_transport = TransportType::udp;
    QString m_requestUri;
    QStringList m_routes;
    QString m_branch;
    // The complete header line with its name but no line end. While it is empty, no challenge has
    // been answered yet.
    QString m_credentials;
    qint64 m_cseq = 1;
    int m_interval = 500;
    QByteArray m_stream;
    bool m_done = false;
    QTimer m_retransmit;
    QTimer m_deadline;
};

SipDialogEnder::SipDialogEnder(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

// Byes still running are deleted as children, and ended is not emitted for them.
SipDialogEnder::~SipDialogEnder() = default;

void SipDialogEnder::end(const SipDialogRecord &record)
{
    const QString key = record.key();
    // A second call for the same dialog is ignored while its BYE is running; once finished() has
    // erased the key, the dialog can be ended again.
    if (m_byes.count(key)) {
        return;
    }
    auto *bye = new Bye(m_options, record, this);
    m_byes[key] = bye;
    // After the caller's turn: what finishes at once (a target that cannot be read) reports
    // after end() has returned.
    QTimer::singleShot(0, bye, [bye] { bye->start(); });
}

void SipDialogEnder::finished(const QString &key, const QString &logLine)
{
    // Erased before the signal, so that a receiver may call end() for the same key at once.
    m_byes.erase(key);
    emit ended(key, logLine);
}
