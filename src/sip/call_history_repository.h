#pragma once

#include "sip/call_history_entry.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The local call history: at most 50 rows, newest first, in the preferences store, written through
// at every change. The rows last read or written stay in memory while the store holds their text,
// so that recording a call neither reads nor formats the whole history again.
class CallHistoryRepository {
public:
    CallHistoryRepository() = delete;

    static constexpr int maxEntries = 50;

    // The stored rows, newest first; moves the list of older versions on first read.
    static QCoro::Task<QList<CallHistoryEntry>> loadAll();
    // Records one call of the number (trimmed; a blank one records nothing): folds it into the
    // newest row of the same number and direction, which moves to the top. Yields the new list.
    static QCoro::Task<QList<CallHistoryEntry>> record(const QString &number,
                                                       CallDirection direction = CallDirection::outgoing);
    // Writes the duration (when above 0) and who hung up (when given) into the top row, only when
    // that row is of this number and direction. Yields the list.
    static QCoro::Task<QList<CallHistoryEntry>> updateLatestDuration(const QString &number, CallDirection direction,
                                                                     int durationSec,
                                                                     std::optional<CallEndedBy> endedBy);
    // Removes every row with the entry's number, direction and time. Yields the list.
    static QCoro::Task<QList<CallHistoryEntry>> remove(const CallHistoryEntry &entry);
    static QCoro::Task<> clear();
};

// "m:ss" below an hour, "h:mm:ss" from an hour on; none for none, 0 or below.
std::optional<QString> formatCallDuration(std::optional<int> seconds);
// The label of who hung up, by direction; none when nobody is known.
std::optional<QString> callEndedByLabel(std::optional<CallEndedBy> endedBy, CallDirection direction);
