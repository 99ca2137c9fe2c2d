/*
 * Turns the map of one agent event into an immutable SipEvent object. fromMap reads the type,
 * picks the matching kind and reads its fields through the typed helpers above it. In these an
 * absent value becomes a default, while a present value of the wrong type ends in wrongType, which
 * throws SipEventFormatError. A type that is not recognised is logged and still yields an event.
 */
#include "sip/sip_event.h"

#include "core/log/debug_logger.h"
#include "platform/sip_channel_contract.h"

#include <limits>

namespace {

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw SipEventFormatError(QStringLiteral("SIP イベントの形式が正しくありません（\"") + key + QStringLiteral("\" が")
                              + QString::fromUtf8(expected) + QStringLiteral("ではありません）"));
}

// Has three outcomes: nullopt for an absent value, the text itself, or an exception for any other
// type. A missing key needs no check of its own, as map.value returns an invalid QVariant for it.
std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (SipMapValue::isAbsent(v)) {
        return std::nullopt;
    }
    const std::optional<QString> value = SipMapValue::text(v);
    if (!value) {
        wrongType(key, "テキスト");
    }
    return value;
}

// Merges absent with empty. Use optionalText where the difference matters, as it does for
// accountId.
QString text(const QVariantMap &map, const QString &key) { return optionalText(map, key).value_or(QString()); }

int truncatedNumber(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (SipMapValue::isAbsent(v)) {
        // A code or status that was not sent therefore looks the same as one sent as 0.
        return 0;
    }
    const SipMapValue::Number n = SipMapValue::integer(
        v, SipMapValue::Fraction::cutOff, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!n.isNumber) {
        wrongType(key, "数値");
    }
    // A number that yields no value gets its own message, which asks for one that fits an integer,
    // so the log tells it apart from a wrong type.
    if (!n.value) {
        wrongType(key, "整数に収まる数値");
    }
    return static_cast<int>(*n.value);
}

bool flag(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (SipMapValue::isAbsent(v)) {
        return false;
    }
    const std::optional<bool> value = SipMapValue::boolean(v);
    if (!value) {
        wrongType(key, "真偽値");
    }
    return *value;
}

RegistrationState parseRegistrationState(const QString &state)
{
    if (state == SipStateText::registering)
        return RegistrationState::registering;
    if (state == SipStateText::registered)
        return RegistrationState::registered;
    if (state == SipStateText::unregistering)
        return RegistrationState::unregistering;
    if (state == SipStateText::unregistered)
        return RegistrationState::unregistered;
    if (state == SipStateText::failed)
        return RegistrationState::failed;
    // An unmatched text is logged and becomes none, so the event still reaches the listeners with
    // its reason and codes.
    DebugLogger::instance().log(QStringLiteral("unknown registration state: \"") + state + QStringLiteral("\""));
    return RegistrationState::none;
}

CallState parseCallState(const QString &state)
{
    if (state == SipStateText::calling)
        return CallState::calling;
    if (state == SipStateText::ringing)
        return CallState::ringing;
    if (state == SipStateText::confirmed)
        return CallState::confirmed;
    if (state == SipStateText::ended)
        return CallState::ended;
    if (state == SipStateText::failed)
        return CallState::failed;
    // Unlike an unknown registration state, an unmatched call state becomes none without a log
    // line.
    return CallState::none;
}

} // namespace

SipEventPtr SipEvent::fromMap(const QVariantMap &map)
{
    // Read without a default, unlike the other fields: no kind can be chosen without a type.
    const std::optional<QString> typeValue = SipMapValue::text(map.value(SipEventKey::type));
    if (!typeValue) {
        wrongType(SipEventKey::type, "テキスト");
    }
    const QString type = *typeValue;

    if (type == SipEventType::registrationState) {
        // Read every field before parsing the state, so a malformed map logs nothing.
        const QString state = text(map, SipEventKey::state);
        QString reason = text(map, SipEventKey::reason);
        const int code = truncatedNumber(map, SipEventKey::code);
        const int status = truncatedNumber(map, SipEventKey::status);
        auto accountId = optionalText(map, SipEventKey::accountId);
        // The constructor takes code and status as two neighbouring ints, so swapping them would
        // compile without complaint.
        return std::make_shared<RegistrationStateEvent>(parseRegistrationState(state), std::move(reason),
                                                        std::move(accountId), code, status);
    }
    if (type == SipEventType::callState) {
        const QString state = text(map, SipEventKey::state);
        QString reason = text(map, SipEventKey::reason);
        // Checked for its type, then not kept.
        optionalText(map, SipEventKey::accountId);
        return std::make_shared<CallStateEvent>(parseCallState(state), std::move(reason));
    }
    if (type == SipEventType::incomingCall) {
        QString from = text(map, SipEventKey::from);
        auto accountId = optionalText(map, SipEventKey::accountId);
        const bool busy = flag(map, SipEventKey::busy);
        return std::make_shared<IncomingCallEvent>(std::move(from), std::move(accountId), busy);
    }
    if (type == SipEventType::transferStatus) {
        const int code = truncatedNumber(map, SipEventKey::code);
        const bool isFinal = flag(map, SipEventKey::final);
        return std::make_shared<TransferStatusEvent>(code, isFinal);
    }
    if (type == SipEventType::log) {
        return std::make_shared<SipLogEvent>(text(map, SipEventKey::message));
    }
    DebugLogger::instance().log(QStringLiteral("unknown SIP event type: \"") + type + QStringLiteral("\""));
    // Keeps the whole map, so a listener can still inspect an event of a kind not known here.
    return std::make_shared<UnknownSipEvent>(map);
}
