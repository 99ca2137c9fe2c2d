#include "paint_counter.h"
#include "test_env.h"
#include "test_registry.h"

#include "app/app_services.h"
#include "app/app_shell.h"
#include "app/fernio_application.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "base/clock.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "core/window/window_settings.h"
#include "platform/app_window.h"
#include "platform/http_client.h"
#include "platform/media/qt_media_backend.h"
#include "platform/media_module.h"
#include "platform/network/qt_network_backend.h"
#include "platform/network_module.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/call_ui_state.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// A credential store that answers reads only when the test lets it: an OS store that is slow or
// waits for the user to unlock it.
class SlowSecureStoreBackend : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        if (!sheetAtFirstRead) {
            sheetAtFirstRead = qApp->styleSheet();
        }
        ++pendingReads;
        const std::shared_ptr<OneShotEvent> answer = m_answer;
        co_await *answer;
        --pendingReads;
        const auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        values[key] = value;
        co_return;
    }
    QCoro::Task<> remove(const QString &key) override
    {
        values.erase(key);
        co_return;
    }
    void answer() { m_answer->fire(); }

    std::map<QString, QString> values;
    int pendingReads = 0;
    // The application's style sheet when the store was first read.
    std::optional<QString> sheetAtFirstRead;

private:
    std::shared_ptr<OneShotEvent> m_answer = std::make_shared<OneShotEvent>();
};

// A figure taken when the widget's first paint comes (-1 before it): what the start had done in
// front of its first frame.
class SampleAtFirstPaint : public QObject {
public:
    SampleAtFirstPaint(QWidget *widget, std::function<int()> sample) : m_sample(std::move(sample))
    {
        widget->installEventFilter(this);
    }
    int atFirstPaint = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && atFirstPaint < 0) {
            atFirstPaint = m_sample();
        }
        return false;
    }

private:
    std::function<int()> m_sample;
};

// The network backend of the tests, with the credential store in memory: what the start reads
// from the OS store through the network module.
class NetworkWithMemoryKeychain : public NetworkBackend {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override { return m_network->send(std::move(request)); }
    WebSocket *createWebSocket(QObject *parent) override { return m_network->createWebSocket(parent); }
    NetworkReachability &systemReachability() override { return m_network->systemReachability(); }
    SecureStoreBackend &credentialStore() override { return keychain; }
    HostAddressKind hostAddressKind(const QString &host) override { return m_network->hostAddressKind(host); }

    MemorySecureStoreBackend keychain;

private:
    std::unique_ptr<NetworkBackend> m_network{createNetworkBackend()};
};

// Whether the application has the theme's style sheet (the sheet itself is too long for a
// comparison's message).
bool themeSheetIsIn() { return qApp->styleSheet() == appStyleSheet(); }

// The pixels of the window as they were last flushed to the screen.
QImage onScreen(QWidget *window) { return window->screen()->grabWindow(window->winId()).toImage(); }

// The window's first frame as it reached the screen, taken right after the shell's first paint
// was flushed (by a high-priority event, ahead of what the start queued for after the frame),
// with the application's style sheet at the paint and at the grab, and the shell's content.
class FirstFrameGrab : public QObject {
public:
    explicit FirstFrameGrab(MyApp *window) : m_window(window) { qApp->installEventFilter(this); }
    ~FirstFrameGrab() override { qApp->removeEventFilter(this); }

    QImage image;
    QString sheetWhilePainted;
    QString sheetWhenTaken;
    std::optional<AppShellContent> content;
    // The shell's signed-out screen at the frame, and whether it was shown in it.
    QPointer<QWidget> screen;
    bool screenShown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && watched == m_window->shell()) {
            m_painted = true;
            sheetWhilePainted = qApp->styleSheet();
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return false;
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User) {
            return QObject::event(event);
        }
        sheetWhenTaken = qApp->styleSheet();
        content = m_window->shell()->builtContent();
        screen = m_window->shell()->signedOutScreen();
        screenShown = screen && screen->isVisible() && !screen->visibleRegion().isEmpty();
        image = onScreen(m_window);
        return true;
    }

private:
    MyApp *m_window;
    bool m_painted = false;
};

