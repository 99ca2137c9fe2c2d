#pragma once

#include "platform/sip_channel.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <variant>

// What crosses SipChannel, written down once: the method names, the argument keys and their
// types, the event types and their keys. SipClient encodes commands with toArguments() and reads
// events with the key names below; the agent decodes commands with decodeSipCommand() (which is
// where every argument is checked) and builds its events with SipEventMaps. A key spelt
// differently on one side fails the decoding, which the SIP client's contract test drives.

// ---- value sets ---------------------------------------------------------------------------

enum class TransportType { udp, tcp, tls };
// "udp", "tcp", "tls": what "transport" carries.
QString valueName(TransportType transport);
// "TransportType.udp" and so on, for log lines.
QString textForm(TransportType transport);
std::optional<TransportType> transportFromName(const QString &name);

// True for a non-empty text of dial characters only: digits, "*", "#" and "+". Only such a text
// may cross the channel as a call or transfer destination; the agent builds the SIP URI from it,
// so a destination can never add a host, URI parameters or header lines.
bool isDialString(const QString &text);

// The values "dtmfMode", "keepAliveMethod" and "mediaEncryption" may take.
namespace SipValues {
const QStringList &dtmfModes();        // "auto", "rfc2833", "sipInfo", "inband"
const QStringList &keepAliveMethods(); // "options", "crlf", "stun", "none"
const QStringList &mediaEncryptions(); // "none", "optional", "mandatory"
// One key of a DTMF event: 0-9, "*", "#", A-D.
bool isDtmfKey(const QString &digit);
} // namespace SipValues

// ---- map values ---------------------------------------------------------------------------

// The one way a value of a map that crosses the channel is read, by the agent for the commands
// (SipArguments) and by the client for the events (SipEvent::fromMap). A number is read within
// the range of the field that takes it: a value outside that range, or one that is not finite,
// is refused, never wrapped or clamped to fit.
namespace SipMapValue {
// No value: absent, or a null.
bool isAbsent(const QVariant &v);
// The text of a text value; none for any other type.
std::optional<QString> text(const QVariant &v);
// The flag of a boolean value; none for any other type.
std::optional<bool> boolean(const QVariant &v);

// Whether a double with a fraction counts as no integer, or is cut toward zero (2.9 -> 2).
enum class Fraction { refused, cutOff };
// A number field's integer: none when the value is no number (isNumber false), or is a number
// outside [min, max], not finite, or with a fraction that is refused.
struct Number {
    std::optional<qint64> value;
    bool isNumber = false;
};
// A value of any integer type, or a double (or float) under the fraction rule.
Number integer(const QVariant &v, Fraction fraction, qint64 min, qint64 max);
} // namespace SipMapValue

// ---- argument maps ------------------------------------------------------------------------

// Reads one command's argument map and refuses, as the agent answers, with
// NativeChannelError("INVALID_ARGUMENTS", "<method>: ...") when a key is missing or has the
// wrong type. Every text is checked for control characters: any of them may end up in a SIP
// header line.
class SipArguments {
public:
    SipArguments(QString method, const std::optional<QVariantMap> &map);

    const QString &method() const { return m_method; }
    // The map; refused when the command came without one.
    const QVariantMap &map() const;
    bool has(const QString &key) const;
    QString text(const QString &key) const;
    qint64 integer(const QString &key) const;
    bool boolean(const QString &key) const;
    QStringList textList(const QString &key) const;
    // A transport by its value name; refused with NativeChannelError("UNSUPPORTED_TRANSPORT",
    // "Unsupported transport: <name>") otherwise.
    TransportType transport(const QString &key) const;

    // Refuses with "<method>: <message>".
    [[noreturn]] void refuse(const QString &message, const QString &code = QStringLiteral("INVALID_ARGUMENTS")) const;

private:
    [[noreturn]] void badKey(const QString &key, const QString &kind) const;
    QString m_method;
    const std::optional<QVariantMap> &m_map;
};

// ---- commands -----------------------------------------------------------------------------

// "initialize": what the stack is (re)created with.
struct SipStackSettings {
    static inline const QString method = QStringLiteral("initialize");
    QString serverHost;
    int serverPort = 5060;
    TransportType transport = TransportType::udp;
    // Lets the stack accept a TLS server certificate that fails verification, for the account
    // being registered only.
    bool allowBadCert = false;
    QString userAgent;
    // Codec identifiers such as "PCMU/8000", in priority order.
    QStringList codecs;
    // Value name of the account's DTMF mode ("auto", "rfc2833", "sipInfo", "inband").
    QString dtmfMode = QStringLiteral("auto");

