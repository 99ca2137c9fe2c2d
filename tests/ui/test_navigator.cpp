/*
 * Drives a Navigator as the app would: pages are pushed under a route name, and the task returned
 * by push() completes when its page goes, with the popped value or an empty QVariant. The tests
 * watch the stack through depth(), topPage() and routeNames(), and leave pages by pop(),
 * popUntilFirst(), Esc, the mouse's back button, the top bar or plain deletion. Nearly all of them
 * build their own UiTestWindow, whose navigator starts with the home page, so a depth of 1 means
 * nothing has been pushed. The navigator key is the one piece of state that outlives a window's
 * scope.
 */
#include "test_env.h"
#include "test_registry.h"
#include "ui_test_window.h"

#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/top_bar.h"

#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A page with a top bar, as screens build them.
QWidget *makePage(const QString &title, TopBar **barOut = nullptr)
{
    // The page starts without a parent and is meant for push(). Raw pointers to it held by a test
    // are good until the page is popped and its deletion has run.
    auto *page = new QWidget;
    page->setObjectName(title);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new TopBar(title, page);
    layout->addWidget(bar);
    layout->addStretch(1);
    // The bar is a child of the page, so the pointer handed out dies with the page.
    if (barOut) {
        *barOut = bar;
    }
    return page;
}

// deleteLater() just posts an event, which waits for an event loop that a test function does not
// return to. Sending these events by hand makes the deletions happen now, for all objects that
// have one pending.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
} // namespace

