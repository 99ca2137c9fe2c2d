#pragma once

#include "sip/caller_id_prefix/caller_id_prefix.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// A refused request (403) is an error: there is no separate status for it.
enum class CallerIdPrefixFetchStatus { ok, notModified, unauthenticated, error };

struct CallerIdPrefixFetchResult {
    CallerIdPrefixFetchStatus status = CallerIdPrefixFetchStatus::error;
    QList<CallerIdPrefix> prefixes; // empty unless ok, in the hub's order
    std::optional<QString> etag;    // the answer's "etag" header
};

// The organisation's caller-ID prefixes from the hub, conditional on the cached list's ETag.
// Never throws.
class CallerIdPrefixApi {
public:
    CallerIdPrefixApi() = delete;

    static constexpr int timeoutMs = 30000;
    static inline const QString path = QStringLiteral("/api/me/organization/callerid-prefixes");

    static QCoro::Task<CallerIdPrefixFetchResult> fetch(std::optional<QString> etag);
};
