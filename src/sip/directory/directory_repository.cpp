/*
 * Serves the directory from the preferences cache and renews it from the hub. refresh hands the
 * cached ETag to DirectoryApi::fetch, and the resulting status decides what happens to the cache
 * and which list goes back to the caller. List and ETag are stored and cleared together, since a
 * 304 answer is of use only while the list it confirms is still there.
 */
#include "sip/directory/directory_repository.h"

#include "auth/auth_service.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/preferences.h"
#include "sip/directory/directory_api.h"
#include "sip/organization_caches.h"

namespace {

constexpr LogLine directoryLog{u"[directory] "};

// A parse failure gives an empty list and is logged; the stored data is left as it is.
QList<DirectoryEntry> readCache()
{
    try {
        return OrganizationCaches::readCachedList<DirectoryEntry>(OrganizationCaches::directoryEntriesKey);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(
            QStringLiteral("[directory] loadCached: キャッシュ連絡帳の解析に失敗（空リストを返す）"), e);
        return {};
    }
}

void clearCache()
{
    OrganizationCaches::clearList(OrganizationCaches::directoryEntriesKey, OrganizationCaches::directoryEtagKey);
}

} // namespace

QCoro::Task<QList<DirectoryEntry>> DirectoryRepository::loadCached() { co_return readCache(); }

QCoro::Task<DirectorySyncOutcome> DirectoryRepository::refresh()
{
    // Read before the co_await so that a sign-out or a new sign-in during the request shows up as
    // a different number afterwards.
    const auto generation = AuthService::signInGeneration();
    const auto etag = Preferences::instance().getString(OrganizationCaches::directoryEtagKey);
    const auto fetched = co_await DirectoryApi::fetch(etag);

    DirectorySyncOutcome outcome;
    if (AuthService::signInGeneration() != generation) {
        // The answer belongs to the sign-in that was current when it was asked for.
        directoryLog(QStringLiteral("refresh → サインインが変わったため応答を破棄 (cache kept)"));
        outcome.status = DirectorySyncStatus::unauthenticated;
        // Read only now, so the caller gets what the cache holds after the change of sign-in, not
        // what it held when the request began.
        outcome.entries = readCache();
        co_return outcome;
    }
    switch (fetched.status) {
    case DirectoryFetchStatus::ok: {
        // Stored before the outcome is filled: if the write throws, the exception reaches the
        // caller through the task and no ok is reported. The entries keep the hub's order.
        OrganizationCaches::storeList(OrganizationCaches::directoryEntriesKey, OrganizationCaches::directoryEtagKey,
                                      fetched.entries, fetched.etag);
        directoryLog(QStringLiteral("refresh → ok entries=%1 (cache updated)").arg(fetched.entries.size()));
        outcome.status = DirectorySyncStatus::ok;
        outcome.entries = fetched.entries;
        break;
    }
    case DirectoryFetchStatus::notModified:
        directoryLog(QStringLiteral("refresh → notModified (cache kept)"));
        outcome.status = DirectorySyncStatus::notModified;
        outcome.entries = readCache();
        break;
    // The outcome's entries stay empty here, so the caller stops showing a directory the user may
    // no longer read.
    case DirectoryFetchStatus::forbidden:
        directoryLog(QStringLiteral("refresh → forbidden (cache cleared)"));
        clearCache();
        outcome.status = DirectorySyncStatus::forbidden;
        break;
    case DirectoryFetchStatus::unauthenticated:
        directoryLog(QStringLiteral("refresh → unauthenticated (cache kept)"));
        outcome.status = DirectorySyncStatus::unauthenticated;
        outcome.entries = readCache();
        break;
    case DirectoryFetchStatus::error:
        directoryLog(QStringLiteral("refresh → error (cache kept)"));
        outcome.status = DirectorySyncStatus::error;
        outcome.entries = readCache();
        break;
    }
    co_return outcome;
}

QCoro::Task<> DirectoryRepository::clear()
{
    clearCache();
    co_return;
}
