#include "platform/sip_channel_contract.h"

#include "base/json_util.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <utility>

// ---- value sets ---------------------------------------------------------------------------

QString valueName(TransportType transport)
{
    switch (transport) {
    case TransportType::udp:
        return QStringLiteral("udp");
    case TransportType::tcp:
        return QStringLiteral("tcp");
    case TransportType::tls:
        return QStringLiteral("tls");
    }
    return QStringLiteral("udp");
}

QString textForm(TransportType transport) { return QStringLiteral("TransportType.") + valueName(transport); }

std::optional<TransportType> transportFromName(const QString &name)
{
    for (const TransportType t : {TransportType::udp, TransportType::tcp, TransportType::tls}) {
        if (name == valueName(t)) {
            return t;
        }
    }
    return std::nullopt;
}

bool isDialString(const QString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool dial = (u >= u'0' && u <= u'9') || u == u'*' || u == u'#' || u == u'+';
        if (!dial) {
            return false;
        }
    }
    return true;
}

namespace SipValues {

const QStringList &dtmfModes()
{
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("rfc2833"), QStringLiteral("sipInfo"),
                                   QStringLiteral("inband")};
    return modes;
}

const QStringList &keepAliveMethods()
{
    static const QStringList methods{QStringLiteral("options"), QStringLiteral("crlf"), QStringLiteral("stun"),
                                     QStringLiteral("none")};
    return methods;
}

const QStringList &mediaEncryptions()
{
    static const QStringList encryptions{QStringLiteral("none"), QStringLiteral("optional"),
                                         QStringLiteral("mandatory")};
    return encryptions;
}

bool isDtmfKey(const QString &digit)
{
    static const QString keys = QStringLiteral("0123456789*#ABCD");
    return digit.size() == 1 && keys.contains(digit.at(0));
}

} // namespace SipValues

// ---- map values ---------------------------------------------------------------------------

namespace SipMapValue {

bool isAbsent(const QVariant &v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

std::optional<QString> text(const QVariant &v)
{
    if (v.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> boolean(const QVariant &v)
{
    if (v.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return v.toBool();
}

Number integer(const QVariant &v, Fraction fraction, qint64 min, qint64 max)
{
    Number n;
    std::optional<qint64> whole;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        n.isNumber = true;
        whole = v.toLongLong();
        break;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        n.isNumber = true;
        const qulonglong u = v.toULongLong();
        if (u <= qulonglong(std::numeric_limits<qint64>::max())) {
            whole = qint64(u);
        }
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        n.isNumber = true;
        const double d = v.toDouble();
        if (fraction == Fraction::cutOff || d == std::trunc(d)) {
            whole = json::truncatedToInteger(d);
        }
        break;
    }
    default:
        break;
    }
    if (whole && *whole >= min && *whole <= max) {
        n.value = whole;
    }
    return n;
}

} // namespace SipMapValue

// ---- argument maps ------------------------------------------------------------------------

SipArguments::SipArguments(QString method, const std::optional<QVariantMap> &map)
    : m_method(std::move(method)), m_map(map)
{}

void SipArguments::refuse(const QString &message, const QString &code) const
{
    throw NativeChannelError(code, m_method + QStringLiteral(": ") + message);
}

void SipArguments::badKey(const QString &key, const QString &kind) const
{
    refuse(QStringLiteral("\"") + key + QStringLiteral("\" must be a ") + kind);
}

const QVariantMap &SipArguments::map() const
{
    if (!m_map) {
        refuse(QStringLiteral("arguments missing"));
    }
    return *m_map;
}

bool SipArguments::has(const QString &key) const
{
    return m_map && m_map->contains(key) && !m_map->value(key).isNull();
}

QString SipArguments::text(const QString &key) const
{
    const std::optional<QString> value = SipMapValue::text(map().value(key));
    if (!value) {
        badKey(key, QStringLiteral("text"));
    }
    QString s = *value;
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            badKey(key, QStringLiteral("text without control characters"));
        }
    }
    return s;
}

qint64 SipArguments::integer(const QString &key) const
{
    const SipMapValue::Number n =
        SipMapValue::integer(map().value(key), SipMapValue::Fraction::refused, std::numeric_limits<qint64>::min(),
                             std::numeric_limits<qint64>::max());
    if (!n.value) {
        badKey(key, QStringLiteral("integer"));
    }
    return *n.value;
}

bool SipArguments::boolean(const QString &key) const
{
    const std::optional<bool> value = SipMapValue::boolean(map().value(key));
    if (!value) {
        badKey(key, QStringLiteral("boolean"));
    }
    return *value;
}

