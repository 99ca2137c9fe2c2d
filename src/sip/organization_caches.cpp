#include "sip/organization_caches.h"

#include "base/json_util.h"
#include "platform/preferences.h"

namespace OrganizationCaches {

void clearList(const QString &key, const QString &etagKey)
{
    auto &prefs = Preferences::instance();
    prefs.remove(key);
    prefs.remove(etagKey);
}

void clear()
{
    clearList(directoryEntriesKey, directoryEtagKey);
    clearList(callerIdPrefixesKey, callerIdPrefixesEtagKey);
}

std::optional<nlohmann::ordered_json> cachedJson(const QString &key)
{
    const auto text = Preferences::instance().getString(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    const QByteArray bytes = text->toUtf8();
    return nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
}

void storeJson(const QString &key, const QString &etagKey, const nlohmann::ordered_json &array,
               const std::optional<QString> &etag)
{
    auto &prefs = Preferences::instance();
    prefs.setString(key, QString::fromUtf8(json::dump(array)));
    if (etag && !etag->isEmpty()) {
        prefs.setString(etagKey, *etag);
    } else {
        prefs.remove(etagKey);
    }
}

} // namespace OrganizationCaches
