#include "app/fernio_application.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "base/task_util.h"
#include "core/brand/brand.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "platform/app_lifecycle.h"
#include "platform/sip_agent/linphone_sip_agent.h"
#include "sip/voip_push_service.h"
#include "ui/app_style.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include <cstdlib>
#include <exception>

namespace {

// "--exit-after-first-frame": print one line when the shell's first frame has been painted, with
// the resident memory at that moment, then quit. The start-up benchmark reads it.
class FirstFrameProbe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done && watched->objectName() == QLatin1String("appShell")) {
            m_done = true;
            QTimer::singleShot(0, [] {
                std::printf("first-frame rss_kb=%lld\n", static_cast<long long>(residentKb()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

    static qint64 residentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return -1;
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv)
{
    FernioApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("fernio"));
    QCoreApplication::setApplicationName(Startup::applicationName());
    Brand::initResources();

    // The guarded zone: whatever escapes an asynchronous step that nobody awaits is logged.
    Startup::installGuardedZone();
    std::set_terminate([] {
        qCritical("terminate called: an exception left the event loop");
        std::abort();
    });

    applyAppStyle(app);
    // The one SIP user agent of the process, behind the channel boundary.
    SipChannel::setInstance(new LinphoneSipAgent(&app));
    MyApp root;
    root.resize(WindowSettings::singlePaneSize);

    AppLifecycle::instance().attach();
    // "resumed": the push service hears of it.
    QObject::connect(&AppLifecycle::instance(), &AppLifecycle::resumed, [] {
        fireAndForget(QStringLiteral("VoipPushService.onAppResumed"), VoipPushService::onAppResumed());
    });
    // "detached": the process ends. The clean exit must be on disk before it does, so it is
    // recorded at once rather than through the marker's chain.
    QObject::connect(&AppLifecycle::instance(), &AppLifecycle::detached,
                     [] { AbnormalExitMarker::instance().markCleanExitNow(); });

    FirstFrameProbe probe;
    if (QCoreApplication::arguments().contains(QStringLiteral("--exit-after-first-frame"))) {
        app.installEventFilter(&probe);
    }

    fireAndForget(QStringLiteral("startup"), Startup::run(root));
    return app.exec();
}
