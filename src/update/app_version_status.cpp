/*
 * Gives each verdict its log name and chooses the update URL from the texts the hub sent. Each
 * text is trimmed, parsed and tested before it counts.
 */
#include "update/app_version_status.h"

#include "base/enum_names.h"

namespace {
const EnumNames<AppUpdateLevel> updateLevelNames("AppUpdateLevel",
                                                 {{AppUpdateLevel::unknown, "unknown"},
                                                  {AppUpdateLevel::upToDate, "upToDate"},
                                                  {AppUpdateLevel::updateAvailable, "updateAvailable"},
                                                  {AppUpdateLevel::forceRequired, "forceRequired"}});
} // namespace

QString appUpdateLevelName(AppUpdateLevel level) { return updateLevelNames.nameOf(level); }

bool AppVersionStatus::isAcceptableUpdateUrl(const QUrl &url)
{
    // QUrl keeps the scheme in lower case, so a text that begins with "HTTPS" passes as well.
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

namespace {
std::optional<QUrl> acceptable(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Strict mode makes a malformed text invalid, where the default tolerant mode would try to
    // repair it, for example by encoding a stray space.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!AppVersionStatus::isAcceptableUpdateUrl(url)) {
        return std::nullopt;
    }
    return url;
}
} // namespace

std::optional<QUrl> AppVersionStatus::updateUrl() const
{
    // A store URL that fails the test is treated like a missing one, so a good download URL still
    // gets its turn.
    if (auto url = acceptable(storeUrl)) {
        return url;
    }
    return acceptable(downloadUrl);
}
