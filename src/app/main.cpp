#include "app/app_services.h"
#include "app/app_shell.h"
#include "app/fernio_application.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "base/task_util.h"
#include "core/brand/brand.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "platform/app_lifecycle.h"
#include "platform/app_window.h"
#include "platform/media_module.h"
#include "platform/network_module.h"
#include "platform/single_instance.h"
#include "platform/sip_agent_process.h"
#include "sip/voip_push_service.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QSemaphore>

#include <chrono>
#include <cstdio>

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace {

long long steadyNs(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// "--exit-after-first-frame": print one line when the window's first frame that shows the first
// screen (the kiosk screen, the signed-out screen or the signed-in page, not the empty shell of a
// sign-in still being read) is on the screen, with the resident memory at that moment, and the
// time of each start-up step, then quit. A line before it says when the shell itself was first
// painted, whatever it showed.
// "--report-first-frame": the same lines, and the program goes on running (the start-up benchmark
// measures the idle program after them). A line gives the monotonic clock at main, so the
// benchmark sees how long the dynamic loader and the static constructors took before it.
// The lines go out as soon as the frame has been flushed: a high-priority event, delivered ahead of
// the work the start queued for after the first frame (which would otherwise be counted in it).
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(bool quitAfter, std::chrono::steady_clock::time_point mainAt)
        : m_quitAfter(quitAfter), m_mainAt(mainAt)
    {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        auto *widget = static_cast<QWidget *>(watched);
        if (!m_shell && widget->objectName() == QLatin1String("appShell")) {
            m_shell = static_cast<AppShell *>(widget);
            QCoreApplication::postEvent(this, new QEvent(shellPainted), Qt::HighEventPriority);
        }
        if (m_shell && !m_screenPainted && widget == firstScreen(m_shell)) {
            m_screenPainted = true;
            Startup::markStep(QStringLiteral("first screen painted"));
            QCoreApplication::postEvent(this, new QEvent(screenPainted), Qt::HighEventPriority);
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() == shellPainted) {
            std::printf("first-paint steady_ns=%lld\n", steadyNs(std::chrono::steady_clock::now()));
            std::fflush(stdout);
            return true;
        }
        if (event->type() != screenPainted) {
            return QObject::event(event);
        }
        const QWidget *screen = m_shell ? firstScreen(m_shell) : nullptr;
        std::printf("startup-main steady_ns=%lld\n", steadyNs(m_mainAt));
        for (const auto &[step, ms] : Startup::steps()) {
            std::printf("startup-step ms=%.1f %s\n", ms, step.toUtf8().constData());
        }
        std::printf("first-frame screen=%s shown=%d\n", screen ? screen->metaObject()->className() : "none",
                    screen && screen->isVisible() ? 1 : 0);
        std::printf("first-frame rss_kb=%lld\n", static_cast<long long>(residentKb()));
        std::fflush(stdout);
        if (m_quitAfter) {
            QCoreApplication::quit();
        }
        return true;
    }

private:
    static constexpr QEvent::Type shellPainted = QEvent::User;
    static constexpr QEvent::Type screenPainted = static_cast<QEvent::Type>(QEvent::User + 1);

    // The screen the user works with in what the shell shows now; none while it shows nothing.
    static QWidget *firstScreen(AppShell *shell)
    {
        switch (shell->builtContent()) {
        case AppShellContent::neutral:
            return nullptr;
        case AppShellContent::kiosk:
            return shell->kioskScreen();
        case AppShellContent::signedOut:
            return shell->signedOutScreen();
        case AppShellContent::signedInNarrow:
        case AppShellContent::signedInWide:
            return shell->visiblePage();
        }
        return nullptr;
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

    bool m_quitAfter = true;
    std::chrono::steady_clock::time_point m_mainAt;
    QPointer<AppShell> m_shell;
    bool m_screenPainted = false;
};

} // namespace

int main(int argc, char **argv)
{
    const auto mainAt = std::chrono::steady_clock::now();
    Startup::markStep(QStringLiteral("main"));
    // Every file and folder the application creates is the user's alone (0600 and 0700).
    umask(S_IRWXG | S_IRWXO);
    FernioApplication app(argc, argv);
    Startup::markStep(QStringLiteral("application object"));
    QCoreApplication::setOrganizationName(QStringLiteral("fernio"));
    QCoreApplication::setApplicationName(Startup::applicationName());
    // One client per user, brand and variant: a second start hands over to the running one.
    SingleInstance instance(SingleInstance::applicationLocation());
    if (const std::optional<int> exitCode = Startup::claimSingleInstance(instance)) {
        return *exitCode;
    }
    // Qt's own texts (the file dialog, standard buttons) in Japanese.
    Startup::installQtTranslations();
    Accessibility::install();
    Brand::initResources();

    // The guarded zone: whatever escapes an asynchronous step that nobody awaits is logged.
    Startup::installGuardedZone();
    std::set_terminate([] {
        qCritical("terminate called: an exception left the event loop");
        std::abort();
    });

    // The style with the theme's sheet, before any widget is built: nothing is polished twice.
    applyAppStyle(app);
    Startup::markStep(QStringLiteral("style"));
    // The one SIP user agent of the application, behind the channel boundary: a process of its
    // own beside this one, started with the first SIP command.
    SipAgentProcess::Options sipAgent;
    sipAgent.program = QCoreApplication::applicationDirPath() + QStringLiteral("/" APP_SIP_AGENT);
    SipChannel::setInstance(new SipAgentProcess(std::move(sipAgent), &app));
    // Sound and camera: their module (Qt Multimedia, the QR decoder) is loaded with their first use.
    // A screen that asks about the devices while the window is built (the phone screen's
    // microphone) has the module loaded on a worker thread once the first frame is on the screen:
    // loading it beside the first frame slows that frame down.
    const QString mediaModule = QCoreApplication::applicationDirPath() + QStringLiteral("/" APP_MEDIA_MODULE);
    auto firstFrame = std::make_shared<QSemaphore>();
    MediaModule::setFactory(MediaModule::moduleFactory(mediaModule),
                            [firstFrame, preload = MediaModule::modulePreload(mediaModule)] {
                                firstFrame->acquire();
                                firstFrame->release();
                                preload();
                            });
    // The network and the OS credential store: their module (Qt Network with its TLS, proxy and
    // Kerberos libraries, Qt WebSockets, the keychain library) is loaded on a worker thread by
    // their first use, the credential store's read right after the first frame.
    const QString networkModule = QCoreApplication::applicationDirPath() + QStringLiteral("/" APP_NETWORK_MODULE);
    NetworkModule::setFactory(NetworkModule::moduleFactory(networkModule), NetworkModule::modulePreload(networkModule));
    // The signed-in session, the hub client and the account operations, for the window's life.
    AppServices services(Brand::hubBaseUrl());
    MyApp root;
    QObject::connect(&root, &MyApp::firstFramePainted, [firstFrame] { firstFrame->release(); });
    AppWindow::setFirstSize(&root, WindowSettings::singlePaneSize);
    Startup::markStep(QStringLiteral("root window"));

    // Paused and resumed follow the main window leaving and coming back into sight.
    root.winId();
    AppLifecycle::instance().attach(root.windowHandle());
    Startup::followActivationRequests(instance, root);
    // "resumed": the push service hears of it.
    QObject::connect(&AppLifecycle::instance(), &AppLifecycle::resumed,
                     [] { fireAndForget(TASK_LABEL(VoipPushService::onAppResumed), VoipPushService::onAppResumed()); });
    // "detached": the process ends. The clean exit must be on disk before it does, so it is
    // recorded at once rather than through the marker's chain.
    QObject::connect(&AppLifecycle::instance(), &AppLifecycle::detached,
                     [] { AbnormalExitMarker::instance().markCleanExitNow(); });

    const QStringList arguments = QCoreApplication::arguments();
    FirstFrameProbe probe(!arguments.contains(QStringLiteral("--report-first-frame")), mainAt);
    if (arguments.contains(QStringLiteral("--exit-after-first-frame"))
        || arguments.contains(QStringLiteral("--report-first-frame"))) {
        app.installEventFilter(&probe);
    }

    fireAndForget(TASK_LABEL(Startup::run), Startup::run(root, services));
    return app.exec();
}
