/*
 * Turns SIP commands and dialog records into maps and back, and builds the maps of the agent's
 * events. Each command has one table of keys, members and checks: toArguments writes the map from
 * it, and fromArguments reads the map through SipArguments, where a wrong type or a failed check
 * ends the reading with a NativeChannelError. decodeSipCommand picks the command by its method
 * name and returns it only once its whole table has been read. Keys and tables are namespace-scope
 * constants built in the order they stand, so whatever a table uses must stay above it.
 */
#include "platform/sip_channel_contract.h"

#include "base/json_util.h"
#include "platform/sip_argument_table.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <tuple>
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
    // Reached only by a value that none of the cases names; the switch has no default, so a
    // compiler can warn when an enumerator is left out.
    return QStringLiteral("udp");
}

QString textForm(TransportType transport) { return QStringLiteral("TransportType.") + valueName(transport); }

std::optional<TransportType> transportFromName(const QString &name)
{
    // Compares with what valueName writes, so the two directions share one spelling. The match is
    // exact: "tls" is found, "TLS" is not. A new transport has to be added to this list too.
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
        // The ranges are ASCII on purpose of the result: a full-width digit, which QChar::isDigit
        // would accept, is refused here. Only the characters count, not their places, so a '+' may
        // stand anywhere.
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
    // A function-local static is built on first use, so the list is ready when the tables further
    // down are initialized, and the reference returned stays valid for the checks that keep it.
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
    // The size test comes first, so at(0) is not reached for an empty text. "5" and "A" pass; "12"
    // and "a" do not.
    return digit.size() == 1 && keys.contains(digit.at(0));
}

} // namespace SipValues

// ---- map values ---------------------------------------------------------------------------