QStringList SipArguments::textList(const QString &key) const
{
    const QVariant v = map().value(key);
    if (v.typeId() == QMetaType::QStringList) {
        return v.toStringList();
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &e : v.toList()) {
            if (e.typeId() != QMetaType::QString) {
                badKey(key, QStringLiteral("list of texts"));
            }
            out << e.toString();
        }
        return out;
    }
    badKey(key, QStringLiteral("list of texts"));
}

// ---- commands -----------------------------------------------------------------------------

namespace {

namespace Key {
const QString serverHost = QStringLiteral("serverHost");
const QString serverPort = QStringLiteral("serverPort");
const QString transport = QStringLiteral("transport");
const QString allowBadCert = QStringLiteral("allowBadCert");
const QString userAgent = QStringLiteral("userAgent");
const QString codecs = QStringLiteral("codecs");
const QString dtmfMode = QStringLiteral("dtmfMode");
const QString mediaEncryption = QStringLiteral("mediaEncryption");
const QString username = QStringLiteral("username");
const QString password = QStringLiteral("password");
const QString domain = QStringLiteral("domain");
const QString displayName = QStringLiteral("displayName");
const QString keepAliveMethod = QStringLiteral("keepAliveMethod");
const QString keepAliveInterval = QStringLiteral("keepAliveInterval");
const QString accountId = QStringLiteral("accountId");
const QString destination = QStringLiteral("destination");
const QString hold = QStringLiteral("hold");
const QString digit = QStringLiteral("digit");
} // namespace Key

// A host name, an IPv4 address or an IPv6 literal (with or without brackets).
bool isValidHost(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    static const QRegularExpression v6(QStringLiteral("^\\[?[0-9A-Fa-f:.]+\\]?$"));
    return name.match(host).hasMatch() || (host.contains(QLatin1Char(':')) && v6.match(host).hasMatch());
}

bool isValidPort(qint64 port) { return port >= 1 && port <= 65535; }

TransportType transportOf(const SipArguments &a)
{
    const QString name = a.text(Key::transport);
    if (const auto t = transportFromName(name)) {
        return *t;
    }
    throw NativeChannelError(QStringLiteral("UNSUPPORTED_TRANSPORT"), QStringLiteral("Unsupported transport: ") + name);
}

// The identity and keep-alive of a registration.
void checkIdentity(const QString &username, const QString &domain, const QString &keepAlive, qint64 interval)
{
    auto refuse = [](const QString &message) {
        throw NativeChannelError(QStringLiteral("INVALID_ARGUMENTS"), message);
    };
    if (username.isEmpty()) {
        refuse(QStringLiteral("empty username"));
    }
    if (!isValidHost(domain)) {
        refuse(QStringLiteral("invalid domain"));
    }
    if (!SipValues::keepAliveMethods().contains(keepAlive)) {
        refuse(QStringLiteral("unknown keep-alive method ") + keepAlive);
    }
    if (interval < 0 || interval > 86400) {
        refuse(QStringLiteral("invalid keep-alive interval"));
    }
}

void putMediaEncryption(QVariantMap &map, const std::optional<QString> &policy)
{
    if (policy) {
        map.insert(Key::mediaEncryption, *policy);
    }
}

std::optional<QString> mediaEncryptionOf(const SipArguments &a)
{
    if (!a.has(Key::mediaEncryption)) {
        return std::nullopt;
    }
    const QString policy = a.text(Key::mediaEncryption);
    if (!SipValues::mediaEncryptions().contains(policy)) {
        a.refuse(QStringLiteral("unknown media encryption ") + policy);
    }
    return policy;
}

// A destination the agent may build a SIP URI from.
QString dialStringOf(const SipArguments &a)
{
    QString destination = a.text(Key::destination);
    if (!isDialString(destination)) {
        a.refuse(QStringLiteral("宛先に使えない文字が含まれています（数字、*、#、+ のみ）"),
                 QStringLiteral("INVALID_DESTINATION"));
    }
    return destination;
}

} // namespace

QVariantMap SipStackSettings::toArguments() const
{
    return {{Key::serverHost, serverHost},     {Key::serverPort, serverPort}, {Key::transport, valueName(transport)},
            {Key::allowBadCert, allowBadCert}, {Key::userAgent, userAgent},   {Key::codecs, codecs},
            {Key::dtmfMode, dtmfMode}};
}