class TestNavigator : public QObject {
    Q_OBJECT
private slots:
    void pushCompletesWithThePoppedResult()
    {
        UiTestWindow w;
        Navigator *nav = w.navigator();
        // A QPointer turns null when the widget is destroyed, which lets the end of the test see
        // that the popped page was really deleted.
        QPointer<QWidget> page = makePage(QStringLiteral("a"));
        auto pushed = nav->push(page, QStringLiteral("a"));
        QCOMPARE(nav->depth(), 2);
        QCOMPARE(nav->topPage(), page.data());
        QVERIFY(!pushed.isReady());

        QVERIFY(nav->pop(QVariant(42)));
        // The task is moved into await(), so it cannot be asked again; its state has to be checked
        // before this line.
        QCOMPARE(TestEnv::await(std::move(pushed)), QVariant(42));
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->topRouteName(), QStringLiteral("home"));
        // isVisibleTo() asks whether home would show if the window did, so the check holds without
        // waiting for the window to appear.
        QVERIFY(w.home->isVisibleTo(w.window.get()));
        flushDeletes();
        QVERIFY(page.isNull());
    }

    // With home alone on the stack, pop() reports false and popUntilFirst() reports that it
    // removed nothing, and neither changes the stack.
    void firstPageIsNeverPopped()
    {
        UiTestWindow w;
        QVERIFY(!w.navigator()->pop(QVariant(1)));
        QCOMPARE(w.navigator()->popUntilFirst(), 0);
        QCOMPARE(w.navigator()->depth(), 1);
        QCOMPARE(w.navigator()->topPage(), w.home);
    }

    void popUntilFirstWithOnePage()
    {
        UiTestWindow w;
        auto a = w.navigator()->push(makePage(QStringLiteral("a")), QStringLiteral("a"));
        QCOMPARE(w.navigator()->popUntilFirst(), 1);
        // popUntilFirst() has no result to hand over, so the waiting push gets an invalid
        // QVariant.
        QCOMPARE(TestEnv::await(std::move(a)), QVariant());
        QCOMPARE(w.navigator()->routeNames(), QStringList({QStringLiteral("home")}));
    }

    void popUntilFirstWithSeveralPages()
    {
        UiTestWindow w;
        Navigator *nav = w.navigator();
        auto a = nav->push(makePage(QStringLiteral("a")), QStringLiteral("a"));
        auto b = nav->push(makePage(QStringLiteral("b")), QStringLiteral("b"));
        auto c = nav->push(makePage(QStringLiteral("c")), QStringLiteral("c"));
        QCOMPARE(nav->depth(), 4);
        // The return value counts the removed pages, not the depth that remains: four pages with
        // home, three removed.
        QCOMPARE(nav->popUntilFirst(), 3);
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->topPage(), w.home);
        QVERIFY(a.isReady());
        QVERIFY(b.isReady());
        QVERIFY(c.isReady());
    }

    // Code resuming from a completed push may push again; popUntilFirst must not pop that page.
    void pageOpenedWhilePoppingStays()
    {
        UiTestWindow w;
        Navigator *nav = w.navigator();
        // The navigator is passed as a parameter because a coroutine copies its parameters into
        // its own frame, while captures stay in the lambda object and depend on its lifetime.
        auto follow = [](Navigator *nav) -> QCoro::Task<> {
            co_await nav->push(makePage(QStringLiteral("a")), QStringLiteral("a"));
            // The task of this push is dropped at once; the page stays on the stack all the same.
            nav->push(makePage(QStringLiteral("after")), QStringLiteral("after"));
        };
        // The coroutine runs at once up to its co_await, so "a" is on the stack before "b" is
        // pushed. The stack goes from home, a, b to home, after: two pages are popped, and the new
        // one is neither popped nor counted.
        auto running = follow(nav);
        nav->push(makePage(QStringLiteral("b")), QStringLiteral("b"));
        QCOMPARE(nav->popUntilFirst(), 2);
        QCOMPARE(nav->routeNames(), QStringList({QStringLiteral("home"), QStringLiteral("after")}));
        QVERIFY(running.isReady());
    }

    // A page that refuses to be popped (the forced update) survives every kind of pop.
    void refusingPageSurvivesEveryPop()
    {
        UiTestWindow w;
        // The key and mouse events below are sent to widgets on screen, so the window must be
        // showing first.
        QVERIFY(w.exposed());
        Navigator *nav = w.navigator();
        nav->push(makePage(QStringLiteral("settings")), QStringLiteral("settings"));
        TopBar *forcedBar = nullptr;
        QPointer<QWidget> forced = makePage(QStringLiteral("force-update"), &forcedBar);
        auto forcedTask = nav->push(forced, QStringLiteral("force-update"), {.refusesPop = true});
        nav->push(makePage(QStringLiteral("above")), QStringLiteral("above"));

        // The banner's pop-to-first removes what lies above it and stops there.
        QCOMPARE(nav->popUntilFirst(), 1);
        // The page "settings" below also stays, though it would allow a pop: the walk down from
        // the top ends at the refusing page instead of stepping over it.
        QCOMPARE(nav->topRouteName(), QStringLiteral("force-update"));
        QCOMPARE(nav->depth(), 3);
        QCOMPARE(nav->popUntilFirst(), 0);

        // A refused pop drops its value: the task is still pending afterwards and later completes
        // with "done", not with 1.
        QVERIFY(!nav->pop(QVariant(1)));
        QTest::keyClick(forced.data(), Qt::Key_Escape);
        QTest::mousePress(forced.data(), Qt::BackButton);
        QTest::mouseRelease(forced.data(), Qt::BackButton);
        QVERIFY(!forcedBar->triggerBack());
        QVERIFY(forcedBar->backButton()->isHidden());
        // A page wrongly scheduled for deletion would still exist at this point, so pending
        // deletions are run before checking that it lives.
        flushDeletes();
        QVERIFY(!forced.isNull());
        QCOMPARE(nav->topPage(), forced.data());
        QVERIFY(!forcedTask.isReady());

        // Once the page allows it again, it can go.
        nav->setRefusesPop(forced, false);
        // The bar follows the change directly, with no events run in between.
        QVERIFY(!forcedBar->backButton()->isHidden());
        QVERIFY(nav->pop(QVariant(QStringLiteral("done"))));
        QCOMPARE(TestEnv::await(std::move(forcedTask)), QVariant(QStringLiteral("done")));
        QCOMPARE(nav->topRouteName(), QStringLiteral("settings"));
    }

    void escapeAndMouseBackPopAnOrdinaryPage()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        Navigator *nav = w.navigator();
        QWidget *a = makePage(QStringLiteral("a"));
        QWidget *b = makePage(QStringLiteral("b"));
        nav->push(a, QStringLiteral("a"));
        nav->push(b, QStringLiteral("b"));
        QTest::keyClick(b, Qt::Key_Escape);
        QCOMPARE(nav->topRouteName(), QStringLiteral("a"));
        // The press alone goes back, so no release is sent to a page that has already been popped.
        QTest::mousePress(a, Qt::BackButton);
        QCOMPARE(nav->topRouteName(), QStringLiteral("home"));
        // Nothing left to go back to: Esc is not taken.
        QTest::keyClick(w.home, Qt::Key_Escape);
        QCOMPARE(nav->depth(), 1);
    }

    void routeNameOfTheTopPage()
    {
        UiTestWindow w;
        Navigator *nav = w.navigator();
        QCOMPARE(nav->topRouteName(), QStringLiteral("home"));
        nav->push(makePage(QStringLiteral("room")), QStringLiteral("chat-room/12"));
        QCOMPARE(nav->topRouteName(), QStringLiteral("chat-room/12"));
        // Route names are compared whole, and one is a prefix of the other here; matching by
        // prefix would take room 12 for room 1.
        QVERIFY(nav->topRouteName() != QStringLiteral("chat-room/1"));
        nav->push(makePage(QStringLiteral("settings")), QStringLiteral("chat-room/12/settings"));
        QCOMPARE(nav->routeNames(), QStringList({QStringLiteral("home"), QStringLiteral("chat-room/12"),
                                                 QStringLiteral("chat-room/12/settings")}));
        nav->pop();
        QCOMPARE(nav->topRouteName(), QStringLiteral("chat-room/12"));
    }

    void topBarBackAndCloseButtons()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        Navigator *nav = w.navigator();
        TopBar *firstBar = nullptr;
        TopBar *secondBar = nullptr;
        TopBar *dialogBar = nullptr;
        QWidget *first = makePage(QStringLiteral("first"), &firstBar);
        QWidget *second = makePage(QStringLiteral("second"), &secondBar);
        nav->push(first, QStringLiteral("first"));
        nav->push(second, QStringLiteral("second"));
        QVERIFY(secondBar->backButton()->isVisible());
        QCOMPARE(secondBar->backButton()->accessibleName(), QStringLiteral("戻る"));
        // A bar that is not on the top page does not pop the page above it.
        QVERIFY(!firstBar->triggerBack());
        QCOMPARE(nav->depth(), 3);

        auto dialogTask =
            nav->push(makePage(QStringLiteral("edit"), &dialogBar), QStringLiteral("edit"), {.fullScreenDialog = true});
        QVERIFY(dialogBar->backButton()->isVisible());
        QCOMPARE(dialogBar->backButton()->accessibleName(), QStringLiteral("閉じる"));
        dialogBar->backButton()->click();
        // The click completes the task before it returns, so no events need to run first.
        QVERIFY(dialogTask.isReady());
        QCOMPARE(nav->topRouteName(), QStringLiteral("second"));

        secondBar->backButton()->click();
        QCOMPARE(nav->topRouteName(), QStringLiteral("first"));
    }

    void firstPageBarHasNoBackButton()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        // A navigator is itself a widget and can be pushed as a page. Its own first page shows no
        // back button, even though the outer navigator has a page to return to.
        auto *nav = new Navigator;
        w.host->navigator()->push(nav, QStringLiteral("nested"));
        TopBar *bar = nullptr;
        nav->push(makePage(QStringLiteral("root"), &bar), QStringLiteral("root"));
        QVERIFY(bar->backButton()->isHidden());
    }

    void destroyedPageLeavesTheStack()
    {
        UiTestWindow w;
        Navigator *nav = w.navigator();
        QWidget *a = makePage(QStringLiteral("a"));
        auto task = nav->push(a, QStringLiteral("a"));
        // Deleting the page directly has the effect of a pop: its entry leaves the stack and its
        // task completes, so no caller waits forever.
        delete a;
        QVERIFY(task.isReady());
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->topPage(), w.home);
    }

    void pushesCompleteWhenTheNavigatorGoesAway()
    {
        // The window is on the heap so that it can go while the push is pending. The task outlives
        // the navigator and is awaited after it.
        auto *w = new UiTestWindow;
        auto task = w->navigator()->push(makePage(QStringLiteral("a")), QStringLiteral("a"));
        delete w;
        QCOMPARE(TestEnv::await(std::move(task)), QVariant());
    }

    void rootNavigatorPointer()
    {
        // The key is shared by the whole program, so this first check also needs the tests before
        // it to have left it empty.
        QCOMPARE(navigatorKey(), nullptr);
        {
            UiTestWindow w;
            setNavigatorKey(w.navigator());
            QCOMPARE(navigatorKey(), w.navigator());
            QCOMPARE(Navigator::of(w.home), w.navigator());
        }
        // Nothing here resets the key by hand; the end of the window's scope has to clear it, or
        // it would point to a destroyed navigator.
        QCOMPARE(navigatorKey(), nullptr);
    }
};

APP_TEST(TestNavigator);
#include "test_navigator.moc"
