#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "app/account/account_wiring.h"
#include "auth/auth_session.h"
#include "auth/hub_account.h"
#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "sip/account_repository.h"
#include "sip/sip_registration_status.h"
#include "sip/voip_push_service.h"

#include <QSignalSpy>
#include <QTest>

// Sign-out's time limits under virtual time: the hub's answer (10 s) and each push token (3 s).
class TestLogoutTimeLimits : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;
    bool done = false;

    QCoro::Task<> logoutAndMark()
    {
        co_await session->account().logout();
        done = true;
    }

    // Runs the event loop until the hub has the request, without moving virtual time.
    bool waitForLogoutRequest() { return hub.waitForRequests("POST", "/api/logout", 1, 5000); }

private slots:
    void initTestCase()
    {
        Clock::useVirtualTime();
        QVERIFY(hub.start());
    }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.reset();
        session.emplace(hub.baseUrl());
        AccountWiring::install(session->account());
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        VoipPushService::resetForTests();
        session->account().setPushTokenSources({}, {});
        hub.clearRoutes();
        hub.clearRequests();
        done = false;
        session->signIn(QStringLiteral("T"), 5, QStringLiteral("N"), QStringLiteral("e@x.jp"));
        TestEnv::await(session->session().persist());
    }

    void hubThatNeverAnswersIsGivenTenSeconds()
    {
        hub.on("POST", "/api/logout").neverAnswer();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        auto task = logoutAndMark();
        QVERIFY(waitForLogoutRequest());
        Clock::advance(9999);
        TestEnv::drainEvents();
        QVERIFY(!done);
        QVERIFY(session->session().isAuthenticated());
        Clock::advance(1);
        QTRY_VERIFY(done);
        QCOMPARE(revisions.count(), 1);
        QVERIFY(!session->session().isAuthenticated());
        QVERIFY(!Preferences::instance().contains("auth_user_id"));
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("logout: hub への通知に失敗（端末内のログアウトは続ける）")));
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("purgeSyncedData: reason=logout")));
    }

    // The request to stop the upstream registrations goes first and takes at most 4 s of the
    // 10 s; the notification gets the rest, so sign-out is no slower than before.
    void bothHubRequestsShareTheTenSeconds()
    {
        hub.on("POST", "/api/push/disable").neverAnswer();
        hub.on("POST", "/api/logout").neverAnswer();
        auto task = logoutAndMark();
        QVERIFY(hub.waitForRequests("POST", "/api/push/disable", 1, 5000));
        Clock::advance(3999);
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("POST", "/api/logout"), 0);
        Clock::advance(1);
        QVERIFY(waitForLogoutRequest());
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("[VoipPush] disableAtHub: hub への代理登録停止の依頼に失敗（ログアウトは続ける）")));
        Clock::advance(5999);
        TestEnv::drainEvents();
        QVERIFY(!done);
        Clock::advance(1);
        QTRY_VERIFY(done);
        QVERIFY(!session->session().isAuthenticated());
    }

    void tokenSourcesAreGivenThreeSecondsEach()
    {
        hub.on("POST", "/api/logout").reply(200, "{}");
        auto never = []() -> QCoro::Task<std::optional<QString>> {
            co_await delay(60000);
            co_return QStringLiteral("too-late");
        };
        session->account().setPushTokenSources(never, never);
        auto task = logoutAndMark();
        TestEnv::drainEvents();
        Clock::advance(2999);
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount(), 0);
        Clock::advance(1); // the device token gives up
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount(), 0);
        Clock::advance(3000); // the VoIP token gives up
        QVERIFY(waitForLogoutRequest());
        QTRY_VERIFY(done);
        QCOMPARE(hub.lastRequest("POST", "/api/logout").body, QByteArray("{}"));
        const QStringList lines = DebugLogger::instance().recentForTests().filter(
            QStringLiteral("logout: push トークンを取得できなかった TimeoutException"));
        QCOMPARE(lines.size(), 2);
        // The sources that were given up on still wait for their minute; let them end so their
        // coroutines do not outlive the test (the leak checker reports them otherwise).
        Clock::advance(60000);
        TestEnv::drainEvents();
        session->account().setPushTokenSources({}, {});
    }
};

APP_TEST(TestLogoutTimeLimits);

#include "test_auth_logout_bounds.moc"