SipStackSettings SipStackSettings::fromArguments(const SipArguments &a)
{
    SipStackSettings s;
    s.serverHost = a.text(Key::serverHost);
    const qint64 port = a.integer(Key::serverPort);
    s.transport = transportOf(a);
    s.allowBadCert = a.boolean(Key::allowBadCert);
    s.userAgent = a.text(Key::userAgent);
    s.codecs = a.textList(Key::codecs);
    s.dtmfMode = a.text(Key::dtmfMode);
    if (!isValidHost(s.serverHost)) {
        a.refuse(QStringLiteral("invalid server host"));
    }
    if (!isValidPort(port)) {
        a.refuse(QStringLiteral("invalid server port"));
    }
    s.serverPort = static_cast<int>(port);
    if (!SipValues::dtmfModes().contains(s.dtmfMode)) {
        a.refuse(QStringLiteral("unknown DTMF mode ") + s.dtmfMode);
    }
    return s;
}

QVariantMap SipRegistration::toArguments() const
{
    QVariantMap m{{Key::username, username},
                  {Key::password, password},
                  {Key::domain, domain},
                  {Key::displayName, displayName},
                  {Key::keepAliveMethod, keepAliveMethod},
                  {Key::keepAliveInterval, keepAliveInterval}};
    putMediaEncryption(m, mediaEncryption);
    return m;
}

SipRegistration SipRegistration::fromArguments(const SipArguments &a)
{
    SipRegistration r;
    r.username = a.text(Key::username);
    r.password = a.text(Key::password);
    r.domain = a.text(Key::domain);
    r.displayName = a.text(Key::displayName);
    r.keepAliveMethod = a.text(Key::keepAliveMethod);
    const qint64 interval = a.integer(Key::keepAliveInterval);
    checkIdentity(r.username, r.domain, r.keepAliveMethod, interval);
    r.keepAliveInterval = static_cast<int>(interval);
    r.mediaEncryption = mediaEncryptionOf(a);
    return r;
}

QVariantMap OrgAccountRegistration::toArguments() const
{
    QVariantMap m{{Key::accountId, accountId},
                  {Key::username, username},
                  {Key::password, password},
                  {Key::domain, domain},
                  {Key::serverHost, serverHost},
                  {Key::serverPort, serverPort},
                  {Key::transport, valueName(transport)},
                  {Key::allowBadCert, allowBadCert},
                  {Key::displayName, displayName},
                  {Key::keepAliveMethod, keepAliveMethod},
                  {Key::keepAliveInterval, keepAliveInterval}};
    putMediaEncryption(m, mediaEncryption);
    return m;
}

OrgAccountRegistration OrgAccountRegistration::fromArguments(const SipArguments &a)
{
    OrgAccountRegistration r;
    r.accountId = a.text(Key::accountId);
    r.username = a.text(Key::username);
    r.password = a.text(Key::password);
    r.domain = a.text(Key::domain);
    r.serverHost = a.text(Key::serverHost);
    const qint64 port = a.integer(Key::serverPort);
    r.transport = transportOf(a);
    r.allowBadCert = a.boolean(Key::allowBadCert);
    r.displayName = a.text(Key::displayName);
    r.keepAliveMethod = a.text(Key::keepAliveMethod);
    const qint64 interval = a.integer(Key::keepAliveInterval);
    if (r.accountId.isEmpty()) {
        a.refuse(QStringLiteral("empty accountId"));
    }
    if (!isValidHost(r.serverHost) || !isValidPort(port)) {
        a.refuse(QStringLiteral("invalid server address"));
    }
    r.serverPort = static_cast<int>(port);
    checkIdentity(r.username, r.domain, r.keepAliveMethod, interval);
    r.keepAliveInterval = static_cast<int>(interval);
    r.mediaEncryption = mediaEncryptionOf(a);
    return r;
}

QVariantMap OrgAccountUnregistration::toArguments() const { return {{Key::accountId, accountId}}; }

OrgAccountUnregistration OrgAccountUnregistration::fromArguments(const SipArguments &a)
{
    return {a.text(Key::accountId)};
}

QVariantMap SipCallRequest::toArguments() const
{
    QVariantMap m{{Key::destination, destination}};
    if (accountId) {
        m.insert(Key::accountId, *accountId);
    }
    return m;
}

SipCallRequest SipCallRequest::fromArguments(const SipArguments &a)
{
    SipCallRequest c;
    c.destination = dialStringOf(a);
    if (a.has(Key::accountId)) {
        c.accountId = a.text(Key::accountId);
        if (c.accountId->isEmpty()) {
            a.refuse(QStringLiteral("empty accountId"));
        }
    }
    return c;
}

QVariantMap SipTransferRequest::toArguments() const { return {{Key::destination, destination}}; }