// Every widget of the window in the order it was made, with what a style sheet sets of its size
// and look.
QStringList measures(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    QStringList lines;
    for (QWidget *w : widgets) {
        QString line;
        QDebug(&line).nospace() << w->metaObject()->className() << ' ' << w->objectName()
                                << " visible=" << w->isVisible() << ' ' << w->geometry() << " hint=" << w->sizeHint()
                                << " min=" << w->minimumSizeHint() << ' ' << w->minimumSize() << ' ' << w->maximumSize()
                                << ' ' << w->contentsMargins() << ' ' << w->font().toString() << ' '
                                << w->palette().color(QPalette::Window) << ' '
                                << w->palette().color(QPalette::WindowText) << ' '
                                << w->palette().color(QPalette::Button) << ' '
                                << w->palette().color(QPalette::ButtonText);
        lines << line;
    }
    return lines;
}

// What in the window would wake the idle program: Qt timers of its widgets and their objects,
// running animations, running application timers.
QStringList armedTimers()
{
    QStringList found;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (QWidget *widget : QApplication::allWidgets()) {
        QList<QObject *> objects = widget->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
        objects.prepend(widget);
        for (QObject *object : objects) {
            const QString name = QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ')
                                 + object->objectName() + QStringLiteral(" in ")
                                 + QString::fromLatin1(widget->metaObject()->className());
            for (const auto &timer : dispatcher->registeredTimers(object)) {
                found << name + QStringLiteral(" timer ") + QString::number(timer.interval) + QStringLiteral(" ms");
            }
            if (auto *animation = qobject_cast<QAbstractAnimation *>(object);
                animation && animation->state() == QAbstractAnimation::Running) {
                found << name + QStringLiteral(" animation");
            }
            if (auto *timer = qobject_cast<AppTimer *>(object); timer && timer->isActive()) {
                found << name + QStringLiteral(" app timer ") + QString::number(timer->interval())
                             + QStringLiteral(" ms");
            }
        }
    }
    if (Clock::activeVirtualTimers() > 0) {
        found << QString::number(Clock::activeVirtualTimers()) + QStringLiteral(" app timers running");
    }
    return found;
}

// The image format plugins mapped into this process.
QStringList imageFormatPlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/imageformats/");
        const QString plugin = QString::fromUtf8(line.mid(at));
        if (at >= 0 && !found.contains(plugin)) {
            found << plugin;
        }
    }
    return found;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private:
    // The messages of the debug log file, without their time stamps.
    static QStringList fileMessages()
    {
        const QString text = TestEnv::await(DebugLogger::instance().readAll());
        QStringList out;
        static const QRegularExpression prefix(QStringLiteral("^\\S+ \\[FernioSIP\\] "));
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString m = line;
            m.remove(prefix);
            out << m;
        }
        return out;
    }

    // Made as main makes them, over a hub where nothing answers.
    std::optional<AppServices> services;

    void resetState()
    {
        TestEnv::reset();
        // A screen that holds the two-pane window (the test screen is narrower).
        AppWindow::setAvailableGeometryForTests(QRect(0, 0, 1920, 1080));
        services.reset();
        services.emplace(QStringLiteral("http://127.0.0.1:9"));
        WindowSettings::resetForTests();
        AbnormalExitMarker::instance().resetForTests();
        QDir(TestEnv::homeDir() + QStringLiteral("/data")).removeRecursively();
    }

    struct CallLayers {
        QStringList withRoomCall;
        QImage roomCall;
        QStringList withIncomingCall;
        QImage incomingCall;
    };
    // Starts a window as the application does and, once the sheet is in, takes its measures and
    // pictures with a running call and then an incoming one shown above the neutral shell.
    void startAndShowTheCallLayers(CallLayers &out)
    {
        resetState();
        auto *store =
            static_cast<SlowSecureStoreBackend *>(SecureStore::setBackend(std::make_unique<SlowSecureStoreBackend>()));
        {
            MyApp root;
            root.resize(430, 780);
            TestEnv::await(Startup::run(root, *services));
            QTRY_VERIFY(store->pendingReads > 0);
            QVERIFY(themeSheetIsIn());
            RoomCallUiState::update(true, false, QStringLiteral("山田 太郎"), 42);
            TestEnv::drainEvents();
            QVERIFY(root.layerHost()->roomCallBanner()->isVisible());
            out.withRoomCall = measures(&root);
            out.roomCall = root.grab().toImage();
            IncomingCallUiState::show(QStringLiteral("\"山田 太郎\" <sip:201@pbx.example.jp>"), {}, {});
            TestEnv::drainEvents();
            QVERIFY(root.layerHost()->incomingCallOverlay()->isVisible());
            out.withIncomingCall = measures(&root);
            out.incomingCall = root.grab().toImage();
            resetCallUiStateForTests();
            store->answer();
            QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        }
        TestEnv::drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TestEnv::reset();
    }

