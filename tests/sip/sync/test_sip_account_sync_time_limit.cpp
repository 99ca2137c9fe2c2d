/*
 * Checks that a sync request the hub never answers ends by its own time limit, at the exact
 * millisecond. Each test scripts a FakeHub, starts a call, lets expire bring virtual time to one
 * millisecond before the limit, then advances the last one itself. One test drives a whole
 * coordinator run, whose other stage must still be stored and after which a new run must be able
 * to start; the other calls create, update and delete directly. Virtual time is switched on once,
 * while hub, session and repository state are set up anew for each test.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"
#include "sync_fixtures.h"

#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "sip/account_repository.h"
#include "sip/sync/sip_account_sync_api.h"
#include "sip/sync/sip_account_sync_coordinator.h"
#include "sip/sync/sync_status_center.h"

#include <QTest>

#include <memory>

using namespace SyncFixtures;

// Virtual time for the whole process: the requests' time limits are driven by Clock::advance.
class TestSyncRequestTimeLimit : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;

    // Lets the request go out and its timer start, then moves time to the limit.
    void expire(const QString &path, const QByteArray &method = "GET")
    {
        // The request must be with the hub before time moves. If the clock jumped first, the limit
        // would be counted from the later moment and the caller's last millisecond would not reach
        // it.
        QVERIFY(hub->waitForRequests(method, path, 1));
        TestEnv::drainEvents();
        Clock::advance(SipAccountSyncApi::timeoutMs - 1);
        // Runs whatever has become due, so a limit that fired too early would already show in the
        // caller's isReady check.
        TestEnv::drainEvents();
    }

private slots:
    void initTestCase() { Clock::useVirtualTime(); }
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        SyncStatusCenter::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        // The session takes its base URL from the hub, so the hub is started first.
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
    }
    void cleanup()
    {
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void hungListEndsTheRunAndTheNextRunGoesAhead()
    {
        hub->on("GET", SipAccountSyncApi::fernioExtensionPath).neverAnswer();
        // Just one of the two lists hangs. The other answers normally, which lets the test tell a
        // failed stage from a run that was abandoned as a whole.
        hub->on("GET", SipAccountSyncApi::orgDistributedPath).reply(200, list({record("o1", "org")}));
        auto first = SipAccountSyncCoordinator::runOnce();
        expire(SipAccountSyncApi::fernioExtensionPath);
        QVERIFY(!first.isReady());
        QVERIFY(SipAccountSyncCoordinator::isRunning());
        Clock::advance(1);
        const auto result = TestEnv::await(std::move(first));
        QCOMPARE(result.status, SyncRunStatus::fetchError);
        QVERIFY2(result.message && result.message->contains(QStringLiteral("TimeoutError")),
                 qPrintable(result.message.value_or("-")));
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[sip-sync-api] fetch /api/me/sip-accounts/fernio-extension → NETWORK ERROR TimeoutError"));
        // The other stage went on and its result was stored.
        QCOMPARE(syncIds(TestEnv::await(AccountRepository::loadAll())), QStringList{"o1"});
        QVERIFY(!SipAccountSyncCoordinator::isRunning());

        // Scripting the same path again replaces the hanging answer. The org list still returns
        // o1, which is already stored, and the extension list is empty, so this run has nothing to
        // change.
        hub->on("GET", SipAccountSyncApi::fernioExtensionPath).reply(200, list({}));
        const auto next = TestEnv::await(SipAccountSyncCoordinator::runOnce());
        QCOMPARE(next.status, SyncRunStatus::notModified);
    }

    void writesHaveATimeLimit()
    {
        // The wildcard covers POST on the collection as well as PUT and DELETE on s1, whose path
        // lies below it.
        hub->onPrefix("*", SipAccountSyncApi::accountsPath).neverAnswer();
        auto creating = SipAccountSyncApi::create(ojson::object());
        expire(SipAccountSyncApi::accountsPath, "POST");
        QVERIFY(!creating.isReady());
        Clock::advance(1);
        const auto created = TestEnv::await(std::move(creating));
        QCOMPARE(created.status, SipAccountSyncCreateStatus::error);

        auto updating = SipAccountSyncApi::update(QStringLiteral("s1"), ojson::object());
        expire(QStringLiteral("/api/me/sip-accounts/s1"), "PUT");
        Clock::advance(1);
        QCOMPARE(TestEnv::await(std::move(updating)).status, SipAccountSyncCreateStatus::error);

        auto deleting = SipAccountSyncApi::deleteAccount(QStringLiteral("s1"));
        expire(QStringLiteral("/api/me/sip-accounts/s1"), "DELETE");
        Clock::advance(1);
        const auto deleted = TestEnv::await(std::move(deleting));
        // A deletion reports through an ok flag and an optional text instead of the status the
        // other two writes return, so the cause can be checked by name here.
        QVERIFY(!deleted.ok);
        QVERIFY(deleted.error && deleted.error->contains(QStringLiteral("TimeoutError")));
    }
};

APP_TEST(TestSyncRequestTimeLimit);

#include "test_sip_account_sync_time_limit.moc"
