/*
 * Exercises the SIP account settings: what may be done with each account, the stored list and
 * active id, synchronisation with the hub, and the screen on top. A typical test signs in, stores
 * accounts, lets the logic load them, queues answers in the fake view and runs one action. It then
 * compares the store, the messages, the activation calls and the hub's request counts. Sign-in and
 * store come before the load because loading already applies the sign-out rule. Time is virtual,
 * so tests that cross the switching delay advance the clock themselves. Later tests destroy the
 * page's logic in mid-step.
 */
#include "fake_sip_channel.h"
#include "guarded_object.h"
#include "phone_test_support.h"
#include "sip/sync/sync_fixtures.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "base/clock.h"
#include "base/one_shot.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand_terms.h"
#include "core/log/debug_logger.h"
#include "phone/phone_page_factory.h"
#include "phone/phone_route_names.h"
#include "phone/settings/sip_settings_screen.h"
#include "platform/secure_store.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_client.h"
#include "sip/sync/account_origin_badge.h"
#include "sip/sync/sip_account_sync_api.h"
#include "sip/sync/sync_status_center.h"
#include "sip/voip_push_service.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QPushButton>
#include <QTest>

using namespace SyncFixtures;
using PhoneTest::ActivationRecorder;
using PhoneTest::FakeSettingsView;

namespace {

// The list endpoints that a sync run reads; the personal one is left out while the sync switch is
// off. init() gives each an empty list, so a test overrides only those it is about.
const QString extensionPath = SipAccountSyncApi::fernioExtensionPath;
const QString orgPath = SipAccountSyncApi::orgDistributedPath;
const QString personalPath = SipAccountSyncApi::personalPath;

// Reads the repository and not the logic, so a test can tell what was really saved from what the
// page holds in memory.
QList<SipAccount> stored() { return TestEnv::await(AccountRepository::loadAll()); }
std::optional<QString> storedActive() { return TestEnv::await(AccountRepository::loadActiveId()); }
// Replaces the whole list and the active id. Leaving out the second argument stores "none active";
// it does not keep the earlier id.
void store(const QList<SipAccount> &accounts, std::optional<QString> active = std::nullopt)
{
    TestEnv::await(AccountRepository::saveAll(accounts));
    TestEnv::await(AccountRepository::saveActiveId(active));
}

// TLS accounts are the ones that need a signed-in user: signed out, they cannot be made active and
// lose the active place when the page loads.
SipAccount tls(const QString &id) { return local(id).copyWith({.transport = QStringLiteral("TLS")}); }

AccountEditResult saved(const SipAccount &a) { return AccountEditResult::saved(a); }

} // namespace

class TestSipSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;
    // Optional because it can only be built in init(), once the hub has started and has an address
    // to give.
    std::optional<TestSession> session;
    FakeSettingsView view;
    // Records what the phone screen would be told. An empty list means that it was not called at
    // all, while one entry without a value means that it was told no account is active.
    ActivationRecorder activations;

    void signIn(bool in) { session->signIn(in ? std::optional<QString>("tok") : std::nullopt, 1); }

    // Awaits load() to its end, so the list, the active id and the sign-out rule are settled on
    // return. Anything that the load should see has to be stored before this call.
    std::unique_ptr<SipSettingsLogic> openLogic()
    {
        auto logic = std::make_unique<SipSettingsLogic>(activations.callback(), &view);
        TestEnv::await(logic->load());
        return logic;
    }

    // Signed in with sync on, two synchronised accounts (H1 active) that the hub no longer lists
    // and a new one it does; with decide, the user deletes H1 and keeps H2 on this device.
    void hubDeletedTheActiveAccount(bool decide)
    {
        signIn(true);
        store({synced("H1", QStringLiteral("h1"), at("2024-01-01T00:00:00Z")),
               synced("H2", QStringLiteral("h2"), at("2024-01-01T00:00:00Z"))},
              QStringLiteral("H1"));
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        // The hub lists h9 alone, so one run finds an addition and two deletions at once: h1 and
        // h2 are missing from the reply.
        hub->on("GET", personalPath).reply(200, list({record("h9", "self", "2024-03-05T09:07:00Z", "209")}));
        if (decide) {
            SyncDeletionDecisions d;
            // The choices are keyed by the hub's id (h1), not by the id on this device (H1).
            d.choices.insert(QStringLiteral("h1"), SyncDeletionChoice::deleteAccount);
            d.choices.insert(QStringLiteral("h2"), SyncDeletionChoice::keepLocally);
            view.decisions = d;
        }
    }

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        // The overlay's 600 ms would otherwise pass in real time. In return, awaiting a step that
        // waits on this clock does not end until something advances it.
        Clock::useVirtualTime();
        TestEnv::reset();
        AccountRepository::resetForTests();
        VoipPushService::resetForTests();
        SyncStatusCenter::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        hub->on("GET", extensionPath).reply(200, list({}));
        hub->on("GET", orgPath).reply(200, list({}));
        hub->on("GET", personalPath).reply(200, list({}));
        // Upstream registration succeeds unless a test says otherwise;
        // upstreamFailureIsShownAfterAnAdd() replaces this reply with a refusal.
        hub->on("POST", QStringLiteral("/api/push/enable")).reply(200, "{}");
        hub->on("GET", QStringLiteral("/api/me/organization"))
            .reply(200, R"({"belongs_to_organization":true,"organization":{"id":1}})");
        // One object serves all tests of the class, so queued editor results, recorded messages
        // and activation calls have to be dropped before each.
        view = FakeSettingsView();
        activations = ActivationRecorder();
    }
    void cleanup()
    {
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void originChips_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("optOut");
        QTest::addColumn<QString>("chip");
        QTest::newRow("org") << int(AccountOrigin::org) << false << "組織配信";
        // Opting out changes the chip of a hub account and gives a local one its chip, but an
        // organisation account keeps its own.
        QTest::newRow("org opted out stays org") << int(AccountOrigin::org) << true << "組織配信";
        QTest::newRow("hub") << int(AccountOrigin::hub) << false << "同期中";
        QTest::newRow("hub opted out") << int(AccountOrigin::hub) << true << "対象外";
        QTest::newRow("local opted out") << int(AccountOrigin::local) << true << "対象外";
        QTest::newRow("local") << int(AccountOrigin::local) << false << "";
    }
    void originChips()
    {
        QFETCH(int, origin);
        QFETCH(bool, optOut);
        QFETCH(QString, chip);
        const SipAccount a = account({.id = "A", .origin = AccountOrigin(origin), .syncOptOut = optOut});
        const auto badge = accountOriginBadge(a);
        QCOMPARE(badge ? accountOriginBadgeText(*badge) : QString(), chip);
    }

    // Read-only rules: an organisation account is never edited or deleted here but can be made
    // active; signed out, a TLS account cannot be made active but can be edited and deleted.
    void accountRules()
    {
        signIn(false);
        store({org("O1", QStringLiteral("o1")), tls("T1"), local("L1")});
        auto logic = openLogic();
        // Looks an account up by id, so the checks do not depend on the order of the list. An
        // unknown id gives a default account.
        const auto byId = [&](const QString &id) {
            for (const auto &a : logic->accounts()) {
                if (a.id() == id) {
                    return a;
                }
            }
            return SipAccount();
        };
        QVERIFY(!logic->canEdit(byId("O1")));
        QVERIFY(!logic->canDelete(byId("O1")));
        QVERIFY(logic->canActivate(byId("O1")));
        QVERIFY(!logic->canActivate(byId("T1")));
        QVERIFY(logic->canEdit(byId("T1")));
        QVERIFY(logic->canDelete(byId("T1")));
        QVERIFY(!logic->showsSyncControls());
        // The same logic is asked again without a new load: the rules follow the session at the
        // moment of the question, not the state at opening.
        signIn(true);
        QVERIFY(logic->canActivate(byId("T1")));
        QVERIFY(logic->showsSyncControls());
    }

    void pbxExtensionsAreNotListed()
    {
        store({org("E1", QStringLiteral("e1"), true)});
        auto logic = openLogic();
        // The loaded list keeps the extension and only the visible one drops it. Code that picks
        // or shows an account for the user has to use the visible list.
        QCOMPARE(logic->accounts().size(), 1);
        QVERIFY(logic->visibleAccounts().isEmpty());
    }

    // The sign-out rule at opening: an active id that names nothing, or a TLS account.
    void signOutRule_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("names nothing") << "missing" << true;
        QTest::newRow("tls account") << "T1" << true;
        QTest::newRow("udp account") << "L1" << false;
    }
    void signOutRule()
    {
        QFETCH(QString, active);
        QFETCH(bool, cleared);
        signIn(false);
        store({tls("T1"), local("L1")}, active);
        auto logic = openLogic();
        QCOMPARE(storedActive().has_value(), !cleared);
        QCOMPARE(logic->activeId().has_value(), !cleared);
        // Clearing tells the phone screen once that none is active, so it can drop the
        // registration; leaving the account alone tells it nothing, as opening the page must not
        // re-register.
        QCOMPARE(activations.calls,
                 cleared ? QList<std::optional<QString>>{std::nullopt} : QList<std::optional<QString>>{});
    }

    // Activation: the phone screen's callback re-registers through the SIP channel; the overlay
    // stays at least 600 ms; a tap on the active card leaves none active.
    void activationReregistersThroughTheChannel()
    {
        FakeSipChannel channel;
        // A process-wide pointer to a local object: it has to be taken back before this function
        // returns, which the last lines do.
        SipChannel::setInstance(&channel);
        SipClient::resetForTests();
        // Unregisters first and then registers the target, if there is one. A failed unregister is
        // swallowed so that it cannot keep the new account from being registered. The lambda
        // captures nothing, so the coroutine does not depend on the lambda object after it has
        // suspended.
        ActiveAccountChanged reregister = [](std::optional<SipAccount> target) -> QCoro::Task<> {
            SipClient client;
            try {
                co_await client.unregister();
            } catch (...) {}
            if (target) {
                co_await registerSipAccount(client, *target, QStringLiteral("UA"));
            }
        };
        const SipAccount a = local("A").copyWith({.sipUri = QStringLiteral("sip:201@pbx.example")});
        const SipAccount b = local("B").copyWith({.sipUri = QStringLiteral("sip:202@pbx.example")});
        store({a, b}, QStringLiteral("A"));
        SipSettingsLogic logic(reregister, &view);
        TestEnv::await(logic.load());

        bool done = false;
        // Takes its references as parameters and not as captures, because the coroutine can
        // outlive a lambda object but its parameters live in its own frame. The logic and the flag
        // are locals of this test and exist until the task has ended.
        auto run = [](SipSettingsLogic &l, SipAccount target, bool &flag) -> QCoro::Task<> {
            co_await l.setActive(target);
            flag = true;
        };
        auto task = run(logic, b, done);
        QTRY_COMPARE(channel.count("register"), 1);
        // The registration has been sent, yet the switch still counts as running: the overlay
        // lasts for its minimum time even when the server is quick.
        QVERIFY(logic.switching());
        QCOMPARE(logic.switchingId(), std::optional<QString>("B"));
        QCOMPARE(channel.methods(), (QStringList{"unregister", "initialize", "register"}));
        QCOMPARE(channel.last("register").arg("username").toString(), QStringLiteral("202"));
        // A second tap meanwhile does nothing.
        TestEnv::await(logic.setActive(a));
        // Still one registration: the tap on A was dropped, not queued, so it does not follow once
        // the switch to B has ended.
        QCOMPARE(channel.count("register"), 1);
        // Just below the limit: at 599 ms the switch is still running, and the one millisecond
        // added further down makes 600 and ends it.
        Clock::advance(599);
        TestEnv::drainEvents();
        QVERIFY(!done);
        QVERIFY(logic.switching());
        Clock::advance(1);
        QTRY_VERIFY(done);
        QVERIFY(!logic.switching());
        QCOMPARE(storedActive(), std::optional<QString>("B"));

        // The active card again: no account is active, nothing is registered.
        channel.clearInvocations();
        // The assignment is an expression that yields the flag itself, so it is reset and passed
        // by reference in one step.
        auto off = run(logic, b, done = false);
        Clock::advance(600);
        QTRY_VERIFY(done);
        QVERIFY(!storedActive());
        QVERIFY(!logic.activeId());
        // Without a target the callback stops after the unregister, so neither an initialize nor a
        // register may follow.
        QCOMPARE(channel.methods(), QStringList{"unregister"});
        // Lets queued registration work finish while the local channel still exists; the global
        // pointer is cleared only after that.
        TestEnv::await(registrationChain().drain());
        SipChannel::setInstance(nullptr);
    }

    void firstAccountAddedBecomesActiveWithoutReregistering()
    {
        auto logic = openLogic();
        const SipAccount added = local("N1");
        view.editorResults.push_back(saved(added));
        TestEnv::await(logic->addAccount());
        QCOMPARE(ids(stored()), QStringList{"N1"});
        QCOMPARE(storedActive(), std::optional<QString>("N1"));
        // The id is stored as active without the phone screen's callback being called, unlike a
        // tap on a card.
        QVERIFY(activations.calls.isEmpty());
        QCOMPARE(view.editorOpenedWith.size(), 1);
        // The editor was opened without an account, which is how an add differs from an edit.
        QVERIFY(!view.editorOpenedWith.first());
    }

    // What a sync run stores while the edit screen is open is kept: the edit is laid over the
    // store as it is then, not over the list the screen loaded.
    void syncRunDuringAnEditIsKept()
    {
        store({local("L1"), local("L2")}, QStringLiteral("L2"));
        auto logic = openLogic();
        // Runs between the opening of the editor and its result. The stored list goes from L1, L2
        // to O9, L1, while the logic still holds the old one.
        view.whileEditorOpen = []() -> QCoro::Task<> {
            const auto change = [](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
                list.append(org("O9", QStringLiteral("o9")));
                // Removes the active account as well; saving the edit from the old list would
                // bring L2 back and lose O9.
                list.removeIf([](const SipAccount &a) { return a.id() == QStringLiteral("L2"); });
                return sortAccountsForDisplay(list);
            };
            co_await AccountRepository::update(change);
        };
        // Built from the list loaded at the start, so the saved result is older than the store
        // that it is laid over.
        const SipAccount edited = logic->accounts().at(0).copyWith({.label = QStringLiteral("新しい名前")});
        view.editorResults.push_back(saved(edited));
        TestEnv::await(logic->editAccount(logic->accounts().at(0)));
        QCOMPARE(ids(stored()), (QStringList{"O9", "L1"}));
        QCOMPARE(stored().at(1).label(), QStringLiteral("新しい名前"));
        QCOMPARE(ids(logic->accounts()), (QStringList{"O9", "L1"}));

        // The same for an add.
        view.whileEditorOpen = []() -> QCoro::Task<> {
            const auto change = [](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
                list.append(local("S1"));
                return list;
            };
            co_await AccountRepository::update(change);
        };
        view.editorResults.push_back(saved(local("N1")));
        TestEnv::await(logic->addAccount());
        // The list is saved in display order: S1 was appended behind L1 by the simulated run and
        // yet stands before it here.
        QCOMPARE(ids(stored()), (QStringList{"O9", "N1", "S1", "L1"}));
    }

    void editingTheActiveAccountReregistersIt()
    {
        store({local("L1"), local("L2")}, QStringLiteral("L1"));
        auto logic = openLogic();
        const SipAccount before = logic->accounts().at(0);
        view.editorResults.push_back(saved(before.copyWith({.label = QStringLiteral("名前だけ")})));
        TestEnv::await(logic->editAccount(before));
        QVERIFY(activations.calls.isEmpty()); // a new label does not re-register
        view.editorResults.push_back(saved(before.copyWith({.password = QStringLiteral("new")})));
        // An edit that re-registers can wait on the virtual clock, so this one is awaited with the
        // helper that advances it; the label edit above needs no such help.
        PhoneTest::awaitAdvancing(logic->editAccount(logic->accounts().at(0)));
        // A single entry, although the active account has been saved twice: the changed password
        // led to the call, the changed label did not.
        QCOMPARE(activations.calls, QList<std::optional<QString>>{QStringLiteral("L1")});
        // Another account's password does not touch the registration.
        view.editorResults.push_back(saved(logic->accounts().at(1).copyWith({.password = QStringLiteral("x")})));
        TestEnv::await(logic->editAccount(logic->accounts().at(1)));
        QCOMPARE(activations.calls.size(), 1);
    }

    // Deletion of a synchronised account asks the hub first; a refusal keeps it.
    void deletion_data()
    {
        // The columns give the hub's answer to the DELETE and what must follow: how many requests
        // it got, whether the account left the device, and the message shown (empty for none).
        QTest::addColumn<bool>("optedOut");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("message");
        QTest::newRow("hub refuses") << false << 500 << 1 << false << "削除に失敗しました: サーバーエラー (500)";
        // An account that the hub no longer has counts as deleted, so a 404 removes it here just
        // as a 204 does. Otherwise it could not be removed from this device.
        QTest::newRow("hub lost it already") << false << 404 << 1 << true << "";
        QTest::newRow("hub deletes") << false << 204 << 1 << true << "";
        // Kept out of the synchronisation, it was never registered upstream either.
        QTest::newRow("opted out is not sent") << true << 500 << 0 << true << "";
    }
    void deletion()
    {
        QFETCH(bool, optedOut);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(bool, removed);
        QFETCH(QString, message);
        signIn(true);
        hub->on("DELETE", QStringLiteral("/api/me/sip-accounts/h1")).reply(status, "{}");
        store({synced("H1", QStringLiteral("h1"), std::nullopt, optedOut), local("L1")});
        auto logic = openLogic();
        TestEnv::await(logic->deleteAccount(logic->accounts().at(0)));
        QCOMPARE(view.confirmTexts, QStringList{"「label-H1」を削除しますか？"});
        QCOMPARE(hub->requestCount("DELETE", QStringLiteral("/api/me/sip-accounts/h1")), requests);
        // The local account L1 has to stay in each row; it shows that the deletion removes one
        // account and does not rewrite the list from something else.
        QCOMPARE(ids(stored()), removed ? QStringList{"L1"} : (QStringList{"H1", "L1"}));
        if (message.isEmpty()) {
            QVERIFY(view.messages.isEmpty());
        } else {
            QCOMPARE(view.messages, QStringList{message});
        }
    }

    // A local account the hub registers upstream: its deletion says that the hub keeps that.
    void deletingALocalAccountSaysTheHubKeepsItsRegistration()
    {
        signIn(true);
        store({local("L1")});
        auto logic = openLogic();
        // A declined confirmation comes first: it must leave the store as it is. The same account
        // is then deleted with the answer changed to yes.
        view.confirmAnswer = false;
        TestEnv::await(logic->deleteAccount(logic->accounts().at(0)));
        QCOMPARE(ids(stored()), QStringList{"L1"});
        view.confirmAnswer = true;
        TestEnv::await(logic->deleteAccount(logic->accounts().at(0)));
        QVERIFY(stored().isEmpty());
        // Exactly one message from two attempts, so the declined one did not announce anything.
        QCOMPARE(view.messages.size(), 1);
        QVERIFY(view.messages.first().contains(QStringLiteral("hub に残ります")));
        // Signed out the hub holds nothing of it: no notice.
        signIn(false);
        store({local("L2")});
        view.messages.clear();
        auto again = openLogic();
        TestEnv::await(again->deleteAccount(again->accounts().at(0)));
        QVERIFY(view.messages.isEmpty());
    }

    // Deleting the active account makes the first listed one active; the user's own PBX
    // extension, stored first but never listed, is not.
    void deletingTheActiveAccountActivatesTheFirstListed_data()
    {
        QTest::addColumn<QList<SipAccount>>("accounts");
        QTest::addColumn<QString>("next"); // empty: none
        // L1 is the active account in each row and the one deleted; the rows differ in what
        // remains and in where a hidden extension stands.
        QTest::newRow("an organisation account")
            << QList<SipAccount>{org("O1", QStringLiteral("o1")), local("L1")} << "O1";
        // After the deletion E1 and L2 remain. E1 is first in the store but not listed, so the
        // choice falls on L2.
        QTest::newRow("a hidden extension before a local account")
            << QList<SipAccount>{org("E1", QStringLiteral("e1"), true), local("L1"), local("L2")} << "L2";
        // An account remains in the store here, but none that the user can see, so none becomes
        // active.
        QTest::newRow("only a hidden extension left")
            << QList<SipAccount>{org("E1", QStringLiteral("e1"), true), local("L1")} << "";
    }
    void deletingTheActiveAccountActivatesTheFirstListed()
    {
        QFETCH(QList<SipAccount>, accounts);
        QFETCH(QString, next);
        store(accounts, QStringLiteral("L1"));
        auto logic = openLogic();
        // L1 stands at a different place depending on the row, so it is found by its id.
        SipAccount active;
        for (const SipAccount &a : logic->accounts()) {
            if (a.id() == QStringLiteral("L1")) {
                active = a;
            }
        }
        TestEnv::await(logic->deleteAccount(active));
        const std::optional<QString> expected = next.isEmpty() ? std::nullopt : std::optional<QString>(next);
        QCOMPARE(ids(stored()).contains(QStringLiteral("L1")), false);
        QCOMPARE(storedActive(), expected);
        // Polled, since the callback may come after deleteAccount() has ended. With nothing left
        // to activate, one call with no account is still expected, so that the old registration is
        // given up.
        QTRY_COMPARE(activations.calls, QList<std::optional<QString>>{expected});
        QCOMPARE(logic->activeId(), expected);
    }

    void upstreamFailureIsShownAfterAnAdd()
    {
        signIn(true);
        hub->on("POST", QStringLiteral("/api/push/enable")).reply(422, R"({"message":"m"})");
        auto logic = openLogic();
        view.editorResults.push_back(saved(local("N1").copyWith({.label = QStringLiteral("仕事用")})));
        TestEnv::await(logic->addAccount());
        // The account's label in brackets is put before the hub's own message: 仕事用 and "m" give
        // 「仕事用」m.
        QCOMPARE(view.messages, QStringList{"「仕事用」m"});
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("[upstream] 代理登録 0 件 (fernio_hub#4847)")));
    }

    // ---- device sync --------------------------------------------------------------------------

    void enablingWhileTheHubRefusesLeavesSyncOff_data()
    {
        // Only the accepted row may turn the switch on, and each refusal has its own sentence: a
        // 403 points to the administrator, a 500 to the network.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("forbidden") << 403 << "現在ご利用いただけません。組織の管理者にご確認ください。";
        QTest::newRow("server error") << 500 << "同期に失敗しました。ネットワークを確認してください。";
        QTest::newRow("accepted") << 200 << "同期を有効にしました。";
    }
    void enablingWhileTheHubRefusesLeavesSyncOff()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        signIn(true);
        // A successful reply needs a proper list as its body; for the refusals the body does not
        // matter.
        hub->on("GET", personalPath).reply(status, status == 200 ? list({}) : QByteArray("{}"));
        auto logic = openLogic();
        TestEnv::await(logic->onSyncToggle(true));
        const bool on = status == 200;
        QCOMPARE(logic->syncEnabled(), on);
        // Memory and store are compared separately, because a switch that is off on the page but
        // saved as on would come back at the next opening.
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncEnabled()), on);
        QCOMPARE(view.messages, QStringList{message});
        // The busy flag must fall after a failed run as well; left set, it would keep later runs
        // from starting.
        QVERIFY(!logic->syncBusy());
        QCOMPARE(logic->lastSyncedAt().has_value(), on);
    }

    void unauthenticatedRunSaysTheLoginSentence()
    {
        // Asks the static function directly, so neither a session nor a run is needed to reach
        // this status.
        QCOMPARE(SipSettingsLogic::syncFailureMessage(SyncRunStatus::unauthenticated),
                 std::optional<QString>(BrandTerms::loginRequiredSentence()));
    }

    void disablingRemovesTheSwitchAndTheEtags()
    {
        signIn(true);
        store({synced("H1", QStringLiteral("h1"))});
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        // One tag for each list, so that the loop after the switch-off would catch a kind that was
        // forgotten. A tag left behind could make the hub answer a later run with "not modified".
        for (auto kind : {SyncEtagKind::fernioExtension, SyncEtagKind::orgDistributed, SyncEtagKind::personal}) {
            TestEnv::await(AccountRepository::saveSyncEtagFor(kind, QStringLiteral("E")));
        }
        auto logic = openLogic();
        QVERIFY(logic->syncEnabled());
        TestEnv::await(logic->onSyncToggle(false));
        QVERIFY(!logic->syncEnabled());
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncEnabled()));
        for (auto kind : {SyncEtagKind::fernioExtension, SyncEtagKind::orgDistributed, SyncEtagKind::personal}) {
            QVERIFY(!TestEnv::await(AccountRepository::loadSyncEtagFor(kind)));
        }
        // Turning sync off removes the switch and the tags but no account: H1 stays on the device.
        QCOMPARE(ids(stored()), QStringList{"H1"});
        QCOMPARE(view.messages, QStringList{"同期を無効にしました。"});
        QCOMPARE(hub->requestCount("GET", extensionPath) + hub->requestCount("GET", personalPath), 0);
    }

    void summaries_data()
    {
        QTest::addColumn<int>("additions");
        QTest::addColumn<int>("updates");
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("text");
        // Parts with a count of zero are left out: 2 additions, 0 updates, 1 pushed and 0 failures
        // give just two parts. When all four are zero, a sentence of its own takes their place.
        QTest::newRow("two added, one pushed") << 2 << 0 << 1 << 0 << "2 件追加、1 件を hub に登録";
        QTest::newRow("all four") << 1 << 3 << 2 << 1 << "1 件追加、3 件更新、2 件を hub に登録、1 件の登録に失敗";
        QTest::newRow("nothing of mine") << 0 << 0 << 0 << 0 << "同期しました（差分なし）。";
    }
    void summaries()
    {
        QFETCH(int, additions);
        QFETCH(int, updates);
        QFETCH(int, pushed);
        QFETCH(int, failures);
        QFETCH(QString, text);
        SyncRunResult r;
        r.status = SyncRunStatus::ok;
        // The plan is optional and has to exist before the loops below add to it.
        r.plan = SyncPlan();
        for (int i = 0; i < additions; ++i) {
            // The summary counts entries, so which accounts stand in the plan makes no difference;
            // the number serves only as an id.
            r.plan->additions << local(QString::number(i));
        }
        for (int i = 0; i < updates; ++i) {
            r.plan->updates << local(QString::number(i));
        }
        r.pushedCount = pushed;
        for (int i = 0; i < failures; ++i) {
            r.failures << SyncPushFailure{};
        }
        QCOMPARE(SipSettingsLogic::syncSummary(r), text);
    }

    // "今すぐ同期" with the switch off on a device without accounts brings the organisation's.
    void manualSyncBringsTheOrganizationsAccounts()
    {
        signIn(true);
        hub->on("GET", orgPath).reply(200, list({record("o1", "org")}));
        auto logic = openLogic();
        QVERIFY(logic->visibleAccounts().isEmpty());
        TestEnv::await(logic->runManualSync());
        QCOMPARE(logic->visibleAccounts().size(), 1);
        QCOMPARE(logic->visibleAccounts().first().origin(), AccountOrigin::org);
        // The summary leaves out organisation accounts: one has just arrived, and the text still
        // says that there is no difference.
        QCOMPARE(view.messages, QStringList{"同期しました（差分なし）。"});
        // With the switch off a manual run must not ask for the user's own accounts; only what the
        // organisation distributes is brought.
        QCOMPARE(hub->requestCount("GET", personalPath), 0);
        QVERIFY(logic->lastSyncedAt());
    }

    // Accounts the hub deleted: "あとで" changes nothing; deleting the active one leaves none
    // active and tells the phone screen.
    void deletionCandidates_data()
    {
        QTest::addColumn<bool>("decide");
        QTest::newRow("later") << false;
        QTest::newRow("delete the active one") << true;
    }
    void deletionCandidates()
    {
        QFETCH(bool, decide);
        hubDeletedTheActiveAccount(decide);
        auto logic = openLogic();
        TestEnv::await(logic->runManualSync());
        // H1 and H2 are both missing on the hub, and they are put to the user in one dialog, not
        // one after the other.
        QCOMPARE(view.deletionDialogs, 1);
        // The one addition is h9. It is stored whatever the user decides about the other two.
        QCOMPARE(view.messages, QStringList{"1 件追加"});
        const QList<SipAccount> after = stored();
        if (!decide) {
            // H1 and H2 unchanged plus the new h9 make three; putting the decision off neither
            // removes an account nor ends its registration.
            QCOMPARE(after.size(), 3);
            QCOMPARE(storedActive(), std::optional<QString>("H1"));
            QVERIFY(activations.calls.isEmpty());
            return;
        }
        // H1 is gone; H2 and h9 remain. No other account takes the active place, unlike after a
        // deletion by the user's own hand.
        QCOMPARE(after.size(), 2);
        QVERIFY(!storedActive());
        QVERIFY(!logic->activeId());
        QCOMPARE(activations.calls, QList<std::optional<QString>>{std::nullopt});
        for (const auto &a : after) {
            if (a.id() == QStringLiteral("H2")) {
                // Keeping an account on this device opts it out of the synchronisation, which lets
                // it stay although the hub no longer lists it.
                QVERIFY(a.syncOptOut());
            }
        }
    }

    // A save while a run is busy skips its follow-up run: one set of list requests.
    void saveDuringARunStartsNoSecondRun()
    {
        signIn(true);
        store({local("L1")});
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        // The held reply keeps the run busy for as long as the test needs; without it the run
        // could be over before the edit is saved.
        hub->on("GET", personalPath).hold();
        auto logic = openLogic();
        auto running = logic->runManualSync();
        QVERIFY(hub->waitForHeld(1));
        QVERIFY(logic->syncBusy());
        view.editorResults.push_back(saved(logic->accounts().at(0).copyWith({.label = QStringLiteral("x")})));
        // The edit itself has to finish while the run is held: a save that waited for the run
        // would never come back here, as the release follows only afterwards.
        TestEnv::await(logic->editAccount(logic->accounts().at(0)));
        hub->release();
        TestEnv::await(std::move(running));
        // A follow-up run would ask for each list again and make this 2.
        QCOMPARE(hub->requestCount("GET", personalPath), 1);
        QCOMPARE(hub->requestCount("GET", extensionPath), 1);
    }

    // ---- the page going away while a step waits ----------------------------------------------
    // The page's logic lives in guarded memory: any read or write of it after it has gone (a
    // QPointer taken of it too) is caught, in every build.

    // The sign-out rule's write of the active id: the page goes meanwhile. The registration still
    // follows the store; nothing of the page is touched after it has gone.
    void pageGoneWhileTheSignOutRuleStores()
    {
        signIn(false);
        store({tls("T1")}, QStringLiteral("T1"));
        GuardedObject<SipSettingsLogic> logic(activations.callback(), &view);
        // Connected after the accounts were stored, so the test's own writes do not set it off.
        // The first change it sees is the one made inside load(), and the page is destroyed in the
        // middle of that signal.
        const auto closing =
            QObject::connect(&AccountRepository::revision(), &Counter::changed, [&logic] { logic.destroy(); });
        TestEnv::await(logic->load());
        // The handler refers to a local, so it is removed before later changes in the store could
        // call it.
        QObject::disconnect(closing);
        QVERIFY(!logic.usedAfterEnd());
        QVERIFY(!storedActive());
        // The callback still has to run without the page: the store says that no account is
        // active, and the registration must not stay behind it.
        QCOMPARE(activations.calls, QList<std::optional<QString>>{std::nullopt});
    }

    // A manual run that has ended reads the list back while the credential store is slow (as the
    // desktop's is, over the session bus); the page goes meanwhile: nothing is shown or touched.
    void pageGoneWhileTheListIsReadBackAfterARun()
    {
        signIn(true);
        store({local("L1")});
        hub->on("GET", extensionPath).reply(500, "{}");
        // The held reply marks the point at which the credential store can be blocked: the load is
        // over by then, and the run has not yet got to reading the list back.
        hub->on("GET", orgPath).reply(500, "{}").hold();
        GuardedObject<SipSettingsLogic> logic(activations.callback(), &view);
        TestEnv::await(logic->load());
        auto running = logic->runManualSync();
        QVERIFY(hub->waitForHeld(1));
        auto storeOpened = std::make_shared<OneShotEvent>();
        // Blocked after load(), which reads the same store and would otherwise not return. Once
        // the hub's reply is out, the next read waits here until the event fires.
        SecureStore::instance().holdUntil(storeOpened);
        hub->release();
        // The run has ended: the list is being read back from the held store.
        QTRY_VERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("personal-stage gate")));
        // The page goes while that read is pending; firing the event afterwards resumes the
        // coroutine with its page gone, which is the moment under test.
        logic.destroy();
        storeOpened->fire();
        TestEnv::await(std::move(running));
        QVERIFY(!logic.usedAfterEnd());
        QVERIFY(view.messages.isEmpty());
        QCOMPARE(ids(stored()), QStringList{"L1"});
    }

    // The hub deleted the active account; the user decides, and the page goes while the decision
    // is stored: the store follows it, the registration follows the store, the page is left alone.
    void pageGoneWhileDeletionDecisionsAreStored()
    {
        hubDeletedTheActiveAccount(true);
        auto storeOpened = std::make_shared<OneShotEvent>();
        // Blocks the store just before the view hands over the decisions. The run up to the dialog
        // is not slowed, and the first access after it has to wait.
        view.beforeDeletionDecisions = [storeOpened] { SecureStore::instance().holdUntil(storeOpened); };
        GuardedObject<SipSettingsLogic> logic(activations.callback(), &view);
        TestEnv::await(logic->load());
        auto running = logic->runManualSync();
        // Polled and not awaited: the task cannot end while the store is blocked, so the dialog
        // count tells when the page may be destroyed.
        QTRY_COMPARE(view.deletionDialogs, 1);
        logic.destroy();
        storeOpened->fire();
        TestEnv::await(std::move(running));
        QVERIFY(!logic.usedAfterEnd());
        QCOMPARE(ids(stored()).contains(QStringLiteral("H1")), false);
        QVERIFY(!storedActive());
        QCOMPARE(activations.calls, QList<std::optional<QString>>{std::nullopt});
        // The run would have ended with its summary, but there is no page left to show it; the
        // deletion and the activation call above happen all the same.
        QVERIFY(view.messages.isEmpty());
    }

    // ---- the screen ---------------------------------------------------------------------------

    void phoneScreenRouteOpensTheList()
    {
        std::unique_ptr<QWidget> page(PhonePageFactory::build(PhoneRouteName::sipSettings, {}));
        QVERIFY(qobject_cast<SipSettingsScreen *>(page.get()));
        QCOMPARE(SipSettingsScreen::routeName, PhoneRouteName::sipSettings);
        // Lets the work that the page queued when it was built run while the page still exists.
        TestEnv::drainEvents();
    }

    void screenShowsCardsAndControls()
    {
        signIn(true);
        // Carries two peculiarities for the checks below: a label that looks like markup, and a
        // relaxed certificate check that adds a warning as the last line of the card.
        SipAccount relaxed = synced("H1", QStringLiteral("h1"))
                                 .copyWith({.label = QStringLiteral("<i>同期アカウント</i>"), .allowBadCert = true});
        store({org("O1", QStringLiteral("o1")), relaxed, local("L1", true), local("L2"),
               org("E1", QStringLiteral("e1"), true)},
              QStringLiteral("L2"));
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        UiTestWindow w(QSize(520, 820));
        QVERIFY(w.exposed());
        auto *screen = new SipSettingsScreen(activations.callback());
        w.navigator()->push(screen, SipSettingsScreen::routeName);
        QTRY_VERIFY(!screen->logic()->loading());
        // Five accounts are stored and four have a row, as the extension E1 is not listed. The
        // rows are O1, H1, L1 and L2, and the indexes below refer to them.
        QCOMPARE(screen->accountModel()->rowCount(), 4);
        QVERIFY(screen->addButton()->isVisibleTo(screen));
        QVERIFY(screen->syncSection()->isVisibleTo(screen));
        // The switch is on but no run has ended yet, and the subtitle follows the last run, not
        // the switch.
        QCOMPARE(screen->syncSubtitle()->text(), QStringLiteral("未同期"));
        // Hub text is drawn as it is, never as markup.
        QCOMPARE(AccountCardDelegate::cardLines(screen->accountModel()->accountAt(1)).first(),
                 QStringLiteral("<i>同期アカウント</i>"));
        QCOMPARE(AccountCardDelegate::cardLines(screen->accountModel()->accountAt(1)).last(),
                 QStringLiteral("TLS 証明書の検証を緩めています（このアカウントのみ）"));
        QCOMPARE(AccountCardDelegate::chipTexts(screen->accountModel()->accountAt(3), true),
                 (QStringList{"アクティブ"}));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_settings_list"));

        // The organisation's card: its edit button does nothing.
        screen->clickRow(0, true);
        // Depth 2 is the window's first page and this list; an edit screen would have made it 3.
        QCOMPARE(w.navigator()->depth(), 2);
        // The edit button of a local card opens the edit screen by its route.
        screen->clickRow(3, true);
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("sip-account-edit"));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_edit_local"));
        w.navigator()->pop();
        QTRY_COMPARE(w.navigator()->topRouteName(), SipSettingsScreen::routeName);
    }

    void screenOverlayAndEmptyNotice()
    {
        store({local("L1"), local("L2")}, QStringLiteral("L1"));
        UiTestWindow w(QSize(480, 700));
        QVERIFY(w.exposed());
        auto *screen = new SipSettingsScreen(activations.callback());
        w.navigator()->push(screen, SipSettingsScreen::routeName);
        QTRY_VERIFY(!screen->logic()->loading());
        QVERIFY(!screen->syncSection()->isVisibleTo(screen)); // signed out
        // False means the card itself and not its edit button, so this click makes L2 the active
        // account.
        screen->clickRow(1, false);
        QTRY_VERIFY(screen->switchingOverlay()->isVisible());
        // The clock stands still, so the overlay cannot vanish while the picture is taken.
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_settings_switching"));
        Clock::advance(600);
        QTRY_VERIFY(!screen->switchingOverlay()->isVisible());
        QCOMPARE(storedActive(), std::optional<QString>("L2"));

        // Replaces the list with the hidden extension alone: the store is not empty, but the page
        // has nothing to list and must show its notice.
        store({org("E1", QStringLiteral("e1"), true)});
        auto *empty = new SipSettingsScreen(activations.callback());
        w.navigator()->push(empty, SipSettingsScreen::routeName);
        QTRY_VERIFY(!empty->logic()->loading());
        QVERIFY(empty->emptyNotice()->isVisibleTo(empty));
        // With nothing listed, the notice is shown and the add button is not.
        QVERIFY(!empty->addButton()->isVisibleTo(empty));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_settings_empty"));
    }

    // The empty list points at "今すぐ同期" only where the button is: signed in.
    void emptyListHintNamesTheSyncButtonOnlyWhereItIs_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("hint");
        QTest::newRow("signed in") << true
                                   << "「アカウントを追加」から追加するか、下の「今すぐ同期」で組織配信を受け取れます";
        QTest::newRow("signed out") << false << "「アカウントを追加」から追加できます";
    }
    void emptyListHintNamesTheSyncButtonOnlyWhereItIs()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, hint);
        // The session is set before the screen is built, and no account is stored, so the hint
        // depends on the sign-in state alone.
        signIn(signedIn);
        UiTestWindow w(QSize(430, 780));
        QVERIFY(w.exposed());
        auto *screen = new SipSettingsScreen(activations.callback());
        w.navigator()->push(screen, SipSettingsScreen::routeName);
        QTRY_VERIFY(!screen->logic()->loading());
        QVERIFY(screen->emptyNotice()->isVisible());
        QCOMPARE(screen->emptyHint()->text(), hint);
        // The button and the hint are checked together: a hint naming a button that is not on the
        // page would mislead the user. isVisible() also needs the parents to be shown, so this is
        // about what is really on the screen.
        QCOMPARE(screen->syncNowButton()->isVisible(), signedIn);
        PhoneTest::shot(w.window.get(), signedIn ? QStringLiteral("sip_settings_empty_signed_in")
                                                 : QStringLiteral("sip_settings_empty_signed_out"));
    }
};

APP_TEST(TestSipSettings);
#include "test_sip_settings.moc"
