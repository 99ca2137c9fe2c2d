/*
 * Turns the data map of a push message into a call record. parse fetches each field through
 * textOf, so a number, a boolean or a nested value reaches the record as text.
 */
#include "sip/incoming_call_payload.h"

#include <QJsonDocument>

std::optional<QString> IncomingCallPayload::textOf(const QVariantMap &data, const QString &key)
{
    const auto it = data.constFind(key);
    if (it == data.constEnd() || !it->isValid() || it->isNull()) {
        return std::nullopt;
    }
    const QVariant &value = *it;
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    // Lists and maps: their JSON text.
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

std::optional<IncomingCallPayload> IncomingCallPayload::parse(const std::optional<QVariantMap> &data)
{
    if (!data) {
        return std::nullopt;
    }
    IncomingCallPayload payload;
    payload.callerNumber = textOf(*data, QStringLiteral("caller_number")).value_or(QString());
    payload.callId = textOf(*data, QStringLiteral("call_id")).value_or(QString());
    // One of the two is enough: data with only a call_id of 42 gives callId "42" and an empty
    // number, while data with only a caller_name gives none.
    if (payload.callerNumber.isEmpty() && payload.callId.isEmpty()) {
        return std::nullopt;
    }
    payload.callerName = textOf(*data, QStringLiteral("caller_name")).value_or(QString()).trimmed();
    // Stays optional, so an absent key remains distinct from an empty text.
    payload.destinationExt = textOf(*data, QStringLiteral("destination_ext"));
    payload.data = *data;
    return payload;
}