namespace SipMapValue {

bool isAbsent(const QVariant &v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

std::optional<QString> text(const QVariant &v)
{
    // The type is compared before converting because QVariant::toString would turn the number 5
    // into "5" and hide a value of the wrong type. boolean() below does the same, so 1 is not
    // taken for true.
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

// Tells three outcomes apart: not a number (isNumber false), a number that does not fit (isNumber
// true, value empty) and a usable one (value set). With Fraction::refused, 5060.0 is read as 5060,
// while 5060.5 is a number without a value. Both bounds are inclusive.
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
        // An unsigned value above the qint64 maximum would turn negative in the cast, so it stays
        // without a value and cannot slip through the bounds below.
        if (u <= qulonglong(std::numeric_limits<qint64>::max())) {
            whole = qint64(u);
        }
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        n.isNumber = true;
        const double d = v.toDouble();
        // NaN is unequal to itself, so with Fraction::refused it gets no value; an infinity equals
        // its own truncation and does go on to truncatedToInteger.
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
    // The method name goes in front, so a refused dialog record reads "dialog: empty Call-ID".
    // This always throws, which is why the readers below can use their optional right after a
    // failed test.
    throw NativeChannelError(code, m_method + QStringLiteral(": ") + message);
}

void SipArguments::badKey(const QString &key, const QString &kind) const
{
    refuse(QStringLiteral("\"") + key + QStringLiteral("\" must be a ") + kind);
}

const QVariantMap &SipArguments::map() const
{
    // A missing map is refused with its own message at the first value read from it; an empty map
    // gets past this point and is refused for the key that is not there.
    if (!m_map) {
        refuse(QStringLiteral("arguments missing"));
    }
    return *m_map;
}

bool SipArguments::has(const QString &key) const
{
    // Does not go through map(), so a missing map answers false instead of throwing. A key with a
    // null value counts as absent, which leaves an optional member of a command unset.
    return m_map && m_map->contains(key) && !m_map->value(key).isNull();
}

QString SipArguments::text(const QString &key) const
{
    // A key that is not in the map yields an invalid QVariant, which fails the type test, so an
    // absent text and one of the wrong type get the same answer. An empty text passes; a table
    // that needs it filled must say so in its check.
    const std::optional<QString> value = SipMapValue::text(map().value(key));
    if (!value) {
        badKey(key, QStringLiteral("text"));
    }
    QString s = *value;
    for (const QChar c : s) {
        // Refuses the C0 control characters and DEL. SIP is a line-based text protocol, so a CR or
        // LF inside a value could otherwise start a new header line in a message built from it.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            badKey(key, QStringLiteral("text without control characters"));
        }
    }
    return s;
}

qint64 SipArguments::integer(const QString &key) const
{
    // Asks for the full 64-bit range: the type is settled here, the range by the check in the
    // command's table, which can then answer with its own message.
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

TransportType SipArguments::transport(const QString &key) const
{
    const QString name = text(key);
    if (const auto t = transportFromName(name)) {
        return *t;
    }
    // Thrown directly and not through refuse(), so that it carries a code of its own and a message
    // without the method name in front.
    throw NativeChannelError(QStringLiteral("UNSUPPORTED_TRANSPORT"), QStringLiteral("Unsupported transport: ") + name);
}

QStringList SipArguments::textList(const QString &key) const
{
    const QVariant v = map().value(key);
    // A list may arrive as a QStringList or as a QVariantList. The second can mix types, so each
    // element must be a text; one number in it refuses the whole list and is not converted.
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

// Must be initialized before the tables below: each Refusal that names no code copies this text
// while its table is being built.
const QString invalidArguments = QStringLiteral("INVALID_ARGUMENTS");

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
    // The first pattern takes host names and IPv4 addresses, starting and ending with a letter or
    // digit. The second would also match bracketed digits and dots, hence the demand for a colon.
    // It looks at the characters only and does not parse the address. A final newline, which $
    // tolerates, has already been refused by SipArguments::text.
    return name.match(host).hasMatch() || (host.contains(QLatin1Char(':')) && v6.match(host).hasMatch());
}

bool isValidPort(qint64 port) { return port >= 1 && port <= 65535; }

bool isFilled(const QString &text) { return !text.isEmpty(); }

auto isOneOf(const QStringList &values)
{
    // Keeps a reference to the list, not a copy. That holds for the SipValues lists, which are
    // static; a temporary list passed here would be gone by the time the check runs.
    return [&values](const QString &value) { return values.contains(value); };
}

auto isWithin(qint64 min, qint64 max)
{
    // Compares as 64 bits, before Argument::checked casts to the member's type. 4294967297
    // therefore fails a limit of 65535, whereas cast to a 32-bit int first it would have become 1
    // and passed.
    return [min, max](qint64 value) { return value >= min && value <= max; };
}

// ---- one table of (key, member) pairs per command ------------------------------------------

using SipArgumentTable::arg;

// How a value that fails its command's check is answered: the message (the value after it where
// it says so) and the code, in the command's name ("register: empty accountId"), or the message
// alone for the identity and keep-alive of an account ("empty username").
struct Refusal {
    QString message;
    QString code = invalidArguments;
    bool namesValue = false;
    bool namesCommand = true;

    [[noreturn]] void raise(const SipArguments &a, const QVariant &value) const
    {
        // With namesValue the refused value is appended, so the message must end with its own
        // separator: "unknown DTMF mode " and the value "foo" give "unknown DTMF mode foo".
        const QString text = namesValue ? message + value.toString() : message;
        if (namesCommand) {
            // Does not return, so the throw below is reached only when the command is not to be
            // named.
            a.refuse(text, code);
        }
        throw NativeChannelError(code, text);
    }
};

// A check of one value beyond its type: what fails the test is refused.
template <typename Test>
auto refusing(Test test, Refusal refusal)
{
    // The test and the refusal are captured by copy, because the table outlives the temporaries it
    // is written with. The value is generic since one check may get a text and another a 64-bit
    // integer.
    return [test, refusal](const SipArguments &a, const auto &value) {
        if (!test(value)) {
            refusal.raise(a, QVariant::fromValue(value));
        }
    };
}

// ---- what several tables share ------------------------------------------------------------

const auto serverAddress = refusing(isValidHost, {QStringLiteral("invalid server address")});
// Has the same message as the host check, so the answer does not tell which half of the address
// was wrong. The stack settings use separate messages for the two.
const auto serverAddressPort = refusing(isValidPort, {QStringLiteral("invalid server address")});
const auto filledAccountId = refusing(isFilled, {QStringLiteral("empty accountId")});
// A destination the agent may build a SIP URI from.
const auto dialString =
    refusing(isDialString, {QStringLiteral("宛先に使えない文字が含まれています（数字、*、#、+ のみ）"),
                            QStringLiteral("INVALID_DESTINATION")});

// What both registrations carry, of the active account and of an org account.
template <typename R>
auto accountArgs()
{
    // A template because a member pointer belongs to one class: each registration type gets a
    // tuple of its own from the same lines, and needs members of these names. The order is the
    // order of checking, so an empty username is answered before an invalid domain. Password and
    // display name have no check beyond being a text and may be empty. The keep-alive interval
    // runs from 0 to 86400, both included.
    return std::tuple{
        arg(Key::username, &R::username,
            refusing(isFilled, {.message = QStringLiteral("empty username"), .namesCommand = false})),
        arg(Key::password, &R::password),
        arg(Key::domain, &R::domain,
            refusing(isValidHost, {.message = QStringLiteral("invalid domain"), .namesCommand = false})),
        arg(Key::displayName, &R::displayName),
        arg(Key::keepAliveMethod, &R::keepAliveMethod,
            refusing(
                isOneOf(SipValues::keepAliveMethods()),
                {.message = QStringLiteral("unknown keep-alive method "), .namesValue = true, .namesCommand = false})),
        arg(Key::keepAliveInterval, &R::keepAliveInterval,
            refusing(isWithin(0, 86400),
                     {.message = QStringLiteral("invalid keep-alive interval"), .namesCommand = false})),
        arg(Key::mediaEncryption, &R::mediaEncryption,
            refusing(isOneOf(SipValues::mediaEncryptions()),
                     {.message = QStringLiteral("unknown media encryption "), .namesValue = true})),
    };
}

} // namespace

// Each command's table (const: of this file alone), and its two conversions, both from the table.

const auto stackSettingsArgs = std::tuple{
    arg(Key::serverHost, &SipStackSettings::serverHost, refusing(isValidHost, {QStringLiteral("invalid server host")})),
    arg(Key::serverPort, &SipStackSettings::serverPort, refusing(isValidPort, {QStringLiteral("invalid server port")})),
    arg(Key::transport, &SipStackSettings::transport),
    arg(Key::allowBadCert, &SipStackSettings::allowBadCert),
    arg(Key::userAgent, &SipStackSettings::userAgent),
    arg(Key::codecs, &SipStackSettings::codecs),
    arg(Key::dtmfMode, &SipStackSettings::dtmfMode,
        refusing(isOneOf(SipValues::dtmfModes()),
                 {.message = QStringLiteral("unknown DTMF mode "), .namesValue = true})),
};

// Writing runs no checks: a port of 0 goes into the map as it is and is refused only when
// fromArguments reads it. This holds for every toArguments here.
QVariantMap SipStackSettings::toArguments() const { return SipArgumentTable::write(*this, stackSettingsArgs); }

SipStackSettings SipStackSettings::fromArguments(const SipArguments &a)
{
    // Reading stops at the first argument refused, so the caller gets either a command whose
    // values all passed or an exception, never a half-filled one.
    return SipArgumentTable::read<SipStackSettings>(a, stackSettingsArgs);
}

const auto registrationArgs = accountArgs<SipRegistration>();

QVariantMap SipRegistration::toArguments() const { return SipArgumentTable::write(*this, registrationArgs); }

SipRegistration SipRegistration::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<SipRegistration>(a, registrationArgs);
}

