#pragma once

#include "base/observable.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

enum class SyncPhase { running, done, failed };

// One background task's line on the sync status bar.
struct SyncStatus {
    QString label;
    SyncPhase phase = SyncPhase::running;

    bool operator==(const SyncStatus &other) const = default;
};

inline size_t qHash(const SyncStatus &status, size_t seed = 0)
{
    return qHashMulti(seed, status.label, static_cast<int>(status.phase));
}

// The process-wide list of labelled background sync phases, at most one per label, the most
// recently changed last. Every call publishes a new list (listeners hear of each call, also when
// nothing changed), synchronously.
class SyncStatusCenter {
public:
    SyncStatusCenter() = delete;

    static Observable<QList<SyncStatus>> &statuses();

    static void begin(const QString &label);
    static void end(const QString &label, bool success);
    static void remove(const QString &label);

    // Test control: an empty list.
    static void resetForTests();
};
