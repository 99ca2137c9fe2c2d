#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

// The schema number of the hub answers cached in the preferences store. When the stored number
// is older than the program's, the cached ETags and caller-ID prefixes are dropped once, so that
// the hub cannot answer "not modified" to a client that no longer has usable data.
class CacheSchema {
public:
    CacheSchema() = delete;

    static constexpr int currentVersion = 3;
    // The keys dropped when moving to the current version, in the order they are removed.
    static QStringList obsoleteKeys();

    // Does not catch: a failure of the preferences store reaches the caller.
    static QCoro::Task<> migrate();
};
