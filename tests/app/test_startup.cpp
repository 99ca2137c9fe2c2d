#include "test_env.h"
#include "test_registry.h"

#include "app/app_shell.h"
#include "app/fernio_application.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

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

private slots:
    void init()
    {
        TestEnv::reset();
        AuthService::resetForTests();
        WindowSettings::resetForTests();
        AbnormalExitMarker::instance().resetForTests();
        QDir(TestEnv::homeDir() + QStringLiteral("/data")).removeRecursively();
    }

    void freshInstallRunsTheStepsInOrder()
    {
        Preferences::instance().setBool(QStringLiteral("desktop_two_pane"), true);
        PlatformInfo::setPackageInfoForTests(PackageInfo{QStringLiteral("1.2.3"), QStringLiteral("45")});
        DebugLogger::instance().log(QStringLiteral("before init"));
        MyApp root;
        root.resize(430, 780);
        TestEnv::await(Startup::run(root));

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
        TestEnv::await(Startup::run(root));
        QCOMPARE(root.size(), QSize(430, 780));
    }

    void unreadablePackageInfoGivesTheUnavailableLine()
    {
        PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        MyApp root;
        TestEnv::await(Startup::run(root));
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
        TestEnv::await(Startup::run(root));
        TestEnv::preferences().setFailWrites(false);

        QVERIFY(root.isVisible());
        QVERIFY(root.shell());
        QCOMPARE(root.navigator()->depth(), 1);
        QCOMPARE(root.windowTitle(), QStringLiteral("Fernio SIP"));
        // The steps after the failing one ran.
        QVERIFY(AuthService::isAuthenticated());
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

    void applicationNameFollowsBrandAndVariant() { QCOMPARE(Startup::applicationName(), QStringLiteral("fernio-sip")); }
};

APP_TEST(TestStartup);

#include "test_startup.moc"
