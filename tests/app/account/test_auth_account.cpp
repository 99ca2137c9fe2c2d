/*
 * Exercises the account operations of HubAccount end to end against a local FakeHub: code sign-in,
 * profile reads and edits, avatar upload, scheduled deletion and sign-out. A test sets the hub's
 * answer for a route, runs one operation to its end with TestEnv::await, and then compares the
 * recorded request, the held AuthState, the stored keys and the log lines. The four test classes
 * share a base that holds the hub and a session; the hub is started once per class, while the
 * session and the stores are set up anew before each test function and data row. QSignalSpy on
 * authRevision counts how often listeners are told of a change, which is as much part of the
 * checks as the values themselves.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "app/account/account_wiring.h"
#include "fake_hub/fake_hub.h"
#include "sip/sip_test_accounts.h"

#include "auth/account_deletion_exception.h"
#include "auth/auth_session.h"
#include "auth/hub_account.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"
#include "sip/sip_registration_status.h"
#include "sip/voip_push_service.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {
// Copies up to the terminating zero, so it suits only text without embedded zero bytes. Bodies
// with other content are built as QByteArray directly.
QByteArray q(const char *text) { return QByteArray(text); }

// Stored accounts: two local, one synchronised from the hub, one of the organisation.
void storeMixedAccounts()
{
    // After this accountIds() gives h1, l1, l2, o1. A purge takes the hub and the organisation
    // account and leaves l1 and l2, which is where the expected "purgedAccounts=2" and the
    // remaining list come from.
    TestEnv::await(AccountRepository::saveAll(
        TestAccounts::parse({QStringLiteral("l1:local:0:pbx.example"), QStringLiteral("h1:hub:0:pbx.example"),
                             QStringLiteral("o1:org:1:pbx.example"), QStringLiteral("l2:local:0:pbx.example")})));
}

// Reads from the repository at each call, so it shows what is stored now and not what a test saved
// earlier.
QStringList accountIds()
{
    QStringList ids;
    for (const auto &a : TestEnv::await(AccountRepository::loadAll())) {
        ids << a.id();
    }
    // Sorted so that the comparisons do not depend on the order in which the repository returns
    // the accounts.
    ids.sort();
    return ids;
}

// A plain fragment search. The negated uses below hold only if lines logged by earlier tests are
// gone, so they depend on the reset before each test.
bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
} // namespace

// Common ground of the test classes. Its helpers are ordinary protected methods and not slots,
// because Qt Test runs private slots as tests; each derived class therefore forwards to them from
// its own initTestCase and init.
class TestAuthAccountBase : public QObject {
    Q_OBJECT
protected:
    // Declared before the session, so that it is destroyed after it: members go in reverse order,
    // and the session was built with this hub's address.
    FakeHub hub;
    // Optional so that each test can have a new one. It is empty until resetAll has run, so
    // initTestCase must not touch it.
    std::optional<TestSession> session;

    // A failed QVERIFY leaves only this helper, but the failure is recorded against initTestCase,
    // and Qt Test then skips the test functions of the class.
    void startHub() { QVERIFY(hub.start()); }
    void resetAll()
    {
        // The stores are emptied before the new session exists, so nothing of the previous test
        // can be read into it.
        TestEnv::reset();
        session.reset();
        session.emplace(hub.baseUrl());
        // The account belongs to the session made one line above, so the wiring of the previous
        // test does not cover it. The purge checks rely on this being done again for each session.
        AccountWiring::install(session->account());
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        VoipPushService::resetForTests();
        // Without sources a sign-out has no push tokens to report, hence the "deviceToken=false
        // voipToken=false" in the expected log lines. A test that wants tokens sets its own
        // sources after this.
        session->account().setPushTokenSources({}, {});
        // The hub outlives the single test, so its routes and its record must be cleared;
        // otherwise requestCount() would include earlier tests and an old route could answer a new
        // request.
        hub.clearRoutes();
        hub.clearRequests();
    }

    // A signed-in user as the stores hold it after an earlier start.
    void signIn(const QString &token = QStringLiteral("T0"), std::optional<qint64> id = 5)
    {
        // The defaults matter to the callers: T0 shows up as "Bearer T0" in the header checks, and
        // 5 is the id the tests store as owner of the synchronised data.
        session->signIn(token, id, QStringLiteral("Old"), QStringLiteral("old@example.com"));
        // Puts the same values into the stores. Tests that check that a key was removed would
        // prove nothing if it had not been written first.
        TestEnv::await(session->session().persist());
    }
};

// Covers the steps of signing in: asking whether a user exists, sending a code and checking it.
// Most of the weight is on verifyOtp, which must either establish the sign-in in memory, in the
// stores and in the owner of the synchronised data, or leave all of them as they were.
class TestSignInOperations : public TestAuthAccountBase {
    Q_OBJECT
private slots:
    void initTestCase() { startHub(); }
    void init() { resetAll(); }
    // Ends the last session while the hub it talks to is still there.
    void cleanupTestCase() { session.reset(); }

    void existenceQueryIsEncoded_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("rawQuery");
        QTest::newRow("blanks, capitals and plus") << "  Foo+x@Example.COM " << q("email=foo%2Bx%40example.com");
        // Unencoded, the ampersand would start a second parameter and the hash sign would cut the
        // query off.
        QTest::newRow("reserved characters") << "a&b=c#d?@x.jp" << q("email=a%26b%3Dc%23d%3F%40x.jp");
        QTest::newRow("ideographic blanks trimmed") << QStringLiteral("\u3000A@B.JP\u3000") << q("email=a%40b.jp");
        QTest::newRow("empty leaves the key out") << "   " << q("");
    }
    void existenceQueryIsEncoded()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, rawQuery);
        // Signed in or not, the check sends no credentials.
        session->signIn(QStringLiteral("secret"), 1);
        hub.on("GET", "/api/users/exists").reply(200, q("{\"exists\":true}"));
        QVERIFY(TestEnv::await(session->account().userExists(typed)));
        const auto request = hub.lastRequest("GET", "/api/users/exists");
        // Compares the query as it went over the wire. A decoded comparison would not show whether
        // the plus was encoded.
        QCOMPARE(request.rawQuery, rawQuery);
        // For input of blanks alone the expected query is empty, so hasQuery must be false as
        // well; the request is still sent and its answer is still used.
        QCOMPARE(request.hasQuery, !rawQuery.isEmpty());
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Accept"), q("application/json"));
        QVERIFY(!request.hasHeader("Content-Type"));
    }

    void existenceAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result"); // "true", "false" or the error's text form
        QTest::newRow("true") << 200 << q("{\"exists\":true}") << "true";
        QTest::newRow("false") << 200 << q("{\"exists\":false}") << "false";
        // Only the JSON value true counts. A number, a text or a missing key reads as false and
        // raises no error.
        QTest::newRow("the number 1 is not true") << 200 << q("{\"exists\":1}") << "false";
        QTest::newRow("the text true is not true") << 200 << q("{\"exists\":\"true\"}") << "false";
        QTest::newRow("missing") << 200 << q("{}") << "false";
        QTest::newRow("422 message") << 422 << q("{\"errors\":{\"email\":[\"E\"]}}") << "Exception: E";
        QTest::newRow("500") << 500 << q("{}")
                             << "Exception: エラーが発生しました。ご不便をおかけし申し訳ございません。";
        // Success means status 200 exactly: the body says true, yet 201 gives the general error
        // text.
        QTest::newRow("201 is a failure")
            << 201 << q("{\"exists\":true}") << "Exception: エラーが発生しました。ご不便をおかけし申し訳ございません。";
    }
    void existenceAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        hub.on("GET", "/api/users/exists").reply(status, body);
        // The result column carries two kinds of outcome. "true" and "false" are compared as
        // return values; anything else is the text of the error the call must end with.
        if (result == QLatin1String("true") || result == QLatin1String("false")) {
            QCOMPARE(TestEnv::await(session->account().userExists(QStringLiteral("a@b.jp"))),
                     result == QLatin1String("true"));
        } else {
            QCOMPARE(TestEnv::awaitError(session->account().userExists(QStringLiteral("a@b.jp"))), result);
        }
    }

    // Unlike userExists, which trims and lowers its input, this passes the identifier on with its
    // capitals and its plus unchanged.
    void sendOtpSendsTheIdentifierAsTyped()
    {
        hub.on("POST", "/api/auth/send-otp").reply(200, q("{}"));
        TestEnv::await(session->account().sendOtp(QStringLiteral("User+1@Example.com")));
        const auto request = hub.lastRequest("POST", "/api/auth/send-otp");
        QCOMPARE(request.jsonObject().value("identifier").toString(), QStringLiteral("User+1@Example.com"));
        // Guards against further fields slipping into the body.
        QCOMPARE(request.jsonObject().size(), 1);
        QCOMPARE(request.header("Content-Type"), q("application/json"));
        QVERIFY(!request.hasHeader("Authorization"));

        // Setting the route again replaces its answer, so the second call gets 429. The hub's own
        // message becomes the error text, and the log line carries the status.
        hub.on("POST", "/api/auth/send-otp").reply(429, q("{\"message\":\"しばらくお待ちください\"}"));
        QCOMPARE(TestEnv::awaitError(session->account().sendOtp(QStringLiteral("a@b.jp"))),
                 QStringLiteral("Exception: しばらくお待ちください"));
        QVERIFY(logged(QStringLiteral("AuthService.sendOtp: POST /api/auth/send-otp 失敗 status=429")));
    }

    void verifySignsInAndStores()
    {
        // Created before the call, since a spy counts only what is emitted after it was made.
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("POST", "/api/auth/verify-otp")
            .reply(200, q("{\"token\":\"T\",\"user\":{\"id\":8,\"name\":\"N\",\"email\":\"e@x.jp\"}}"));
        QVERIFY(TestEnv::await(session->account().verifyOtp(QStringLiteral("e@x.jp"), QStringLiteral("123456"))));
        const auto body = hub.lastRequest("POST", "/api/auth/verify-otp").jsonObject();
        QCOMPARE(body.value("identifier").toString(), QStringLiteral("e@x.jp"));
        QCOMPARE(body.value("otp").toString(), QStringLiteral("123456"));
        QVERIFY(!hub.lastRequest("POST", "/api/auth/verify-otp").hasHeader("Authorization"));
        QVERIFY(session->session().isAuthenticated());
        QCOMPARE(session->session().userId(), std::optional<qint64>(8));
        QCOMPARE(session->session().userName(), std::optional<QString>("N"));
        // Listeners hear of the sign-in once, not once per stored value.
        QCOMPARE(revisions.count(), 1);
        // The token goes to the secure store, while the id and the e-mail go to the ordinary
        // preferences.
        QCOMPARE(TestEnv::await(SecureStore::instance().read("auth_token")), std::optional<QString>("T"));
        QCOMPARE(Preferences::instance().getInt("auth_user_id"), std::optional<qint64>(8));
        QCOMPARE(Preferences::instance().getString("auth_user_email"), std::optional<QString>("e@x.jp"));
        // Survives a restart.
        AuthSession restarted;
        // This object shares no state with the fixture's session; what it knows after init comes
        // from the stores alone.
        TestEnv::await(restarted.init());
        QVERIFY(restarted.isAuthenticated());
        QCOMPARE(restarted.userName(), std::optional<QString>("N"));
    }

    void verifyRefusalsAndMalformedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // "false" or "throws"
        // False is kept for a code that was not accepted: a 401, or a 200 that brings no usable
        // token. Other statuses and answers of the wrong shape throw, so a caller can tell a wrong
        // code from a hub that could not answer.
        QTest::newRow("401") << 401 << q("{\"message\":\"bad\"}") << "false";
        QTest::newRow("429 is the hub's refusal, not a wrong code") << 429 << q("{\"message\":\"wait\"}") << "throws";
        QTest::newRow("500 is the hub's refusal, not a wrong code") << 500 << q("{}") << "throws";
        QTest::newRow("200 without token")
            << 200 << q("{\"user\":{\"id\":8,\"name\":\"N\",\"email\":\"e\"}}") << "false";
        QTest::newRow("200 with an empty token") << 200 << q("{\"token\":\"\",\"user\":{\"id\":8}}") << "false";
        QTest::newRow("200 with a null token") << 200 << q("{\"token\":null}") << "false";
        QTest::newRow("token not text") << 200 << q("{\"token\":5}") << "throws";
        // 8.0 has the value of an integer but is written with a fraction, and the id is accepted
        // only as an integer.
        QTest::newRow("id not an integer") << 200 << q("{\"token\":\"T\",\"user\":{\"id\":8.0}}") << "throws";
        QTest::newRow("body not an object") << 200 << q("[\"T\"]") << "throws";
        QTest::newRow("body not JSON") << 200 << q("ok") << "throws";
    }
    void verifyRefusalsAndMalformedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // An owner and four accounts are put in place so that a purge or an owner change made too
        // early would be seen. Against empty stores the checks below would pass for nothing.
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        storeMixedAccounts();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("POST", "/api/auth/verify-otp").reply(status, body);
        if (outcome == QLatin1String("false")) {
            QCOMPARE(TestEnv::await(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))),
                     false);
        } else {
            // Only the presence of an error is checked here, not its text, which differs between
            // the refusals and the malformed answers.
            QVERIFY(TestEnv::awaitError(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))));
        }
        // Nothing held, nothing stored, nothing purged, nobody told.
        QCOMPARE(session->session().state(), AuthState{});
        QVERIFY(!Preferences::instance().contains("auth_user_id"));
        QVERIFY(!Preferences::instance().contains("auth_user_email"));
        QCOMPARE(TestEnv::await(SecureStore::instance().read("auth_token")), std::optional<QString>());
        // The owner must still be 5, even in the row whose answer names user 8 but brings no
        // token.
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncedUserId()), std::optional<qint64>(5));
        QCOMPARE(accountIds().size(), 4);
        QCOMPARE(revisions.count(), 0);
        // The status line belongs to refusals by the hub. Rows with status 200 fail in reading the
        // answer instead and are not held to this line.
        if (status != 200) {
            QVERIFY(logged(QStringLiteral("AuthService.verifyOtp: POST /api/auth/verify-otp 失敗 status=")
                           + QString::number(status)));
        }
    }

    void ownerReconciliationAtSignIn_data()
    {
        QTest::addColumn<std::optional<qint64>>("storedOwner");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("purged");
        QTest::addColumn<std::optional<qint64>>("ownerAfter");
        // The stored owner 5 is compared with the id in the answer, 8. They differ, so the
        // synchronised data is purged and 8 becomes the owner.
        QTest::newRow("another user") << std::optional<qint64>(5)
                                      << q("{\"token\":\"T\",\"user\":{\"id\":8,\"name\":\"N\",\"email\":\"e\"}}")
                                      << true << std::optional<qint64>(8);
        QTest::newRow("the owner") << std::optional<qint64>(8) << q("{\"token\":\"T\",\"user\":{\"id\":8}}") << false
                                   << std::optional<qint64>(8);
        // With no owner stored there is nobody to differ from: the accounts stay and the new user
        // takes ownership.
        QTest::newRow("no owner stored") << std::optional<qint64>() << q("{\"token\":\"T\",\"user\":{\"id\":8}}")
                                         << false << std::optional<qint64>(8);
        // A missing id does not count as a match. Stored 5 against no id purges, and no owner is
        // left behind, since none is known.
        QTest::newRow("an answer without user id")
            << std::optional<qint64>(5) << q("{\"token\":\"T\",\"user\":{}}") << true << std::optional<qint64>();
    }
    void ownerReconciliationAtSignIn()
    {
        QFETCH(std::optional<qint64>, storedOwner);
        QFETCH(QByteArray, answer);
        QFETCH(bool, purged);
        QFETCH(std::optional<qint64>, ownerAfter);
        storeMixedAccounts();
        TestEnv::await(AccountRepository::saveSyncedUserId(storedOwner));
        // Gives the purge more to clear than accounts: an organisation status and a stored copy
        // under extensionKey. Both are checked again in the purged branch.
        SipRegistrationStatus::updateOrg(TestAccounts::make("o1", "pbx.example", "sip:o1@pbx.example"),
                                         OrgEndpointStatus::onDemand);
        TestEnv::await(SecureStore::instance().write(VoipPushService::extensionKey, QStringLiteral("{\"pw\":\"x\"}")));
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("POST", "/api/auth/verify-otp").reply(200, answer);

        QVERIFY(TestEnv::await(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))));
        // One notification whether or not a purge took place.
        QCOMPARE(revisions.count(), 1);
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncedUserId()), ownerAfter);
        if (purged) {
            QCOMPARE(accountIds(), QStringList({"l1", "l2"}));
            // Both purging rows store owner 5, so prevOwner can be a fixed text. newOwner is 8 in
            // the first row and a dash where the answer had no id.
            QVERIFY(logged(QStringLiteral("purgeSyncedData: reason=owner-mismatch prevOwner=5 newOwner=")
                           + (ownerAfter ? QString::number(*ownerAfter) : QStringLiteral("-"))
                           + QStringLiteral(" purgedAccounts=2")));
            QVERIFY(!SipRegistrationStatus::orgEvaluated());
            QCOMPARE(TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)),
                     std::optional<QString>());
        } else {
            QCOMPARE(accountIds().size(), 4);
            QVERIFY(!logged(QStringLiteral("purgeSyncedData")));
        }
    }

    // The code was good, but the sign-in could not be stored or the owner of the synchronised
    // data could not be checked: the caller is told it failed, so no sign-in may stand.
    void failureAfterAGoodCodeTakesTheSignInBack_data()
    {
        QTest::addColumn<bool>("storing");
        QTest::newRow("the owner check fails") << false;
        QTest::newRow("storing the sign-in fails") << true;
    }
    void failureAfterAGoodCodeTakesTheSignInBack()
    {
        // Chooses which side of the preferences fails: writes, which hits storing the sign-in, or
        // reads, which hits the owner check.
        QFETCH(bool, storing);
        storeMixedAccounts();
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("POST", "/api/auth/verify-otp")
            .reply(200, q("{\"token\":\"T\",\"user\":{\"id\":8,\"name\":\"N\",\"email\":\"e@x.jp\"}}"));
        if (storing) {
            // Switched on only after the fixtures are written, because they go through the same
            // stores and would fail too.
            TestEnv::preferences().setFailWrites(true);
        } else {
            TestEnv::preferences().setFailReads(true);
        }
        QVERIFY(TestEnv::awaitError(session->account().verifyOtp(QStringLiteral("e@x.jp"), QStringLiteral("123456"))));
        // Both switches go back before the checks, which read the preferences themselves.
        TestEnv::preferences().setFailWrites(false);
        TestEnv::preferences().setFailReads(false);

        QVERIFY(!session->session().isAuthenticated());
        QCOMPARE(session->session().state(), AuthState{});
        // Looks into the values of the test store directly, so the answer does not depend on the
        // reading path of SecureStore.
        QVERIFY(!TestEnv::secureStore().values().count("auth_token"));
        QVERIFY(!Preferences::instance().contains("auth_user_id"));
        QVERIFY(!Preferences::instance().contains("auth_user_email"));
        // The sign-in is taken back before listeners are told, so they see neither it nor its
        // withdrawal.
        QCOMPARE(revisions.count(), 0);
        QVERIFY(logged(
            QStringLiteral("AuthService.verifyOtp: ログイン情報の保存または同期データの確認に失敗したため取り消す")));
        // A later start is signed out too.
        AuthSession restarted;
        TestEnv::await(restarted.init());
        QVERIFY(!restarted.isAuthenticated());
    }

    void verifyWithoutUserKeepsTheHeldUser()
    {
        // A user without a token: id and name are held, but there is no sign-in yet. The answer
        // below brings only a token, so the held user has to be completed and not replaced.
        session->signIn(std::nullopt, 5, QStringLiteral("Held"), QStringLiteral("held@x.jp"));
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        storeMixedAccounts();
        hub.on("POST", "/api/auth/verify-otp").reply(200, q("{\"token\":\"T\"}"));
        QVERIFY(TestEnv::await(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))));
        QCOMPARE(session->session().userId(), std::optional<qint64>(5));
        QCOMPARE(session->session().userName(), std::optional<QString>("Held"));
        // Compared with the id held before: the same owner, nothing purged.
        QCOMPARE(accountIds().size(), 4);
    }
};

// Covers reading and changing the profile under a standing sign-in. The operations differ in two
// ways that the tests pin down: whether a failure reaches the caller or is only logged, and
// whether a changed name raises authRevision.
class TestProfileOperations : public TestAuthAccountBase {
    Q_OBJECT
private slots:
    void initTestCase() { startHub(); }
    void init() { resetAll(); }
    void cleanupTestCase() { session.reset(); }

    void refreshMeFollowsTheHub()
    {
        signIn();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("GET", "/api/user")
            .reply(200, q("{\"name\":\"New\",\"email\":\"new@x.jp\","
                          "\"scheduled_deletion_at\":\"2024-03-31T16:00:00Z\"}"));
        TestEnv::await(session->account().refreshMe());
        QCOMPARE(hub.lastRequest("GET", "/api/user").header("Authorization"), q("Bearer T0"));
        QCOMPARE(session->session().userName(), std::optional<QString>("New"));
        QCOMPARE(session->session().userEmail(), std::optional<QString>("new@x.jp"));
        // Compared in UTC so that the result does not depend on the time zone of the machine.
        QCOMPARE(session->session().scheduledDeletionAt()->toUTC(),
                 QDateTime(QDate(2024, 3, 31), QTime(16, 0), Qt::UTC));
        // The stored form is normalised: 16:00:00Z arrives without milliseconds and is kept as
        // 16:00:00.000Z.
        QCOMPARE(Preferences::instance().getString("auth_scheduled_deletion_at"),
                 std::optional<QString>("2024-03-31T16:00:00.000Z"));

        // A null "email" removes the e-mail; a null "name" leaves the name.
        hub.on("GET", "/api/user")
            .reply(200, q("{\"name\":null,\"email\":null,\"scheduled_deletion_at\":\"garbage\"}"));
        TestEnv::await(session->account().refreshMe());
        QCOMPARE(session->session().userEmail(), std::optional<QString>());
        QVERIFY(!Preferences::instance().contains("auth_user_email"));
        QCOMPARE(session->session().userName(), std::optional<QString>("New"));
        // A time that cannot be parsed counts as no time, and it removes the one taken from the
        // first answer.
        QCOMPARE(session->session().scheduledDeletionAt(), std::optional<QDateTime>());
        // The name and the e-mail changed, yet no revision was raised. This is unlike
        // fetchMembership, which raises one for a changed name.
        QCOMPARE(revisions.count(), 0);
    }

    // refreshMe does not pass these failures on, so the await succeeds in each row. The log line
    // is the sign that the right branch was taken.
    void refreshMeFailuresKeepTheHeldValues_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("401") << 401 << q("{}") << "AuthService.refreshMe: GET /api/user 失敗 status=401";
        QTest::newRow("array") << 200 << q("[]") << "AuthService.refreshMe: 応答が不正（Map でない）のため破棄";
        QTest::newRow("name of another kind") << 200 << q("{\"name\":3,\"email\":\"x\"}")
                                              << "AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）";
        // Not the user's record: nothing of it is taken, the e-mail is not erased.
        QTest::newRow("wrapped in data") << 200 << q("{\"data\":[]}")
                                         << "AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）";
        // The key must be present, even if its value is null. A null e-mail erases the held one,
        // while a missing key makes the whole answer unusable; taking one for the other would
        // delete a valid address.
        QTest::newRow("without email") << 200 << q("{\"name\":\"New\"}")
                                       << "AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）";
        QTest::newRow("without name") << 200 << q("{\"email\":\"new@x.jp\"}")
                                      << "AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）";
    }
    void refreshMeFailuresKeepTheHeldValues()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logLine);
        signIn();
        hub.on("GET", "/api/user").reply(status, body);
        TestEnv::await(session->account().refreshMe());
        QVERIFY(logged(logLine));
        // The values of signIn() must survive, also in the rows whose answer contains one valid
        // new value: an answer is taken as a whole or not at all.
        QCOMPARE(session->session().userEmail(), std::optional<QString>("old@example.com"));
        QCOMPARE(session->session().userName(), std::optional<QString>("Old"));
    }

    void refreshMeSignedOutSendsNothing()
    {
        TestEnv::await(session->account().refreshMe());
        QCOMPARE(hub.requestCount(), 0);
    }

    // A late answer belongs to the sign-in it was asked for; it never writes the previous user's
    // values back after a sign-out.
    void lateAnswersAfterSignOutAreDropped()
    {
        signIn();
        hub.on("GET", "/api/user")
            .reply(200, q("{\"name\":\"Prev\",\"email\":\"prev@x.jp\","
                          "\"scheduled_deletion_at\":\"2030-01-31T00:00:00Z\"}"))
            .hold();
        // The held answer carries a name because fetchMembership would otherwise write it to the
        // session and raise a revision.
        hub.on("GET", "/api/me/organization")
            .reply(200, q("{\"belongs_to_organization\":false,\"user\":{\"name\":\"PrevOrg\"}}"))
            .hold();
        hub.on("DELETE", "/api/me").reply(200, q("{\"scheduled_deletion_at\":\"2030-01-31T00:00:00Z\"}")).hold();
        hub.on("POST", "/api/profile/name").reply(200, q("{}")).hold();
        // Each flag is set only after its call has returned. A call that ended with an exception
        // would leave its flag false, so waiting for all four also proves that dropping a late
        // answer is not an error for the caller.
        bool refreshed = false;
        bool fetched = false;
        bool scheduled = false;
        bool renamed = false;
        // Captures nothing and takes references instead. The captures of a coroutine lambda live
        // in the lambda object and not in the coroutine, while these references point to objects
        // that outlast the calls.
        auto refresh = [](HubAccount &account, bool &done) -> QCoro::Task<> {
            co_await account.refreshMe();
            done = true;
        };
        auto fetch = [](HubAccount &account, bool &done) -> QCoro::Task<> {
            co_await account.fetchMembership();
            done = true;
        };
        auto schedule = [](HubAccount &account, bool &done) -> QCoro::Task<> {
            co_await account.scheduleDeletion();
            done = true;
        };
        auto rename = [](HubAccount &account, bool &done) -> QCoro::Task<> {
            co_await account.updateName(QStringLiteral("Renamed"));
            done = true;
        };
        auto t1 = refresh(session->account(), refreshed);
        auto t2 = fetch(session->account(), fetched);
        auto t3 = schedule(session->account(), scheduled);
        auto t4 = rename(session->account(), renamed);
        // All four requests must have reached the hub under the old sign-in before the sign-out
        // begins. Otherwise a call could start signed out and the test would miss the late answer.
        QVERIFY(hub.waitForHeld(4));

        TestEnv::await(session->account().logout());
        // Made after the sign-out, so that its own notification is not counted and any revision
        // seen comes from a late answer.
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.release();
        QTRY_VERIFY(refreshed && fetched && scheduled && renamed);
        // Lets work that is still queued run before the check, so that a late write would be seen.
        TestEnv::drainEvents();
        QCOMPARE(session->session().state(), AuthState{});
        for (const char *key : {"auth_user_id", "auth_user_name", "auth_user_email", "auth_scheduled_deletion_at"}) {
            QVERIFY2(!Preferences::instance().contains(QString::fromLatin1(key)), key);
        }
        QCOMPARE(revisions.count(), 0);
    }

    void membershipNameSync()
    {
        signIn();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("GET", "/api/me/organization")
            .reply(200, q("{\"belongs_to_organization\":true,"
                          "\"organization\":{\"id\":12,\"name\":\"O\"},"
                          "\"user\":{\"name\":\"OrgName\"}}"));
        const FernioMembership m = TestEnv::await(session->account().fetchMembership());
        QVERIFY(m.belongsToOrganization);
        QCOMPARE(m.organizationId, std::optional<qint64>(12));
        QCOMPARE(session->session().userName(), std::optional<QString>("OrgName"));
        QCOMPARE(Preferences::instance().getString("auth_user_name"), std::optional<QString>("OrgName"));
        // The name changed from "Old" to "OrgName", which raises one revision. It must still be
        // one after the two fetches that follow.
        QCOMPARE(revisions.count(), 1);
        // The same name again, or an empty one, raises nothing.
        TestEnv::await(session->account().fetchMembership());
        hub.on("GET", "/api/me/organization")
            .reply(200, q("{\"belongs_to_organization\":false,\"user\":{\"name\":\"\"}}"));
        TestEnv::await(session->account().fetchMembership());
        QCOMPARE(revisions.count(), 1);
        QCOMPARE(session->session().userName(), std::optional<QString>("OrgName"));

        // An array where an object belongs is an error that names the field, not an absent group.
        // Unlike refreshMe, this operation passes its failures to the caller.
        hub.on("GET", "/api/me/organization").reply(200, q("{\"belongs_to_organization\":false,\"user_group\":[]}"));
        QVERIFY(TestEnv::awaitError(session->account().fetchMembership())->contains("user_group"));
        hub.on("GET", "/api/me/organization").reply(403, q("{}"));
        QCOMPARE(TestEnv::awaitError(session->account().fetchMembership()),
                 QStringLiteral("Exception: 権限がありません"));
    }

    // The name is trimmed before it is sent, and the trimmed form is what gets stored. The hub's
    // answer is an empty object, so the stored value comes from the argument.
    void updateNameTrimsAndStores()
    {
        signIn();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        hub.on("POST", "/api/profile/name").reply(200, q("{}"));
        TestEnv::await(session->account().updateName(QStringLiteral("  新しい名前 ")));
        QCOMPARE(hub.lastRequest("POST", "/api/profile/name").jsonObject().value("name").toString(),
                 QStringLiteral("新しい名前"));
        QCOMPARE(Preferences::instance().getString("auth_user_name"), std::optional<QString>("新しい名前"));
        QCOMPARE(revisions.count(), 0);
        hub.on("POST", "/api/profile/name").reply(422, q("{\"errors\":{\"name\":[\"長すぎます\"]}}"));
        QCOMPARE(TestEnv::awaitError(session->account().updateName(QStringLiteral("x"))),
                 QStringLiteral("Exception: 長すぎます"));
        // The refused "x" must not replace the name accepted before.
        QCOMPARE(session->session().userName(), std::optional<QString>("新しい名前"));
    }

    void avatarUploadIsMultipart()
    {
        signIn();
        hub.on("POST", "/api/profile/avatar").reply(200, q("{\"avatar_url\":\"https://cdn.example/a.png\"}"));
        // Forty bytes, eight from the hex text and 32 letters. They include a line break and bytes
        // outside ASCII, so an equal part shows that the multipart body carries the image
        // unchanged.
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(32, 'x');
        const auto url =
            TestEnv::await(session->account().uploadAvatar(png, QStringLiteral("/home/u/Pictures/me.png")));
        QCOMPARE(url, std::optional<QString>("https://cdn.example/a.png"));
        const auto request = hub.lastRequest("POST", "/api/profile/avatar");
        QVERIFY(request.isMultipart());
        QCOMPARE(request.header("Authorization"), q("Bearer T0"));
        QCOMPARE(request.header("Accept"), q("application/json"));
        const auto parts = request.multipartParts();
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].name, QStringLiteral("avatar"));
        // Only the last component of the path is sent, which keeps the user's directories out of
        // the request.
        QCOMPARE(parts[0].fileName, std::optional<QString>("me.png"));
        QCOMPARE(parts[0].data, png);
        // The held state does not change.
        QCOMPARE(session->session().userName(), std::optional<QString>("Old"));
    }

    void avatarFileNameCannotBreakTheHeader()
    {
        signIn();
        hub.on("POST", "/api/profile/avatar").reply(200, q("{}"));
        // Mixes both kinds of separator, a quote and line breaks, each of which has a meaning in a
        // part's header.
        const QString name = QStringLiteral("..\\dir/we\"ird\r\nX-Injected: 1\r\n\r\nx.png");
        QCOMPARE(TestEnv::await(session->account().uploadAvatar(QByteArray("img"), name)), std::optional<QString>());
        const auto parts = hub.lastRequest("POST", "/api/profile/avatar").multipartParts();
        QCOMPARE(parts.size(), 1);
        // Traced: the text after the last slash remains, the quote becomes %22, and the line
        // breaks are dropped. What looked like a header line is now part of one file name.
        QCOMPARE(parts[0].fileName, std::optional<QString>("we%22irdX-Injected: 1x.png"));
        QVERIFY(!parts[0].header("X-Injected").size());
        QCOMPARE(parts[0].data, QByteArray("img"));
    }

    void avatarAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result"); // "<none>", a URL, or an error text form
        // An accepted upload whose answer has no readable address is still a success; the caller
        // gets no URL instead of an error.
        QTest::newRow("not JSON") << 200 << q("<html>") << "<none>";
        QTest::newRow("array") << 200 << q("[]") << "<none>";
        QTest::newRow("413") << 413 << q("{}") << "Exception: ファイルサイズが大きすぎます";
    }
    void avatarAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        signIn();
        hub.on("POST", "/api/profile/avatar").reply(status, body);
        if (result.startsWith(QLatin1String("Exception"))) {
            QCOMPARE(TestEnv::awaitError(session->account().uploadAvatar(QByteArray("x"), QStringLiteral("a.png"))),
                     result);
        } else {
            QCOMPARE(TestEnv::await(session->account().uploadAvatar(QByteArray("x"), QStringLiteral("a.png"))),
                     std::optional<QString>());
        }
        // Only the body that is not JSON is held to the log line; the array row checks the result
        // alone.
        if (body == "<html>") {
            QVERIFY(logged(QStringLiteral("AuthService.uploadAvatar: 応答の avatar_url 解析に失敗（null を返す）")));
        }
    }

    void myAvatarUrl()
    {
        QCOMPARE(session->account().myAvatarUrl(), std::optional<QString>());
        session->signIn(QStringLiteral("T"), 42);
        // The address is put together from the hub's base URL and the user id, here 42. Without an
        // id, as in the first check, there is none.
        QCOMPARE(session->account().myAvatarUrl(), std::optional<QString>(hub.baseUrl() + "/api/profile/avatar/42"));
    }
};

// Covers scheduling and cancelling the deletion of the account. The time is held in the session
// and in the preferences, and the tests check that both follow the hub's answer and that a failed
// cancel changes neither the time nor its state.
class TestAccountDeletion : public TestAuthAccountBase {
    Q_OBJECT
private slots:
    void initTestCase() { startHub(); }
    void init() { resetAll(); }
    void cleanupTestCase() { session.reset(); }

    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code"); // "<none>" for absent, "<mapped>" for the plain hub error
        // A refusal with a usable message becomes an AccountDeletionException that carries the
        // hub's text and, where given, its code, so that a caller can act on the code.
        QTest::newRow("sole_org_admin") << 403 << q("{\"message\":\"X\",\"code\":\"sole_org_admin\"}") << "X"
                                        << "sole_org_admin";
        QTest::newRow("message without code") << 409 << q("{\"message\":\"Y\"}") << "Y"
                                              << "<none>";
        QTest::newRow("null code") << 409 << q("{\"message\":\"Y\",\"code\":null}") << "Y"
                                   << "<none>";
        // A number is accepted as the message and turned into text: 7 becomes "7".
        QTest::newRow("numeric message") << 409 << q("{\"message\":7}") << "7"
                                         << "<none>";
        QTest::newRow("empty message") << 403 << q("{\"message\":\"\"}") << "権限がありません"
                                       << "<mapped>";
        // Without a message the code is not passed on either. The error falls back to the general
        // text for the status, 403 here.
        QTest::newRow("no message") << 403 << q("{\"code\":\"sole_org_admin\"}") << "権限がありません"
                                    << "<mapped>";
        QTest::newRow("not JSON") << 404 << q("<html>") << "データが見つかりません"
                                  << "<mapped>";
    }
    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        signIn();
        hub.on("DELETE", "/api/me").reply(status, body);
        // The two error types are told apart by the handler that catches them, so the specific one
        // has to be tried first. Each handler also checks the code column, so a row that ends in
        // the wrong type fails.
        try {
            TestEnv::await(session->account().scheduleDeletion());
            QFAIL("no error");
        } catch (const AccountDeletionException &e) {
            QVERIFY(code != QLatin1String("<mapped>"));
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code(),
                     code == QLatin1String("<none>") ? std::optional<QString>() : std::optional<QString>(code));
        } catch (const AppException &e) {
            QCOMPARE(code, QStringLiteral("<mapped>"));
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(hub.lastRequest("DELETE", "/api/me").header("Authorization"), q("Bearer T0"));
    }

    void scheduleAndCancel()
    {
        signIn();
        hub.on("DELETE", "/api/me").reply(200, q("{\"scheduled_deletion_at\":\"2024-04-30T15:00:00Z\"}"));
        const auto at = TestEnv::await(session->account().scheduleDeletion());
        QVERIFY(at);
        QCOMPARE(at->toUTC(), QDateTime(QDate(2024, 4, 30), QTime(15, 0), Qt::UTC));
        // The returned time and the held one must be the same value, so a caller may use either.
        QCOMPARE(session->session().scheduledDeletionAt(), at);
        QVERIFY(Preferences::instance().contains("auth_scheduled_deletion_at"));

        // Cancelling is tried with a failure first. The schedule has to stay, since the hub still
        // holds it, and only the accepted request below removes it.
        hub.on("POST", "/api/me/cancel-deletion").reply(500, q("{}"));
        QVERIFY(TestEnv::awaitError(session->account().cancelDeletion()));
        QCOMPARE(session->session().scheduledDeletionAt(), at);
        hub.on("POST", "/api/me/cancel-deletion").reply(200, q("{}"));
        TestEnv::await(session->account().cancelDeletion());
        QCOMPARE(session->session().scheduledDeletionAt(), std::optional<QDateTime>());
        QVERIFY(!Preferences::instance().contains("auth_scheduled_deletion_at"));
        QVERIFY(hub.lastRequest("POST", "/api/me/cancel-deletion").body.isEmpty());
    }

    // The hub accepted the request but gave no usable time. The call succeeds with an empty
    // result, and a time held from before is removed, as it may no longer be true.
    void answerWithoutTimeClearsIt_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("{}") << q("{}");
        QTest::newRow("null") << q("{\"scheduled_deletion_at\":null}");
        QTest::newRow("unparseable") << q("{\"scheduled_deletion_at\":\"soon\"}");
        QTest::newRow("not JSON") << q("");
    }
    void answerWithoutTimeClearsIt()
    {
        QFETCH(QByteArray, body);
        signIn();
        // Changes a copy of the whole state and sets it back, which keeps the user and the token.
        // The time is then persisted, so that its removal can be seen in both places.
        AuthState s = session->session().state();
        s.scheduledDeletionAt = QDateTime(QDate(2024, 1, 31), QTime(0, 0), Qt::UTC);
        session->session().setState(s);
        TestEnv::await(session->session().persist());
        hub.on("DELETE", "/api/me").reply(200, body);
        QCOMPARE(TestEnv::await(session->account().scheduleDeletion()), std::optional<QDateTime>());
        QCOMPARE(session->session().scheduledDeletionAt(), std::optional<QDateTime>());
        QVERIFY(!Preferences::instance().contains("auth_scheduled_deletion_at"));
        // The empty body is the row named "not JSON". It alone has to log the parse failure.
        if (body.isEmpty()) {
            QVERIFY(logged(QStringLiteral("AuthService.scheduleDeletion: 応答の scheduled_deletion_at 解析に失敗")));
        }
    }
};

// Covers what ends a sign-in: telling the hub, clearing the keys, purging the synchronised data
// and notifying listeners. The rule behind the tests is that the local sign-out completes even
// when the hub, a step before the purge or a store fails.
class TestSignOut : public TestAuthAccountBase {
    Q_OBJECT
private slots:
    void initTestCase() { startHub(); }
    void init() { resetAll(); }
    void cleanupTestCase() { session.reset(); }

    // Sign-out and a sign-in as another user run the steps added before their purge, while the
    // synchronised accounts are still stored; a failing step does not stop the purge, and a step
    // whose owner is gone does not run.
    void stepsAddedBeforeThePurgeRunFirst_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("sign-out") << true;
        QTest::newRow("sign-in as another user") << false;
    }
    void stepsAddedBeforeThePurgeRunFirst()
    {
        QFETCH(bool, signOut);
        signIn();
        storeMixedAccounts();
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        QObject owner;
        // A separate owner, so that it can be destroyed while the steps tied to the other one stay
        // connected.
        auto gone = std::make_unique<QObject>();
        QStringList ran;
        session->session().beforeSyncedDataPurge.connect(&owner, [&ran]() -> QCoro::Task<> {
            // Lists the stored accounts from inside the step. That all four are still there proves
            // that it runs before the purge and not beside it.
            ran << QStringLiteral("first: ") + accountIds().join(QLatin1Char(','));
            co_return;
        });
        session->session().beforeSyncedDataPurge.connect(&owner, [&ran]() -> QCoro::Task<> {
            ran << QStringLiteral("failing");
            throw std::runtime_error("step failed");
            // Not reached, but needed: it makes the lambda a coroutine. Without it the exception
            // would leave the call itself instead of travelling through the task that is awaited.
            co_return;
        });
        session->session().beforeSyncedDataPurge.connect(gone.get(), [&ran]() -> QCoro::Task<> {
            ran << QStringLiteral("owner gone");
            co_return;
        });
        session->session().beforeSyncedDataPurge.connect(&owner, [&ran]() -> QCoro::Task<> {
            ran << QStringLiteral("last");
            co_return;
        });
        // Must happen after connecting and before the purge, so that the step exists when its
        // owner goes.
        gone.reset();
        if (signOut) {
            hub.on("POST", "/api/logout").reply(200, q("{}"));
            TestEnv::await(session->account().logout());
        } else {
            hub.on("POST", "/api/auth/verify-otp").reply(200, q("{\"token\":\"T\",\"user\":{\"id\":8}}"));
            QVERIFY(TestEnv::await(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))));
        }
        // The order of connection is the order of running. "last" comes after the failing step,
        // and "owner gone" is missing.
        QCOMPARE(ran, QStringList({"first: h1,l1,l2,o1", "failing", "last"}));
        QVERIFY(logged(QStringLiteral("purgeSyncedData: 削除前の処理に失敗（削除は続ける）")));
        QCOMPARE(accountIds(), QStringList({"l1", "l2"}));

        // The same user signing in again purges nothing and runs no step.
        ran.clear();
        hub.on("POST", "/api/auth/verify-otp").reply(200, q("{\"token\":\"T\",\"user\":{\"id\":8}}"));
        // After the sign-out no owner is stored, so without this line that row would test a
        // sign-in without an owner and not one by the same user.
        TestEnv::await(AccountRepository::saveSyncedUserId(8));
        QVERIFY(TestEnv::await(session->account().verifyOtp(QStringLiteral("e"), QStringLiteral("123456"))));
        QVERIFY(ran.isEmpty());
    }

    // The hub hears of it while the sign-in still stands; listeners hear of it only once every
    // key is gone and the synchronised data is purged.
    void runsInOrder()
    {
        signIn();
        storeMixedAccounts();
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        TestEnv::await(SecureStore::instance().write(VoipPushService::extensionKey, QStringLiteral("{}")));
        SipRegistrationStatus::updateOrg(TestAccounts::make("o1", "pbx.example", "sip:o1@pbx.example"),
                                         OrgEndpointStatus::onDemand);
        // A token under the same key in the ordinary preferences, next to the one in the secure
        // store. The sign-out has to remove both.
        Preferences::instance().setString("auth_token", "legacy");

        bool signedInWhenNotified = false;
        hub.on("POST", "/api/push/disable").reply(200, q("{}"));
        // Runs while the hub is answering, so it records the state at the moment of the request. A
        // check after the sign-out could no longer tell.
        hub.on("POST", "/api/logout").handle([&](const RecordedRequest &) {
            signedInWhenNotified =
                session->session().isAuthenticated() && Preferences::instance().contains("auth_user_id");
            return FakeAnswer(200, q("{\"message\":\"bye\"}"));
        });
        // Collects what is still left when listeners are told. An assertion inside the lambda
        // would only leave the lambda and not the test, so the list is compared afterwards and
        // also names each item left over.
        QStringList atRaise;
        const QMetaObject::Connection c = session->session().authRevision().listen(this, [&] {
            if (session->session().isAuthenticated()) {
                atRaise << "still signed in";
            }
            for (const char *key : {"auth_token", "auth_user_id", "auth_user_name", "auth_user_email"}) {
                if (Preferences::instance().contains(QString::fromLatin1(key))) {
                    atRaise << key;
                }
            }
            if ((TestEnv::secureStore().values().count("auth_token") > 0)) {
                atRaise << "secure token";
            }
            if ((TestEnv::secureStore().values().count(VoipPushService::extensionKey) > 0)) {
                atRaise << "extension copy";
            }
            if (SipRegistrationStatus::orgEvaluated()) {
                atRaise << "org status";
            }
            // The purge has to be finished at this point, not only started. For a sign-out the
            // line shows dashes for both owners, although 5 was stored.
            if (!logged(QStringLiteral("purgeSyncedData: reason=logout prevOwner=- newOwner=- purgedAccounts=2"))) {
                atRaise << "purge line";
            }
        });
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        TestEnv::await(session->account().logout());
        // The lambda refers to local variables, while its receiver, the test object, outlives this
        // function.
        disconnect(c);

        QVERIFY(signedInWhenNotified);
        QCOMPARE(revisions.count(), 1);
        QCOMPARE(atRaise, QStringList());
        const auto request = hub.lastRequest("POST", "/api/logout");
        QCOMPARE(request.header("Authorization"), q("Bearer T0"));
        QCOMPARE(request.header("Content-Type"), q("application/json"));
        QCOMPARE(request.body, q("{}"));
        // The hub stops the upstream registrations first, under the sign-in that is ending.
        QStringList order;
        for (const auto &r : hub.requests()) {
            order << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        }
        // The push registration has to be stopped while the token is still valid, therefore before
        // the logout request.
        QCOMPARE(order, QStringList({"POST /api/push/disable", "POST /api/logout"}));
        const auto disable = hub.lastRequest("POST", "/api/push/disable");
        QCOMPARE(disable.header("Authorization"), q("Bearer T0"));
        QCOMPARE(disable.header("Content-Type"), q("application/json"));
        QVERIFY(logged(QStringLiteral("[VoipPush] disableAtHub: hub へ代理登録の停止を依頼した status=200")));
        QCOMPARE(accountIds(), QStringList({"l1", "l2"}));
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncedUserId()), std::optional<qint64>());
        // The answer body stays out of the log; its size does not.
        QVERIFY(logged(
            QStringLiteral("logout: hub へ通知した status=200 deviceToken=false voipToken=false bodyLength=17")));
        // The length of 17 in the line above is that of {"message":"bye"}: 2 braces, 9 for the
        // quoted key, 1 colon and 5 for the quoted value.
        QVERIFY(!logged(QStringLiteral("bye")));
    }

    void withoutTokenSendsNothing()
    {
        // A user with an empty token counts as not signed in at the hub, so there is nothing to
        // report there. The local part still runs in full: the keys go, the data is purged and
        // listeners are told.
        session->signIn(QString(), 5, QStringLiteral("N"));
        TestEnv::await(session->session().persist());
        storeMixedAccounts();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        TestEnv::await(session->account().logout());
        QCOMPARE(hub.requestCount(), 0);
        QVERIFY(logged(QStringLiteral("logout: 未ログインのため hub へは通知しない")));
        QCOMPARE(revisions.count(), 1);
        QVERIFY(!Preferences::instance().contains("auth_user_id"));
        QCOMPARE(accountIds(), QStringList({"l1", "l2"}));
    }

    void longAnswerBodyIsNotLogged()
    {
        signIn();
        // Two cases at once: a refusal by the hub does not stop the sign-out, and of a long body
        // only the length is logged.
        hub.on("POST", "/api/logout").reply(500, QByteArray(1000, 'z'));
        TestEnv::await(session->account().logout());
        QVERIFY(logged(QStringLiteral("status=500 deviceToken=false voipToken=false bodyLength=1000")));
        QVERIFY(!logged(QStringLiteral("zzz")));
        QVERIFY(!session->session().isAuthenticated());
    }

    void tokensGoInTheBodyButNotTheLog()
    {
        signIn();
        hub.on("POST", "/api/logout").reply(200, q("{}"));
        // One source gives a token and the other an empty text, so both the sent and the left-out
        // case are seen in one request.
        session->account().setPushTokenSources(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("dev-secret"); },
            []() -> QCoro::Task<std::optional<QString>> { co_return QString(); });
        TestEnv::await(session->account().logout());
        const auto body = hub.lastRequest("POST", "/api/logout").jsonObject();
        QCOMPARE(body.value("device_token").toString(), QStringLiteral("dev-secret"));
        QVERIFY(!body.contains("voip_token")); // an empty token counts as none
        QVERIFY(logged(QStringLiteral("deviceToken=true voipToken=false")));
        // The log shows only whether a token was there. Its value must not appear in any line.
        QVERIFY(!logged(QStringLiteral("dev-secret")));
    }

    void hubUnreachableStillSignsOut()
    {
        signIn();
        // The connection ends without an answer, which is a different failure from an error status
        // and is logged as its own case.
        hub.on("POST", "/api/logout").drop();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        TestEnv::await(session->account().logout());
        QVERIFY(logged(QStringLiteral("logout: hub への通知に失敗（端末内のログアウトは続ける）")));
        QCOMPARE(revisions.count(), 1);
        QVERIFY(!session->session().isAuthenticated());
        QVERIFY(!(TestEnv::secureStore().values().count("auth_token") > 0));
    }

    void aSecondSignOutJoinsTheRunningOne()
    {
        signIn();
        storeMixedAccounts();
        hub.on("POST", "/api/logout").reply(200, q("{}")).hold();
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        auto first = session->account().logout();
        // The second call must come while the first is waiting for its answer; without this wait
        // it might start before the first had got that far.
        QVERIFY(hub.waitForHeld(1));
        auto second = session->account().logout();
        // Gives the second call the chance to send a request of its own while the first is still
        // held. If it did, the counts below would show two.
        TestEnv::drainEvents();
        hub.release();
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(second));
        QCOMPARE(hub.requestCount("POST", "/api/logout"), 1);
        QCOMPARE(hub.requestCount("POST", "/api/push/disable"), 1);
        QCOMPARE(revisions.count(), 1);
        // Counts the purge lines, because a second purge would find nothing more to delete and
        // would leave no other trace.
        QCOMPARE(
            DebugLogger::instance().recentForTests().filter(QStringLiteral("purgeSyncedData: reason=logout")).size(),
            1);
        QVERIFY(!session->session().isAuthenticated());

        // Once it has ended, a sign-out is a new one.
        TestEnv::await(session->account().logout());
        // Joining ends with the running sign-out. A later one runs again and tells listeners
        // again, although nobody was signed in.
        QCOMPARE(revisions.count(), 2);
    }

    // A store that cannot be written must not keep the user signed in on screen.
    void purgeFailureStillCompletes()
    {
        signIn();
        storeMixedAccounts();
        hub.on("POST", "/api/logout").reply(200, q("{}"));
        // Set after the fixtures are written and reset before the checks. It makes the purge fail,
        // while the session in memory must still end and listeners must still be told once.
        TestEnv::preferences().setFailWrites(true);
        QSignalSpy revisions(&session->session().authRevision(), &Counter::changed);
        TestEnv::await(session->account().logout());
        TestEnv::preferences().setFailWrites(false);
        QCOMPARE(revisions.count(), 1);
        QVERIFY(!session->session().isAuthenticated());
        QVERIFY(logged(QStringLiteral("logout: 同期データの削除に失敗（ログアウトは続ける）")));
    }
};

// The base class is not named here, as it has no tests of its own. The classes carry Q_OBJECT in a
// .cpp file, so the moc output has to be included at the end, after they are defined.
APP_TEST(TestSignInOperations);
APP_TEST(TestProfileOperations);
APP_TEST(TestAccountDeletion);
APP_TEST(TestSignOut);

#include "test_auth_account.moc"