// The account id and server entries come before the shared ones, so with an empty accountId and an
// empty username the answer is about the accountId. Joining the tuples keeps one flat map, in
// which each key may occur only once.
const auto orgRegistrationArgs =
    std::tuple_cat(std::tuple{arg(Key::accountId, &OrgAccountRegistration::accountId, filledAccountId),
                              arg(Key::serverHost, &OrgAccountRegistration::serverHost, serverAddress),
                              arg(Key::serverPort, &OrgAccountRegistration::serverPort, serverAddressPort),
                              arg(Key::transport, &OrgAccountRegistration::transport),
                              arg(Key::allowBadCert, &OrgAccountRegistration::allowBadCert)},
                   accountArgs<OrgAccountRegistration>());

QVariantMap OrgAccountRegistration::toArguments() const { return SipArgumentTable::write(*this, orgRegistrationArgs); }

OrgAccountRegistration OrgAccountRegistration::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<OrgAccountRegistration>(a, orgRegistrationArgs);
}

const auto orgUnregistrationArgs = std::tuple{arg(Key::accountId, &OrgAccountUnregistration::accountId)};

QVariantMap OrgAccountUnregistration::toArguments() const
{
    return SipArgumentTable::write(*this, orgUnregistrationArgs);
}

OrgAccountUnregistration OrgAccountUnregistration::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<OrgAccountUnregistration>(a, orgUnregistrationArgs);
}

