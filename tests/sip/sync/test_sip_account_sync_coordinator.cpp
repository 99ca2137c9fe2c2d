/*
 * Runs whole account synchronisations against a fake hub and checks what ends up in the account
 * repository, the secure store, the status line and the hub's request record. A run fetches the
 * own-extension, organisation and personal lists, merges them into the stored accounts and then
 * pushes local accounts that are waiting. The organisation stage depends on the app variant and
 * the personal stage on the sync switch. Tests store accounts and tags first, because these decide
 * which requests are conditional, then run and read everything back from storage. The last class
 * holds answers back at the hub to change accounts or the sign-in in the middle of a run.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"
#include "sync_fixtures.h"

#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"
#include "sip/sync/sip_account_sync_coordinator.h"
#include "sip/sync/sync_status_center.h"

#include <QTest>

#include <memory>

using namespace SyncFixtures;

namespace {

const QString extensionPath = SipAccountSyncApi::fernioExtensionPath;
const QString orgPath = SipAccountSyncApi::orgDistributedPath;
const QString personalPath = SipAccountSyncApi::personalPath;
const QString createPath = SipAccountSyncApi::accountsPath;
const QString token = QStringLiteral("tok-secret");

QString logs() { return DebugLogger::instance().recentForTests().join('\n'); }
// Looks for a fragment, so expected texts may leave out the beginning or end of a log line.
bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }

// Reads from the repository at each call, so a value fetched before a run stays as the "before"
// picture and later calls show the effect of the run.
QList<SipAccount> stored() { return TestEnv::await(AccountRepository::loadAll()); }

// Returns a default account with an empty id when nothing matches. Tests use that to check for
// removal, so a test that expects the account to exist must compare some field with a real value.
SipAccount storedAccount(const QString &id)
{
    for (const auto &a : stored()) {
        if (a.id() == id) {
            return a;
        }
    }
    return SipAccount();
}

// Finds accounts the run has created, whose local ids the tests cannot know in advance. An account
// without a sync id does not match, not even when an empty string is asked for, because an unset
// optional differs from a set one.
std::optional<SipAccount> storedBySyncId(const QString &syncId)
{
    for (const auto &a : stored()) {
        if (a.syncId() == syncId) {
            return a;
        }
    }
    return std::nullopt;
}

std::optional<QString> storedEtag(SyncEtagKind kind)
{
    return TestEnv::await(AccountRepository::loadSyncEtagFor(kind));
}

// Replaces the whole stored list, so accounts left out of the argument are gone afterwards. It
// must come before a test notes the repository's revision, or the set-up itself would count as a
// change.
void store(const QList<SipAccount> &accounts) { TestEnv::await(AccountRepository::saveAll(accounts)); }

// Starts a run and waits for its end. Tests that need to act during a run call the coordinator
// directly and await the task later.
SyncRunResult runOnce() { return TestEnv::await(SipAccountSyncCoordinator::runOnce()); }

// Finds the organisation stage's line by its label. No value means that no line was published,
// which is the expected state when the stage did not run; it is different from a line whose phase
// is failed.
std::optional<SyncStatus> orgLine()
{
    for (const auto &s : SyncStatusCenter::statuses().value()) {
        if (s.label == SipAccountSyncCoordinator::orgStatusLabel) {
            return s;
        }
    }
    return std::nullopt;
}

// Writes a plan as one comparable line, such as "add=[s4] upd=[H1] del=[H2]". Additions are named
// by sync id, as they are new to the device, and the other two by local id. A missing plan gives
// "none", so it cannot be mistaken for a plan with three empty lists.
QString planText(const std::optional<SyncPlan> &plan)
{
    if (!plan) {
        return QStringLiteral("none");
    }
    return QStringLiteral("add=[%1] upd=[%2] del=[%3]")
        .arg(syncIds(plan->additions).join(','), ids(plan->updates).join(','), ids(plan->deletionCandidates).join(','));
}

// The hub's answer to a creation: the record under a new sync id.
FakeHandler creations(std::shared_ptr<int> counter)
{
    // The counter is captured as a shared pointer, so the fixture and the handler see the same
    // number. It rises only when this handler answers: creations the hub refuses by other means
    // use up no number, and the ids run new-1, new-2 in order of success.
    return [counter](const RecordedRequest &) {
        ++*counter;
        const std::string syncId = "new-" + std::to_string(*counter);
        // The fixed time lets a test recognise that an account's update time was taken from the
        // hub's answer.
        ojson created = record(syncId.c_str(), "self", "2024-04-01T00:00:00Z");
        return FakeAnswer(201, dump(ojson{{"sip_account", created}}));
    };
}

} // namespace

// Common set-up for the run tests. Besides the hub and the session it resets the repository, the
// status lines and the app variant, which are reached through static functions and would otherwise
// carry over from one test to the next.
class SyncRunFixture : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;
    // Number of creations the hub has accepted. The pointer lives as long as the test object, so
    // startHub sets the number back to zero instead of making a new counter.
    std::shared_ptr<int> created = std::make_shared<int>(0);

    // Leaves a signed-in user on the sip variant, with no accounts stored and the sync switch not
    // turned on here. The resets come first, and the hub must be listening before the session
    // takes its address. The hub's defaults are three empty lists, each with a tag of its own, so
    // a tag stored under the wrong kind would show.
    void startHub()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        SyncStatusCenter::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(token, 1);
        *created = 0;
        hub->on("GET", extensionPath).reply(200, list({})).header("ETag", "F1");
        hub->on("GET", orgPath).reply(200, list({})).header("ETag", "O1");
        hub->on("GET", personalPath).reply(200, list({})).header("ETag", "P1");
        hub->on("POST", createPath).handle(creations(created));
    }
    // Takes the variant override back as well, so test classes that run later do not inherit it.
    void stopHub()
    {
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }
    // Turns on the setting that opens the personal stage. The extension and organisation stages
    // run without it.
    void switchOn() { TestEnv::await(AccountRepository::saveSyncEnabled(true)); }
    // Neither a SIP password nor the hub token ever reaches the log.
    void noSecretsLogged()
    {
        // The passwords in the test data begin with "pw-", so this one fragment covers both those
        // of local accounts and those in the hub's records.
        QVERIFY2(!logs().contains(QStringLiteral("pw-")), qPrintable(logs()));
        QVERIFY(!logs().contains(token));
    }
};

// Covers the extension and organisation stages, the conditions under which stages run, and how the
// outcomes of the three fetches combine into one result.
class TestSyncRunStages : public SyncRunFixture {
    Q_OBJECT
private slots:
    void init() { startHub(); }
    void cleanup() { stopHub(); }

    // Without a token the run must end before its first request and its first write. An account of
    // each kind is stored and the switch is on, so the missing sign-in is the one thing that stops
    // it.
    void signedOutSendsAndStoresNothing()
    {
        store({local("L1"), org("O1", QStringLiteral("o1"))});
        switchOn();
        session->signIn(std::nullopt);
        // Taken after the set-up has written, so that an equal number afterwards shows that the
        // run saved nothing.
        const int revision = AccountRepository::revision().value();
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::unauthenticated);
        QVERIFY(!result.plan);
        QCOMPARE(result.pushedCount, 0);
        QCOMPARE(result.fetchedCount, 0);
        QCOMPARE(hub->requestCount(), 0);
        QCOMPARE(AccountRepository::revision().value(), revision);
        QVERIFY(!TestEnv::await(AccountRepository::loadLastSyncedAt()));
        QVERIFY(!orgLine()); // no status line at all
    }

    // The variant is switched after startHub has chosen sip. The extension list is still fetched,
    // while the organisation list is neither requested nor given a status line. The sync switch is
    // off here, which also shows the personal stage staying closed.
    void chatVariantSkipsTheOrganizationStage()
    {
        AppVariant::setCurrentForTests(AppVariantId::chat);
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QCOMPARE(hub->requestCount("GET", orgPath), 0);
        QCOMPARE(hub->requestCount("GET", extensionPath), 1);
        QVERIFY(logged("[sip-sync] org-stage SKIPPED (not sip flavor)"));
        QVERIFY(!orgLine());
        QVERIFY(logged("[sip-sync] personal-stage gate: personalEnabled=false"));
        QCOMPARE(hub->requestCount("GET", personalPath), 0);
    }

    // A 403 for the organisation list says nothing about which accounts exist, so it must not be
    // read as an empty list: that would remove O1. The refusal shows in the status line only, and
    // the run's own result stays notModified.
    void refusedOrganizationListKeepsItsAccounts()
    {
        const auto o1 = org("O1", QStringLiteral("o1"));
        store({o1});
        hub->on("GET", orgPath).reply(403, "{}");
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QCOMPARE(ids(stored()), QStringList{"O1"});
        QCOMPARE(orgLine()->phase, SyncPhase::failed);
        // The own-extension stage succeeded, so its result is stored.
        QVERIFY(TestEnv::await(AccountRepository::loadLastSyncedAt()));
        QCOMPARE(storedEtag(SyncEtagKind::fernioExtension), std::optional<QString>("F1"));
        QVERIFY(!storedEtag(SyncEtagKind::orgDistributed));
    }

    // The accounts E1 and O1 are needed for the stored tags to be sent at all. The 304 answers
    // carry the tags F9 and O9 on purpose: the run must keep F0 and O0, the tags that belong to
    // the lists it holds.
    void unchangedListsAreSavedAgainWithTheTime()
    {
        store({org("E1", QStringLiteral("e1"), true), org("O1", QStringLiteral("o1"))});
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::fernioExtension, QStringLiteral("F0")));
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::orgDistributed, QStringLiteral("O0")));
        hub->on("GET", extensionPath).reply(304).header("ETag", "F9");
        hub->on("GET", orgPath).reply(304).header("ETag", "O9");
        const int revision = AccountRepository::revision().value();

        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QVERIFY(!result.plan);
        QCOMPARE(hub->lastRequest("GET", extensionPath).header("If-None-Match"), QByteArray("F0"));
        QCOMPARE(hub->lastRequest("GET", orgPath).header("If-None-Match"), QByteArray("O0"));
        // Exactly one more: the run writes the account list once at its end even though both lists
        // were unchanged, not once per stage.
        QCOMPARE(AccountRepository::revision().value(), revision + 1);
        QVERIFY(TestEnv::await(AccountRepository::loadLastSyncedAt()));
        QCOMPARE(storedEtag(SyncEtagKind::fernioExtension), std::optional<QString>("F0"));
        QCOMPARE(storedEtag(SyncEtagKind::orgDistributed), std::optional<QString>("O0"));
        QCOMPARE(orgLine()->phase, SyncPhase::done);
        QCOMPARE(hub->requestCount("GET", personalPath), 0);
    }

    // A stored tag may be sent only while the device holds accounts of that stage. If they are
    // gone, a 304 would confirm a list the device no longer has, and the accounts would not come
    // back. Here neither an extension nor an organisation account is stored, so F0 and O0 must
    // stay unsent, while H1 justifies sending P0.
    void withoutTheStagesAccountsTheFullListIsFetched()
    {
        store({local("L1"), synced("H1", "s1")});
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::fernioExtension, QStringLiteral("F0")));
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::orgDistributed, QStringLiteral("O0")));
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::personal, QStringLiteral("P0")));
        switchOn();
        runOnce();
        QVERIFY(!hub->lastRequest("GET", extensionPath).hasHeader("If-None-Match"));
        QVERIFY(!hub->lastRequest("GET", orgPath).hasHeader("If-None-Match"));
        // The personal list is conditional: a synchronised personal account is held.
        QCOMPARE(hub->lastRequest("GET", personalPath).header("If-None-Match"), QByteArray("P0"));

        // Second half, now for the personal stage: H1 is gone, and L1, being purely local, does
        // not count as a held synchronised account. The tag is written again so that its absence
        // from the request cannot be due to the first run.
        store({local("L1")});
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::personal, QStringLiteral("P0")));
        runOnce();
        QVERIFY(!hub->lastRequest("GET", personalPath).hasHeader("If-None-Match"));
    }

    // Organisation accounts follow the hub's list in full: changed ones are updated, missing ones
    // removed, new ones added. The six stored accounts lose O2 and O4 and gain o5, which gives
    // five. Accounts outside the stage, the local L and the extension E1, must come through
    // untouched.
    void organizationListIsTheMaster()
    {
        ojson changed = record("o1", "org");
        changed["label"] = "新しい名前";
        hub->on("GET", orgPath)
            .reply(200,
                   list({changed, withoutCredentials(record("o3", "org")), record("o5", "org"), record("p1", "self")}))
            .header("ETag", "O2");
        store({local("L"), org("O1", QStringLiteral("o1")), org("O2", QStringLiteral("o2")),
               org("O3", QStringLiteral("o3")), org("O4", std::nullopt), org("E1", QStringLiteral("e1"), true)});
        // O1 is made active to show that an update keeps the local id. If the account were removed
        // and added again under a new id, the user's choice would point to nothing.
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("O1")));
        // Read back from storage and not taken from the value passed to store, so both sides of
        // the later comparison have been through the same saving and loading.
        const auto o3Before = storedAccount("O3");
        hub->on("GET", extensionPath).reply(200, list({pbxExtension("e1")})).header("ETag", "F2");

        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::ok);
        const auto after = stored();
        QCOMPARE(after.size(), 5);
        QCOMPARE(storedAccount("O1").label(), QStringLiteral("新しい名前"));               // same local id
        QVERIFY(storedAccount("O2").id().isEmpty());                                       // its record vanished
        // A record without credentials must not be merged, as it would overwrite a working
        // password with nothing. It still counts as present in the list, so O3 is not removed.
        QCOMPARE(json::dump(storedAccount("O3").toJson()), json::dump(o3Before.toJson())); // record without credentials
        QVERIFY(storedAccount("O4").id().isEmpty());                                       // no sync id
        const auto o5 = storedBySyncId(QStringLiteral("o5"));
        QVERIFY(o5);
        QCOMPARE(o5->origin(), AccountOrigin::org);
        QVERIFY(!storedBySyncId(QStringLiteral("p1"))); // another origin in the organisation list
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("O1"));
        QCOMPARE(storedEtag(SyncEtagKind::orgDistributed), std::optional<QString>("O2"));
        QCOMPARE(storedEtag(SyncEtagKind::fernioExtension), std::optional<QString>("F2"));
        // Of the four records fetched, o3 has no credentials and p1 has another origin; o1 and o5
        // remain, hence plain=2.
        QVERIFY2(logged("sip-sync org-stage=SyncEtagKind.orgDistributed fetched=4 plain=2"), qPrintable(logs()));
        QVERIFY(logged("sip-sync org-stage=SyncEtagKind.fernioExtension fetched=1 plain=1"));
        // These stage lines are logged without the usual prefix, so someone searching the log by
        // prefix will not find them.
        QVERIFY(!logged("[sip-sync] sip-sync org-stage"));
        noSecretsLogged();
    }

    // An edit to an existing account is stored, yet the run reports notModified. The status
    // therefore must not be taken to mean that the stored accounts are the same as before.
    void changedRecordAloneIsNotModified()
    {
        ojson changed = record("o1", "org");
        changed["display_name"] = "変更後";
        hub->on("GET", orgPath).reply(200, list({changed}));
        store({org("O1", QStringLiteral("o1"))});
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QCOMPARE(storedAccount("O1").displayName(), QStringLiteral("変更後"));
        QVERIFY(!storedEtag(SyncEtagKind::orgDistributed)); // the answer had none
    }

    // How the SIP address is put together from a record. Without a domain the host part is the
    // server including its own port, and with a domain it is the domain alone. The stored server
    // keeps its port in both cases.
    void sipAddressOfTheRecord_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sipDomain");
        QTest::addColumn<QString>("sipUri");
        QTest::addColumn<QString>("storedServer");
        QTest::newRow("server with port, no domain") << "pbx:5070"
                                                     << ""
                                                     << "sip:201@pbx:5070"
                                                     << "pbx:5070";
        QTest::newRow("domain given") << "pbx:5070"
                                      << "example.jp"
                                      << "sip:201@example.jp"
                                      << "pbx:5070";
    }
    void sipAddressOfTheRecord()
    {
        QFETCH(QString, server);
        QFETCH(QString, sipDomain);
        QFETCH(QString, sipUri);
        QFETCH(QString, storedServer);
        ojson r = pbxExtension("e1");
        r["server"] = server.toStdString();
        r["sip_domain"] = sipDomain.toStdString();
        // Differs from the 5070 in the server text on purpose. Neither expected address contains
        // 5080, so a port written in the server wins over this field.
        r["port"] = 5080;
        hub->on("GET", extensionPath).reply(200, list({r}));
        runOnce();
        const auto e1 = storedBySyncId(QStringLiteral("e1"));
        QVERIFY(e1);
        QCOMPARE(e1->sipUri(), sipUri);
        QCOMPARE(e1->server(), storedServer);
        QCOMPARE(e1->password(), QStringLiteral("pw-201"));
        QVERIFY(e1->isPbxExtension());
    }

    // Three stages can fail independently but a run has one status. A refused personal list comes
    // first and gives forbidden; then the first fetch error in the order extension, organisation,
    // personal supplies the message. A 403 from the other two stages does not show in the status.
    // For example, 500, 200, 403 gives forbidden without a message, although the extension fetch
    // failed as well.
    void precedenceOfTheOutcome_data()
    {
        QTest::addColumn<int>("extension");
        QTest::addColumn<int>("organization");
        QTest::addColumn<int>("personal");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message"); // "-": none
        QTest::addColumn<bool>("stored");
        const int fetchError = int(SyncRunStatus::fetchError);
        // The stored column is true as soon as one stage was answered with 200 or 304. Here none
        // was, so neither the accounts nor the sync time may be written.
        QTest::newRow("all fail") << 500 << 500 << 500 << fetchError << "extension-down" << false;
        QTest::newRow("organisation and personal fail")
            << 200 << 500 << 500 << fetchError << "organisation-down" << true;
        QTest::newRow("personal fails") << 304 << 304 << 500 << fetchError << "personal-down" << true;
        QTest::newRow("401 is a fetch error") << 401 << 200 << 200 << fetchError << "extension-down" << true;
        QTest::newRow("organisation refused") << 200 << 403 << 200 << int(SyncRunStatus::notModified) << "-" << true;
        QTest::newRow("personal refused") << 200 << 200 << 403 << int(SyncRunStatus::forbidden) << "-" << true;
        QTest::newRow("refusal before a fetch error")
            << 500 << 200 << 403 << int(SyncRunStatus::forbidden) << "-" << true;
        QTest::newRow("extension refused only") << 403 << 403 << 200 << int(SyncRunStatus::notModified) << "-" << true;
        QTest::newRow("everything refused") << 403 << 403 << 403 << int(SyncRunStatus::forbidden) << "-" << false;
    }
    void precedenceOfTheOutcome()
    {
        QFETCH(int, extension);
        QFETCH(int, organization);
        QFETCH(int, personal);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        // Inside this test the name stands for the column and hides the helper function stored().
        QFETCH(bool, stored);
        // Turns a status into a hub answer. The text for failures differs per stage, so the
        // message in the result tells which stage it came from.
        const auto answer = [](int status, const char *down) {
            if (status == 200) {
                return FakeAnswer(200, list({}));
            }
            return status == 304 ? FakeAnswer(304) : FakeAnswer(status, QByteArray(down));
        };
        hub->on("GET", extensionPath).reply(answer(extension, "extension-down"));
        hub->on("GET", orgPath).reply(answer(organization, "organisation-down"));
        hub->on("GET", personalPath).reply(answer(personal, "personal-down"));
        switchOn();
        const int revision = AccountRepository::revision().value();

        const auto result = runOnce();
        QCOMPARE(int(result.status), outcome);
        QCOMPARE(result.message.value_or("-"), message);
        // Checks both effects of a save together. A sync time written without a successful stage
        // would tell the user that a sync had worked.
        QCOMPARE(AccountRepository::revision().value() > revision, stored);
        QCOMPARE(TestEnv::await(AccountRepository::loadLastSyncedAt()).has_value(), stored);
        // The status line reflects the organisation stage alone, whatever the other two did.
        QCOMPARE(orgLine()->phase, organization == 200 || organization == 304 ? SyncPhase::done : SyncPhase::failed);
    }

    // Same rule as for HTTP errors, but with no answers at all: the run reports the extension
    // fetch's network error or a like one, keeps the revision and the sync time as they were, and
    // marks the organisation line as failed.
    void networkFailureEverywhereStoresNothing()
    {
        store({local("L1")});
        switchOn();
        hub->stop();
        const int revision = AccountRepository::revision().value();
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::fetchError);
        QVERIFY(result.message && result.message->startsWith(QStringLiteral("HttpException: GET")));
        QCOMPARE(AccountRepository::revision().value(), revision);
        QVERIFY(!TestEnv::await(AccountRepository::loadLastSyncedAt()));
        QCOMPARE(orgLine()->phase, SyncPhase::failed);
    }
};

// Covers the personal stage: comparing the hub's list with the stored accounts, reporting a plan,
// and pushing local accounts. Each test starts with the sync switch on.
class TestSyncRunPersonal : public SyncRunFixture {
    Q_OBJECT
private slots:
    void init()
    {
        startHub();
        // Has to follow startHub, which resets the repository that holds this setting.
        switchOn();
    }
    void cleanup() { stopHub(); }

    // A 304 ends the reading of the list but not the stage: L1 has not been pushed yet and must
    // still be sent. Because of the push the result is ok with an empty plan, not notModified with
    // no plan.
    void notModifiedStillPushesWaitingAccounts()
    {
        store({local("L1"), synced("H1", "s1", at("2024-01-01T00:00:00Z"))});
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("L1")));
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::personal, QStringLiteral("P0")));
        hub->on("GET", personalPath).reply(304).header("ETag", "P0");
        // Loaded before the run, since the expected request body has to be built from the account
        // as it was when it was pushed.
        const auto l1 = storedAccount("L1");

        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::ok);
        QCOMPARE(planText(result.plan), QStringLiteral("add=[] upd=[] del=[]"));
        QCOMPARE(result.pushedCount, 1);
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.fetchedCount, 0);
        QCOMPARE(hub->lastRequest("GET", personalPath).header("If-None-Match"), QByteArray("P0"));
        QCOMPARE(hub->requestCount("POST", createPath), 1);
        QCOMPARE(hub->lastRequest("POST", createPath).body,
                 json::dump(SipAccountSyncCoordinator::buildPushPayload(l1)));

        // After the push the account takes its origin, sync id and update time from the hub's
        // answer but keeps its local id, label and password. If the password were taken from the
        // answer, what the user typed could be replaced.
        const auto pushed = storedAccount("L1");
        QCOMPARE(pushed.origin(), AccountOrigin::hub);
        QCOMPARE(pushed.syncId(), std::optional<QString>("new-1"));
        QCOMPARE(pushed.updatedAt(), std::optional<QDateTime>(at("2024-04-01T00:00:00Z")));
        QCOMPARE(pushed.password(), QStringLiteral("pw-local"));
        QCOMPARE(pushed.label(), l1.label());
        // The stored personal ETag is gone, so the next run reads the full list.
        QVERIFY(!storedEtag(SyncEtagKind::personal));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("L1"));
        noSecretsLogged();
    }

    // Counterpart to the test above: with L2 opted out there is nothing to push, so the result has
    // no plan and the stored tag stays. The answer's differing P9 is not taken over.
    void notModifiedWithNothingToPush()
    {
        store({synced("H1", "s1", at("2024-01-01T00:00:00Z")), local("L2", true)});
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::personal, QStringLiteral("P0")));
        hub->on("GET", personalPath).reply(304).header("ETag", "P9");
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QVERIFY(!result.plan);
        QCOMPARE(hub->requestCount("POST", createPath), 0); // an opted-out local account is never pushed
        QCOMPARE(storedEtag(SyncEtagKind::personal), std::optional<QString>("P0"));
    }

    // One refused creation must not stop the others. L1 gets the 422 and stays local without a
    // sync id, L2 is accepted as new-1, and the run still counts as ok with one failure listed.
    void refusedCreationIsRetriedByTheNextRun()
    {
        store({local("L1"), local("L2")});
        // The default handler is cleared first, so that the first creation meets the 422 and the
        // later ones the counting handler.
        hub->on("POST", createPath).clearAnswers().reply(422, "{\"errors\":{}}").handle(creations(created));
        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::ok);
        QCOMPARE(result.failures.size(), 1);
        QCOMPARE(result.failures.first().accountId, QStringLiteral("L1"));
        QCOMPARE(result.pushedCount, 1);
        QCOMPARE(storedAccount("L1").origin(), AccountOrigin::local);
        QVERIFY(!storedAccount("L1").syncId());
        QCOMPARE(storedAccount("L2").syncId(), std::optional<QString>("new-1"));
        QVERIFY(!storedEtag(SyncEtagKind::personal));
        QVERIFY(logged("[sip-sync] personal push: pushed=1 failures=1"));

        // The second run tries L1 again and leaves L2 alone, as it now has a sync id: two
        // creations in the first run and one in this one make three. L2 stays out of the push
        // although the hub's list is still empty.
        const auto again = runOnce();
        QCOMPARE(again.pushedCount, 1);
        QCOMPARE(hub->requestCount("POST", createPath), 3);
        QCOMPARE(storedAccount("L1").syncId(), std::optional<QString>("new-2"));
    }

    // One list with a record for each rule. s1 is newer than H1 and updates it, s4 is unknown and
    // is added, and H2 has no record and becomes a deletion candidate. s3 belongs to the opted-out
    // H3 and leads to neither an addition nor an update, s5 has no credentials, and o6 has the
    // wrong origin for this list.
    void planIsReportedAndDeletionsAreLeftToTheUser()
    {
        const QDateTime old = at("2024-01-01T00:00:00Z");
        store({synced("H1", "s1", old), synced("H2", "s2", old), synced("H3", "s3", old, true), local("L1", true)});
        hub->on("GET", personalPath)
            .reply(200, list({record("s1", "self", "2024-02-01T00:00:00Z"), record("s4"), record("s3"),
                              withoutCredentials(record("s5")), record("o6", "org")}))
            .header("ETag", "P7");

        const auto result = runOnce();
        QCOMPARE(result.status, SyncRunStatus::ok);
        QCOMPARE(planText(result.plan), QStringLiteral("add=[s4] upd=[H1] del=[H2]"));
        // Counts the records received, including the three that lead to no change.
        QCOMPARE(result.fetchedCount, 5);
        QCOMPARE(result.etag, std::optional<QString>("P7"));
        // The new tag may be kept here because nothing was pushed, so the list it stands for is
        // still the hub's current one.
        QCOMPARE(storedEtag(SyncEtagKind::personal), std::optional<QString>("P7"));

        QCOMPARE(storedAccount("H1").updatedAt(), std::optional<QDateTime>(at("2024-02-01T00:00:00Z")));
        // The account was stored with another password, so this shows that an update brings the
        // hub's credentials along.
        QCOMPARE(storedAccount("H1").password(), QStringLiteral("pw-201"));
        QVERIFY(!storedAccount("H2").id().isEmpty()); // a candidate is never removed by the run
        QVERIFY(storedAccount("H3").syncOptOut());
        QStringList all = syncIds(stored());
        // Sorted because the order in which the run stores new accounts is not part of what is
        // tested. The "-" stands for L1, which has no sync id.
        std::sort(all.begin(), all.end());
        QCOMPARE(all, QStringList({"-", "s1", "s2", "s3", "s4"})); // no second s3, no org record, no s5
        QVERIFY(logged("sip-sync personal fetched=5"));
        QVERIFY(logged(
            "sip-sync personal SKIP legacy secret_* sync_id=s5 (#2367 合言葉撤去。次回 push で credentials に移行)"));
        QVERIFY(logged("[sip-sync] personal plan: add=1 upd=1 del=1"));
        QVERIFY(logged("[sip-sync] personal push: pushed=0 failures=0"));
        QVERIFY(logged("[sip-sync] personal-stage gate: personalEnabled=true"));
        noSecretsLogged();
    }

    // The record is newer than H1 but has no credentials. It must not lead to an update, which
    // would lose the password, nor to a deletion candidate, since the record does exist. The plan
    // is present but empty because a full list was read, and the status is notModified all the
    // same.
    void recordWithoutCredentialsKeepsItsAccount()
    {
        const auto h1 = synced("H1", "s1", at("2024-01-01T00:00:00Z"));
        store({h1});
        hub->on("GET", personalPath)
            .reply(200, list({withoutCredentials(record("s1", "self", "2025-01-01T00:00:00Z"))}));
        const auto result = runOnce();
        QCOMPARE(planText(result.plan), QStringLiteral("add=[] upd=[] del=[]"));
        QCOMPARE(result.status, SyncRunStatus::notModified);
        QCOMPARE(json::dump(storedAccount("H1").toJson()), json::dump(h1.toJson()));
    }
};

// Runs that meet each other, and runs that outlive their sign-in.
class TestSyncRunConcurrency : public SyncRunFixture {
    Q_OBJECT
private slots:
    void init()
    {
        startHub();
        switchOn();
    }
    void cleanup() { stopHub(); }

    // Two runs side by side would each find L1 and L2 unpushed and create them twice on the hub.
    // The second call therefore joins the first: two creations, one fetch of the personal list,
    // and the same result for both callers.
    void concurrentRunsPushEachAccountOnce()
    {
        store({local("L1"), local("L2")});
        auto first = SipAccountSyncCoordinator::runOnce();
        // True right after the call, before anything is awaited. A second call made in the same
        // turn can thus already see the first.
        QVERIFY(SipAccountSyncCoordinator::isRunning());
        auto second = SipAccountSyncCoordinator::runOnce();
        const auto a = TestEnv::await(std::move(first));
        const auto b = TestEnv::await(std::move(second));
        QCOMPARE(hub->requestCount("POST", createPath), 2);
        QCOMPARE(a.pushedCount, 2);
        QCOMPARE(b.pushedCount, 2); // the second caller got the running run's result
        QCOMPARE(b.status, a.status);
        QCOMPARE(hub->requestCount("GET", personalPath), 1);
        QStringList all = syncIds(stored());
        std::sort(all.begin(), all.end());
        QCOMPARE(all, QStringList({"new-1", "new-2"}));
        QVERIFY(!SipAccountSyncCoordinator::isRunning());

        // A run asked for afterwards is a new one, and finds nothing left to push.
        const auto third = runOnce();
        QCOMPARE(third.pushedCount, 0);
        QCOMPARE(hub->requestCount("GET", personalPath), 2);
        QCOMPARE(hub->requestCount("POST", createPath), 2);
    }

    // The run must merge into the accounts as they are when it saves, not into a copy from its
    // start. With such a copy, L9 and the new label of L1 would be lost.
    void aSaveDuringTheRunIsKept()
    {
        store({local("L1"), org("O1", QStringLiteral("o1"))});
        hub->on("GET", orgPath).reply(200, list({record("o1", "org"), record("o5", "org")})).hold();
        // Not awaited until the hub has released its answer; waiting here would block, as the
        // release comes later in this same test.
        auto running = SipAccountSyncCoordinator::runOnce();
        // Makes sure that the request has reached the hub, so the edit below really falls in the
        // middle of the run.
        QVERIFY(hub->waitForHeld(1));
        // The user edits and adds accounts while the run waits for the hub.
        store(
            {local("L1").copyWith({.label = QStringLiteral("編集後")}), local("L9"), org("O1", QStringLiteral("o1"))});
        hub->release();
        const auto result = TestEnv::await(std::move(running));
        QCOMPARE(result.status, SyncRunStatus::ok);

        QCOMPARE(storedAccount("L9").id(), QStringLiteral("L9"));
        QVERIFY(storedBySyncId(QStringLiteral("o5")));
        QCOMPARE(storedAccount("O1").label(), QStringLiteral("label-o1"));
        // Both local accounts were pushed; the edit made during the run is kept.
        const auto l1 = storedAccount("L1");
        QCOMPARE(l1.label(), QStringLiteral("編集後"));
        QCOMPARE(l1.origin(), AccountOrigin::hub);
        QVERIFY(l1.syncId());
    }

    // Joining a running run is right only within the same sign-in. If the second user's call were
    // given the first user's result, that user would get no sync at all, so the call waits for the
    // old run to end and then starts its own.
    void aNewUsersFirstSyncIsARunOfItsOwn()
    {
        store({local("L1")});
        // The previous user's run waits for the personal list; the next answer comes at once.
        hub->on("GET", personalPath)
            .reply(200, list({}))
            .header("ETag", "P1")
            .hold()
            .reply(200, list({}))
            .header("ETag", "P2");
        auto previous = SipAccountSyncCoordinator::runOnce();
        QVERIFY(hub->waitForHeld(1));

        // Sign-out, then another user signs in and the shell asks for that user's first sync.
        session->session().clearState();
        TestEnv::await(AccountRepository::purgeSyncedData());
        session->signIn(QStringLiteral("tok-2"), 2);
        // Set again after the purge, so that the personal stage is open for the second user's run.
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        auto first = SipAccountSyncCoordinator::runOnce();
        // Gives a request sent too early the time to arrive; the count that follows would
        // otherwise prove little.
        QVERIFY(hub->quietFor());
        QCOMPARE(hub->requestCount("GET", personalPath), 1); // it waits, without a request
        hub->release();

        // The old run ends as unauthenticated although the hub answered it with 200, because the
        // sign-in it began with is no longer the current one.
        QCOMPARE(TestEnv::await(std::move(previous)).status, SyncRunStatus::unauthenticated);
        const auto mine = TestEnv::await(std::move(first));
        QCOMPARE(mine.status, SyncRunStatus::ok);
        QCOMPARE(mine.pushedCount, 1);
        QCOMPARE(hub->requestCount("GET", personalPath), 2);
        // The push carries the second user's token, which shows that L1 was sent by the new run
        // and not by the end of the old one.
        QCOMPARE(hub->lastRequest("POST", createPath).header("Authorization"), QByteArray("Bearer tok-2"));
        QCOMPARE(storedAccount("L1").origin(), AccountOrigin::hub);
        QCOMPARE(storedEtag(SyncEtagKind::fernioExtension).value_or(""), QStringLiteral("F1"));
        QVERIFY(logged("[sip-sync] 別のサインインの同期が実行中のため、その終了を待ってから同期します"));
    }

    // A password that could not be read must not be treated as empty: the run would push the
    // account without it, and saving would overwrite the real one. The error is therefore passed
    // to the caller as an exception and not turned into a status.
    void aPasswordThatCannotBeReadStopsTheRun()
    {
        store({local("L1"), synced("H1", "s1")});
        // One failing read is enough to stop the run, even though two accounts are stored. Later
        // reads work again, which the second run below relies on.
        TestEnv::secureStore().failNextReads(1);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, runOnce());
        // Nothing went to the hub with an unknown password, and nothing was stored.
        QCOMPARE(hub->requestCount(), 0);
        const auto &secrets = TestEnv::secureStore().values();
        QCOMPARE(secrets.at(AccountRepository::passwordKey("L1")), QStringLiteral("pw-local"));
        QCOMPARE(secrets.at(AccountRepository::passwordKey("H1")), QStringLiteral("pw-local"));
        QVERIFY(!TestEnv::await(AccountRepository::loadLastSyncedAt()));

        // Once the store answers again the next run goes ahead with the real passwords.
        QCOMPARE(runOnce().status, SyncRunStatus::ok);
        QCOMPARE(hub->requestCount("POST", createPath), 1);
        // The body is searched for the actual password, as a successful status alone would not
        // reveal that an empty one had been sent.
        QVERIFY(hub->lastRequest("POST", createPath).body.contains("\"credentials_password\":\"pw-local\""));
    }

    void signInChangeDuringTheRunStoresNothing_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("sign-out") << false;
        QTest::newRow("another user signs in") << true;
    }
    // The run is caught while its personal answer is held, and the sign-in changes before it can
    // save. Saving then would bring back accounts that the purge had just removed. The hub offers
    // e1, s2 and a newer s1, so there is something to write if the check were missing.
    void signInChangeDuringTheRunStoresNothing()
    {
        QFETCH(bool, otherUser);
        store({local("L1"), synced("H1", "s1", at("2024-01-01T00:00:00Z")), org("O1", QStringLiteral("o1"))});
        hub->on("GET", extensionPath).reply(200, list({pbxExtension("e1")})).header("ETag", "F5");
        hub->on("GET", personalPath)
            .reply(200, list({record("s1", "self", "2024-06-01T00:00:00Z"), record("s2")}))
            .header("ETag", "P5")
            .hold();
        auto running = SipAccountSyncCoordinator::runOnce();
        QVERIFY(hub->waitForHeld(1));

        // What sign-out does: the sign-in changes first, then the synchronised data is purged.
        if (otherUser) {
            session->signIn(QStringLiteral("tok-2"), 2);
        } else {
            session->session().clearState();
        }
        // Must come before the release: the test is about a run that comes back to a store that
        // has already been purged.
        TestEnv::await(AccountRepository::purgeSyncedData());
        hub->release();
        const auto result = TestEnv::await(std::move(running));

        QCOMPARE(result.status, SyncRunStatus::unauthenticated);
        QVERIFY(!result.plan);
        // The purge leaves the local account in place, and it must still be local: the old run may
        // not push it once the sign-in has changed.
        QCOMPARE(ids(stored()), QStringList{"L1"});
        QCOMPARE(stored().first().origin(), AccountOrigin::local);
        for (const auto kind : {SyncEtagKind::fernioExtension, SyncEtagKind::orgDistributed, SyncEtagKind::personal}) {
            QVERIFY(!storedEtag(kind));
        }
        QVERIFY(!TestEnv::await(AccountRepository::loadLastSyncedAt()));
        // No password of the previous user's accounts was written back.
        const auto &secrets = TestEnv::secureStore().values();
        // The account list and the passwords are stored separately, so an absent account does not
        // prove that its password is gone too. Both have to be checked.
        for (const char *id : {"H1", "O1"}) {
            QVERIFY(!secrets.count(AccountRepository::passwordKey(QString::fromLatin1(id))));
        }
        // The hub's records carry pw-201 as their password. Looking at the values and not the keys
        // also finds one saved under a newly made local id.
        for (const auto &[key, value] : secrets) {
            QVERIFY2(value != QStringLiteral("pw-201"), qPrintable(key));
        }
        // Nothing more went to the hub, least of all under the new user's token.
        QCOMPARE(hub->requestCount("POST", createPath), 0);
        for (const auto &request : hub->requests()) {
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-secret"));
        }
        QVERIFY(logged("[sip-sync] 実行中にサインインが変わったため、この同期の結果は保存しません"));
    }
};

// Registers the three classes that hold tests. SyncRunFixture is left out, as it has no test slots
// of its own, but it too uses Q_OBJECT and needs the moc output included at the end.
APP_TEST(TestSyncRunStages);
APP_TEST(TestSyncRunPersonal);
APP_TEST(TestSyncRunConcurrency);

#include "test_sip_account_sync_coordinator.moc"