private slots:
    // The style as main applies it before the window is built: Fusion, the palette and the font;
    // start-up installs the sheet.
    void initTestCase() { applyAppBaseStyle(*qApp); }

    void init()
    {
        // As the process starts: no sheet yet (a test before may have had it installed).
        qApp->setStyleSheet(QString());
        resetState();
    }
    void cleanup() { AppWindow::setAvailableGeometryForTests(std::nullopt); }

    // After the first frame the window gets its icon, read as the PNG it is: no image format
    // plugin is loaded to find out what it is. The shell's own icons bring in the SVG plugin as
    // soon as its screens are built; one icon drawn beforehand leaves only the window icon to count.
    void theWindowIconLoadsNoImageFormatPlugin()
    {
        QVERIFY(!pathIconPixmap("M6 6h12v12H6z", Qt::black, 24, 1.0).isNull());
        const QStringList before = imageFormatPlugins();
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QTRY_VERIFY(!root.windowIcon().isNull());
        QCOMPARE(root.windowIcon().availableSizes(), QList<QSize>({QSize(256, 256)}));
        QCOMPARE(imageFormatPlugins(), before);
    }

    void freshInstallRunsTheStepsInOrder()
    {
        Preferences::instance().setBool(QStringLiteral("desktop_two_pane"), true);
        PlatformInfo::setPackageInfoForTests(PackageInfo{QStringLiteral("1.2.3"), QStringLiteral("45")});
        DebugLogger::instance().log(QStringLiteral("before init"));
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));

        QCOMPARE(root.size(), QSize(1040, 720));
        QVERIFY(root.isVisible());
        QCOMPARE(root.windowTitle(), QStringLiteral("Fernio SIP"));
        QVERIFY(root.shell());
        QCOMPARE(root.navigator()->depth(), 1);

        const QStringList lines = fileMessages();
        QVERIFY(!lines.contains(QStringLiteral("before init")));
        const int schema = lines.indexOf(QRegularExpression(QStringLiteral("^cache-schema: v1 → v3 へ移行.*")));
        const QRegularExpression startLine(QStringLiteral(
            "^=== app start: Fernio SIP \\[flavor=sip\\] \\[brand=fernio\\] 1\\.2\\.3\\+45 on linux .+ pid=\\d+ ===$"));
        const int start = lines.indexOf(startLine);
        const int marker = lines.indexOf(QStringLiteral("AbnormalExitMarker: 前回は正常に終了しています"));
        QVERIFY2(schema >= 0 && start > schema && marker > start, qPrintable(lines.join(QLatin1Char('\n'))));

        QFile markerFile(*AbnormalExitMarker::instance().markerPath());
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        QVERIFY(markerFile.readAll().contains("\"version\":\"1.2.3+45\""));
    }

    void twoPaneOffKeepsTheWindowSize()
    {
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QCOMPARE(root.size(), QSize(430, 780));
    }

    void unreadablePackageInfoGivesTheUnavailableLine()
    {
        PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        MyApp root;
        TestEnv::await(Startup::run(root, *services));
        const QStringList lines = fileMessages();
        QVERIFY(lines.contains(
            QStringLiteral("=== app start (version unavailable: Exception: package info unavailable) ===")));
        QFile markerFile(*AbnormalExitMarker::instance().markerPath());
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        QVERIFY(!markerFile.readAll().contains("\"version\""));
    }

    void unawaitedTaskErrorsReachTheLogAsZoneErrors()
    {
        Startup::installGuardedZone();
        Clock::useVirtualTime();
        fireAndForget(QStringLiteral("job"), []() -> QCoro::Task<> {
            co_await delay(1);
            throw AppException(QStringLiteral("遅れて失敗"));
        }());
        Clock::advance(1);
        QVERIFY(DebugLogger::instance().recentForTests().contains(
            QStringLiteral("Uncaught zone error  ERROR: Exception: 遅れて失敗")));
        setUncaughtErrorSink({});
    }

    void eventHandlerErrorsAreLoggedByOrigin()
    {
        QLabel widget;
        QObject plain;
        const auto error = std::make_exception_ptr(AppException(QStringLiteral("x")));
        FernioApplication::resetErrorHooksForTests();
        FernioApplication::reportError(&plain, error);
        QVERIFY(DebugLogger::instance().recentForTests().contains(
            QStringLiteral("Uncaught zone error  ERROR: Exception: x")));
        FernioApplication::installErrorHooks();
        FernioApplication::reportError(&widget, error);
        FernioApplication::reportError(&plain, error);
        const QStringList lines = DebugLogger::instance().recentForTests();
        QVERIFY(lines.contains(QStringLiteral("QtWidgetError: Exception: x  ERROR: Exception: x")));
        QVERIFY(lines.contains(QStringLiteral("Uncaught platform error  ERROR: Exception: x")));
    }

    // The configuration cannot be written (a read-only config folder): the window still shows,
    // with the steps that work done and a banner saying what failed.
    void unwritableSettingsStillShowTheWindow()
    {
        Clock::useVirtualTime();
        TestEnv::secureStore().setValueDirect(QStringLiteral("auth_token"), QStringLiteral("tok"));
        Preferences::instance().setBool(QStringLiteral("desktop_two_pane"), true);
        TestEnv::preferences().setFailWrites(true);
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        TestEnv::preferences().setFailWrites(false);
        // The banner shows with the window's first frame, and its look with it.
        QVERIFY(themeSheetIsIn());

        QVERIFY(root.isVisible());
        QVERIFY(root.shell());
        QCOMPARE(root.navigator()->depth(), 1);
        QCOMPARE(root.windowTitle(), QStringLiteral("Fernio SIP"));
        // The steps after the failing one ran (the sign-in is read once the first frame is drawn).
        QTRY_VERIFY(services->session().isAuthenticated());
        QCOMPARE(root.size(), QSize(1040, 720));
        QVERIFY(FernioApplication::errorHooksInstalled());
        QVERIFY(AppMessage::current());
        QCOMPARE(AppMessage::current()->message(),
                 QStringLiteral(
                     "起動処理の一部に失敗しました。使えない機能があるかもしれません: 設定を保存できませんでした"));
        QVERIFY(DebugLogger::instance().recentForTests().contains(
            QStringLiteral("Uncaught zone error  ERROR: Exception: 設定を保存できませんでした")));
        QTRY_VERIFY(root.shell()->isVisible());
        Clock::advance(2 * AppMessage::animationMs);
        QCOMPARE(AppMessage::current()->animationValue(), 1.0);
        Screenshots::save(&root, "startup_failed_banner");
        delete AppMessage::current();
    }

    // The credential store has not answered yet: the window is shown and painted all the same.
    // With a sign-in on record (the user's id in the preferences) nothing usable is in it, and
    // the sign-in it finds later fills it.
    void theFirstFrameDoesNotWaitForTheCredentialStore()
    {
        Clock::useVirtualTime();
        auto *store =
            static_cast<SlowSecureStoreBackend *>(SecureStore::setBackend(std::make_unique<SlowSecureStoreBackend>()));
        store->values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        Preferences::instance().setInt(QStringLiteral("auth_user_id"), 7);
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QVERIFY(root.isVisible());
        QVERIFY(root.shell());
        PaintCounter painted(root.shell());
        QTRY_VERIFY(painted.paints > 0);
        QTRY_VERIFY(store->pendingReads > 0);
        QVERIFY(services->session().loading().value());
        QVERIFY(!services->session().isAuthenticated());
        QCOMPARE(root.shell()->builtContent(), AppShellContent::neutral);
        // The steps after the sign-in ran.
        QVERIFY(FernioApplication::errorHooksInstalled());

        store->answer();
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedInNarrow);
        QVERIFY(services->session().isAuthenticated());
        QVERIFY(!services->session().loading().value());
        QCOMPARE(store->pendingReads, 0);
        TestEnv::reset();
    }

    // The credential store is first asked once the window's first frame is drawn: its first job
    // (loading its library, asking the session bus for the keychain service) is not done in front
    // of that frame.
    void theCredentialStoreIsAskedAfterTheFirstFrame()
    {
        auto *store =
            static_cast<SlowSecureStoreBackend *>(SecureStore::setBackend(std::make_unique<SlowSecureStoreBackend>()));
        MyApp root;
        root.resize(430, 780);
        SampleAtFirstPaint probe(&root, [store] { return store->pendingReads; });
        TestEnv::await(Startup::run(root, *services));
        QTRY_VERIFY(probe.atFirstPaint >= 0);
        QCOMPARE(probe.atFirstPaint, 0);
        // The sign-in and the kiosk state, once the frame is out.
        QTRY_COMPARE(store->pendingReads, 2);
        store->answer();
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        TestEnv::reset();
    }

    // A window that is never painted (not exposed) still reads its sign-in, a moment later.
    void anUnpaintedWindowStillReadsTheCredentialStore()
    {
        TestEnv::secureStore().setValueDirect(QStringLiteral("auth_token"), QStringLiteral("tok"));
        // No window is painted while it lives, as a window that is never exposed.
        PaintCounter unexposed(QCoreApplication::instance(), PaintCounter::Paints::hold);
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QVERIFY(root.isVisible());
        QVERIFY(services->session().loading().value());
        QTRY_VERIFY_WITH_TIMEOUT(services->session().isAuthenticated(), 5000);
    }

    // A window closed before its first frame (and before the store's time bound) takes the timer
    // that would have opened the store with it; the store opens all the same, so the sign-in read
    // does not wait for ever.
    void aWindowClosedBeforeItsFirstFrameStillOpensTheStore()
    {
        TestEnv::secureStore().setValueDirect(QStringLiteral("auth_token"), QStringLiteral("tok"));
        {
            // No window is painted while it lives, as a window that is never exposed.
            PaintCounter unexposed(QCoreApplication::instance(), PaintCounter::Paints::hold);
            auto root = std::make_unique<MyApp>();
            root->resize(430, 780);
            TestEnv::await(Startup::run(*root, *services));
            QVERIFY(services->session().loading().value());
        }
        QTRY_VERIFY(services->session().isAuthenticated());
    }

    // Nobody signed in: the window's first frame is the first screen the user works with, the
    // signed-out phone screen with the theme's look, painted without waiting for the credential
    // store. The store's answers (no kiosk, no sign-in) change nothing of that picture.
    void theFirstFrameShowsTheFirstScreen()
    {
        auto *store =
            static_cast<SlowSecureStoreBackend *>(SecureStore::setBackend(std::make_unique<SlowSecureStoreBackend>()));
        MyApp root;
        root.resize(430, 780);
        FirstFrameGrab first(&root);
        TestEnv::await(Startup::run(root, *services));
        QTRY_VERIFY(!first.image.isNull());
        QCOMPARE(first.content, std::optional(AppShellContent::signedOut));
        QVERIFY(first.screenShown);
        QVERIFY(first.sheetWhilePainted == appStyleSheet());
        QCOMPARE(first.image.size(), QSize(430, 780));
        if (Screenshots::enabled()) {
            QDir().mkpath(qEnvironmentVariable("SCREENSHOT_DIR"));
            first.image.save(qEnvironmentVariable("SCREENSHOT_DIR") + QStringLiteral("/startup_first_frame.png"));
        }

        QTRY_VERIFY(store->pendingReads > 0);
        store->answer();
        QTRY_VERIFY(root.shell()->controller()->acceptsInput());
        QCOMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        QCOMPARE(root.shell()->signedOutScreen(), first.screen.data());
        // The whole window painted again, as the user has it now.
        PaintCounter painted(&root);
        root.update();
        QTRY_VERIFY(painted.paints > 0);
        QCOMPARE(onScreen(&root), first.image);
        TestEnv::reset();
    }

    // A window that is never painted (not exposed) opens the store by its time bound, its sheet
    // already in.
    void anUnpaintedWindowOpensTheStoreByItsTimeBound()
    {
        auto *store =
            static_cast<SlowSecureStoreBackend *>(SecureStore::setBackend(std::make_unique<SlowSecureStoreBackend>()));
        PaintCounter unexposed(QCoreApplication::instance(), PaintCounter::Paints::hold);
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QVERIFY(root.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(store->pendingReads > 0, 5000);
        QVERIFY(store->sheetAtFirstRead == appStyleSheet());
        QVERIFY(themeSheetIsIn());
        store->answer();
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        TestEnv::reset();
    }

    // What start-up builds before the sheet (the root window, its layers and the hidden call
    // layers, the shell and its neutral page) looks and measures, once the sheet is in, as the
    // same window built with the sheet in from the start: nothing keeps a size or a look it took
    // without the sheet.
    void theWindowBuiltBeforeTheSheetIsTheOneBuiltWithIt()
    {
        CallLayers builtBefore;
        startAndShowTheCallLayers(builtBefore);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The sheet stays in: the second window is built with it.
        CallLayers builtWith;
        startAndShowTheCallLayers(builtWith);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(builtBefore.withRoomCall, builtWith.withRoomCall);
        QCOMPARE(builtBefore.roomCall, builtWith.roomCall);
        QCOMPARE(builtBefore.withIncomingCall, builtWith.withIncomingCall);
        QCOMPARE(builtBefore.incomingCall, builtWith.incomingCall);
    }

    // Nothing in front of the first frame needs the network: its module (Qt Network with its TLS,
    // proxy and Kerberos libraries, Qt WebSockets, the keychain library) loads once that frame is
    // out, on a worker thread, for the credential store's first read; the sign-in then goes on.
    void theNetworkModuleLoadsAfterTheFirstFrame()
    {
        NetworkWithMemoryKeychain network;
        network.keychain.setValueDirect(QStringLiteral("auth_token"), QStringLiteral("tok"));
        auto preloads = std::make_shared<std::atomic<int>>(0);
        auto preloadOnUiThread = std::make_shared<std::atomic<bool>>(false);
        QThread *uiThread = QThread::currentThread();
        NetworkModule::resetForTests();
        NetworkModule::setFactory([&network](QString *) -> NetworkBackend * { return &network; },
                                  [preloads, preloadOnUiThread, uiThread] {
                                      ++*preloads;
                                      *preloadOnUiThread = QThread::currentThread() == uiThread;
                                  });
        // The application's own credential store: the OS store, through the network module.
        SecureStore::setBackend(nullptr);
        MyApp root;
        root.resize(430, 780);
        SampleAtFirstPaint loaded(&root, [] { return NetworkModule::isLoaded() ? 1 : 0; });
        SampleAtFirstPaint preloaded(&root, [preloads] { return preloads->load(); });
        TestEnv::await(Startup::run(root, *services));
        QTRY_VERIFY(loaded.atFirstPaint >= 0);
        QCOMPARE(loaded.atFirstPaint, 0);
        QCOMPARE(preloaded.atFirstPaint, 0);

        QTRY_VERIFY(services->session().isAuthenticated());
        QVERIFY(NetworkModule::isLoaded());
        QCOMPARE(preloads->load(), 1);
        QVERIFY(!preloadOnUiThread->load());

        NetworkModule::resetForTests();
        TestEnv::useNetworkBackend();
        TestEnv::reset();
    }

    // The phone screen asks whether there is a microphone while it is built; the media module it
    // needs loads beside the first frame, which does not wait for it.
    void theFirstFrameDoesNotWaitForTheMediaModule()
    {
        auto release = std::make_shared<QSemaphore>();
        auto preloads = std::make_shared<std::atomic<int>>(0);
        int made = 0;
        MediaModule::resetForTests();
        MediaModule::setFactory(
            [&made](QString *) {
                ++made;
                return createMediaBackend();
            },
            [release, preloads] {
                ++*preloads;
                release->acquire();
            });
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        PaintCounter painted(root.shell());
        root.shell()->update();
        QTRY_VERIFY(painted.paints > 0);
        QTRY_COMPARE(preloads->load(), 1);
        QCOMPARE(made, 0);

        release->release();
        QTRY_COMPARE(made, 1);
        MediaModule::setFactory([](QString *) { return createMediaBackend(); });
        MediaModule::resetForTests();
    }

    // Started with no account and no sign-in, and left alone: once what the start began is over,
    // nothing in the window keeps a timer or an animation running.
    void anIdleStartArmsNoTimer()
    {
        Clock::useVirtualTime();
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root, *services));
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::signedOut);
        QTRY_VERIFY(root.shell()->isVisible());
        // The credential store has answered.
        QTRY_VERIFY(root.shell()->controller()->acceptsInput());
        TestEnv::drainEvents();
        Clock::advance(60000);
        TestEnv::drainEvents();
        const QStringList armed = armedTimers();
        QVERIFY2(armed.isEmpty(), qPrintable(armed.join(QLatin1Char('\n'))));
    }

    void applicationNameFollowsBrandAndVariant() { QCOMPARE(Startup::applicationName(), QStringLiteral("fernio-sip")); }
};

APP_TEST(TestStartup);

#include "test_startup.moc"
