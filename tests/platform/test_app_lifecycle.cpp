/*
 * Sends window visibility changes to the one AppLifecycle instance and checks which signals come
 * of them. The table test calls the handler directly with a sequence of states, while the last
 * test attaches a real window and lets the window system report the changes.
 */
#include "test_env.h"
#include "test_registry.h"

#include "platform/app_lifecycle.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// Paused and resumed follow the main window leaving and coming back into sight, in one place
// for the whole application; the keyboard focus moving between windows is neither.
class TestAppLifecycle : public QObject {
    Q_OBJECT
private slots:
    // The instance outlives the tests, and this runs before each row too. Without it a window
    // shown in one row would turn the first show of the next into a resume.
    void init() { AppLifecycle::instance().resetForTests(); }
    void cleanup() { AppLifecycle::instance().resetForTests(); }

    void visibilityDecides_data()
    {
        QTest::addColumn<QList<int>>("visibilities");
        QTest::addColumn<QStringList>("events");
        const int hidden = QWindow::Hidden, windowed = QWindow::Windowed, minimized = QWindow::Minimized,
                  maximized = QWindow::Maximized;
        QTest::newRow("first show is no resume") << QList<int>{windowed} << QStringList();
        QTest::newRow("minimise, restore")
            << QList<int>{windowed, minimized, windowed} << QStringList{"paused", "resumed"};
        QTest::newRow("hide, show maximised")
            << QList<int>{windowed, hidden, maximized} << QStringList{"paused", "resumed"};
        QTest::newRow("maximise is no resume") << QList<int>{windowed, maximized, windowed} << QStringList();
        // Going from minimized to hidden stays out of sight, so it adds no second pause, and one
        // resume ends both.
        QTest::newRow("minimised twice pauses once")
            << QList<int>{windowed, minimized, hidden, windowed} << QStringList{"paused", "resumed"};
        // Being hidden before the first show is no pause, and that show is no resume; only the
        // later minimize counts.
        QTest::newRow("hidden before the first show")
            << QList<int>{hidden, windowed, minimized} << QStringList{"paused"};
    }
    void visibilityDecides()
    {
        QFETCH(QList<int>, visibilities);
        QFETCH(QStringList, events);
        QStringList seen;
        auto &lifecycle = AppLifecycle::instance();
        auto a = connect(&lifecycle, &AppLifecycle::paused, this, [&] { seen << "paused"; });
        auto b = connect(&lifecycle, &AppLifecycle::resumed, this, [&] { seen << "resumed"; });
        for (int v : visibilities) {
            lifecycle.onVisibilityChanged(QWindow::Visibility(v));
        }
        // The lambdas write to the local list of this row while the sender lives on, so they must
        // be cut off before it goes. This comes before the comparison, which returns from the slot
        // when it fails.
        disconnect(a);
        disconnect(b);
        QCOMPARE(seen, events);
    }

    void realWindowHiddenAndShownButNotFocus()
    {
        QWindow window;
        window.resize(200, 200);
        auto &lifecycle = AppLifecycle::instance();
        lifecycle.attach(&window);
        QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
        QSignalSpy paused(&lifecycle, &AppLifecycle::paused);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        window.requestActivate();
        // Lets focus events still in the queue arrive first, as otherwise the zero counts could be
        // right only because nothing had been delivered yet.
        TestEnv::drainEvents();
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(paused.count(), 0);
        window.hide();
        QTRY_COMPARE(paused.count(), 1);
        QVERIFY(lifecycle.isPaused());
        window.show();
        QTRY_COMPARE(resumed.count(), 1);
        QVERIFY(!lifecycle.isPaused());
    }
};

APP_TEST(TestAppLifecycle);

#include "test_app_lifecycle.moc"
