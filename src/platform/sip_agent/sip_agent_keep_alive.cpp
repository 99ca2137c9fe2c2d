#include "platform/sip_agent/sip_agent_keep_alive.h"

#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_stack.h"

#include <QRandomGenerator>

#include <belle-sip/belle-sip.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr quint32 stunCookie = 0x2112A442;
constexpr int stunHeaderBytes = 20;
constexpr int stunTransactionBytes = 12;
// STUN transactions of one account whose answer is still taken: a late answer is not one of a
// stranger.
constexpr size_t stunTransactionsKept = 4;

QByteArray randomToken() { return QByteArray::number(QRandomGenerator::global()->generate64(), 36); }

quint16 be16(const char *p)
{
    return static_cast<quint16>((static_cast<quint8>(p[0]) << 8) | static_cast<quint8>(p[1]));
}

// "host:port"; the host of an IP literal in its one text form (two spellings of an address
// compare equal), an IPv6 one in brackets. No port: the host alone.
QString endpoint(QString host, int port)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    const QByteArray latin = host.toLatin1();
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, text, sizeof text);
        host = QString::fromLatin1(text);
    } else if (inet_pton(AF_INET6, latin.constData(), &v6) == 1) {
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        host = QLatin1Char('[') + QString::fromLatin1(text) + QLatin1Char(']');
    } else {
        host = host.toLower();
    }
    return port > 0 ? host + QLatin1Char(':') + QString::number(port) : host;
}

bool sameHost(const QString &a, const QString &b) { return endpoint(a, 0) == endpoint(b, 0); }

// The socket's own address, and that it is a datagram socket: the descriptor is checked against it
// before each keep-alive, since the stack may have closed that socket and bound another.
QByteArray boundAddress(int socket)
{
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM
        || getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(&address), static_cast<qsizetype>(length));
}

socklen_t lengthOf(const sockaddr_storage &address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

QString methodText(const QString &method)
{
    if (method == QLatin1String("options")) {
        return QStringLiteral("OPTIONS");
    }
    if (method == QLatin1String("stun")) {
        return QStringLiteral("STUN のバインディング要求");
    }
    return QStringLiteral("CRLF");
}

bool isAnswered(const QString &method) { return method == QLatin1String("options") || method == QLatin1String("stun"); }

// The address the registrar saw a request of the answer come from: its top Via's received and
// rport, the sent-by where it gave none.
QString seenInVia(const belle_sip_header_via_t *via)
{
    const char *received = belle_sip_header_via_get_received(via);
    const int rport = belle_sip_header_via_get_rport(via);
    const QString host = QString::fromUtf8(received && *received ? received : belle_sip_header_via_get_host(via));
    return endpoint(host, rport > 0 ? rport : belle_sip_header_via_get_listening_port(via));
}

QString text(const char *value) { return value ? QString::fromUtf8(value) : QString(); }

} // namespace

struct SipAgentKeepAlive::Target {
    SipAgentKeepAlive *owner = nullptr;
    Account account;
    // From the registrar's last answer that accepted a REGISTER of the account.
    bool registered = false;
    int socket = -1;
    QByteArray socketAddress;
    sockaddr_storage registrar{};
    QByteArray addressOfRecord;
    QByteArray requestUri;
    QByteArray sentBy;
    // The OPTIONS of the account: one Call-ID, a new CSeq each.
    QByteArray callId = randomToken() + randomToken();
    QByteArray fromTag = randomToken();
    int cseq = 0;
    std::deque<QByteArray> stunTransactions;
    // Where the registrar last saw the keep-alive come from; empty until an answer after the
    // last accepted REGISTER.
    QString seenAs;
    belle_sip_main_loop *mainLoop = nullptr;
    belle_sip_source *timer = nullptr;
    belle_sip_source *reregister = nullptr;
    bool reregisterQueued = false;
};

SipAgentKeepAlive::SipAgentKeepAlive(SipAgentStack &stack, SipAgentEvents &events, Reregister reregister)
    : m_stack(stack), m_events(events), m_reregister(std::move(reregister))
{}

SipAgentKeepAlive::~SipAgentKeepAlive() { clear(); }

SipReceiveGuard::Tap SipAgentKeepAlive::tap()
{
    return [this](int socket, const QByteArray &datagram, const sockaddr_storage &from, bool passed) {
        return onDatagram(socket, datagram, from, passed);
    };
}

