/*
 * Compares the schema number in the preferences with the program's and, when it is older, removes
 * the outdated keys and stores the current number, so later starts return early.
 */
#include "core/log/cache_schema.h"

#include "core/log/debug_logger.h"
#include "platform/preferences.h"

namespace {
const QString versionKey = QStringLiteral("cache_schema_version");
} // namespace

QStringList CacheSchema::obsoleteKeys()
{
    return {
        QStringLiteral("caller_id_prefixes_etag_v1"), QStringLiteral("sip_sync_etag_v1"),
        QStringLiteral("sip_sync_etag_fernio_v1"),    QStringLiteral("sip_sync_etag_org_v1"),
        QStringLiteral("sip_sync_etag_personal_v1"),  QStringLiteral("directory_etag_v1"),
        QStringLiteral("caller_id_prefixes_v1"),
    };
}

QCoro::Task<> CacheSchema::migrate()
{
    auto &prefs = Preferences::instance();
    // A store without a number counts as version 1, which is below 3, so it goes through the
    // removal too.
    const qint64 stored = prefs.getInt(versionKey).value_or(1);
    if (stored >= currentVersion) {
        co_return;
    }
    for (const QString &key : obsoleteKeys()) {
        prefs.remove(key);
    }
    // Stored last: if a removal throws, the old number remains and the next call starts over.
    prefs.setInt(versionKey, currentVersion);
    DebugLogger::instance().log(QStringLiteral("cache-schema: v") + QString::number(stored) + QStringLiteral(" → v")
                                + QString::number(currentVersion)
                                + QStringLiteral(" へ移行（ETag とプレフィックスのキャッシュを破棄して再取得させる）"));
}
