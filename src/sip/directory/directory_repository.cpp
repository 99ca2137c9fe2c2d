#include "sip/directory/directory_repository.h"

#include "app/utils/debug_logger.h"
#include "auth/auth_service.h"
#include "base/json_util.h"
#include "platform/preferences.h"
#include "sip/directory/directory_api.h"
#include "sip/organization_caches.h"

using ojson = nlohmann::ordered_json;

namespace {

void log(const QString &message) { DebugLogger::instance().log(QStringLiteral("[directory] ") + message); }

QList<DirectoryEntry> readCache()
{
    const auto text = Preferences::instance().getString(OrganizationCaches::directoryEntriesKey);
    if (!text || text->isEmpty()) {
        return {};
    }
    ojson doc;
    try {
        const QByteArray bytes = text->toUtf8();
        doc = ojson::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(
            QStringLiteral("[directory] loadCached: キャッシュ連絡帳の解析に失敗（空リストを返す）"), e);
        return {};
    }
    QList<DirectoryEntry> entries;
    if (!doc.is_array()) {
        return entries;
    }
    for (const auto &element : doc) {
        if (auto entry = DirectoryEntry::fromJson(element)) {
            entries << *entry;
        }
    }
    return entries;
}

void clearCache()
{
    auto &prefs = Preferences::instance();
    prefs.remove(OrganizationCaches::directoryEntriesKey);
    prefs.remove(OrganizationCaches::directoryEtagKey);
}

} // namespace

QCoro::Task<QList<DirectoryEntry>> DirectoryRepository::loadCached() { co_return readCache(); }

QCoro::Task<DirectorySyncOutcome> DirectoryRepository::refresh()
{
    auto &prefs = Preferences::instance();
    const auto generation = AuthService::signInGeneration();
    const auto etag = prefs.getString(OrganizationCaches::directoryEtagKey);
    const auto fetched = co_await DirectoryApi::fetch(etag);

    DirectorySyncOutcome outcome;
    if (AuthService::signInGeneration() != generation) {
        // The answer belongs to the sign-in that was current when it was asked for.
        log(QStringLiteral("refresh → サインインが変わったため応答を破棄 (cache kept)"));
        outcome.status = DirectorySyncStatus::unauthenticated;
        outcome.entries = readCache();
        co_return outcome;
    }
    switch (fetched.status) {
    case DirectoryFetchStatus::ok: {
        ojson array = ojson::array();
        for (const auto &e : fetched.entries) {
            array.push_back(e.toJson());
        }
        prefs.setString(OrganizationCaches::directoryEntriesKey, QString::fromUtf8(json::dump(array)));
        if (fetched.etag && !fetched.etag->isEmpty()) {
            prefs.setString(OrganizationCaches::directoryEtagKey, *fetched.etag);
        } else {
            prefs.remove(OrganizationCaches::directoryEtagKey);
        }
        log(QStringLiteral("refresh → ok entries=%1 (cache updated)").arg(fetched.entries.size()));
        outcome.status = DirectorySyncStatus::ok;
        outcome.entries = fetched.entries;
        break;
    }
    case DirectoryFetchStatus::notModified:
        log(QStringLiteral("refresh → notModified (cache kept)"));
        outcome.status = DirectorySyncStatus::notModified;
        outcome.entries = readCache();
        break;
    case DirectoryFetchStatus::forbidden:
        log(QStringLiteral("refresh → forbidden (cache cleared)"));
        clearCache();
        outcome.status = DirectorySyncStatus::forbidden;
        break;
    case DirectoryFetchStatus::unauthenticated:
        log(QStringLiteral("refresh → unauthenticated (cache kept)"));
        outcome.status = DirectorySyncStatus::unauthenticated;
        outcome.entries = readCache();
        break;
    case DirectoryFetchStatus::error:
        log(QStringLiteral("refresh → error (cache kept)"));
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