void SipAgentKeepAlive::add(const Account &account)
{
    remove(account.id);
    if (account.method == QLatin1String("none") || account.intervalSeconds <= 0) {
        return;
    }
    auto target = std::make_unique<Target>();
    target->owner = this;
    target->account = account;
    m_targets.push_back(std::move(target));
}

void SipAgentKeepAlive::remove(const QString &id)
{
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
        if ((*it)->account.id == id) {
            stopTimers(**it);
            m_targets.erase(it);
            return;
        }
    }
}

void SipAgentKeepAlive::clear()
{
    for (const auto &target : m_targets) {
        stopTimers(*target);
    }
    m_targets.clear();
}

void SipAgentKeepAlive::stopTimers(Target &target)
{
    if (target.timer) {
        belle_sip_main_loop_remove_source(target.mainLoop, target.timer);
        belle_sip_object_unref(target.timer);
        target.timer = nullptr;
    }
    if (target.reregister) {
        if (target.reregisterQueued) {
            belle_sip_main_loop_remove_source(target.mainLoop, target.reregister);
        }
        belle_sip_object_unref(target.reregister);
        target.reregister = nullptr;
        target.reregisterQueued = false;
    }
}

bool SipAgentKeepAlive::onDatagram(int socket, const QByteArray &datagram, const sockaddr_storage &from, bool passed)
{
    if (m_targets.empty()) {
        return false;
    }
    if (!passed) {
        // Not SIP: a STUN answer is refused by the filter, and taken here when it is ours.
        return onStunAnswer(datagram);
    }
    // Only answers to a REGISTER or an OPTIONS are read (with the stack's own parser: the filter
    // has let the datagram through to it). A parse costs as much as the stack's own, and the
    // answers of a call (its 407, 100 and 200, each naming REGISTER and OPTIONS in its Allow)
    // come in front of its ACK and its INVITE: the method is read off the CSeq line first.
    if (!datagram.startsWith("SIP/2.0 ")) {
        return false;
    }
    const QByteArray answered = cseqMethod(datagram);
    if (answered != "REGISTER" && answered != "OPTIONS") {
        return false;
    }
    size_t parsed = 0;
    belle_sip_message_t *message =
        belle_sip_message_parse_raw(datagram.constData(), static_cast<size_t>(datagram.size()), &parsed);
    if (!message) {
        return false;
    }
    bool taken = false;
    const auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    const auto *via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
    const auto *callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    const auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    const QString method = cseq ? text(belle_sip_header_cseq_get_method(cseq)) : QString();
    if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_response_t) && via && callId) {
        const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message));
        if (method == QLatin1String("OPTIONS")) {
            taken = onOptionsAnswer(belle_sip_header_call_id_get_call_id(callId), seenInVia(via));
        } else if (method == QLatin1String("REGISTER") && status >= 200 && status < 300 && to) {
            const belle_sip_uri_t *uri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(to));
            if (uri && belle_sip_uri_get_host(uri)) {
                char *aor = belle_sip_object_to_string(uri);
                const QString host = text(belle_sip_uri_get_host(uri));
                const int port = belle_sip_header_via_get_port(via);
                onRegistered(socket, from, text(belle_sip_uri_get_user(uri)), host, QByteArray(aor),
                             endpoint(text(belle_sip_header_via_get_host(via)), port).toUtf8());
                belle_sip_free(aor);
            }
        }
    }
    belle_sip_object_unref(message);
    return taken;
}

