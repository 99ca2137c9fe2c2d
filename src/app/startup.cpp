#include "app/startup.h"

#include "app/account/account_wiring.h"
#include "app/app_services.h"
#include "app/app_shell.h"
#include "app/fernio_application.h"
#include "app/my_app.h"
#include "base/app_exception.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/errors/user_facing_error.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/cache_schema.h"
#include "core/log/debug_logger.h"
#include "core/log/native_crash_log.h"
#include "core/window/window_settings.h"
#include "platform/app_window.h"
#include "platform/platform_info.h"
#include "platform/qt_translations.h"
#include "platform/secure_store.h"
#include "platform/single_instance.h"
#include "sip/sip_client.h"
#include "sip/sync/sip_account_sync_coordinator.h"
#include "sip/voip_push_service.h"
#include "sip/websocket/call_control_service.h"
#include "ui/app_style.h"
#include "ui/first_frame.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"
#include "update/ui/app_version_check.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

struct StepClock {
    QElapsedTimer clock;
    QList<QPair<QString, double>> steps;
    StepClock() { clock.start(); }
};

StepClock &stepClock()
{
    static StepClock instance;
    return instance;
}

// The push service starts without being waited for.
void startVoipPush() { fireAndForget(TASK_LABEL(VoipPushService::init), VoipPushService::init()); }

// The call-control channel follows the sign-in state from now on.
void followCallControl() { CallControlService::instance().watchAuth(); }

AppShellServices shellServices()
{
    AppShellServices services;
    services.fetchChatUnreadCount = []() -> QCoro::Task<int> {
        const qint64 count = co_await ChatApiService::fetchChatUnreadCount();
        co_return static_cast<int>(count);
    };
    services.runAccountSync = []() -> QCoro::Task<> {
        auto run = SipAccountSyncCoordinator::runOnce();
        co_await std::move(run);
    };
    services.onAppResumed = [] {
        fireAndForget(TASK_LABEL(VoipPushService::onAppResumed), VoipPushService::onAppResumed());
    };
    services.checkAppVersion = [](QWidget *shell) { checkAppVersionAfterFirstFrame(Navigator::of(shell), shell); };
    return services;
}

} // namespace

void Startup::installGuardedZone()
{
    setUncaughtErrorSink([](const QString &, std::exception_ptr error) {
        DebugLogger::instance().log(QStringLiteral("Uncaught zone error"), error);
    });
}

void Startup::markStep(const QString &step)
{
    StepClock &c = stepClock();
    c.steps.append({step, c.clock.nsecsElapsed() / 1e6});
}

QList<QPair<QString, double>> Startup::steps() { return stepClock().steps; }

bool Startup::installQtTranslations() { return QtTranslations::install(); }

QString Startup::applicationName()
{
    return Brand::valueName(Brand::current()) + QLatin1Char('-') + AppVariant::currentName();
}

std::optional<int> Startup::claimSingleInstance(SingleInstance &instance)
{
    switch (instance.claim()) {
    case SingleInstance::Role::first:
        return std::nullopt;
    case SingleInstance::Role::handedOver:
        DebugLogger::instance().log(
            QStringLiteral("SingleInstance: 起動中のクライアントにウィンドウの表示を依頼したため、この起動は終了する"));
        return 0;
    case SingleInstance::Role::unreachable:
        break;
    }
    DebugLogger::instance().log(
        QStringLiteral("SingleInstance: 起動中のクライアントが応答しないため、この起動は終了する"));
    return 1;
}

void Startup::followActivationRequests(SingleInstance &instance, QWidget &window)
{
    // Show, raise and activate only: nothing navigates, so the screen the user left open (the
    // kiosk screen in kiosk mode) stays.
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [] {
        DebugLogger::instance().log(
            QStringLiteral("SingleInstance: 別の起動からウィンドウの表示を求められたため、ウィンドウを前面に出す"));
        fireAndForget(TASK_LABEL(AppWindow::bringToFront), AppWindow::bringToFront());
    });
    // A request during start-up waits for the window, which start-up shows once it is built.
    window.winId();
    QObject::connect(window.windowHandle(), &QWindow::visibleChanged, &instance, [&instance](bool visible) {
        if (visible) {
            instance.deliverRequests();
        }
    });
    if (window.isVisible()) {
        instance.deliverRequests();
    }
}

