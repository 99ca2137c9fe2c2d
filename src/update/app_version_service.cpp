/*
 * Sends the application's platform, flavour, brand and version to the hub, compares the versions
 * in the answer with the running one and publishes the resulting status. check() keeps one shared
 * OneShot in runningCheck(): the first caller fills it and runs runCheck(), and later callers wait
 * on it. runCheck() starts from the unknown status and replaces it only after the whole answer has
 * been read and judged, so a failure at any step leaves nothing half filled. The version functions
 * are pure and share no state with the check.
 */
#include "update/app_version_service.h"

#include "auth/auth_service.h"
#include "auth/hub_request.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "platform/http_client.h"
#include "platform/platform_info.h"
#include "update/app_install_id.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

std::optional<QList<qint64>> parseVersion(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    // Everything from the first plus sign on is dropped, so the build number takes no part in
    // comparisons. A text such as "+45" leaves an empty core, which fails the pattern below and
    // gives none.
    const QString core = text->trimmed().section(QLatin1Char('+'), 0, 0);
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> parts;
    for (const QString &element : core.split(QLatin1Char('.'))) {
        const QString p = element.trimmed();
        // One bad element rejects the whole text: "2.3.1-beta" fails on "1-beta", and "2..1" on
        // its empty middle element.
        if (!integer.match(p).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        const qint64 value = p.toLongLong(&ok);
        // The pattern sets no limit on the digits, so a number too large for qint64 gets this far
        // and is refused here.
        if (!ok) {
            return std::nullopt;
        }
        parts.append(value);
    }
    return parts;
}

int compareVersions(const std::optional<QString> &a, const std::optional<QString> &b)
{
    const auto pa = parseVersion(a);
    const auto pb = parseVersion(b);
    if (!pa || !pb) {
        // 0 also stands for "cannot compare", so a caller that must tell this from equal versions
        // has to call parseVersion itself, as resolveUpdateLevel does.
        return 0;
    }
    // The shorter version is padded with zeros: "2.3" against "2.3.1" compares 0 with 1 at the
    // third element and gives -1, while "2.3" and "2.3.0" are equal.
    const qsizetype n = std::max(pa->size(), pb->size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < pa->size() ? pa->at(i) : 0;
        const qint64 y = i < pb->size() ? pb->at(i) : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

AppUpdateLevel resolveUpdateLevel(const std::optional<QString> &current, const std::optional<QString> &latest,
                                  const std::optional<QString> &minimum)
{
    if (!parseVersion(current)) {
        return AppUpdateLevel::unknown;
    }
    // Kept apart from the comparisons because compareVersions answers 0 for a text that does not
    // parse. Without these flags, an answer with no usable version at all would read as upToDate
    // instead of unknown.
    const bool minimumParses = parseVersion(minimum).has_value();
    const bool latestParses = parseVersion(latest).has_value();
    if (minimumParses && compareVersions(current, minimum) == -1) {
        return AppUpdateLevel::forceRequired;
    }
    if (latestParses && compareVersions(current, latest) == -1) {
        return AppUpdateLevel::updateAvailable;
    }
    if (minimumParses || latestParses) {
        return AppUpdateLevel::upToDate;
    }
    return AppUpdateLevel::unknown;
}

namespace {
const QString logPrefix = QStringLiteral("AppVersionService.check: ");

// A member that must be a text or missing or null; anything else makes the answer unusable.
std::optional<QString> textMember(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull() || it->isUndefined()) {
        return std::nullopt;
    }
    // The exception leaves the parsing in runCheck and ends in its handlers, so one member of the
    // wrong type discards the whole answer, even if the other members are good.
    if (!it->isString()) {
        throw AppException(QStringLiteral("\"%1\" is neither text nor null").arg(key));
    }
    return it->toString();
}

QString orNull(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }

// The check on its way, shared by every caller until it ends.
std::shared_ptr<OneShot<AppVersionStatus>> &runningCheck()
{
    static std::shared_ptr<OneShot<AppVersionStatus>> running;
    return running;
}

// Declared ahead because check() uses it before its definition in the reopened unnamed namespace
// below.
QCoro::Task<AppVersionStatus> runCheck();

} // namespace

Observable<AppVersionStatus> &AppVersionService::notifier()
{
    static Observable<AppVersionStatus> value(AppVersionStatus::unknownStatus());
    return value;
}

QCoro::Task<AppVersionStatus> AppVersionService::check()
{
    // The check has no time limit, so a hub that never answers would otherwise collect one hung
    // request per caller (each account-screen opening starts one) until they take every
    // connection to the hub.
    if (const auto running = runningCheck()) {
        // The local shared pointer keeps the OneShot alive while this caller waits, even after the
        // first caller has emptied the shared slot.
        const AppVersionStatus shared = co_await *running;
        co_return shared;
    }
    const auto mine = std::make_shared<OneShot<AppVersionStatus>>();
    runningCheck() = mine;
    const AppVersionStatus result = co_await runCheck();
    // resetForTests() may have emptied the slot and a newer check filled it during the wait. The
    // comparison keeps this older check from removing the newer one.
    if (runningCheck() == mine) {
        runningCheck().reset();
    }
    // Set after the slot is emptied, so a waiter that wakes and calls check() again starts a new
    // request instead of joining this finished one.
    mine->set(result);
    co_return result;
}

namespace {

QCoro::Task<AppVersionStatus> runCheck()
{
    auto &log = DebugLogger::instance();
    AppVersionStatus result = AppVersionStatus::unknownStatus();
    try {
        const PackageInfo info = PlatformInfo::packageInfo();
        const QString current = info.version;
        const QString brand = Brand::valueName(Brand::current());
        const QString flavor = AppVariant::currentName();
        const QString platform = PlatformInfo::osName();

        QList<QPair<QString, QString>> query{{QStringLiteral("platform"), platform},
                                             {QStringLiteral("flavor"), flavor},
                                             {QStringLiteral("brand"), brand}};
        // Without an identifier the parameter is left out and the check still goes ahead.
        if (const auto installId = co_await AppInstallId::resolve()) {
            query.append({QStringLiteral("install_id"), *installId});
        }
        // The hub gets the build number too: version "2.3.1" with build "45" is sent as
        // "2.3.1+45". The comparison further down uses only "2.3.1".
        if (!current.isEmpty()) {
            query.append({QStringLiteral("app_version"),
                          info.buildNumber.isEmpty() ? current : current + QLatin1Char('+') + info.buildNumber});
        }
        if (const QString os = PlatformInfo::osVersion(); !os.trimmed().isEmpty()) {
            query.append({QStringLiteral("os_version"), os});
        }

        // The check has no time limit of its own.
        const HttpResponse answer = co_await HubRequest::send(HubRequest::request(
            "GET", HubRequest::url(AppVersionService::path, query), HubRequest::Headers::acceptWhenSignedIn, 0));

        if (answer.status != 200) {
            log.log(logPrefix + QStringLiteral("GET /api/app/version-status 想定外ステータス status=")
                    + QString::number(answer.status) + QStringLiteral("（判定せず）"));
        } else {
            const auto parsed = json::parse(answer.body);
            if (!parsed) {
                throw AppException(QStringLiteral("the answer is not JSON"));
            }
            if (!parsed->isObject()) {
                log.log(logPrefix + QStringLiteral("200 だが応答形式が不正（判定せず）"));
            } else {
                const QJsonObject object = parsed->toObject();
                const auto minimum = textMember(object, QStringLiteral("minimum_version"));
                const auto latest = textMember(object, QStringLiteral("latest_version"));
                const auto storeUrl = textMember(object, QStringLiteral("store_url"));
                const auto downloadUrl = textMember(object, QStringLiteral("download_url"));
                const AppUpdateLevel level = resolveUpdateLevel(current, latest, minimum);
                AppVersionStatus status{level, current, latest, storeUrl, downloadUrl};
                // upToDate needs no URL, but every other level does. If the version is below the
                // minimum and neither URL is acceptable, result stays unknown and the user is not
                // locked out by a page without a way forward.
                if (status.updateUrl() || level == AppUpdateLevel::upToDate) {
                    log.log(logPrefix + QStringLiteral("brand=") + brand + QStringLiteral(" flavor=") + flavor
                            + QStringLiteral(" platform=") + platform + QStringLiteral(" current=") + current
                            + QStringLiteral(" min=") + orNull(minimum) + QStringLiteral(" latest=") + orNull(latest)
                            + QStringLiteral(" → ") + appUpdateLevelName(level));
                    result = status;
                } else {
                    // Nowhere to send the user (no usable URL), so nothing is shown and nothing blocks.
                    log.log(logPrefix + QStringLiteral("更新先が未登録なので案内しない (fernio_hub#5187) brand=")
                            + brand + QStringLiteral(" level=") + appUpdateLevelName(level));
                }
            }
        }
    } catch (const std::exception &e) {
        log.log(logPrefix + QStringLiteral("取得失敗（判定せず・締め出さない）"), e);
        result = AppVersionStatus::unknownStatus();
    } catch (...) {
        log.log(logPrefix + QStringLiteral("取得失敗（判定せず・締め出さない）"), std::current_exception());
        result = AppVersionStatus::unknownStatus();
    }
    // Reached after success and failure alike, so a failed check replaces an earlier verdict with
    // unknown rather than leaving the old one standing.
    AppVersionService::notifier().publish(result);
    co_return result;
}

} // namespace

void AppVersionService::resetForTests()
{
    // A check of an earlier test still on its way is no longer shared.
    runningCheck().reset();
    notifier().publish(AppVersionStatus::unknownStatus());
}