void SipAgentKeepAlive::onRegistered(int socket, const sockaddr_storage &from, const QString &username,
                                     const QString &host, const QByteArray &addressOfRecord, const QByteArray &sentBy)
{
    belle_sip_main_loop *mainLoop = m_stack.mainLoop();
    if (!mainLoop) {
        return;
    }
    for (const auto &owned : m_targets) {
        Target &t = *owned;
        if (t.account.username != username || !sameHost(t.account.domain, host)) {
            continue;
        }
        const bool moved = !t.registered || memcmp(&t.registrar, &from, sizeof from) != 0;
        t.registered = true;
        t.socket = socket;
        t.socketAddress = boundAddress(socket);
        t.registrar = from;
        t.addressOfRecord = addressOfRecord;
        t.requestUri = "sip:" + endpoint(host, 0).toUtf8();
        t.sentBy = sentBy;
        // What the next answer shows is the mapping this registration was made from.
        t.seenAs.clear();
        if (moved) {
            m_events.log(QStringLiteral("キープアライブ: ") + t.account.who + QStringLiteral("は ")
                         + SipReceiveGuard::addressText(from) + QStringLiteral(" に ") + methodText(t.account.method)
                         + QStringLiteral(" を ") + QString::number(t.account.intervalSeconds)
                         + QStringLiteral(" 秒ごとに送ります（UDP）"));
        }
        if (t.mainLoop != mainLoop) {
            stopTimers(t);
            t.mainLoop = mainLoop;
        }
        if (!t.timer) {
            t.timer = belle_sip_main_loop_create_timeout(mainLoop, &SipAgentKeepAlive::onTimer, &t,
                                                         static_cast<unsigned>(t.account.intervalSeconds) * 1000U,
                                                         "keep-alive");
        }
        if (isAnswered(t.account.method)) {
            send(t);
        }
    }
}

bool SipAgentKeepAlive::onOptionsAnswer(const QByteArray &callId, const QString &seenAs)
{
    for (const auto &owned : m_targets) {
        if (owned->callId == callId) {
            observe(*owned, seenAs);
            return true;
        }
    }
    return false;
}

bool SipAgentKeepAlive::onStunAnswer(const QByteArray &datagram)
{
    if (datagram.size() < stunHeaderBytes) {
        return false;
    }
    const QByteArray transaction = datagram.mid(8, stunTransactionBytes);
    for (const auto &owned : m_targets) {
        Target &t = *owned;
        if (std::find(t.stunTransactions.cbegin(), t.stunTransactions.cend(), transaction)
            == t.stunTransactions.cend()) {
            continue;
        }
        // An error answer to our request is ours too; only a success shows an address.
        if (const auto mapped = stunMappedAddress(datagram, transaction)) {
            observe(t, *mapped);
            return true;
        }
        const quint16 type = be16(datagram.constData());
        return type == 0x0111 && datagram.mid(4, 4) == QByteArray::fromHex("2112a442");
    }
    return false;
}

void SipAgentKeepAlive::observe(Target &t, const QString &seenAs)
{
    if (t.seenAs.isEmpty() || seenAs == t.seenAs) {
        t.seenAs = seenAs;
        return;
    }
    m_events.log(QStringLiteral("キープアライブ: ") + t.account.who + QStringLiteral("のレジストラから見たアドレスが ")
                 + t.seenAs + QStringLiteral(" から ") + seenAs
                 + QStringLiteral(" に変わりました（ルーターのアドレス変換が変わりました）。登録し直します"));
    t.seenAs = seenAs;
    if (t.reregisterQueued || !t.mainLoop) {
        return;
    }
    // Not here, inside the stack's read of its socket: from the stack's main loop, next.
    if (t.reregister) {
        belle_sip_object_unref(t.reregister);
    }
    t.reregister = belle_sip_main_loop_create_timeout(t.mainLoop, &SipAgentKeepAlive::onReregisterDue, &t, 0,
                                                      "keep-alive re-registration");
    t.reregisterQueued = true;
}

void SipAgentKeepAlive::send(Target &t)
{
    if (!t.registered || t.socketAddress.isEmpty() || boundAddress(t.socket) != t.socketAddress) {
        return;
    }
    QByteArray datagram;
    if (t.account.method == QLatin1String("options")) {
        QByteArray userAgent = m_stack.settings().userAgent.simplified().toUtf8();
        datagram = "OPTIONS " + t.requestUri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + t.sentBy + ";branch=z9hG4bK"
                   + randomToken() + randomToken() + ";rport\r\nMax-Forwards: 70\r\nFrom: <" + t.addressOfRecord
                   + ">;tag=" + t.fromTag + "\r\nTo: <" + t.addressOfRecord + ">\r\nCall-ID: " + t.callId
                   + "\r\nCSeq: " + QByteArray::number(++t.cseq) + " OPTIONS\r\n"
                   + (userAgent.isEmpty() ? QByteArray() : "User-Agent: " + userAgent + "\r\n")
                   + "Accept: application/sdp\r\nContent-Length: 0\r\n\r\n";
    } else if (t.account.method == QLatin1String("stun")) {
        QByteArray transaction;
        for (int i = 0; i < stunTransactionBytes; ++i) {
            transaction += static_cast<char>(QRandomGenerator::global()->bounded(256));
        }
        t.stunTransactions.push_back(transaction);
        if (t.stunTransactions.size() > stunTransactionsKept) {
            t.stunTransactions.pop_front();
        }
        datagram = stunBindingRequest(transaction);
    } else {
        datagram = "\r\n\r\n";
    }
    ::sendto(t.socket, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&t.registrar), lengthOf(t.registrar));
}

