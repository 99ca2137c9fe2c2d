#include "update/ui/app_version_check.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"
#include "ui/first_frame.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"
#include "update/app_version_service.h"
#include "update/ui/force_update_screen.h"

#include <QPointer>

void checkAppVersionAfterFirstFrame(Navigator *navigator, QWidget *messageContext)
{
    // Behind the first paint, not behind the first show: the network stack the request starts (the
    // TLS library and its plugin) costs a start tens of milliseconds, which a check run between
    // the show and the paint would add to the first frame.
    runAfterFirstFrame(messageContext,
                       [navigator = QPointer<Navigator>(navigator), context = QPointer<QWidget>(messageContext)] {
                           fireAndForget(TASK_LABEL(checkAppVersion), checkAppVersion(navigator, context));
                       });
}

QCoro::Task<> checkAppVersion(QPointer<Navigator> navigator, QPointer<QWidget> messageContext)
{
    // The answer matters only while the shell that asked is still there.
    const AppVersionStatus status = co_await whileAlive(messageContext, AppVersionService::check());
    switch (status.level) {
    case AppUpdateLevel::forceRequired:
        if (navigator && !navigator->routeNames().contains(ForceUpdateScreen::routeName)) {
            Navigator::PageOptions options;
            options.refusesPop = true;
            options.fullScreenDialog = true;
            fireAndForget(TASK_LABEL(checkAppVersion),
                          navigator->push(new ForceUpdateScreen(status), ForceUpdateScreen::routeName, options));
        }
        break;
    case AppUpdateLevel::updateAvailable:
        showUpdateBanner(messageContext, status);
        break;
    case AppUpdateLevel::upToDate:
    case AppUpdateLevel::unknown:
        break;
    }
}

void showUpdateBanner(QWidget *context, const AppVersionStatus &status)
{
    const QString text = QStringLiteral("新しいバージョンがあります");
    if (const auto url = status.updateUrl()) {
        const QUrl target = *url;
        showAppMessage(context, text, QStringLiteral("更新"), std::nullopt, [target] { openUpdateUrl(target); });
    } else {
        showAppMessage(context, text);
    }
}

void openUpdateUrl(const QUrl &url)
{
    try {
        UrlLauncher::open(url);
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("AppShell: 更新 URL の起動に失敗 url=") + url.toString(),
                                    std::current_exception());
    }
}
