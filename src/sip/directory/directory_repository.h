#pragma once

#include "sip/directory/directory_entry.h"

#include <QList>

#include <qcoro/qcorotask.h>

enum class DirectorySyncStatus { ok, notModified, forbidden, unauthenticated, error };

struct DirectorySyncOutcome {
    DirectorySyncStatus status = DirectorySyncStatus::error;
    QList<DirectoryEntry> entries; // what the caller should show
};

// The cached organisation directory: shown at once from the cache, then refreshed from the hub.
class DirectoryRepository {
public:
    DirectoryRepository() = delete;

    // The cached entries in stored order; empty when nothing usable is cached.
    static QCoro::Task<QList<DirectoryEntry>> loadCached();
    // Fetches with the cached ETag and keeps, replaces or clears the cache by the answer: replaced
    // on ok, cleared on forbidden, kept otherwise. An answer that arrives after the sign-in
    // changed is dropped. A failing preferences write is passed to the caller.
    static QCoro::Task<DirectorySyncOutcome> refresh();
    // Removes the cached list and its ETag.
    static QCoro::Task<> clear();
};