int SipAgentKeepAlive::onTimer(void *data, unsigned int)
{
    auto *t = static_cast<Target *>(data);
    t->owner->send(*t);
    // After a sleep of the machine: one keep-alive, not every one that was missed.
    return BELLE_SIP_CONTINUE_WITHOUT_CATCHUP;
}

int SipAgentKeepAlive::onReregisterDue(void *data, unsigned int)
{
    auto *t = static_cast<Target *>(data);
    t->reregisterQueued = false;
    t->owner->m_reregister(t->account.id);
    return BELLE_SIP_STOP;
}

QByteArray SipAgentKeepAlive::cseqMethod(const QByteArray &message)
{
    // Header lines up to the empty line; a name is matched without regard to case and may be
    // followed by white space before its colon. CSeq has no compact form.
    qsizetype at = message.indexOf('\n');
    while (at >= 0 && at + 1 < message.size()) {
        const qsizetype start = at + 1;
        qsizetype end = message.indexOf('\n', start);
        if (end < 0) {
            end = message.size();
        }
        const QByteArray line = message.mid(start, end - start).trimmed();
        if (line.isEmpty()) {
            break;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("CSeq", Qt::CaseInsensitive) == 0) {
            // "<number> <method>", the two apart by white space.
            const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
            return parts.size() == 2 ? parts.at(1) : QByteArray();
        }
        at = end;
    }
    return {};
}

QByteArray SipAgentKeepAlive::stunBindingRequest(const QByteArray &transactionId)
{
    // Binding request, no attributes, the magic cookie, the transaction.
    return QByteArray::fromHex("000100002112a442") + transactionId.left(stunTransactionBytes);
}

std::optional<QString> SipAgentKeepAlive::stunMappedAddress(const QByteArray &datagram, const QByteArray &transactionId)
{
    const char *d = datagram.constData();
    if (datagram.size() < stunHeaderBytes || be16(d) != 0x0101 || datagram.mid(4, 4) != QByteArray::fromHex("2112a442")
        || datagram.mid(8, stunTransactionBytes) != transactionId || be16(d + 2) != datagram.size() - stunHeaderBytes) {
        return std::nullopt;
    }
    // The cookie and the transaction, which an XOR-MAPPED-ADDRESS is masked with.
    const QByteArray mask = datagram.mid(4, 16);
    std::optional<QString> plain;
    for (qsizetype at = stunHeaderBytes; at + 4 <= datagram.size();) {
        const quint16 type = be16(d + at);
        const quint16 length = be16(d + at + 2);
        const qsizetype value = at + 4;
        if (value + length > datagram.size()) {
            return std::nullopt;
        }
        // MAPPED-ADDRESS, XOR-MAPPED-ADDRESS and its number before RFC 5389: reserved, family,
        // port, address.
        const bool xored = type == 0x0020 || type == 0x8020;
        if ((xored || type == 0x0001) && length >= 8) {
            const quint8 family = static_cast<quint8>(d[value + 1]);
            const int addressBytes = family == 0x01 ? 4 : family == 0x02 ? 16 : 0;
            if (addressBytes && length >= 4 + addressBytes) {
                quint16 port = be16(d + value + 2);
                QByteArray address = datagram.mid(value + 4, addressBytes);
                if (xored) {
                    port ^= static_cast<quint16>(stunCookie >> 16);
                    for (int i = 0; i < addressBytes; ++i) {
                        address[i] = static_cast<char>(address.at(i) ^ mask.at(i));
                    }
                }
                char host[INET6_ADDRSTRLEN] = {};
                inet_ntop(addressBytes == 4 ? AF_INET : AF_INET6, address.constData(), host, sizeof host);
                const QString seen = endpoint(QString::fromLatin1(host), port);
                if (xored) {
                    return seen;
                }
                plain = seen;
            }
        }
        at = value + ((length + 3) & ~3);
    }
    return plain;
}
