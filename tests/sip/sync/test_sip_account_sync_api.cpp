/*
 * Exercises the SIP account sync client against a fake HTTP hub, covering the three list fetches,
 * create, update and delete. A test registers answers on the hub, awaits one client call, then
 * checks three things: the returned result, the request the hub recorded, and the lines left in
 * the debug log. The fixture starts the hub before the session is built, because the session needs
 * the hub's base URL. Answer tables drive most cases, with "-" and -1 standing for an absent
 * optional. Two rules run through the tests: the token stays out of the log, and calls refused on
 * the client side leave the hub's request count at zero.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"
#include "sync_fixtures.h"

#include "core/log/debug_logger.h"
#include "sip/sync/sip_account_sync_api.h"

#include <QTest>

#include <memory>

using namespace SyncFixtures;

namespace {

const QString personal = SipAccountSyncApi::personalPath;
// The token the fixture signs in with. Tests look for it in the Authorization header and also
// search the log for it, so it must be a text that would not turn up in a log line by chance.
const QString token = QStringLiteral("tok-secret");

// Joins the recent log lines into one string, used both for searching for secrets and as the
// failure text of log checks.
QString logs() { return DebugLogger::instance().recentForTests().join('\n'); }

// Lets a test loop or data row choose the list by number: 0 is the own extension, 1 the
// organisation, and other values the personal list. The numbering must stay the same as in pathOf,
// since tests pair the two by the same index. The task is returned without being awaited; the
// caller hands it to TestEnv::await.
QCoro::Task<SipAccountSyncFetchResult> fetchOf(int which, std::optional<QString> etag)
{
    switch (which) {
    case 0:
        return SipAccountSyncApi::fetchFernioExtension(std::move(etag));
    case 1:
        return SipAccountSyncApi::fetchOrgDistributed(std::move(etag));
    default:
        return SipAccountSyncApi::fetchPersonal(std::move(etag));
    }
}

// The path fetchOf(which) is expected to request, with the same fallback to the personal list.
QString pathOf(int which)
{
    return which == 0   ? SipAccountSyncApi::fernioExtensionPath
           : which == 1 ? SipAccountSyncApi::orgDistributedPath
                        : SipAccountSyncApi::personalPath;
}

} // namespace

// Shared set-up for both test classes. The helpers are plain protected methods and not slots, so
// Qt Test does not run them as tests; the derived classes call them from init and cleanup, which
// run around each test function and each data row. A row therefore starts with a new hub and a
// request count of zero.
class HubFixture : public QObject {
    Q_OBJECT
protected:
    // Created anew by startHub. Tests may stop it early to provoke a refused connection while the
    // object, with its recorded requests, stays alive.
    std::unique_ptr<FakeHub> hub;
    // Optional because it can only be built once the hub is listening and its base URL is known.
    std::optional<TestSession> session;

    // The order matters: the environment is reset first, then the hub is started, then the session
    // is pointed at its address and signed in. A failing QVERIFY leaves this helper early, before
    // a session exists, and marks the test as failed, so Qt Test does not go on to the test body.
    void startHub()
    {
        TestEnv::reset();
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(token, 1);
    }
    void stopHub()
    {
        hub.reset();
        session.reset();
    }
};

class TestSipAccountSyncFetch : public HubFixture {
    Q_OBJECT
private slots:
    void init() { startHub(); }
    void cleanup() { stopHub(); }

    // One row per kind of hub answer to a list fetch. The columns up to etag describe the answer,
    // the others what the client must make of it. Optionals are written as plain values, "-" or -1
    // for none, so that one comparison in answers() covers both the present and the absent case.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("syncIds");
        QTest::addColumn<QString>("etagOut"); // "-": none
        QTest::addColumn<int>("httpStatus");  // -1: none
        QTest::addColumn<QString>("message"); // the start of it; "-": none
        QTest::addColumn<QString>("logged");

        // Four array entries of which two are objects. The number 7 and the string "x" must be
        // skipped without failing the list, which leaves s1 and s2 and a logged count of 2.
        ojson withNumber = ojson::object();
        withNumber["sip_accounts"] = ojson::array({record("s1"), 7, record("s2"), "x"});
        // An object that lacks its sync id. Unlike an entry that is not an object, this one must
        // fail the whole list.
        ojson noSyncId = record("s2");
        noSyncId.erase("sync_id");
        // The port as a string where a number is expected, to show that a wrong type is reported
        // as a parse error and not converted.
        ojson badPort = record("s2");
        badPort["port"] = "5060";
        const QString ok = QStringLiteral("fetch /api/me/sip-accounts/personal → ok count=");
        QTest::newRow("200 two records and a number")
            << 200 << dump(withNumber) << QByteArray("E1") << int(SipAccountSyncStatus::ok) << QStringList{"s1", "s2"}
            << "E1" << -1 << "-" << ok + "2";
        QTest::newRow("200 without an etag")
            << 200 << list({record("s1")}) << QByteArray() << int(SipAccountSyncStatus::ok) << QStringList{"s1"} << "-"
            << -1 << "-" << ok + "1";
        // The answer's tag equals the E0 that answers() sends, so the result must carry E0. The
        // row has no body, and the HTTP status stays unset because 304 is an outcome of its own.
        QTest::newRow("304") << 304 << QByteArray() << QByteArray("E0") << int(SipAccountSyncStatus::notModified)
                             << QStringList() << "E0" << -1 << "-"
                             << "fetch /api/me/sip-accounts/personal → http=304";
        // A refusal has its own status, so neither the HTTP code nor the body is handed on. The
        // hub does send E5 here, and the expected "-" shows that the tag is dropped; a caller that
        // kept it could later be told "not modified" about a list it was not given.
        QTest::newRow("403 carries no etag")
            << 403 << QByteArray("{}") << QByteArray("E5") << int(SipAccountSyncStatus::forbidden) << QStringList()
            << "-" << -1 << "-"
            << "fetch /api/me/sip-accounts/personal → http=403";
        // In contrast to 403, a 401 from the hub is a general error that keeps the code and the
        // body. The unauthenticated status is what the client reports when it has no token to
        // send.
        QTest::newRow("401 is an error") << 401 << QByteArray("{\"message\":\"Unauthenticated.\"}") << QByteArray()
                                         << int(SipAccountSyncStatus::error) << QStringList() << "-" << 401
                                         << "{\"message\":\"Unauthenticated.\"}"
                                         << "fetch /api/me/sip-accounts/personal → http=401";
        QTest::newRow("500") << 500 << QByteArray("oops") << QByteArray() << int(SipAccountSyncStatus::error)
                             << QStringList() << "-" << 500 << "oops"
                             << "fetch /api/me/sip-accounts/personal → http=500";
        // Valid JSON of the wrong shape. The HTTP status stays unset because the request itself
        // succeeded with 200, and the tag E1 is not handed out, so a list that was not understood
        // cannot be marked as held.
        QTest::newRow("a list at the top")
            << 200 << QByteArray("[]") << QByteArray("E1") << int(SipAccountSyncStatus::error) << QStringList() << "-"
            << -1 << "unexpected body shape"
            << "fetch /api/me/sip-accounts/personal → unexpected body shape";
        QTest::newRow("another key") << 200 << dump(ojson{{"accounts", ojson::array()}}) << QByteArray()
                                     << int(SipAccountSyncStatus::error) << QStringList() << "-" << -1
                                     << "unexpected body shape"
                                     << "fetch /api/me/sip-accounts/personal → unexpected body shape";
        // The good record s1 is not returned either: the expected list is empty. A partial list
        // would look to a caller as if the missing accounts had been removed on the hub.
        QTest::newRow("one record without sync id fails the list")
            << 200 << list({record("s1"), noSyncId}) << QByteArray("E1") << int(SipAccountSyncStatus::error)
            << QStringList() << "-" << -1 << "parse failed: "
            << "fetch /api/me/sip-accounts/personal → PARSE FAILED FormatException";
        // The message must name the field at fault, so the expected start goes as far as "port".
        QTest::newRow("a record of the wrong type fails the list")
            << 200 << list({badPort}) << QByteArray() << int(SipAccountSyncStatus::error) << QStringList() << "-" << -1
            << "parse failed: FormatException: \"port\""
            << "fetch /api/me/sip-accounts/personal → PARSE FAILED";
        QTest::newRow("not JSON") << 200 << QByteArray("{oops") << QByteArray() << int(SipAccountSyncStatus::error)
                                  << QStringList() << "-" << -1 << "parse failed: "
                                  << "fetch /api/me/sip-accounts/personal → PARSE FAILED FormatException";
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(int, outcome);
        QFETCH(QStringList, syncIds);
        QFETCH(QString, etagOut);
        QFETCH(int, httpStatus);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        // The ETag header is added only for a non-empty column, so the rows with an empty one test
        // an answer that has no such header at all, not one with an empty value.
        FakeAnswer answer(status, body);
        if (!etag.isEmpty()) {
            answer.header("ETag", etag);
        }
        hub->on("GET", personal).reply(answer);

        // The same tag E0 is sent in each row, which lets the header check further down be the
        // same for all of them.
        const auto result = TestEnv::await(SipAccountSyncApi::fetchPersonal(QStringLiteral("E0")));
        QCOMPARE(int(result.status), outcome);
        QStringList got;
        for (const auto &r : result.accounts) {
            got << r.syncId;
        }
        // Compares the order as well as the ids, so the client must keep the records in the order
        // of the hub's list.
        QCOMPARE(got, syncIds);
        QCOMPARE(result.etag.value_or("-"), etagOut);
        QCOMPARE(result.httpStatus.value_or(-1), httpStatus);
        // The "-" rows demand that no message is set; the others compare only its start, because
        // the rest of a parse error is the JSON library's wording.
        if (message == QLatin1String("-")) {
            QVERIFY(!result.message);
        } else {
            QVERIFY2(result.message && result.message->startsWith(message), qPrintable(result.message.value_or("-")));
        }
        QVERIFY2(DebugLogger::instance().loggedForTests(QStringLiteral("[sip-sync-api] ") + logged),
                 qPrintable(logs()));
        // The status line is required in addition to the row's own line. For "a list at the top"
        // the log must hold both "http=200" and "unexpected body shape", so a parse problem can be
        // told from a transport problem.
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("[sip-sync-api] fetch /api/me/sip-accounts/personal → http=") + QString::number(status)));

        const auto request = hub->lastRequest("GET", personal);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-secret"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("If-None-Match"), QByteArray("E0"));
        // A GET has no body, so it must not announce a type for one.
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(!logs().contains(token));
    }

    void eachListHasItsPath_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("own extension") << 0;
        QTest::newRow("organisation") << 1;
        QTest::newRow("personal") << 2;
    }
    // Checks that each fetch goes to its own address with exactly one request. The raw path is
    // compared, so an altered or re-encoded path would fail. With no tag given there must be no
    // If-None-Match header, since the hub could otherwise answer 304 to a caller that holds
    // nothing.
    void eachListHasItsPath()
    {
        QFETCH(int, which);
        hub->on("GET", pathOf(which)).reply(200, list({record("s1", "org")}));
        const auto result = TestEnv::await(fetchOf(which, std::nullopt));
        QCOMPARE(result.status, SipAccountSyncStatus::ok);
        QCOMPARE(hub->requestCount(), 1);
        QCOMPARE(QString::fromUtf8(hub->lastRequest().rawPath), pathOf(which));
        QVERIFY(!hub->lastRequest().hasHeader("If-None-Match"));
    }

    // The optional is set here but holds an empty string, which must count as having no tag. The
    // result is ignored; the request count shows that a request was recorded before its headers
    // are examined.
    void emptyEtagIsNotSent()
    {
        hub->on("GET", personal).reply(304);
        TestEnv::await(SipAccountSyncApi::fetchPersonal(QString()));
        QCOMPARE(hub->requestCount("GET", personal), 1);
        QVERIFY(!hub->lastRequest().hasHeader("If-None-Match"));
    }

    void withoutTokenNothingIsSent_data()
    {
        QTest::addColumn<bool>("emptyToken");
        QTest::newRow("no token") << false;
        QTest::newRow("empty token") << true;
    }
    // Runs each operation of the client signed in with a missing token and again with an empty
    // one; both must be treated alike. No answers are registered, and the single count at the end
    // covers the three fetches, the create, the update and the delete together.
    void withoutTokenNothingIsSent()
    {
        QFETCH(bool, emptyToken);
        // The explicit optional types are needed: the first branch holds an empty string, the
        // second holds nothing, and these are the two states under test.
        session->signIn(emptyToken ? std::optional<QString>(QString()) : std::nullopt);
        for (int which = 0; which < 3; ++which) {
            const auto result = TestEnv::await(fetchOf(which, QStringLiteral("E0")));
            QCOMPARE(result.status, SipAccountSyncStatus::unauthenticated);
            QVERIFY(result.accounts.isEmpty());
            QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("[sip-sync-api] fetch ") + pathOf(which)
                                                           + QStringLiteral(" → token missing (unauthenticated)")));
        }
        const auto created = TestEnv::await(SipAccountSyncApi::create(ojson::object()));
        QCOMPARE(created.status, SipAccountSyncCreateStatus::unauthenticated);
        const auto updated = TestEnv::await(SipAccountSyncApi::update(QStringLiteral("s1"), ojson::object()));
        QCOMPARE(updated.status, SipAccountSyncCreateStatus::unauthenticated);
        const auto deleted = TestEnv::await(SipAccountSyncApi::deleteAccount(QStringLiteral("s1")));
        // Deletion has no status enum, only a flag and an error text, so the missing sign-in is
        // recognised by its message.
        QVERIFY(!deleted.ok);
        QCOMPARE(deleted.error.value_or("-"), QStringLiteral("ログインが必要です。"));
        QCOMPARE(hub->requestCount(), 0);
    }

    // Stopping the hub leaves the session with an address on which nobody listens, so the
    // connection is refused. No answer arrived, hence no HTTP status; the message starts with the
    // exception's name, the method and the host. This is how a caller can tell it from a 500,
    // which does carry a status.
    void networkFailureIsAnError()
    {
        hub->stop();
        const auto result = TestEnv::await(SipAccountSyncApi::fetchFernioExtension(std::nullopt));
        QCOMPARE(result.status, SipAccountSyncStatus::error);
        QVERIFY(!result.httpStatus);
        QVERIFY2(result.message && result.message->startsWith(QStringLiteral("HttpException: GET 127.0.0.1")),
                 qPrintable(result.message.value_or("-")));
        QVERIFY2(
            DebugLogger::instance().loggedForTests(
                "[sip-sync-api] fetch /api/me/sip-accounts/fernio-extension → NETWORK ERROR ConnectionRefusedError"),
            qPrintable(logs()));
    }
};

// Create and update share one result type and so one answer table, while deletion has its own
// smaller one. The remaining tests cover how a sync id becomes part of the path and what happens
// without a connection.
class TestSipAccountSyncWrite : public HubFixture {
    Q_OBJECT
private slots:
    void init() { startHub(); }
    void cleanup() { stopHub(); }

    // One row per answer to a create or an update. The record may arrive wrapped in "sip_account"
    // or directly at the top of the body, and both must give the same result. An expected message
    // of "" differs from "-": the first means present but empty, the second not present.
    void answers_data()
    {
        QTest::addColumn<bool>("isUpdate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("syncId");  // of the record read; "-": none
        QTest::addColumn<int>("httpStatus");  // -1: none
        QTest::addColumn<QString>("message"); // the start of it; "-": none
        QTest::addColumn<QString>("logged");

        const auto ok = int(SipAccountSyncCreateStatus::ok);
        const auto error = int(SipAccountSyncCreateStatus::error);
        QTest::newRow("create 201 wrapped")
            << false << 201 << dump(ojson{{"sip_account", record("s1")}}) << ok << "s1" << -1 << "-"
            << "create → http=201";
        QTest::newRow("create 200 at the top") << false << 200 << dump(record("s2")) << ok << "s2" << -1 << "-"
                                               << "create → http=200";
        QTest::newRow("update 200 wrapped")
            << true << 200 << dump(ojson{{"sip_account", record("s3")}}) << ok << "s3" << -1 << "-"
            << "update → http=200";
        QTest::newRow("create 200 a list")
            << false << 200 << QByteArray("[]") << error << "-" << -1 << "unexpected body shape"
            << "create → unexpected body shape";
        QTest::newRow("update 200 a list")
            << true << 200 << QByteArray("[1]") << error << "-" << -1 << "unexpected body shape"
            << "update → unexpected body shape";
        // The wrapper is there but the record in it has no sync id. That must be an error although
        // the hub said 201, because without the id the caller could not link its account to the
        // new record.
        QTest::newRow("create 201 record without id")
            << false << 201 << dump(ojson{{"sip_account", ojson{{"label", "x"}}}}) << error << "-" << -1
            << "parse failed: FormatException: \"sync_id\""
            << "create → PARSE FAILED FormatException";
        QTest::newRow("create 200 not JSON")
            << false << 200 << QByteArray("<html>") << error << "-" << -1 << "parse failed: "
            << "create → PARSE FAILED FormatException";
        // A validation failure hands the body on unchanged, as it holds the reasons per field, but
        // leaves the HTTP status unset: the outcome already says it was a 422.
        QTest::newRow("create 422") << false << 422 << QByteArray("{\"errors\":{\"server\":[\"必須\"]}}")
                                    << int(SipAccountSyncCreateStatus::validation) << "-" << -1
                                    << "{\"errors\":{\"server\":[\"必須\"]}}"
                                    << "create → http=422";
        QTest::newRow("update 403") << true << 403 << QByteArray("{}") << int(SipAccountSyncCreateStatus::forbidden)
                                    << "-" << -1 << "-"
                                    << "update → http=403";
        QTest::newRow("create 500") << false << 500 << QByteArray("down") << error << "-" << 500 << "down"
                                    << "create → http=500";
        QTest::newRow("update 401") << true << 401 << QByteArray("{}") << error << "-" << 401 << "{}"
                                    << "update → http=401";
        // A 2xx code is not enough for success. 204 brings no record, so it is reported like an
        // unexpected status: error, code 204 and an empty message.
        QTest::newRow("create 204") << false << 204 << QByteArray() << error << "-" << 204 << ""
                                    << "create → http=204";
    }
    void answers()
    {
        QFETCH(bool, isUpdate);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, syncId);
        QFETCH(int, httpStatus);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        // The same test body serves both operations: an update is a PUT to the path with the id, a
        // create is a POST to the path without one.
        const QByteArray method = isUpdate ? "PUT" : "POST";
        const QString path =
            isUpdate ? QStringLiteral("/api/me/sip-accounts/s1") : QStringLiteral("/api/me/sip-accounts");
        hub->on(method, path).reply(status, body);

        // The label has characters outside ASCII and the password is a recognisable text, so this
        // one body tests both the encoding sent and the absence of the password in the log.
        const ojson sent = ojson{{"label", "自宅"}, {"credentials_password", "pw-very-secret"}};
        const auto result = TestEnv::await(isUpdate ? SipAccountSyncApi::update(QStringLiteral("s1"), sent)
                                                    : SipAccountSyncApi::create(sent));
        QCOMPARE(int(result.status), outcome);
        QCOMPARE(result.account ? result.account->syncId : QStringLiteral("-"), syncId);
        QCOMPARE(result.httpStatus.value_or(-1), httpStatus);
        // The empty case needs a branch of its own. Each string starts with "", so with startsWith
        // alone the 204 row would accept an arbitrary message.
        if (message == QLatin1String("-")) {
            QVERIFY(!result.message);
        } else if (message.isEmpty()) {
            QVERIFY(result.message && result.message->isEmpty());
        } else {
            QVERIFY2(result.message && result.message->startsWith(message), qPrintable(result.message.value_or("-")));
        }
        QVERIFY2(DebugLogger::instance().loggedForTests(QStringLiteral("[sip-sync-api] ") + logged),
                 qPrintable(logs()));

        // One request in total also means that a failed write is not repeated. A second POST could
        // create the same account twice.
        QCOMPARE(hub->requestCount(), 1);
        const auto request = hub->lastRequest(method, path);
        QVERIFY(request.isValid());
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-secret"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Compared byte for byte with the serialised input, so the client may not add, drop or
        // reorder fields.
        QCOMPARE(request.body, json::dump(sent));
        // Neither the password sent nor the token ever reaches the log.
        QVERIFY(!logs().contains(QStringLiteral("pw-very-secret")));
        QVERIFY(!logs().contains(token));
    }

    // An id must remain a single path segment whatever characters it holds. Unencoded, the "?"
    // would begin a query and the "#" a fragment, and the request would reach another address. For
    // the second id the UTF-8 bytes of the two characters are encoded one by one, and "+" becomes
    // %2B so that it cannot be read as a space.
    void syncIdIsOneEncodedSegment()
    {
        hub->onPrefix("*", "/api/me/sip-accounts/").reply(200, dump(record("a b")));
        TestEnv::await(SipAccountSyncApi::update(QStringLiteral("a b?x=1#f%"), ojson::object()));
        TestEnv::await(SipAccountSyncApi::deleteAccount(QStringLiteral("日本+1")));
        QCOMPARE(hub->requestCount(), 2);
        QCOMPARE(hub->requests().at(0).rawPath, QByteArray("/api/me/sip-accounts/a%20b%3Fx%3D1%23f%25"));
        QVERIFY(!hub->requests().at(0).hasQuery);
        QCOMPARE(hub->requests().at(1).method, QByteArray("DELETE"));
        QCOMPARE(hub->requests().at(1).rawPath, QByteArray("/api/me/sip-accounts/%E6%97%A5%E6%9C%AC%2B1"));
    }

    // Ids that could change which resource the path names. Percent-encoding leaves dots as they
    // are, so "." and ".." would still be dot segments after encoding and have to be refused
    // instead. The rule is wider than that: "a..b" is refused too.
    void unsafeSyncIdsAreRefused_data()
    {
        QTest::addColumn<QString>("syncId");
        QTest::newRow("empty") << "";
        QTest::newRow("slash") << "s1/../../me";
        QTest::newRow("only a slash") << "/";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot dot inside") << "a..b";
        QTest::newRow("dot") << ".";
    }
    void unsafeSyncIdsAreRefused()
    {
        QFETCH(QString, syncId);
        // The hub would answer 200 to requests under /api/, so an error can only come from the
        // client's own check. The count of zero below confirms that nothing was sent.
        hub->onPrefix("*", "/api/").reply(200, "{}");
        const auto updated = TestEnv::await(SipAccountSyncApi::update(syncId, ojson::object()));
        QCOMPARE(updated.status, SipAccountSyncCreateStatus::error);
        QCOMPARE(updated.message.value_or("-"), QStringLiteral("同期 ID が不正です。"));
        const auto deleted = TestEnv::await(SipAccountSyncApi::deleteAccount(syncId));
        QVERIFY(!deleted.ok);
        QCOMPARE(deleted.error.value_or("-"), QStringLiteral("同期 ID が不正です。"));
        QCOMPARE(hub->requestCount(), 0);
        // The path builder itself yields nothing for such an id, so update and deletion are
        // refused by the same rule.
        QVERIFY(!SipAccountSyncApi::accountPath(syncId));
    }

    // A 404 is a success, because the record is gone either way; this lets a deletion be repeated
    // after its first answer was lost. For other failures the error text carries the status code.
    void deletion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("200") << 200 << true << "-";
        QTest::newRow("204") << 204 << true << "-";
        QTest::newRow("404 counts as deleted") << 404 << true << "-";
        QTest::newRow("403") << 403 << false << "サーバーエラー (403)";
        QTest::newRow("500") << 500 << false << "サーバーエラー (500)";
    }
    void deletion()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        // A 204 answer must not have a body, so that row sends an empty one and the others an
        // empty object.
        hub->on("DELETE", "/api/me/sip-accounts/s1").reply(status, status == 204 ? QByteArray() : QByteArray("{}"));
        const auto result = TestEnv::await(SipAccountSyncApi::deleteAccount(QStringLiteral("s1")));
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.error.value_or("-"), error);
        const auto request = hub->lastRequest("DELETE", "/api/me/sip-accounts/s1");
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-secret"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(request.body.isEmpty());
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("[sip-sync-api] delete → http=")
                                                       + QString::number(status)));
    }

    // With the hub stopped, each write must come back as a result with an error and not as a
    // thrown exception. Each operation logs under its own name, which tells the three failures
    // apart, and deletion puts its text into error where the other two use message.
    void writeNetworkFailures()
    {
        hub->stop();
        const auto created = TestEnv::await(SipAccountSyncApi::create(ojson::object()));
        QCOMPARE(created.status, SipAccountSyncCreateStatus::error);
        QVERIFY(created.message && created.message->startsWith(QStringLiteral("HttpException: POST")));
        QVERIFY(DebugLogger::instance().loggedForTests("[sip-sync-api] create → NETWORK ERROR ConnectionRefusedError"));
        const auto updated = TestEnv::await(SipAccountSyncApi::update(QStringLiteral("s1"), ojson::object()));
        QVERIFY(DebugLogger::instance().loggedForTests("[sip-sync-api] update → NETWORK ERROR ConnectionRefusedError"));
        QCOMPARE(updated.status, SipAccountSyncCreateStatus::error);
        const auto deleted = TestEnv::await(SipAccountSyncApi::deleteAccount(QStringLiteral("s1")));
        QVERIFY(!deleted.ok);
        QVERIFY(deleted.error && deleted.error->startsWith(QStringLiteral("HttpException: DELETE")));
        QVERIFY(DebugLogger::instance().loggedForTests("[sip-sync-api] delete → NETWORK ERROR ConnectionRefusedError"));
    }
};

// Registers both classes for the test run. They are declared in a .cpp and use Q_OBJECT, so the
// moc output has to be included after them or their meta-object code would be missing at link
// time.
APP_TEST(TestSipAccountSyncFetch);
APP_TEST(TestSipAccountSyncWrite);

#include "test_sip_account_sync_api.moc"