QString Startup::startupLine(const PackageInfo &info)
{
    return QStringLiteral("=== app start: ") + AppVariant::displayName() + QStringLiteral(" [flavor=")
           + AppVariant::currentName() + QStringLiteral("] [") + Brand::startupLogLabel() + QStringLiteral("] ")
           + info.version + QLatin1Char('+') + info.buildNumber + QStringLiteral(" on ") + PlatformInfo::osName()
           + QLatin1Char(' ') + PlatformInfo::osVersion() + QStringLiteral(" pid=")
           + QString::number(PlatformInfo::pid()) + QStringLiteral(" ===");
}

QCoro::Task<std::optional<QString>> Startup::logStartup()
{
    try {
        const PackageInfo info = PlatformInfo::packageInfo();
        DebugLogger::instance().log(startupLine(info));
        co_return info.version + QLatin1Char('+') + info.buildNumber;
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("=== app start (version unavailable: ") + errorText(e)
                                    + QStringLiteral(") ==="));
        co_return std::nullopt;
    }
}

QString Startup::failureMessage(const std::exception_ptr &error)
{
    return QStringLiteral("起動処理の一部に失敗しました。使えない機能があるかもしれません: ")
           + userFacingError(error, QStringLiteral("startup"));
}

namespace {

// The steps that read or write the preferences store catch nothing of their own. A failure of
// one (a configuration folder that cannot be written, for example) is logged as the guarded zone
// logs it; the steps after it still run, so the window shows what works and says what failed.
QCoro::Task<> guarded(QCoro::Task<> step, std::exception_ptr *firstFailure)
{
    try {
        co_await std::move(step);
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("Uncaught zone error"), std::current_exception());
        if (!*firstFailure) {
            *firstFailure = std::current_exception();
        }
    }
}

// What failed during start-up, for the window's banner. A failure after the window is shown gets
// a banner of its own.
struct StartupFailures {
    std::exception_ptr first;
    QPointer<MyApp> shownRoot;

    void add(std::exception_ptr error)
    {
        DebugLogger::instance().log(QStringLiteral("Uncaught zone error"), error);
        if (shownRoot) {
            showAppMessage(shownRoot, Startup::failureMessage(error), std::nullopt, AppMessage::actionDurationMs);
        } else if (!first) {
            first = error;
        }
    }
};

// Step 7 when it outlasts the steps after it: the stored sign-in comes from the OS credential
// store, which may be slow or wait for the user to unlock it. The window does not wait for it:
// the shell shows what the preferences let it expect and takes no input until the store has
// answered for the sign-in (AuthSession::loading) and the kiosk state.
QCoro::Task<> loadSignIn(AuthSession &session, std::shared_ptr<StartupFailures> failures)
{
    try {
        co_await session.load();
    } catch (...) {
        failures->add(std::current_exception());
    }
}

// The OS credential store is held from the start until the window's first frame is on the
// screen: the sign-in and the kiosk state are read from it right after that frame, not in front
// of it. At most holdBoundMs after the start-up began it opens in any case: a window that is not
// painted (not exposed) still signs in, and a start-up step that waited for the store would not
// hold up the show that opens it.
constexpr int holdBoundMs = 1000;

struct CredentialStoreHold {
    std::shared_ptr<OneShotEvent> opened = std::make_shared<OneShotEvent>();
    QPointer<QTimer> bound;

    explicit CredentialStoreHold(MyApp &root) : bound(new QTimer(&root))
    {
        SecureStore::instance().holdUntil(opened);
        bound->setSingleShot(true);
        QObject::connect(bound, &QTimer::timeout, bound, [opened = opened, timer = bound] {
            open(*opened);
            timer->deleteLater();
        });
        bound->start(holdBoundMs);
        // A window closed before either opened the store opens it as well, on the next turn of the
        // event loop (not inside the window's destruction), so no read waits for ever.
        QObject::connect(bound, &QObject::destroyed, qApp,
                         [opened = opened] { QTimer::singleShot(0, qApp, [opened] { open(*opened); }); });
    }

