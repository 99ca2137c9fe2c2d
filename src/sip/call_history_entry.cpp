/*
 * Builds one history row and carries it to and from its stored JSON object. The constructor brings
 * the times to UTC and keeps the list of times from being empty, while the copy methods change one
 * field of a copy, so that a row handed out stays as it was. toJson leaves out an unknown duration
 * or ending side, a count of 1 and a list of one time, and fromJson fills in the same defaults
 * when they are absent. fromJson refuses a row only for its number or its timestamp; other fields
 * that cannot be read fall back.
 */
#include "sip/call_history_entry.h"

#include "base/enum_names.h"
#include "base/iso_date_time.h"
#include "base/json_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

using ojson = nlohmann::ordered_json;

namespace {
// These names are also the stored form: toJson writes them, and fromJson compares against its own
// literals, so a name changed here must be changed there too.
const EnumNames<CallDirection> directionNames("CallDirection", {{CallDirection::outgoing, "outgoing"},
                                                                {CallDirection::incoming, "incoming"}});
const EnumNames<CallEndedBy> endedByNames("CallEndedBy",
                                          {{CallEndedBy::remote, "remote"}, {CallEndedBy::local, "local"}});
} // namespace

QString valueName(CallDirection direction) { return directionNames.nameOf(direction); }

QString valueName(CallEndedBy endedBy) { return endedByNames.nameOf(endedBy); }

CallHistoryEntry::CallHistoryEntry(QString number, QDateTime timestamp, CallDirection direction,
                                   std::optional<int> durationSec, int count, QList<QDateTime> timestamps,
                                   std::optional<CallEndedBy> endedBy)
    : m_number(std::move(number)), m_timestamp(timestamp.toUTC()), m_direction(direction), m_durationSec(durationSec),
      m_count(count), m_endedBy(endedBy)
{
    // Order and length are taken as given: nothing here compares the list with maxTimestamps or
    // count, so a caller cuts it first, as record does.
    for (const auto &t : timestamps) {
        m_timestamps << t.toUTC();
    }
    // readsBackAsItself calls constFirst() on this list and needs at least one time in it.
    if (m_timestamps.isEmpty()) {
        m_timestamps << m_timestamp;
    }
}

CallHistoryEntry CallHistoryEntry::copyWithDuration(std::optional<int> durationSec) const
{
    CallHistoryEntry copy = *this;
    copy.m_durationSec = durationSec;
    return copy;
}

CallHistoryEntry CallHistoryEntry::copyWithEndedBy(std::optional<CallEndedBy> endedBy) const
{
    CallHistoryEntry copy = *this;
    copy.m_endedBy = endedBy;
    return copy;
}

ojson CallHistoryEntry::toJson() const
{
    ojson o = ojson::object();
    o["number"] = json::toJson(m_number);
    o["timestamp"] = json::toJson(isoDateTime::formatUtc(m_timestamp));
    o["direction"] = json::toJson(valueName(m_direction));
    if (m_durationSec) {
        o["durationSec"] = *m_durationSec;
    }
    if (m_count > 1) {
        o["count"] = m_count;
    }
    // A single time is not written because fromJson puts the timestamp in its place.
    if (m_timestamps.size() > 1) {
        ojson times = ojson::array();
        for (const auto &t : m_timestamps) {
            times.push_back(json::toJson(isoDateTime::formatUtc(t)));
        }
        o["timestamps"] = std::move(times);
    }
    if (m_endedBy) {
        o["endedBy"] = json::toJson(valueName(*m_endedBy));
    }
    return o;
}

namespace {

std::optional<QDateTime> timeOf(const ojson &v)
{
    // A value that does not parse gives none, which refuses the whole row for "timestamp" but
    // drops just the one element for "timestamps".
    const auto t = isoDateTime::parse(json::textForm(v));
    return t ? std::optional<QDateTime>(t->toUTC()) : std::nullopt;
}

// A JSON number of at least minimum: an integer as it is, another number cut to its integer part.
std::optional<qint64> wholeNumberAtLeast(const ojson &v, double minimum)
{
    // An integer below the minimum ends here as none. One too large for int is still returned, so
    // callers check that limit before they narrow it.
    if (const auto n = json::asInteger(v)) {
        return *n >= minimum ? n : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The minimum is tested before the cut: with a minimum of 1, 0.9 gives none and 2.7 gives
        // 2. The finite test and the upper bound keep the cast to an integer defined.
        if (std::isfinite(d) && d >= minimum && d < static_cast<double>(std::numeric_limits<int>::max())) {
            return static_cast<qint64>(std::trunc(d));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<CallHistoryEntry> CallHistoryEntry::fromJson(const ojson &o)
{
    const auto *numberValue = json::member(o, "number");
    const auto number = numberValue ? json::asString(*numberValue) : std::nullopt;
    if (!number || number->isEmpty()) {
        return std::nullopt;
    }
    const auto *timestampValue = json::member(o, "timestamp");
    const auto timestamp = timestampValue ? timeOf(*timestampValue) : std::nullopt;
    if (!timestamp) {
        return std::nullopt;
    }
    QList<QDateTime> times;
    if (const auto *v = json::member(o, "timestamps"); v && v->is_array()) {
        for (const auto &e : *v) {
            if (const auto t = timeOf(e)) {
                times << *t;
            }
        }
    }
    if (times.isEmpty()) {
        times << *timestamp;
    }
    int count = 1;
    if (const auto *v = json::member(o, "count")) {
        const auto n = wholeNumberAtLeast(*v, 1);
        // A count above the int limit leaves 1 in place instead of wrapping when narrowed.
        if (n && *n <= std::numeric_limits<int>::max()) {
            count = static_cast<int>(*n);
        }
    }
    // Each time stands for one call, so three times with a stored count of 1 give 3. A larger
    // count stays: after 25 calls record has kept 20 times and a count of 25.
    count = std::max(count, static_cast<int>(times.size()));
    CallDirection direction = CallDirection::outgoing;
    // A missing or unknown direction reads as outgoing and does not refuse the row.
    if (const auto *v = json::member(o, "direction"); v && json::textForm(*v) == QLatin1String("incoming")) {
        direction = CallDirection::incoming;
    }
    std::optional<int> duration;
    if (const auto *v = json::member(o, "durationSec")) {
        const auto n = wholeNumberAtLeast(*v, 0);
        if (n && *n <= std::numeric_limits<int>::max()) {
            duration = static_cast<int>(*n);
        }
    }
    std::optional<CallEndedBy> endedBy;
    if (const auto *v = json::member(o, "endedBy"); v && v->is_string()) {
        const auto name = QString::fromStdString(v->get<std::string>());
        if (name == QLatin1String("remote")) {
            endedBy = CallEndedBy::remote;
        } else if (name == QLatin1String("local")) {
            endedBy = CallEndedBy::local;
        }
    }
    return CallHistoryEntry(*number, *timestamp, direction, duration, count, times, endedBy);
}