    QVariantMap toArguments() const;
    static SipStackSettings fromArguments(const SipArguments &a);
    bool operator==(const SipStackSettings &) const = default;
};

// "register": the active account.
struct SipRegistration {
    static inline const QString method = QStringLiteral("register");
    QString username;
    QString password;
    QString domain;
    QString displayName;
    // Value name of the account's keep-alive method ("options", "crlf", "stun", "none").
    QString keepAliveMethod;
    int keepAliveInterval = 0; // seconds
    // SRTP policy of the account: "none", "optional" or "mandatory"; absent: not sent (none). It
    // decides SRTP for the calls through this account only.
    std::optional<QString> mediaEncryption;

    QVariantMap toArguments() const;
    static SipRegistration fromArguments(const SipArguments &a);
    bool operator==(const SipRegistration &) const = default;
};

// "registerAccount": the org account (the organisation's own PBX extension), registered beside
// the active account under its own id, towards its own server.
struct OrgAccountRegistration {
    static inline const QString method = QStringLiteral("registerAccount");
    QString accountId;
    QString username;
    QString password;
    QString domain;
    QString serverHost;
    int serverPort = 5060;
    TransportType transport = TransportType::udp;
    bool allowBadCert = false;
    QString displayName;
    QString keepAliveMethod;
    int keepAliveInterval = 0;
    // As for the active account, for the calls through the org account.
    std::optional<QString> mediaEncryption;

    QVariantMap toArguments() const;
    static OrgAccountRegistration fromArguments(const SipArguments &a);
    bool operator==(const OrgAccountRegistration &) const = default;
};

// "unregisterAccount".
struct OrgAccountUnregistration {
    static inline const QString method = QStringLiteral("unregisterAccount");
    QString accountId;

    QVariantMap toArguments() const;
    static OrgAccountUnregistration fromArguments(const SipArguments &a);
    bool operator==(const OrgAccountUnregistration &) const = default;
};

// "call": through the active account, or through the org account of accountId.
struct SipCallRequest {
    static inline const QString method = QStringLiteral("call");
    QString destination; // a dial string
    std::optional<QString> accountId;

    QVariantMap toArguments() const;
    static SipCallRequest fromArguments(const SipArguments &a);
    bool operator==(const SipCallRequest &) const = default;
};

// "transfer": a blind transfer of the current call.
struct SipTransferRequest {
    static inline const QString method = QStringLiteral("transfer");
    QString destination; // a dial string

    QVariantMap toArguments() const;
    static SipTransferRequest fromArguments(const SipArguments &a);
    bool operator==(const SipTransferRequest &) const = default;
};

// "setHold": true holds, false resumes.
struct SipHoldRequest {
    static inline const QString method = QStringLiteral("setHold");
    bool hold = false;

    QVariantMap toArguments() const;
    static SipHoldRequest fromArguments(const SipArguments &a);
    bool operator==(const SipHoldRequest &) const = default;
};

// "sendDtmf": one key.
struct SipDtmfRequest {
    static inline const QString method = QStringLiteral("sendDtmf");
    QString digit;

    QVariantMap toArguments() const;
    static SipDtmfRequest fromArguments(const SipArguments &a);
    bool operator==(const SipDtmfRequest &) const = default;
};

// The commands that carry no arguments at all (which is not the same as an empty map).
enum class SipPlainCommand { unregister, answer, hangup, hasActiveCall, warmUpAudio, dispose };
QString methodName(SipPlainCommand command);

using SipCommand = std::variant<SipStackSettings, SipRegistration, OrgAccountRegistration, OrgAccountUnregistration,
                                SipCallRequest, SipTransferRequest, SipHoldRequest, SipDtmfRequest, SipPlainCommand>;

// One command as the agent reads it, every argument checked. An unknown method is refused with
// NativeChannelError("notImplemented", "method not implemented: <method>").
SipCommand decodeSipCommand(const QString &method, const std::optional<QVariantMap> &arguments);

// ---- what the agent tells its supervisor only ------------------------------------------------

