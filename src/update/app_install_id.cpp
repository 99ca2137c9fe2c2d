#include "update/app_install_id.h"

#include "core/log/debug_logger.h"
#include "platform/preferences.h"

#include <QUuid>

namespace {
std::optional<QString> &held()
{
    static std::optional<QString> id;
    return id;
}

// Reads, or makes and stores, the identifier. It never suspends between the read and the write,
// so resolutions that overlap (the shell's check and the account screen's) cannot both find the
// key missing and store two different identifiers: the first one runs to its end before any
// other starts, and the later ones find the identifier in memory.
std::optional<QString> resolveNow()
{
    if (held()) {
        return held();
    }
    try {
        auto &prefs = Preferences::instance();
        if (const auto stored = prefs.getString(AppInstallId::preferenceKey); stored && !stored->isEmpty()) {
            held() = *stored;
            return held();
        }
        const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
        prefs.setString(AppInstallId::preferenceKey, made);
        held() = made;
        DebugLogger::instance().log(QStringLiteral("AppInstallId: このインストールの ID を作成した"));
        return held();
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AppInstallId: 取得に失敗した（版の申告をしない）"), e);
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<std::optional<QString>> AppInstallId::resolve() { co_return resolveNow(); }

void AppInstallId::resetForTests() { held().reset(); }
