#pragma once

#include "sip/directory/directory_entry.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

enum class DirectoryFetchStatus { ok, notModified, forbidden, unauthenticated, error };

struct DirectoryFetchResult {
    DirectoryFetchStatus status = DirectoryFetchStatus::error;
    QList<DirectoryEntry> entries; // empty unless ok
    std::optional<QString> etag;   // the answer's "etag" header
};

// The hub's organisation directory, fetched conditionally on the cached list's ETag. Never
// throws: every failure is a status and a log line.
class DirectoryApi {
public:
    DirectoryApi() = delete;

    static constexpr int timeoutMs = 30000;
    static inline const QString path = QStringLiteral("/api/me/organization/directory");

    static QCoro::Task<DirectoryFetchResult> fetch(std::optional<QString> etag);
};
