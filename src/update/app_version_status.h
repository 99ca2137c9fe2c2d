#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The verdict of one version check. Values are only compared for equality.
enum class AppUpdateLevel { unknown, upToDate, updateAvailable, forceRequired };

// The value name of a verdict, as log lines write it ("upToDate", ...).
QString appUpdateLevelName(AppUpdateLevel level);

// The result of one version check.
struct AppVersionStatus {
    AppUpdateLevel level = AppUpdateLevel::unknown;
    // The application's own version, without build number.
    std::optional<QString> currentVersion;
    // "latest_version", "store_url" and "download_url" as the hub sent them.
    std::optional<QString> latestVersion;
    std::optional<QString> storeUrl;
    std::optional<QString> downloadUrl;

    // Where the user can get the update: the store URL, else the download URL. Only an absolute
    // https URL counts; anything else the hub sends (another scheme, a relative or broken URL)
    // counts as no URL, so the browser launcher is never handed a file path or a custom scheme.
    std::optional<QUrl> updateUrl() const;

    // The status that blocks nothing: level unknown, every other field absent.
    static AppVersionStatus unknownStatus() { return {}; }

    // True for an absolute https URL with a host.
    static bool isAcceptableUpdateUrl(const QUrl &url);

    bool operator==(const AppVersionStatus &) const = default;
};
