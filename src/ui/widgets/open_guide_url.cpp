/*
 * Hands the URL to UrlLauncher and logs both kinds of failure, a false return and an exception.
 */
#include "ui/widgets/open_guide_url.h"

#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"

#include <QUrl>

QCoro::Task<> openGuideUrl(QString url)
{
    try {
        if (!UrlLauncher::open(QUrl(url))) {
            DebugLogger::instance().log(QStringLiteral("openGuideUrl: launchUrl returned false (") + url
                                        + QLatin1Char(')'));
        }
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("openGuideUrl failed (") + url + QLatin1Char(')'),
                                    std::current_exception());
    }
    // Nothing is awaited, so this statement is what makes the function a coroutine.
    co_return;
}
