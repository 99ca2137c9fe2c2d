/*
 * Runs the feedback thread service against a fake hub on the test side and checks both what it
 * sends and what it makes of the answers. Each test registers a canned answer for a route, awaits
 * one service call, then compares the result, the error text, the recorded request or the log. The
 * hub starts once per class, while the session is rebuilt and signed in before every test or data
 * row. Routes must be registered inside the test itself, since the setup before it clears them.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "core/log/debug_logger.h"
#include "feedback/feedback_thread_service.h"

#include <QTest>

// The unread count never surfaces an error in these tests: a bad status, an unreadable body and a
// lost connection all give 0. The log line is therefore what tells a real zero from a failed
// fetch.
class TestFeedbackUnreadCount : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional because it is built from the hub's base URL, which is asked for after the hub has
    // started.
    std::optional<TestSession> session;

private slots:
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        // emplace destroys the session left by the previous row before building the new one, so
        // each row signs in afresh.
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("number") << 200 << QByteArray("{\"unread\":3}") << 3 << "feedback-thread: 未読数を取得 unread=3";
        // The fraction is dropped, not rounded: 2.9 counts as 2.
        QTest::newRow("fraction cut") << 200 << QByteArray("{\"unread\":2.9}") << 2
                                      << "feedback-thread: 未読数を取得 unread=2";
        QTest::newRow("missing") << 200 << QByteArray("{}") << 0 << "feedback-thread: 未読数を取得 unread=0";
        QTest::newRow("null") << 200 << QByteArray("{\"unread\":null}") << 0
                              << "feedback-thread: 未読数を取得 unread=0";
        // The body holds a usable 4, yet the count is 0, so the status decides before the body
        // matters.
        QTest::newRow("status") << 503 << QByteArray("{\"unread\":4}") << 0
                                << "feedback-thread: 未読数の取得に失敗 status=503";
        // A number written as text is not converted. Unlike a missing or null count, it takes the
        // exception path, and the expected log text stops before the exception's own wording.
        QTest::newRow("text") << 200 << QByteArray("{\"unread\":\"4\"}") << 0
                              << "feedback-thread: 未読数の取得で例外: ";
        QTest::newRow("array") << 200 << QByteArray("[4]") << 0 << "feedback-thread: 未読数の取得で例外: ";
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(QString, logLine);
        hub.on("GET", "/api/feedback/unread-count").reply(status, body);
        QCOMPARE(TestEnv::await(FeedbackThreadService::unreadCount()), count);
        QCOMPARE(hub.lastRequest().header("Authorization"), QByteArray("Bearer T"));
        QCOMPARE(hub.lastRequest().header("Accept"), QByteArray("application/json"));
        QVERIFY(DebugLogger::instance().loggedForTests(logLine));
    }

    void networkFailureYieldsZero()
    {
        // With the connection dropped there is no status to log, so this ends in the same
        // exception message as a malformed body.
        hub.on("GET", "/api/feedback/unread-count").drop();
        QCOMPARE(TestEnv::await(FeedbackThreadService::unreadCount()), 0);
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("feedback-thread: 未読数の取得で例外: ")));
    }
};

APP_TEST(TestFeedbackUnreadCount);

// Unlike the unread count, listing, showing and replying report failure to the caller, as an
// exception with a fixed text for the user.
class TestFeedbackThreads : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;

private slots:
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        // Forgets earlier requests too, so lastRequest cannot return one left by a previous test.
        hub.clearRequests();
    }

    // The first thread has a null title and a flag of the wrong type; the second leaves out both
    // labels. Neither may make the list fail.
    void listReading()
    {
        hub.on("GET", "/api/feedback")
            .reply(200,
                   R"({"threads":[{"id":5,"title":null,"status_label":"対応中","unread":"true","category_label":"要望"},
                          {"id":6,"title":"t","unread":true}]})");
        const auto threads = TestEnv::await(FeedbackThreadService::list());
        QCOMPARE(threads.size(), 2);
        QCOMPARE(threads[0].id, 5);
        QCOMPARE(threads[0].title, QStringLiteral("(件名なし)"));
        QCOMPARE(threads[0].statusLabel, QStringLiteral("対応中"));
        // The text "true" reads as false rather than failing the list, while an id given as text
        // does fail it.
        QVERIFY(!threads[0].unread);
        QCOMPARE(*threads[0].categoryLabel, QStringLiteral("要望"));
        // A missing status label becomes an empty string, whereas a missing category stays an
        // empty optional.
        QCOMPARE(threads[1].statusLabel, QString());
        QVERIFY(threads[1].unread);
        QVERIFY(!threads[1].categoryLabel.has_value());
        QCOMPARE(hub.lastRequest().header("Authorization"), QByteArray("Bearer T"));
    }

    void listFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("id as text") << 200 << QByteArray(R"({"threads":[{"id":"5"}]})");
        QTest::newRow("title as number") << 200 << QByteArray(R"({"threads":[{"id":5,"title":3}]})");
        QTest::newRow("element not object") << 200 << QByteArray(R"({"threads":[1]})");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
        // Whatever went wrong, the caller gets the same message; the details go to the log.
        QTest::newRow("status") << 500 << QByteArray(1000, 'x');
    }
    void listFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        hub.on("GET", "/api/feedback").reply(status, body);
        QCOMPARE(TestEnv::awaitError(FeedbackThreadService::list()),
                 std::optional<QString>(QStringLiteral("Exception: お問い合わせ履歴を取得できませんでした")));
    }

    void failureLogShowsTheHeadOfTheBody()
    {
        hub.on("GET", "/api/feedback").reply(500, QByteArray(1000, 'x'));
        TestEnv::awaitError(FeedbackThreadService::list());
        // Of the 1000 characters in the body, the log keeps the first 300 and adds an ellipsis to
        // show the cut.
        const QString line = QStringLiteral("feedback-thread: 一覧の取得に失敗 status=500 body=")
                             + QString(300, QLatin1Char('x')) + QStringLiteral("…");
        QVERIFY(DebugLogger::instance().recentForTests().contains(line));
        // Exactly 300 characters is the boundary: nothing is cut, so no ellipsis is added.
        QCOMPARE(FeedbackThreadService::head(QString(300, QLatin1Char('y'))), QString(300, QLatin1Char('y')));
    }

    void threadReading()
    {
        hub.on("GET", "/api/feedback/7")
            .reply(200, R"({"feedback":{"id":7,"message":"最初","has_debug_log":true,"screenshots":[1,"a.png"]},
                          "messages":[{"body":"返答","from_user":false,"author":"  "},
                                      {"body":"追記","from_user":true,"author":null},
                                      {"body":"了解","author":" 山田 "}]})");
        const auto thread = TestEnv::await(FeedbackThreadService::show(7));
        // The feedback itself becomes the first message, ahead of the three replies: 1 + 3 = 4.
        QCOMPARE(thread.messages.size(), 4);
        QCOMPARE(thread.messages[0].author, QStringLiteral("利用者"));
        QVERIFY(thread.messages[0].fromUser);
        QVERIFY(thread.messages[0].hasDebugLog);
        // The number 1 among the screenshots is skipped without failing the thread.
        QCOMPARE(thread.messages[0].screenshots, QStringList{"a.png"});
        // An author of blanks counts as missing, so the name comes from the sender: 運営 here, and
        // 利用者 for the null author below, whose from_user is true.
        QCOMPARE(thread.messages[1].author, QStringLiteral("運営"));
        QVERIFY(!thread.messages[1].fromUser);
        QCOMPARE(thread.messages[2].author, QStringLiteral("利用者"));
        // An author with visible text is kept as received, including the spaces around it.
        QCOMPARE(thread.messages[3].author, QStringLiteral(" 山田 "));
        QVERIFY(
            DebugLogger::instance().loggedForTests(QStringLiteral("feedback-thread: スレッドを取得 id=7 messages=4")));
    }

    void threadFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no feedback") << QByteArray(R"({"messages":[]})");
        QTest::newRow("feedback id as text") << QByteArray(R"({"feedback":{"id":"7"}})");
        QTest::newRow("status label as number") << QByteArray(R"({"feedback":{"id":7,"status_label":1}})");
        QTest::newRow("message as number") << QByteArray(R"({"feedback":{"id":7,"message":1}})");
        // One malformed reply fails the whole thread; it is not left out of the result.
        QTest::newRow("reply not object") << QByteArray(R"({"feedback":{"id":7},"messages":["x"]})");
    }
    void threadFailures()
    {
        QFETCH(QByteArray, body);
        hub.on("GET", "/api/feedback/7").reply(200, body);
        QCOMPARE(TestEnv::awaitError(FeedbackThreadService::show(7)),
                 std::optional<QString>(QStringLiteral("Exception: お問い合わせを取得できませんでした")));
    }

    void replyShape()
    {
        hub.on("POST", "/api/feedback/7/reply").reply(201, "{}");
        QList<PickedFile> files;
        // Two files more than the service sends, each with a different byte as content.
        for (int i = 0; i < 5; ++i) {
            PickedFile f;
            f.fileName = QStringLiteral("p%1.png").arg(i);
            f.bytes = QByteArray(1, static_cast<char>('a' + i));
            files << f;
        }
        TestEnv::await(FeedbackThreadService::reply(QStringLiteral("ありがとう"), QStringLiteral("LOG"), 7, files));
        const RecordedRequest r = hub.lastRequest();
        const auto parts = r.multipartParts();
        // body and debug_log take two parts and the first three screenshots the rest: 2 + 3 = 5.
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[0].name, QStringLiteral("body"));
        QCOMPARE(parts[1].name, QStringLiteral("debug_log"));
        for (int i = 2; i < 5; ++i) {
            QCOMPARE(parts[i].name, QStringLiteral("screenshots[]"));
            // The type stays generic even though the file names end in .png.
            QCOMPARE(parts[i].contentType, QByteArray("application/octet-stream"));
        }
        // The log counts the screenshots sent, 3, not the 5 handed in.
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("feedback-thread: 返信を送信 id=7 debug_log=true screenshots=3")));

        // An empty log is treated as no log: the part is left out instead of being sent empty.
        TestEnv::await(FeedbackThreadService::reply(QStringLiteral("b"), QString(), 7, {}));
        QVERIFY(!hub.lastRequest().multipartPart(QStringLiteral("debug_log")).has_value());
    }

    void replyFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // An oversized upload gets its own message because the user can act on it; the other
        // statuses here share the general one.
        QTest::newRow("413") << 413 << "添付のサイズが大きすぎます";
        QTest::newRow("500") << 500 << "返信を送信できませんでした。時間をおいて再度お試しください。";
        QTest::newRow("422") << 422 << "返信を送信できませんでした。時間をおいて再度お試しください。";
    }
    void replyFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        hub.on("POST", "/api/feedback/7/reply").reply(status, "{}");
        QCOMPARE(TestEnv::awaitError(FeedbackThreadService::reply(QStringLiteral("b"), std::nullopt, 7, {})),
                 std::optional<QString>(QStringLiteral("Exception: ") + message));
    }
};

APP_TEST(TestFeedbackThreads);

#include "test_feedback_thread_service.moc"