// The destination is checked first: a call with both a bad destination and an empty accountId is
// answered with INVALID_DESTINATION.
const auto callArgs = std::tuple{arg(Key::destination, &SipCallRequest::destination, dialString),
                                 arg(Key::accountId, &SipCallRequest::accountId, filledAccountId)};

QVariantMap SipCallRequest::toArguments() const { return SipArgumentTable::write(*this, callArgs); }

SipCallRequest SipCallRequest::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<SipCallRequest>(a, callArgs);
}

// Uses the same dial string rule as a call, so a transfer target with a letter in it is refused
// with the same code and message.
const auto transferArgs = std::tuple{arg(Key::destination, &SipTransferRequest::destination, dialString)};

QVariantMap SipTransferRequest::toArguments() const { return SipArgumentTable::write(*this, transferArgs); }

SipTransferRequest SipTransferRequest::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<SipTransferRequest>(a, transferArgs);
}

// Needs no check of its own: SipArguments::boolean already refuses everything but a real bool,
// including 0 and 1.
const auto holdArgs = std::tuple{arg(Key::hold, &SipHoldRequest::hold)};

QVariantMap SipHoldRequest::toArguments() const { return SipArgumentTable::write(*this, holdArgs); }

SipHoldRequest SipHoldRequest::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<SipHoldRequest>(a, holdArgs);
}

// One key for each command: "12" is refused with INVALID_DTMF and the text "12" at the end of the
// message, so a sequence has to be sent as separate commands.
const auto dtmfArgs =
    std::tuple{arg(Key::digit, &SipDtmfRequest::digit,
                   refusing(SipValues::isDtmfKey, {.message = QStringLiteral("DTMF で送れない文字です: "),
                                                   .code = QStringLiteral("INVALID_DTMF"),
                                                   .namesValue = true}))};

QVariantMap SipDtmfRequest::toArguments() const { return SipArgumentTable::write(*this, dtmfArgs); }

SipDtmfRequest SipDtmfRequest::fromArguments(const SipArguments &a)
{
    return SipArgumentTable::read<SipDtmfRequest>(a, dtmfArgs);
}

QString methodName(SipPlainCommand command)
{
    // These names are also what decodeSipCommand compares with, so a changed spelling changes both
    // directions together.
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
    // A value without a case gets an empty name.
    return {};
}

namespace {

template <typename Command>
bool decodeAs(const QString &method, const std::optional<QVariantMap> &arguments, std::optional<SipCommand> &out)
{
    // False means only that the name belongs to another command. Once the name matches, the result
    // is true or an exception, so bad arguments are reported as such and do not end up as an
    // unknown method.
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
    // The chain stops at the first matching name, and just that command's table is read. A new
    // command with arguments needs its own entry here, or its name falls through to the error at
    // the end.
    if (decodeAs<SipStackSettings>(method, arguments, decoded) || decodeAs<SipRegistration>(method, arguments, decoded)
        || decodeAs<OrgAccountRegistration>(method, arguments, decoded)
        || decodeAs<OrgAccountUnregistration>(method, arguments, decoded)
        || decodeAs<SipCallRequest>(method, arguments, decoded)
        || decodeAs<SipTransferRequest>(method, arguments, decoded)
        || decodeAs<SipHoldRequest>(method, arguments, decoded)
        || decodeAs<SipDtmfRequest>(method, arguments, decoded)) {
        return *decoded;
    }
    // Commands without arguments are matched by name alone, and a map sent with one is ignored.
    // The list is written by hand: a new SipPlainCommand needs an entry here as well as a case in
    // methodName.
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
        // Single texts have had their control characters refused by SipArguments::text, but the
        // elements of a list have not, so for routes this is the first such test. isSpace also
        // covers Unicode spaces beyond the ASCII one.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (!headerValue && c.isSpace())) {
            a.refuse(what + QStringLiteral(" must be a text without control characters or spaces"));
        }
    }
}

auto uriText(const QString &what)
{
    // Has the two-argument form of a check itself instead of going through refusing(), because the
    // message depends on what is wrong with the text. The label is captured by copy and lives as
    // long as the table.
    return [what](const SipArguments &a, const QString &text) { checkUriText(a, what, text); };
}

void checkRouteSet(const SipArguments &a, const QStringList &routes)
{
    // An empty list passes, since a dialog may have no route set. One bad route refuses the whole
    // record.
    for (const QString &route : routes) {
        checkUriText(a, QStringLiteral("route"), route, true);
    }
}

} // namespace

