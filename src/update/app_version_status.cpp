#include "update/app_version_status.h"

QString appUpdateLevelName(AppUpdateLevel level)
{
    switch (level) {
    case AppUpdateLevel::unknown:
        return QStringLiteral("unknown");
    case AppUpdateLevel::upToDate:
        return QStringLiteral("upToDate");
    case AppUpdateLevel::updateAvailable:
        return QStringLiteral("updateAvailable");
    case AppUpdateLevel::forceRequired:
        return QStringLiteral("forceRequired");
    }
    return QStringLiteral("unknown");
}

bool AppVersionStatus::isAcceptableUpdateUrl(const QUrl &url)
{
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
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!AppVersionStatus::isAcceptableUpdateUrl(url)) {
        return std::nullopt;
    }
    return url;
}
} // namespace

std::optional<QUrl> AppVersionStatus::updateUrl() const
{
    if (auto url = acceptable(storeUrl)) {
        return url;
    }
    return acceptable(downloadUrl);
}
