#include "test_registry.h"

#include "chat_api_fixture.h"

#include "base/clock.h"

#include <QTest>

using namespace ChatApiTest;

// A hub that accepts a request and never answers must not leave the caller waiting for ever.
// This file runs under virtual time (it cannot be switched back), so it is a process of its own.
class TestChatApiTimeLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Clock::useVirtualTime();
        QVERIFY(fixture.start());
    }
    void init() { fixture.reset(); }
    void cleanupTestCase() { fixture.finish(); }

    void silentHubTimesOut_data()
    {
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("JSON request") << call([] { return ChatApiService::fetchRooms(); })
                                      << ChatApiService::requestTimeoutMs;
        QTest::newRow("download") << call([] { return ChatApiService::downloadAttachmentBytes("p"); })
                                  << ChatApiService::transferTimeoutMs;
        QTest::newRow("upload") << call([] { return ChatApiService::uploadRoomIcon(1, "x", "a.png"); })
                                << ChatApiService::transferTimeoutMs;
    }
    void silentHubTimesOut()
    {
        QFETCH(ApiCall, call);
        QFETCH(int, limitMs);
        fixture.hub.onPrefix("*", "/").neverAnswer();
        auto task = call.run();
        QVERIFY(fixture.hub.waitForRequests(1));
        TestEnv::drainEvents();
        Clock::advance(limitMs - 1);
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        Clock::advance(1);
        QString result;
        try {
            result = TestEnv::await(std::move(task), 5000);
        } catch (...) {
            result = describeError(std::current_exception());
        }
        QCOMPARE(result, QStringLiteral("NetworkError"));
    }

private:
    Fixture fixture;
};

APP_TEST(TestChatApiTimeLimits);

#include "test_chat_api_time_limits.moc"