// The record carries the server and login data along with the dialog's own state, so a reader of
// the map needs no account lookup to get them. The CSeq limit 0x7ffffffe is 2147483646; the next
// number, 2147483647, is still below 2**31. A local port of 0 is accepted, while the server port
// starts at 1.
const auto dialogArgs = std::tuple{
    arg(DialogKey::callId, &SipDialogRecord::callId, uriText(QStringLiteral("Call-ID"))),
    arg(DialogKey::localTag, &SipDialogRecord::localTag, uriText(QStringLiteral("local tag"))),
    arg(DialogKey::remoteTag, &SipDialogRecord::remoteTag, uriText(QStringLiteral("remote tag"))),
    arg(DialogKey::localUri, &SipDialogRecord::localUri, uriText(QStringLiteral("local URI"))),
    arg(DialogKey::remoteUri, &SipDialogRecord::remoteUri, uriText(QStringLiteral("remote URI"))),
    arg(DialogKey::remoteTarget, &SipDialogRecord::remoteTarget, uriText(QStringLiteral("remote target"))),
    arg(DialogKey::routeSet, &SipDialogRecord::routeSet, checkRouteSet),
    // A CSeq number is below 2**31 (RFC 3261 8.1.1.5), and the next one must be too.
    arg(DialogKey::localCSeq, &SipDialogRecord::localCSeq,
        refusing(isWithin(0, 0x7ffffffe), {QStringLiteral("invalid CSeq")})),
    arg(DialogKey::localPort, &SipDialogRecord::localPort,
        refusing(isWithin(0, 65535), {QStringLiteral("invalid local port")})),
    arg(Key::accountId, &SipDialogRecord::accountId),
    arg(Key::serverHost, &SipDialogRecord::serverHost, serverAddress),
    arg(Key::serverPort, &SipDialogRecord::serverPort, serverAddressPort),
    arg(Key::transport, &SipDialogRecord::transport),
    arg(Key::allowBadCert, &SipDialogRecord::allowBadCert),
    arg(Key::username, &SipDialogRecord::username),
    arg(Key::password, &SipDialogRecord::password),
    arg(Key::domain, &SipDialogRecord::domain),
    arg(Key::userAgent, &SipDialogRecord::userAgent),
};

// Call-ID and both tags together identify a SIP dialog. The Call-ID alone would not do: when a
// call forks, its dialogs share the Call-ID and the local tag and differ in the remote tag. The
// local tag comes first, so the two ends of one dialog form different keys.
QString SipDialogRecord::key() const { return callId + QLatin1Char(';') + localTag + QLatin1Char(';') + remoteTag; }

QVariantMap SipDialogRecord::toMap() const { return SipArgumentTable::write(*this, dialogArgs); }

SipDialogRecord SipDialogRecord::fromMap(const QVariantMap &map)
{
    // The map is always present here, so "arguments missing" cannot occur. "dialog" stands in for
    // a method name and only labels the messages of a refusal.
    const std::optional<QVariantMap> m = map;
    return SipArgumentTable::read<SipDialogRecord>(SipArguments(QStringLiteral("dialog"), m), dialogArgs);
}

// ---- events -------------------------------------------------------------------------------

namespace SipEventMaps {

namespace {
QVariantMap withAccount(QVariantMap map, const QString &accountId)
{
    // An empty id leaves the key out altogether, so a listener can tell an event without an
    // account by the absent key and need not compare with an empty text.
    if (!accountId.isEmpty()) {
        map.insert(SipEventKey::accountId, accountId);
    }
    return map;
}
} // namespace

QVariantMap registration(const QString &state, const QString &reason, int code, int status, const QString &accountId)
{
    // State, reason, code and status are put in even when empty or zero; only the account id may
    // be missing.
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
    // Present only when true. A listener that reads the absent key gets an invalid QVariant, whose
    // toBool() is false, so both cases can be read the same way.
    if (busy) {
        map.insert(SipEventKey::busy, true);
    }
    return map;
}

QVariantMap transfer(int code, bool final)
{
    // Unlike busy in incomingCall, the final flag is written for false as well.
    return {{SipEventKey::type, SipEventType::transferStatus}, {SipEventKey::code, code}, {SipEventKey::final, final}};
}

QVariantMap log(const QString &message)
{
    // The message must go in unchanged: SipChannel::deliver recognizes its own reports by this
    // type and by how the message begins, and would otherwise report a failed report again.
    return {{SipEventKey::type, SipEventType::log}, {SipEventKey::message, message}};
}

} // namespace SipEventMaps
