#include "sip/sip_event.h"

#include "core/log/debug_logger.h"

#include <cmath>
#include <limits>

namespace {

bool isNullValue(const QVariant &v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw SipEventFormatError(QStringLiteral("SIP イベントの形式が正しくありません（\"") + key + QStringLiteral("\" が")
                              + QString::fromUtf8(expected) + QStringLiteral("ではありません）"));
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (isNullValue(v)) {
        return std::nullopt;
    }
    if (v.typeId() != QMetaType::QString) {
        wrongType(key, "テキスト");
    }
    return v.toString();
}

QString text(const QVariantMap &map, const QString &key) { return optionalText(map, key).value_or(QString()); }

int truncatedNumber(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (isNullValue(v)) {
        return 0;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok || n > std::numeric_limits<int>::max() || n < std::numeric_limits<int>::min()) {
            wrongType(key, "整数に収まる数値");
        }
        return static_cast<int>(n);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = std::trunc(v.toDouble());
        if (!std::isfinite(d) || d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min()) {
            wrongType(key, "整数に収まる数値");
        }
        return static_cast<int>(d);
    }
    default:
        wrongType(key, "数値");
    }
}

bool flag(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (isNullValue(v)) {
        return false;
    }
    if (v.typeId() != QMetaType::Bool) {
        wrongType(key, "真偽値");
    }
    return v.toBool();
}

RegistrationState parseRegistrationState(const QString &state)
{
    if (state == QLatin1String("REGISTERING"))
        return RegistrationState::registering;
    if (state == QLatin1String("REGISTERED"))
        return RegistrationState::registered;
    if (state == QLatin1String("UNREGISTERING"))
        return RegistrationState::unregistering;
    if (state == QLatin1String("UNREGISTERED"))
        return RegistrationState::unregistered;
    if (state == QLatin1String("FAILED"))
        return RegistrationState::failed;
    DebugLogger::instance().log(QStringLiteral("unknown registration state: \"") + state + QStringLiteral("\""));
    return RegistrationState::none;
}

CallState parseCallState(const QString &state)
{
    if (state == QLatin1String("CALLING"))
        return CallState::calling;
    if (state == QLatin1String("RINGING"))
        return CallState::ringing;
    if (state == QLatin1String("CONFIRMED"))
        return CallState::confirmed;
    if (state == QLatin1String("ENDED"))
        return CallState::ended;
    if (state == QLatin1String("FAILED"))
        return CallState::failed;
    return CallState::none;
}

} // namespace

SipEventPtr SipEvent::fromMap(const QVariantMap &map)
{
    const QVariant typeValue = map.value(QStringLiteral("type"));
    if (typeValue.typeId() != QMetaType::QString) {
        wrongType(QStringLiteral("type"), "テキスト");
    }
    const QString type = typeValue.toString();

    if (type == QLatin1String("registrationState")) {
        // Read every field before parsing the state, so a malformed map logs nothing.
        const QString state = text(map, QStringLiteral("state"));
        QString reason = text(map, QStringLiteral("reason"));
        const int code = truncatedNumber(map, QStringLiteral("code"));
        const int status = truncatedNumber(map, QStringLiteral("status"));
        auto accountId = optionalText(map, QStringLiteral("accountId"));
        return std::make_shared<RegistrationStateEvent>(parseRegistrationState(state), std::move(reason),
                                                        std::move(accountId), code, status);
    }
    if (type == QLatin1String("callState")) {
        const QString state = text(map, QStringLiteral("state"));
        QString reason = text(map, QStringLiteral("reason"));
        // Checked for its type, then not kept.
        optionalText(map, QStringLiteral("accountId"));
        return std::make_shared<CallStateEvent>(parseCallState(state), std::move(reason));
    }
    if (type == QLatin1String("incomingCall")) {
        QString from = text(map, QStringLiteral("from"));
        auto accountId = optionalText(map, QStringLiteral("accountId"));
        return std::make_shared<IncomingCallEvent>(std::move(from), std::move(accountId));
    }
    if (type == QLatin1String("transferStatus")) {
        const int code = truncatedNumber(map, QStringLiteral("code"));
        const bool isFinal = flag(map, QStringLiteral("final"));
        return std::make_shared<TransferStatusEvent>(code, isFinal);
    }
    if (type == QLatin1String("log")) {
        return std::make_shared<SipLogEvent>(text(map, QStringLiteral("message")));
    }
    DebugLogger::instance().log(QStringLiteral("unknown SIP event type: \"") + type + QStringLiteral("\""));
    return std::make_shared<UnknownSipEvent>(map);
}
