#include "update/ui/app_version_check.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"
#include "update/app_version_service.h"
#include "update/ui/force_update_screen.h"

#include <QEvent>
#include <QTimer>

namespace {
// Waits for the context's first frame, then runs the check once after it. The request is queued
// behind the first paint, not behind the first show: the network stack it starts (the TLS
// library and its plugin) costs a start tens of milliseconds, which a check run between the show
// and the paint would add to the first frame.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(Navigator *navigator, QWidget *context)
        : QObject(context), m_navigator(navigator), m_context(context)
    {
        context->installEventFilter(this);
        if (context->isVisible()) {
            // Already on the screen: one more paint says that its frame has been drawn.
            context->update();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_context && event->type() == QEvent::Paint && !m_scheduled) {
            m_scheduled = true;
            m_context->removeEventFilter(this);
            schedule();
        }
        return false;
    }

private:
    void schedule()
    {
        // The queued call runs once the paint under way has been flushed.
        QTimer::singleShot(0, this, [this] {
            fireAndForget(TASK_LABEL(checkAppVersion), checkAppVersion(m_navigator, m_context));
            deleteLater();
        });
    }

    QPointer<Navigator> m_navigator;
    QPointer<QWidget> m_context;
    bool m_scheduled = false;
};
} // namespace

void checkAppVersionAfterFirstFrame(Navigator *navigator, QWidget *messageContext)
{
    if (!messageContext) {
        return;
    }
    new FirstFrameWatcher(navigator, messageContext);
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
