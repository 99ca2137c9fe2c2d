#pragma once

#include "sip/caller_id_prefix/caller_id_prefix.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// The organisation's caller-ID prefixes, cached sorted by their sort order. Each refresh shows on
// the sync status line under "発信プレフィックス".
class CallerIdPrefixRepository {
public:
    CallerIdPrefixRepository() = delete;

    static inline const QString statusLabel = QStringLiteral("発信プレフィックス");

    // The cached prefixes sorted by sortOrder; empty when nothing usable is cached.
    static QCoro::Task<QList<CallerIdPrefix>> loadCached();
    // The fetched list on ok (then cached), otherwise the cached list. An answer that arrives after
    // the sign-in changed is dropped. A failing preferences write is passed to the caller.
    static QCoro::Task<QList<CallerIdPrefix>> refresh();
    // Removes the cached list and its ETag.
    static QCoro::Task<> clear();
};
