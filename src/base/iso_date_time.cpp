/*
 * Reads ISO-8601 text in two stages, a pattern for the shape and then QDate and QTime for the
 * ranges, and writes times back in UTC.
 */
#include "base/iso_date_time.h"

#include <QRegularExpression>

namespace isoDateTime {

std::optional<QDateTime> parse(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digits, not the calendar: 2024-02-30 matches it and is refused here.
    if (!date.isValid()) {
        return std::nullopt;
    }
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int ms = 0;
    if (!m.captured(7).isEmpty()) {
        // Padded, then cut to three digits: "5" gives 500, "12" gives 120 and "123456" gives 123.
        ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    }
    const QTime time(hour, minute, second, ms);
    if (!time.isValid()) {
        return std::nullopt;
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        // A bare date ends here too, as local midnight.
        return QDateTime(date, time);
    }
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // Seconds, positive east of UTC: +09:00 gives 32400, so 09:07 at that offset becomes 00:07
        // UTC.
        int offset = (hours * 60 + minutes) * 60;
        if (m.captured(9) == QLatin1String("-")) {
            offset = -offset;
        }
        return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
    }
    return QDateTime(date, time, Qt::UTC);
}

QString formatUtc(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

} // namespace isoDateTime
