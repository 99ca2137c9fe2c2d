/*
 * Answers questions about the application and the machine from build constants, QSysInfo and
 * QCoreApplication. Only the package info can be replaced: the test setters write one process-wide
 * override, which packageInfo() consults before the build's values.
 */
#include "platform/platform_info.h"

#include "base/app_exception.h"
#include "build_settings/build_settings.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace {
// The other two fields count only while active is set.
struct Override {
    bool active = false;
    bool unreadable = false;
    PackageInfo info;
};
Override &override_()
{
    static Override o;
    return o;
}
} // namespace

PackageInfo PlatformInfo::packageInfo()
{
    const auto &o = override_();
    if (o.active) {
        if (o.unreadable) {
            throw AppException(QStringLiteral("package info unavailable"));
        }
        return o.info;
    }
    return PackageInfo{QString::fromUtf8(BuildSettings::version()), QString::fromUtf8(BuildSettings::buildNumber())};
}

QString PlatformInfo::osName() { return QStringLiteral("linux"); }

QString PlatformInfo::osVersion()
{
    // Read once: the product name comes from /etc/os-release on every call, and neither changes
    // while the process runs.
    static const QString version = QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    return version;
}

QString PlatformInfo::platformWord() { return QStringLiteral("Linux"); }

qint64 PlatformInfo::pid() { return QCoreApplication::applicationPid(); }

void PlatformInfo::setPackageInfoForTests(std::optional<PackageInfo> info, bool unreadable)
{
    auto &o = override_();
    // An unreadable override needs no info: (nullopt, true) is active and makes packageInfo()
    // throw, while (nullopt, false) is inactive and brings the build's values back.
    o.active = info.has_value() || unreadable;
    o.unreadable = unreadable;
    o.info = info.value_or(PackageInfo{});
}

void PlatformInfo::resetForTests() { override_() = Override{}; }
