/*
 * Keeps the prefix list in the preferences and renews it from the hub. A refresh sends the stored
 * ETag, and the answer's status decides whether the cache is replaced or left alone; both ways the
 * caller gets a list sorted by sortOrder. A refresh also opens a line in SyncStatusCenter, which
 * has to be closed by end or remove on whichever path it leaves.
 */
#include "sip/caller_id_prefix/caller_id_prefix_repository.h"

#include "auth/auth_service.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/preferences.h"
#include "sip/caller_id_prefix/caller_id_prefix_api.h"
#include "sip/organization_caches.h"
#include "sip/sync/sync_status_center.h"

#include <algorithm>

namespace {

constexpr LogLine prefixLog{u"[caller-id-prefix] "};

// The sort is stable, so prefixes with equal orders stay in the order they came in: orders 2, 1, 2
// become 1, 2, 2 with the earlier 2 still first.
void sortByOrder(QList<CallerIdPrefix> &prefixes)
{
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const CallerIdPrefix &a, const CallerIdPrefix &b) { return a.sortOrder < b.sortOrder; });
}

QList<CallerIdPrefix> readCache()
{
    QList<CallerIdPrefix> prefixes;
    try {
        prefixes = OrganizationCaches::readCachedList<CallerIdPrefix>(OrganizationCaches::callerIdPrefixesKey);
    } catch (const std::exception &e) {
        prefixLog(QStringLiteral("loadCached: キャッシュの解析に失敗（空リストを返す）"));
        DebugLogger::instance().log(QStringLiteral("[caller-id-prefix] loadCached parse error"), e);
        return {};
    }
    sortByOrder(prefixes);
    return prefixes;
}

void clearCache()
{
    OrganizationCaches::clearList(OrganizationCaches::callerIdPrefixesKey, OrganizationCaches::callerIdPrefixesEtagKey);
}

QList<CallerIdPrefix> store(const CallerIdPrefixFetchResult &fetched)
{
    auto sorted = fetched.prefixes;
    sortByOrder(sorted);
    OrganizationCaches::storeList(OrganizationCaches::callerIdPrefixesKey, OrganizationCaches::callerIdPrefixesEtagKey,
                                  sorted, fetched.etag);
    prefixLog(QStringLiteral("refresh → ok count=%1 (cache updated)").arg(sorted.size()));
    return sorted;
}

} // namespace

QCoro::Task<QList<CallerIdPrefix>> CallerIdPrefixRepository::loadCached() { co_return readCache(); }

QCoro::Task<QList<CallerIdPrefix>> CallerIdPrefixRepository::refresh()
{
    // Must be read before the co_await: the sign-in can change while the request is under way, and
    // the comparison afterwards needs the value from the start.
    const auto generation = AuthService::signInGeneration();
    const auto etag = Preferences::instance().getString(OrganizationCaches::callerIdPrefixesEtagKey);
    SyncStatusCenter::begin(statusLabel);
    const auto fetched = co_await CallerIdPrefixApi::fetch(etag);

    if (AuthService::signInGeneration() != generation) {
        // The answer belongs to the sign-in that was current when it was asked for.
        SyncStatusCenter::remove(statusLabel);
        prefixLog(QStringLiteral("refresh → サインインが変わったため応答を破棄 (cache kept)"));
        co_return readCache();
    }
    // Being signed out counts neither as a success nor as a failure of the sync, so the line is
    // removed instead of ended with a result.
    if (fetched.status == CallerIdPrefixFetchStatus::unauthenticated) {
        SyncStatusCenter::remove(statusLabel);
        prefixLog(QStringLiteral("refresh → unauthenticated (cache kept)"));
        co_return readCache();
    }
    if (fetched.status == CallerIdPrefixFetchStatus::ok) {
        QList<CallerIdPrefix> stored;
        try {
            stored = store(fetched);
        } catch (...) {
            // A line left running would never go away.
            SyncStatusCenter::end(statusLabel, false);
            throw;
        }
        SyncStatusCenter::end(statusLabel, true);
        co_return stored;
    }
    // Only notModified and error get this far. An unchanged list is a successful sync, although
    // nothing is written.
    const bool success = fetched.status == CallerIdPrefixFetchStatus::notModified;
    SyncStatusCenter::end(statusLabel, success);
    prefixLog(success ? QStringLiteral("refresh → notModified (cache kept)")
                      : QStringLiteral("refresh → error (cache kept)"));
    co_return readCache();
}

// Nothing is awaited before the removal, and QCoro tasks start at once, so the work is done by the
// time the caller holds the task.
QCoro::Task<> CallerIdPrefixRepository::clear()
{
    clearCache();
    co_return;
}