SipTransferRequest SipTransferRequest::fromArguments(const SipArguments &a) { return {dialStringOf(a)}; }

QVariantMap SipHoldRequest::toArguments() const { return {{Key::hold, hold}}; }

SipHoldRequest SipHoldRequest::fromArguments(const SipArguments &a) { return {a.boolean(Key::hold)}; }

QVariantMap SipDtmfRequest::toArguments() const { return {{Key::digit, digit}}; }

SipDtmfRequest SipDtmfRequest::fromArguments(const SipArguments &a)
{
    const QString digit = a.text(Key::digit);
    if (!SipValues::isDtmfKey(digit)) {
        a.refuse(QStringLiteral("DTMF で送れない文字です: ") + digit, QStringLiteral("INVALID_DTMF"));
    }
    return {digit};
}

QString methodName(SipPlainCommand command)
{
    switch (command) {
    case SipPlainCommand::unregister:
        return QStringLiteral("unregister");
    case SipPlainCommand::answer:
        return QStringLiteral("answer");
    case SipPlainCommand::hangup:
        return QStringLiteral("hangup");
    case SipPlainCommand::hasActiveCall:
        return QStringLiteral("hasActiveCall");
    case SipPlainCommand::warmUpAudio:
        return QStringLiteral("warmUpAudio");
    case SipPlainCommand::dispose:
        return QStringLiteral("dispose");
    }
    return {};
}

namespace {

template <typename Command>
bool decodeAs(const QString &method, const std::optional<QVariantMap> &arguments, std::optional<SipCommand> &out)
{
    if (method != Command::method) {
        return false;
    }
    out = Command::fromArguments(SipArguments(method, arguments));
    return true;
}

} // namespace

SipCommand decodeSipCommand(const QString &method, const std::optional<QVariantMap> &arguments)
{
    std::optional<SipCommand> decoded;
    if (decodeAs<SipStackSettings>(method, arguments, decoded) || decodeAs<SipRegistration>(method, arguments, decoded)
        || decodeAs<OrgAccountRegistration>(method, arguments, decoded)
        || decodeAs<OrgAccountUnregistration>(method, arguments, decoded)
        || decodeAs<SipCallRequest>(method, arguments, decoded)
        || decodeAs<SipTransferRequest>(method, arguments, decoded)
        || decodeAs<SipHoldRequest>(method, arguments, decoded)
        || decodeAs<SipDtmfRequest>(method, arguments, decoded)) {
        return *decoded;
    }
    for (const SipPlainCommand c :
         {SipPlainCommand::unregister, SipPlainCommand::answer, SipPlainCommand::hangup, SipPlainCommand::hasActiveCall,
          SipPlainCommand::warmUpAudio, SipPlainCommand::dispose}) {
        if (method == methodName(c)) {
            return c;
        }
    }
    throw NativeChannelError(QStringLiteral("notImplemented"), QStringLiteral("method not implemented: ") + method);
}

// ---- what the agent tells its supervisor only ------------------------------------------------

namespace {

namespace DialogKey {
const QString callId = QStringLiteral("callId");
const QString localTag = QStringLiteral("localTag");
const QString remoteTag = QStringLiteral("remoteTag");
const QString localUri = QStringLiteral("localUri");
const QString remoteUri = QStringLiteral("remoteUri");
const QString remoteTarget = QStringLiteral("remoteTarget");
const QString routeSet = QStringLiteral("routeSet");
const QString localCSeq = QStringLiteral("localCSeq");
const QString localPort = QStringLiteral("localPort");
} // namespace DialogKey

// A SIP URI, tag or Call-ID (or a header value around a URI) as it goes into a request: never
// empty, no control characters, and for all but a header value no white space either (the
// Request-URI ends at the first space).
void checkUriText(const SipArguments &a, const QString &what, const QString &text, bool headerValue = false)
{
    if (text.isEmpty()) {
        a.refuse(QStringLiteral("empty ") + what);
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (!headerValue && c.isSpace())) {
            a.refuse(what + QStringLiteral(" must be a text without control characters or spaces"));
        }
    }
}

} // namespace

QString SipDialogRecord::key() const { return callId + QLatin1Char(';') + localTag + QLatin1Char(';') + remoteTag; }

