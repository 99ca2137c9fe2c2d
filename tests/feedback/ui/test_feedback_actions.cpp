/*
 * Hands a factory for the history screen to an action walk, which reports where an accessibility
 * action and a click differ. The factory starts from a reset environment, a new session and an
 * empty request record, so no run is coloured by an earlier one. The requests seen by the fake hub
 * serve as evidence of what an action did.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/action_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "feedback/ui/feedback_history_screen.h"
#include "ui/app_style.h"

#include <QListView>
#include <QTest>

// The feedback history driven through the accessibility interface alone: every action of every
// control and every thread's row does what a click on it does (a row opens its thread).
class TestFeedbackActions : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;

    // Builds a loaded history window and gives it to the caller, or returns null if the list is
    // not visible with its 2 rows in time.
    std::unique_ptr<QWidget> history()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
        hub.on("GET", "/api/feedback").reply(200, R"({"threads":[
                {"id":7,"title":"着信が鳴らない件","status_label":"回答あり","unread":true,"category_label":"不具合報告"},
                {"id":9,"title":"請求書の宛名変更","status_label":"完了","unread":false,"category_label":"相談"}]})");
        // Both threads can be loaded, because opening either row asks the hub for its details.
        hub.on("GET", "/api/feedback/7")
            .reply(200, R"({"feedback":{"id":7,"message":"着信が鳴りません。","author":"山田 太郎",
                "has_debug_log":false,"screenshots":[]},"messages":[]})");
        hub.on("GET", "/api/feedback/9")
            .reply(200, R"({"feedback":{"id":9,"message":"宛名を変えたいです。","author":"山田 太郎",
                "has_debug_log":false,"screenshots":[]},"messages":[]})");
        UiTestWindow w;
        auto *page = new FeedbackHistoryScreen;
        w.navigator()->push(page, QStringLiteral("feedback-history"));
        auto *list = page->findChild<QListView *>(QStringLiteral("historyList"));
        const bool ready =
            w.exposed() && list && QTest::qWaitFor([&] { return list->isVisible() && list->model()->rowCount() == 2; });
        // Moving the window out lets it outlive the local helper, which would otherwise take it
        // down on return.
        return ready ? std::move(w.window) : nullptr;
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
    }
    void cleanupTestCase() { session.reset(); }

    void actionsDoWhatClicksDo_data()
    {
        QTest::addColumn<ActionWalk::Screen>("screen");
        // The lambdas use this object's hub and session, so they are valid only while the test
        // object lives. The two titles are those of the threads served by the factory.
        QTest::newRow("history") << ActionWalk::Screen{[this] { return history(); },
                                                       {},
                                                       [this] { return ActionWalk::hubRequests(hub); },
                                                       {"着信が鳴らない件", "請求書の宛名変更"}};
    }
    void actionsDoWhatClicksDo()
    {
        QFETCH(ActionWalk::Screen, screen);
        const ActionWalk::Result result = ActionWalk::check(screen);
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
    }
};

APP_TEST(TestFeedbackActions);

#include "test_feedback_actions.moc"
