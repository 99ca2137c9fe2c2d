/*
 * Shortens a timestamp by how far its date lies from `now`. Both moments are converted to local
 * time before their dates are compared, so the day changes at local midnight.
 */
#include "chat/widgets/message_time.h"

#include "base/iso_date_time.h"

std::optional<QString> formatMessageTime(const std::optional<QString> &createdAt, const QDateTime &now)
{
    if (!createdAt || createdAt->isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QDateTime> parsed = isoDateTime::parse(*createdAt);
    if (!parsed) {
        return std::nullopt;
    }
    const QDateTime local = parsed->toLocalTime();
    const QDateTime today = now.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today.date()) {
        return clock;
    }
    if (local.date().year() == today.date().year()) {
        // Month and day are not padded, the clock is: 5 March, 09:07 gives "3/5 09:07".
        return QStringLiteral("%1/%2 %3").arg(local.date().month()).arg(local.date().day()).arg(clock);
    }
    return QStringLiteral("%1/%2/%3 %4")
        .arg(local.date().year())
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(clock);
}
