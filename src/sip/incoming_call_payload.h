#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// A pushed incoming call, as read from the data of a push message: who calls, the hub's call id,
// and the whole data as it came. Every value is the data's value written as text.
struct IncomingCallPayload {
    QString callerNumber; // "" when absent
    QString callId;       // "" when absent
    QString callerName;   // trimmed, "" when absent
    std::optional<QString> destinationExt;
    QVariantMap data;

    // None without data, and when "caller_number" and "call_id" are both absent or empty.
    static std::optional<IncomingCallPayload> parse(const std::optional<QVariantMap> &data);
    // A value of push data written as text; none when absent or null.
    static std::optional<QString> textOf(const QVariantMap &data, const QString &key);
};
