#include "test_env.h"
#include "test_registry.h"

#include "core/window/window_settings.h"
#include "platform/app_window.h"
#include "platform/preferences.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

class TestWindowSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    QWidget &attachedWindow()
    {
        m_window = std::make_unique<QWidget>();
        AppWindow::attach(m_window.get());
        return *m_window;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
    }

    void cleanup()
    {
        AppWindow::attach(nullptr);
        m_window.reset();
    }

    void storedPreferencesAreRead_data()
    {
        QTest::addColumn<QVariant>("twoPane");
        QTest::addColumn<QVariant>("onTop");
        QTest::addColumn<bool>("expectTwoPane");
        QTest::addColumn<bool>("expectOnTop");
        QTest::newRow("empty store") << QVariant() << QVariant() << false << false;
        QTest::newRow("both on") << QVariant(true) << QVariant(true) << true << true;
        QTest::newRow("both off") << QVariant(false) << QVariant(false) << false << false;
        QTest::newRow("texts are not booleans")
            << QVariant(QStringLiteral("true")) << QVariant(QStringLiteral("1")) << false << false;
    }
    void storedPreferencesAreRead()
    {
        QFETCH(QVariant, twoPane);
        QFETCH(QVariant, onTop);
        QFETCH(bool, expectTwoPane);
        QFETCH(bool, expectOnTop);
        if (twoPane.isValid()) {
            TestEnv::preferences().setValue(QStringLiteral("desktop_two_pane"), twoPane);
        }
        if (onTop.isValid()) {
            TestEnv::preferences().setValue(QStringLiteral("always_on_top"), onTop);
        }
        TestEnv::await(WindowSettings::initTwoPane());
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), expectTwoPane);
        QCOMPARE(TestEnv::await(WindowSettings::loadAlwaysOnTop()), expectOnTop);
    }

    void saveTwoPaneStoresBeforeListenersHear()
    {
        QObject context;
        QList<std::optional<bool>> storedWhenTold;
        WindowSettings::twoPaneEnabled().listen(
            &context, [&] { storedWhenTold << Preferences::instance().getBool(QStringLiteral("desktop_two_pane")); });

        TestEnv::await(WindowSettings::saveTwoPane(true));
        QCOMPARE(storedWhenTold, (QList<std::optional<bool>>{true}));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), true);

        TestEnv::await(WindowSettings::saveTwoPane(false));
        QCOMPARE(storedWhenTold, (QList<std::optional<bool>>{true, false}));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), false);
    }

    void saveTwoPaneFailureLeavesTheValue()
    {
        QObject context;
        int told = 0;
        WindowSettings::twoPaneEnabled().listen(&context, [&] { ++told; });
        TestEnv::preferences().setFailWrites(true);

        const auto error = TestEnv::awaitError(WindowSettings::saveTwoPane(true));
        QVERIFY(error.has_value());
        QCOMPARE(*error, QStringLiteral("Exception: 設定を保存できませんでした"));
        QCOMPARE(WindowSettings::twoPaneEnabled().value(), false);
        QCOMPARE(told, 0);
        QVERIFY(!TestEnv::preferences().value(QStringLiteral("desktop_two_pane")).has_value());
    }

    void saveAlwaysOnTopLeavesTheWindowAlone()
    {
        QWidget &w = attachedWindow();
        TestEnv::await(WindowSettings::saveAlwaysOnTop(true));
        QCOMPARE(TestEnv::await(WindowSettings::loadAlwaysOnTop()), true);
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void windowSizeFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("twoPane");
        QTest::addColumn<QSize>("size");
        QTest::newRow("two-pane off") << false << QSize(430, 780);
        QTest::newRow("two-pane on") << true << QSize(1040, 720);
    }
    void windowSizeFollowsTheLayout()
    {
        QFETCH(bool, twoPane);
        QFETCH(QSize, size);
        QWidget &w = attachedWindow();
        w.resize(300, 200);
        w.move(0, 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        TestEnv::await(WindowSettings::applyTwoPaneWindowSize(twoPane));

        QCOMPARE(w.size(), size);
        const QRect available = w.screen()->availableGeometry();
        const QPoint offset = w.frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                 qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void bringToFrontRestoresAMinimisedWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("minimised") << true;
        QTest::newRow("not minimised") << false;
    }
    void bringToFrontRestoresAMinimisedWindow()
    {
        QFETCH(bool, minimised);
        QWidget &w = attachedWindow();
        w.resize(430, 780);
        if (minimised) {
            w.showMinimized();
            QVERIFY(w.isMinimized());
        } else {
            w.show();
        }

        TestEnv::await(AppWindow::bringToFront());

        QVERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
        QCOMPARE(w.size(), QSize(430, 780));
    }
};

APP_TEST(TestWindowSettings);
#include "test_window_settings.moc"
