#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// ISO-8601 date-times as the hub and the stored records write them.
namespace isoDateTime {

// Reads "2024-03-05T09:07:00Z", "2024-03-05T09:07:00.123456+09:00", "2024-03-05 09:07",
// "20240305T090700" and a bare date. A text without an offset is local time. Fractions beyond
// milliseconds are cut off. None when the text is not such a date-time or names no real day.
std::optional<QDateTime> parse(const QString &text);

// The time in UTC with milliseconds and a trailing "Z" ("2024-03-05T00:07:00.000Z").
QString formatUtc(const QDateTime &time);

} // namespace isoDateTime