QVariantMap SipDialogRecord::toMap() const
{
    return {{DialogKey::callId, callId},
            {DialogKey::localTag, localTag},
            {DialogKey::remoteTag, remoteTag},
            {DialogKey::localUri, localUri},
            {DialogKey::remoteUri, remoteUri},
            {DialogKey::remoteTarget, remoteTarget},
            {DialogKey::routeSet, routeSet},
            {DialogKey::localCSeq, localCSeq},
            {DialogKey::localPort, localPort},
            {Key::accountId, accountId},
            {Key::serverHost, serverHost},
            {Key::serverPort, serverPort},
            {Key::transport, valueName(transport)},
            {Key::allowBadCert, allowBadCert},
            {Key::username, username},
            {Key::password, password},
            {Key::domain, domain},
            {Key::userAgent, userAgent}};
}

SipDialogRecord SipDialogRecord::fromMap(const QVariantMap &map)
{
    const std::optional<QVariantMap> m = map;
    const SipArguments a(QStringLiteral("dialog"), m);
    SipDialogRecord r;
    r.callId = a.text(DialogKey::callId);
    r.localTag = a.text(DialogKey::localTag);
    r.remoteTag = a.text(DialogKey::remoteTag);
    r.localUri = a.text(DialogKey::localUri);
    r.remoteUri = a.text(DialogKey::remoteUri);
    r.remoteTarget = a.text(DialogKey::remoteTarget);
    r.routeSet = a.textList(DialogKey::routeSet);
    const qint64 cseq = a.integer(DialogKey::localCSeq);
    const qint64 localPort = a.integer(DialogKey::localPort);
    r.accountId = a.text(Key::accountId);
    r.serverHost = a.text(Key::serverHost);
    const qint64 port = a.integer(Key::serverPort);
    r.transport = transportOf(a);
    r.allowBadCert = a.boolean(Key::allowBadCert);
    r.username = a.text(Key::username);
    r.password = a.text(Key::password);
    r.domain = a.text(Key::domain);
    r.userAgent = a.text(Key::userAgent);
    const std::initializer_list<std::pair<QString, QString>> texts{
        {QStringLiteral("Call-ID"), r.callId},       {QStringLiteral("local tag"), r.localTag},
        {QStringLiteral("remote tag"), r.remoteTag}, {QStringLiteral("local URI"), r.localUri},
        {QStringLiteral("remote URI"), r.remoteUri}, {QStringLiteral("remote target"), r.remoteTarget}};
    for (const auto &[what, text] : texts) {
        checkUriText(a, what, text);
    }
    for (const QString &route : std::as_const(r.routeSet)) {
        checkUriText(a, QStringLiteral("route"), route, true);
    }
    // A CSeq number is below 2**31 (RFC 3261 8.1.1.5), and the next one must be too.
    if (cseq < 0 || cseq >= 0x7fffffff) {
        a.refuse(QStringLiteral("invalid CSeq"));
    }
    r.localCSeq = cseq;
    if (localPort != 0 && !isValidPort(localPort)) {
        a.refuse(QStringLiteral("invalid local port"));
    }
    r.localPort = static_cast<int>(localPort);
    if (!isValidHost(r.serverHost) || !isValidPort(port)) {
        a.refuse(QStringLiteral("invalid server address"));
    }
    r.serverPort = static_cast<int>(port);
    return r;
}

// ---- events -------------------------------------------------------------------------------

namespace SipEventMaps {

namespace {
QVariantMap withAccount(QVariantMap map, const QString &accountId)
{
    if (!accountId.isEmpty()) {
        map.insert(SipEventKey::accountId, accountId);
    }
    return map;
}
} // namespace

QVariantMap registration(const QString &state, const QString &reason, int code, int status, const QString &accountId)
{
    return withAccount({{SipEventKey::type, SipEventType::registrationState},
                        {SipEventKey::state, state},
                        {SipEventKey::reason, reason},
                        {SipEventKey::code, code},
                        {SipEventKey::status, status}},
                       accountId);
}

QVariantMap call(const QString &state, const QString &reason, const QString &accountId)
{
    return withAccount(
        {{SipEventKey::type, SipEventType::callState}, {SipEventKey::state, state}, {SipEventKey::reason, reason}},
        accountId);
}

QVariantMap incomingCall(const QString &from, const QString &accountId, bool busy)
{
    QVariantMap map =
        withAccount({{SipEventKey::type, SipEventType::incomingCall}, {SipEventKey::from, from}}, accountId);
    if (busy) {
        map.insert(SipEventKey::busy, true);
    }
    return map;
}

QVariantMap transfer(int code, bool final)
{
    return {{SipEventKey::type, SipEventType::transferStatus}, {SipEventKey::code, code}, {SipEventKey::final, final}};
}

QVariantMap log(const QString &message)
{
    return {{SipEventKey::type, SipEventType::log}, {SipEventKey::message, message}};
}

} // namespace SipEventMaps