    // Opens the store once the window's first frame has been flushed.
    void openAfterFirstFrame(MyApp &root) const
    {
        QWidget *frame = root.shell() ? static_cast<QWidget *>(root.shell()) : &root;
        runAfterFirstFrame(frame, [opened = opened, timer = bound] {
            delete timer.data();
            open(*opened);
        });
    }

    static void open(OneShotEvent &opened)
    {
        if (!opened.isFired()) {
            opened.fire();
        }
    }
};

QCoro::Task<> applyAlwaysOnTop()
{
    // Awaited apart from the test: GCC 12 leaks the task awaited inside an if condition.
    const bool onTop = co_await WindowSettings::loadAlwaysOnTop();
    if (onTop) {
        co_await AppWindow::setAlwaysOnTop(true);
    }
}

QCoro::Task<> applyTwoPane()
{
    co_await WindowSettings::initTwoPane();
    if (WindowSettings::twoPaneEnabled().value()) {
        co_await AppWindow::setWindowSize(WindowSettings::twoPaneSize);
    }
}

} // namespace

QCoro::Task<> Startup::run(MyApp &root, AppServices &services)
{
    std::exception_ptr failure;
    // 1-2. The toolkit and the window manager: the application exists and the root window is
    // created hidden, so everything up to its first show happens before the first frame.
    markStep(QStringLiteral("start-up begins"));
    // The first frame shows the first screen with its look: the theme's style sheet is in before
    // anything of it is built (main installs it before the root window).
    installAppStyleSheet(*qApp);
    const CredentialStoreHold credentialStore(root);
    // Before anything can sign in or out.
    AccountWiring::install(services.account());
    AppWindow::attach(&root);
    // 3.
    co_await AppWindow::setTitle(AppVariant::displayName());
    // 4.
    co_await guarded(applyAlwaysOnTop(), &failure);
    markStep(QStringLiteral("window title and always-on-top"));
    // 5. Lines logged before this reach only the developer console.
    co_await DebugLogger::instance().init();
    markStep(QStringLiteral("debug log"));
    // 6.
    co_await guarded(CacheSchema::migrate(), &failure);
    markStep(QStringLiteral("cache schema"));
    // 7. From here on "signed in" means a stored, non-empty bearer token, once the credential
    // store has answered (see loadSignIn).
    const auto failures = std::make_shared<StartupFailures>();
    fireAndForget(TASK_LABEL(loadSignIn), loadSignIn(services.session(), failures));
    if (!failure) {
        // A store that answered at once failed in its place among the steps (the start holds the
        // OS store until the first frame, so its answer comes after the show, with a banner of its
        // own when it fails).
        failure = std::exchange(failures->first, nullptr);
    }
    markStep(QStringLiteral("sign-in state"));
    // 8-9.
    co_await guarded(applyTwoPane(), &failure);
    markStep(QStringLiteral("two-pane setting"));
    // 10-12.
    const auto version = co_await logStartup();
    co_await guarded(AbnormalExitMarker::instance().init(version), &failure);
    co_await guarded(NativeCrashLog::instance().init([] { return std::make_unique<SipClient>(); }), &failure);
    markStep(QStringLiteral("start-up line and exit records"));
    // 13-14.
    startVoipPush();
    followCallControl();
    // 15.
    FernioApplication::installErrorHooks();
    markStep(QStringLiteral("push, call control, error hooks"));
    // 16. The window shows in every case: a process without a window is one the user can
    // neither see nor close.
    try {
        root.showHome(services.account(), shellServices());
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("Uncaught zone error"), std::current_exception());
        if (!failure) {
            failure = std::current_exception();
        }
    }
    markStep(QStringLiteral("shell built"));
    credentialStore.openAfterFirstFrame(root);
    if (!failure) {
        failure = failures->first;
    }
    root.show();
    markStep(QStringLiteral("window shown"));
    failures->shownRoot = &root;
    if (failure) {
        showAppMessage(&root, failureMessage(failure), std::nullopt, AppMessage::actionDurationMs);
    }
}
