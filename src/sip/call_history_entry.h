#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

enum class CallDirection { outgoing, incoming };
// Which side hung up.
enum class CallEndedBy { remote, local };

QString valueName(CallDirection direction);
QString valueName(CallEndedBy endedBy);

// One row of the call history, immutable: repeated calls of one number in one direction folded
// into a count and up to 20 times, newest first.
class CallHistoryEntry {
public:
    static constexpr int maxTimestamps = 20;

    // Times are converted to UTC; an empty list of times becomes the one time of timestamp.
    CallHistoryEntry(QString number, QDateTime timestamp, CallDirection direction,
                     std::optional<int> durationSec = std::nullopt, int count = 1, QList<QDateTime> timestamps = {},
                     std::optional<CallEndedBy> endedBy = std::nullopt);

    const QString &number() const { return m_number; }
    const QDateTime &timestamp() const { return m_timestamp; }
    CallDirection direction() const { return m_direction; }
    std::optional<int> durationSec() const { return m_durationSec; }
    int count() const { return m_count; }
    const QList<QDateTime> &timestamps() const { return m_timestamps; }
    std::optional<CallEndedBy> endedBy() const { return m_endedBy; }

    CallHistoryEntry copyWithDuration(std::optional<int> durationSec) const;
    CallHistoryEntry copyWithEndedBy(std::optional<CallEndedBy> endedBy) const;

    nlohmann::ordered_json toJson() const;
    // Reads a stored row; none when it cannot be read (no number, no readable time).
    static std::optional<CallHistoryEntry> fromJson(const nlohmann::ordered_json &object);

private:
    QString m_number;
    QDateTime m_timestamp;
    CallDirection m_direction;
    std::optional<int> m_durationSec;
    int m_count;
    QList<QDateTime> m_timestamps;
    std::optional<CallEndedBy> m_endedBy;
};