// What it takes to end an established call at the far end (a BYE within its dialog) after the
// agent that held it has ended without a word: the dialog's identity and where requests within
// it go, and the account they leave through. The agent reports it to the application when the
// dialog is set up and whenever it changes (a hold, a refresh of the far end's target, a request
// sent within it); the application keeps it outside the agent and hands it to the agent that
// replaces a dead one, which ends the dialog. It never crosses SipChannel.
struct SipDialogRecord {
    QString callId;
    QString localTag;
    QString remoteTag;
    // The URIs of From and To as this side sends them.
    QString localUri;
    QString remoteUri;
    // The far end's Contact: the Request-URI of requests within the dialog.
    QString remoteTarget;
    // The Route header values of requests within the dialog, in order.
    QStringList routeSet;
    // The last CSeq number this side used within the dialog.
    qint64 localCSeq = 0;
    // The local UDP port the dialog's requests left from (0: unknown, or not over UDP): a far end
    // that answers where a dialog's requests came from, rather than where their Via says, is
    // answered from there again.
    int localPort = 0;
    // The account the call went through: its id (empty: the active account), its server and
    // transport, whether a bad TLS certificate is accepted, its credentials (a proxy may
    // challenge a request within the dialog) and the User-Agent text.
    QString accountId;
    QString serverHost;
    int serverPort = 5060;
    TransportType transport = TransportType::udp;
    bool allowBadCert = false;
    QString username;
    QString password;
    QString domain;
    QString userAgent;

    // The dialog's identity in one text: Call-ID and both tags.
    QString key() const;
    QVariantMap toMap() const;
    // Every value checked as a command's arguments are (no control characters: each one ends up
    // in a header line); refused with NativeChannelError("INVALID_ARGUMENTS", "dialog: ...").
    static SipDialogRecord fromMap(const QVariantMap &map);
    bool operator==(const SipDialogRecord &) const = default;
};

// ---- events -------------------------------------------------------------------------------

namespace SipEventKey {
inline const QString type = QStringLiteral("type");
inline const QString state = QStringLiteral("state");
inline const QString reason = QStringLiteral("reason");
inline const QString code = QStringLiteral("code");
inline const QString status = QStringLiteral("status");
inline const QString accountId = QStringLiteral("accountId");
inline const QString from = QStringLiteral("from");
inline const QString final = QStringLiteral("final");
// An incoming call the agent already turned away busy (another call was up).
inline const QString busy = QStringLiteral("busy");
inline const QString message = QStringLiteral("message");
} // namespace SipEventKey

// The "type" of each event map.
namespace SipEventType {
inline const QString registrationState = QStringLiteral("registrationState");
inline const QString callState = QStringLiteral("callState");
inline const QString incomingCall = QStringLiteral("incomingCall");
inline const QString transferStatus = QStringLiteral("transferStatus");
inline const QString log = QStringLiteral("log");
} // namespace SipEventType

// The "state" texts of registration and call events.
namespace SipStateText {
inline const QString registering = QStringLiteral("REGISTERING");
inline const QString registered = QStringLiteral("REGISTERED");
inline const QString unregistering = QStringLiteral("UNREGISTERING");
inline const QString unregistered = QStringLiteral("UNREGISTERED");
inline const QString calling = QStringLiteral("CALLING");
inline const QString ringing = QStringLiteral("RINGING");
inline const QString confirmed = QStringLiteral("CONFIRMED");
inline const QString ended = QStringLiteral("ENDED");
// Both kinds.
inline const QString failed = QStringLiteral("FAILED");
} // namespace SipStateText

// The "reason" of an "ENDED" call event when the call ended without either side hanging up; an
// "ENDED" without a reason was hung up, here or at the far end.
namespace SipEndReason {
// No audio arrived for the stack's media time-out: the agent ended the call itself.
inline const QString mediaLost = QStringLiteral("Media lost");
// A blind transfer succeeded and handed the call on.
inline const QString transferred = QStringLiteral("Call transferred");
} // namespace SipEndReason

// The event maps as the agent sends them. An empty accountId leaves the key out: the event
// concerns the active account.
namespace SipEventMaps {
QVariantMap registration(const QString &state, const QString &reason = {}, int code = 0, int status = 0,
                         const QString &accountId = {});
QVariantMap call(const QString &state, const QString &reason = {}, const QString &accountId = {});
// busy: the agent answered it 486 itself because a call was up; it never rings.
QVariantMap incomingCall(const QString &from, const QString &accountId = {}, bool busy = false);
QVariantMap transfer(int code, bool final);
QVariantMap log(const QString &message);
} // namespace SipEventMaps
