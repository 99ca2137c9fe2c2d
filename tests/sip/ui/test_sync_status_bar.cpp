/*
 * Checks how a bar shows sync runs reported through SyncStatusCenter: a running line with moving
 * dots, then a result line that goes after three seconds. The center holds the statuses for all
 * bars, while a bar has its own removal timers and dot ticker. When one bar's timer fires, the
 * line leaves the center and so the other bars too. Virtual time lets the tests step to the exact
 * millisecond without waiting.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "sip/ui/sync_status_bar.h"

#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {
const QString label = QStringLiteral("発信プレフィックス");
// A finished line shows nine dots, whatever count the ticker had reached.
const QString dots9 = QStringLiteral(".........");
} // namespace

class TestSyncStatusBar : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Set before a bar is built, so that its timers run on virtual time. The center is
        // process-wide and would carry lines over from the test before.
        Clock::useVirtualTime();
        SyncStatusCenter::resetForTests();
    }

    void runningLineAnimatesThenFinishesAndGoes()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new SyncStatusBar(&window);
        layout->addStretch();
        layout->addWidget(bar);
        window.resize(360, 200);
        window.show();
        // Without lines the bar takes no height in the layout.
        QCOMPARE(bar->sizeHint().height(), 0);
        QVERIFY(bar->lineTexts().isEmpty());

        SyncStatusCenter::begin(label);
        QCOMPARE(bar->lineTexts(), QStringList({label + "同期..."}));
        QCOMPARE(bar->lineFor(label)->objectName(), QStringLiteral("sync-status-") + label);
        QCOMPARE(bar->lineFor(label)->color(), QColor("#555555"));
        QCOMPARE(bar->lineFor(label)->font().pixelSize(), 11);
        QVERIFY(bar->sizeHint().height() > 0);
        QStringList seen;
        // The dots run from 3 to 9 and wrap. Starting at 3, seven ticks give 4 to 9 and then 3
        // again, so the text is back at its first form.
        for (int i = 0; i < 7; ++i) {
            Clock::advance(SyncStatusBar::tickMs);
            seen << QString::number(bar->dotCount());
        }
        QCOMPARE(seen, QStringList({"4", "5", "6", "7", "8", "9", "3"}));
        QCOMPARE(bar->lineTexts(), QStringList({label + "同期..."}));
        Clock::advance(60000);
        QCOMPARE(bar->lineTexts().size(), 1); // a running line never times out
        Screenshots::save(&window, "sync_status_bar_running");

        SyncStatusCenter::end(label, true);
        QCOMPARE(bar->lineTexts(), QStringList({label + "同期" + dots9 + "完了しました"}));
        QVERIFY(!bar->tickerRunning());
        Screenshots::save(&window, "sync_status_bar_done");
        // Stops one millisecond short of the removal, then steps over it, to pin the exact moment.
        Clock::advance(SyncStatusBar::removalMs - 1);
        QCOMPARE(bar->lineTexts().size(), 1);
        Clock::advance(1);
        QVERIFY(bar->lineTexts().isEmpty());
        // The removal also clears the status in the center, not just the line on screen.
        QVERIFY(SyncStatusCenter::statuses().value().isEmpty());
        QCOMPARE(bar->sizeHint().height(), 0);
    }

    void failedLineIsRedForItsThreeSeconds()
    {
        SyncStatusBar bar;
        SyncStatusCenter::begin("組織配信SIPアカウント");
        SyncStatusCenter::end("組織配信SIPアカウント", false);
        QCOMPARE(bar.lineTexts(), QStringList({"組織配信SIPアカウント同期" + dots9 + "失敗しました"}));
        QCOMPARE(bar.lineFor("組織配信SIPアカウント")->color(), QColor("#E83929"));
        // Written as plain numbers, so that a change of the removal time makes this test fail.
        Clock::advance(2999);
        QCOMPARE(bar.lineFor("組織配信SIPアカウント")->color(), QColor("#E83929"));
        Clock::advance(1);
        QVERIFY(bar.lineTexts().isEmpty());
    }

    void beginningAgainCancelsTheRemoval()
    {
        SyncStatusBar bar;
        // An end without a begin still creates a finished line. Its removal would be due at 3000
        // ms; begin at 2000 ms cancels it.
        SyncStatusCenter::end(label, true);
        Clock::advance(2000);
        SyncStatusCenter::begin(label);
        QVERIFY(!bar.removalPending(label));
        Clock::advance(5000);
        QCOMPARE(bar.lineTexts(), QStringList({label + "同期" + QString(bar.dotCount(), '.')}));
        SyncStatusCenter::end(label, true);
        // The new end starts a full three seconds, not the one second that was left of the first.
        Clock::advance(2999);
        QCOMPARE(bar.lineTexts().size(), 1);
        Clock::advance(1);
        QVERIFY(bar.lineTexts().isEmpty());
    }

    void secondEndKeepsTheFirstTimer()
    {
        SyncStatusBar bar;
        SyncStatusCenter::end(label, true);
        Clock::advance(2000);
        // Changes the result and colour but not the timer: the line still goes at 3000 ms, 1000 ms
        // from here.
        SyncStatusCenter::end(label, false);
        QCOMPARE(bar.lineFor(label)->color(), QColor("#E83929"));
        Clock::advance(1000);
        QVERIFY(bar.lineTexts().isEmpty());
    }

    void finishedLineBeforeTheBarWaitsForTheNextChange()
    {
        SyncStatusCenter::end("A", true);
        // A bar built after the end shows the line but starts no removal timer, so it is still
        // there after ten seconds.
        SyncStatusBar bar;
        bar.show();
        QCOMPARE(bar.lineTexts(), QStringList({"A同期" + dots9 + "完了しました"}));
        QVERIFY(!bar.tickerRunning());
        Clock::advance(10000);
        QCOMPARE(bar.lineTexts().size(), 1);
        // Any change in the center makes the bar look at its lines again, which starts the timer
        // for A; three seconds later just B is left.
        SyncStatusCenter::begin("B");
        QCOMPARE(bar.lineTexts(), QStringList({"A同期" + dots9 + "完了しました", "B同期..."}));
        QVERIFY(bar.tickerRunning());
        Clock::advance(3000);
        QCOMPARE(bar.lineTexts(), QStringList({"B同期" + QString(bar.dotCount(), '.')}));
    }

    // A bar that is not on screen (another tab, a covered page) runs no ticker; it starts again
    // when it shows.
    void theTickerRunsOnlyWhileTheBarIsVisible()
    {
        SyncStatusBar bar;
        SyncStatusCenter::begin("A");
        QVERIFY(!bar.tickerRunning());
        bar.show();
        QVERIFY(bar.tickerRunning());
        Clock::advance(SyncStatusBar::tickMs);
        QCOMPARE(bar.dotCount(), SyncStatusBar::minDots + 1);
        bar.hide();
        QVERIFY(!bar.tickerRunning());
        // Five ticks pass while hidden and the count stays where it was: hiding pauses the dots
        // and does not reset them.
        Clock::advance(SyncStatusBar::tickMs * 5);
        QCOMPARE(bar.dotCount(), SyncStatusBar::minDots + 1);
        bar.show();
        QVERIFY(bar.tickerRunning());
        // With no running line left the ticker stops, even though the bar is visible.
        SyncStatusCenter::end("A", true);
        QVERIFY(!bar.tickerRunning());
    }

    void lineKeepsItsWidgetAndOrderFollowsChanges()
    {
        SyncStatusBar bar;
        SyncStatusCenter::begin("A");
        SyncStatusCenter::begin("B");
        auto *a = bar.lineFor("A");
        SyncStatusCenter::end("A", true);
        // The line is updated in place, not rebuilt, while its position moves: the latest change
        // goes last, so A now follows B.
        QCOMPARE(bar.lineFor("A"), a);
        QCOMPARE(bar.lineTexts(), QStringList({"B同期...", "A同期" + dots9 + "完了しました"}));
    }

    void firstBarToFireRemovesTheLineFromBoth()
    {
        auto first = std::make_unique<SyncStatusBar>();
        SyncStatusCenter::end("A", true);
        Clock::advance(1000);
        SyncStatusBar second;
        // The first bar's timer for A is due at 3000 ms. The second bar starts its own at 1000 ms,
        // due at 4000 ms.
        SyncStatusCenter::begin("B"); // the second bar sees the finished line now
        QVERIFY(second.removalPending("A"));
        Clock::advance(2000);
        // At 3000 ms the first bar fires and A goes from both, leaving B. The second bar's timer
        // is dropped with it.
        QCOMPARE(first->lineTexts().size(), 1);
        QCOMPARE(second.lineTexts().size(), 1);
        QVERIFY(!second.removalPending("A"));

        // A bar that goes away leaves no timer behind.
        SyncStatusCenter::end("B", true);
        // Both bars now have a timer for B, so destroying one bar must lower the count. The other
        // bar's timer still removes the line.
        const int running = Clock::activeVirtualTimers();
        first.reset();
        QVERIFY(Clock::activeVirtualTimers() < running);
        Clock::advance(3000);
        QVERIFY(second.lineTexts().isEmpty());
    }

    void longLabelDoesNotWidenTheWindow()
    {
        SyncStatusBar bar;
        SyncStatusCenter::begin(QString(300, QChar(0x540C)));
        // The minimum width must not grow with the 300 characters, or a layout could not make the
        // window narrower than the text.
        QVERIFY(bar.minimumSizeHint().width() <= 24);
        bar.resize(120, bar.sizeHint().height());
        bar.show();
        Screenshots::save(&bar, "sync_status_bar_elided");
    }
};

APP_TEST(TestSyncStatusBar);

#include "test_sync_status_bar.moc"
