#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "feedback/feedback_thread_service.h"

#include <QTest>

class TestFeedbackUnreadCount : public QObject {
    Q_OBJECT
    FakeHub hub;

private slots:
    void initTestCase()
    {
        QVERIFY(hub.start());
        Brand::setHubBaseUrlForTests(hub.baseUrl());
    }
    void cleanupTestCase() { Brand::setHubBaseUrlForTests(std::nullopt); }
    void init()
    {
        TestEnv::reset();
        AuthService::setStateForTests(QStringLiteral("T"), 1);
        hub.clearRoutes();
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("number") << 200 << QByteArray("{\"unread\":3}") << 3 << "feedback-thread: 未読数を取得 unread=3";
        QTest::newRow("fraction cut") << 200 << QByteArray("{\"unread\":2.9}") << 2
                                      << "feedback-thread: 未読数を取得 unread=2";
        QTest::newRow("missing") << 200 << QByteArray("{}") << 0 << "feedback-thread: 未読数を取得 unread=0";
        QTest::newRow("null") << 200 << QByteArray("{\"unread\":null}") << 0
                              << "feedback-thread: 未読数を取得 unread=0";
        QTest::newRow("status") << 503 << QByteArray("{\"unread\":4}") << 0
                                << "feedback-thread: 未読数の取得に失敗 status=503";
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
        hub.on("GET", "/api/feedback/unread-count").drop();
        QCOMPARE(TestEnv::await(FeedbackThreadService::unreadCount()), 0);
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("feedback-thread: 未読数の取得で例外: ")));
    }
};

APP_TEST(TestFeedbackUnreadCount);

#include "test_feedback_thread_service.moc"
