/*
 * Checks how directory entries are parsed, cached and refreshed from the organisation directory.
 * The entry tests turn JSON into a DirectoryEntry and compare its fields and its cached form. The
 * refresh tests sign a session in to a local FakeHub, seed a list with ETag E0, and check for each
 * kind of answer which list, status, ETag and log line come out. The main rule under test is when
 * the cache survives: errors and a missing sign-in keep it, a 403 or a sign-out empties it.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "sip/account_repository.h"
#include "sip/directory/directory_api.h"
#include "sip/directory/directory_repository.h"

#include <QTest>

namespace {

const QString path = QStringLiteral("/api/me/organization/directory");
// One entry in the stored form, a bare array without the directory_entries envelope. Its name
// occurs in none of the hub's answers, so seeing it again means the old cache is still there.
const QString cachedEntries =
    QStringLiteral(R"([{"id":"member-1","type":"user","name":"前の社員","dial":{"value":"201","kind":"extension"}}])");

Preferences &prefs() { return Preferences::instance(); }

// Order is kept, so comparing names also compares the order of the entries.
QStringList names(const QList<DirectoryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries) {
        out << e.name;
    }
    return out;
}

// Dereferences the parse result at once, so the text must be valid JSON. The optional it returns
// is empty when the entry itself is refused.
std::optional<DirectoryEntry> entryFrom(const char *text)
{
    return DirectoryEntry::fromJson(*json::parseOrdered(text));
}

} // namespace

class TestDirectoryEntry : public QObject {
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>(
            "expected"); // id|type|name|dial|kind|fax|kana|subtitle|canDial|memberUserId, or "skip"
        // A fax number alone is enough to keep an entry. The id and dial value stay empty, type
        // and kind fall back to external, and canDial is false.
        QTest::newRow("fax only without id") << QByteArray(R"({"name":"営業FAX","fax":" 0312345678 "})")
                                             << "|external|営業FAX||external|0312345678|-|-|false|-";
        // The wire type "user" becomes member, the name is trimmed, an empty subtitle counts as
        // absent, and the user id 42 is taken from the id "member-42".
        QTest::newRow("member") << QByteArray(
            R"({"id":"member-42","type":"user","name":" 山田 ","kana":"やまだ","subtitle":"","dial":{"value":"201","kind":"extension"}})")
                                << "member-42|member|山田|201|extension|-|やまだ|-|true|42";
        // The part after "member-" has to be a number. With "x" there, the entry stays but gives
        // no user id.
        QTest::newRow("member id not digits")
            << QByteArray(R"({"id":"member-x","type":"user","name":"A","dial":{"value":"1"}})")
            << "member-x|member|A|1|external|-|-|-|true|-";
        // The type decides as well as the id: "member-7" on a device must not yield user 7.
        QTest::newRow("device keeps no member id") << QByteArray(
            R"({"id":"member-7","type":"device","name":"受付","dial":{"value":"300","kind":"extension"}})")
                                                   << "member-7|device|受付|300|extension|-|-|-|true|-";
        // The kind is matched by exact case, so "Extension" is not recognised and falls back to
        // external.
        QTest::newRow("kind with capital")
            << QByteArray(R"({"id":"x","name":"A","dial":{"value":"1","kind":"Extension"}})")
            << "x|external|A|1|external|-|-|-|true|-";
        QTest::newRow("numeric id") << QByteArray(
            R"({"id":17,"name":"A","type":"external","dial":{"value":"0311112222","kind":"external"}})")
                                    << "17|external|A|0311112222|external|-|-|-|true|-";
        // With no id sent, the dial value takes its place, so 201 appears both as id and as
        // number.
        QTest::newRow("numeric dial value")
            << QByteArray(R"({"name":"A","dial":{"value":201}})") << "201|external|A|201|external|-|-|-|true|-";
        QTest::newRow("empty name") << QByteArray(R"({"id":"1","name":"  ","dial":{"value":"1"}})") << "skip";
        QTest::newRow("no name") << QByteArray(R"({"id":"1","dial":{"value":"1"}})") << "skip";
        // A dial value of one blank is empty after trimming and the fax is empty too, which leaves
        // nothing to call or send to.
        QTest::newRow("neither dial nor fax")
            << QByteArray(R"({"id":"1","name":"A","dial":{"value":" "},"fax":""})") << "skip";
        // A bare string is not read as a number to dial, so this entry too ends up with neither
        // dial nor fax.
        QTest::newRow("dial not an object") << QByteArray(R"({"id":"1","name":"A","dial":"201"})") << "skip";
        // The digits exceed what a 64-bit integer can hold. The entry is kept with its id as text,
        // but memberUserId must be empty instead of a wrapped or cut-off number.
        QTest::newRow("member id too long")
            << QByteArray(R"({"id":"member-99999999999999999999","type":"user","name":"A","fax":"1"})")
            << "member-99999999999999999999|member|A||external|1|-|-|false|-";
    }
    void reads()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const auto e = DirectoryEntry::fromJson(*json::parseOrdered(json));
        if (expected == QLatin1String("skip")) {
            QVERIFY(!e.has_value());
            return;
        }
        // Ends the test here if the entry was refused, before the fields below are read through
        // the optional.
        QVERIFY(e.has_value());
        const auto typeName = e->type == DirectoryEntryType::member   ? "member"
                              : e->type == DirectoryEntryType::device ? "device"
                                                                      : "external";
        const QStringList fields{e->id,
                                 typeName,
                                 e->name,
                                 e->dialValue,
                                 e->dialKind == DialKind::extension ? "extension" : "external",
                                 e->fax.value_or("-"),
                                 e->kana.value_or("-"),
                                 e->subtitle.value_or("-"),
                                 e->canDial() ? "true" : "false",
                                 e->memberUserId() ? QString::number(*e->memberUserId()) : "-"};
        QCOMPARE(fields.join('|'), expected);
        // The cached form reads back as the same entry.
        QCOMPARE(DirectoryEntry::fromJson(*json::parseOrdered(json::dump(e->toJson()))), e);
    }

    void cachedForm()
    {
        const auto e = entryFrom(
            R"({"id":"d1","type":"device","name":"受付","fax":"03","dial":{"value":"300","kind":"extension"}})");
        // The key order is fixed by toJson and not by the input, where fax came before dial.
        // Absent kana and subtitle are left out, unlike the caller id prefixes, which write null.
        QCOMPARE(
            json::dump(e->toJson()),
            QByteArray(
                R"({"id":"d1","type":"device","name":"受付","dial":{"value":"300","kind":"extension"},"fax":"03"})"));
    }
};

class TestDirectoryRefresh : public QObject {
    Q_OBJECT
private:
    // Built anew for each test, so queued answers and request counts do not carry over.
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;

private slots:
    void init()
    {
        TestEnv::reset();
        hub = std::make_unique<FakeHub>();
        // The base URL is read on the next line, so the hub must already be running.
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
        // The list and its ETag belong together: E0 is what the tests expect in If-None-Match and
        // what must vanish along with the list.
        prefs().setString("directory_entries_v1", cachedEntries);
        prefs().setString("directory_etag_v1", "E0");
    }
    void cleanup()
    {
        hub.reset();
        session.reset();
    }

    void eachStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("outcome");
        // "shown" is the list inside the refresh result, "cachedAfter" the one a fresh loadCached
        // reads. Both are checked because a refresh could return one list and store another.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("cachedAfter");
        QTest::addColumn<QString>("etagAfter"); // "-": no key
        QTest::addColumn<QString>("logged");
        // Four items of which two count: 7 is not an object and the third has an empty name. Bad
        // items are dropped singly, so the log says entries=2 and the rest of the answer is still
        // used.
        const QByteArray two =
            R"({"directory_entries":[{"id":"member-2","type":"user","name":"新しい社員","dial":{"value":"202","kind":"extension"}},7,{"name":""},{"id":"f","name":"FAX","fax":"0399"}]})";
        const QStringList old{"前の社員"};
        const QStringList fresh{"新しい社員", "FAX"};
        QTest::newRow("200") << 200 << two << QByteArray("E1") << int(DirectorySyncStatus::ok) << fresh << fresh << "E1"
                             << "[directory] refresh → ok entries=2 (cache updated)";
        // A new list without an ETag must also remove E0. Otherwise the next request would ask
        // whether the old list is still current, and a 304 would confirm the wrong one.
        QTest::newRow("200 without etag")
            << 200 << two << QByteArray() << int(DirectorySyncStatus::ok) << fresh << fresh << "-"
            << "[directory] refresh → ok entries=2 (cache updated)";
        QTest::newRow("304") << 304 << QByteArray() << QByteArray("E0") << int(DirectorySyncStatus::notModified) << old
                             << old << "E0"
                             << "[directory] refresh → notModified (cache kept)";
        QTest::newRow("401") << 401 << QByteArray("{}") << QByteArray() << int(DirectorySyncStatus::unauthenticated)
                             << old << old << "E0"
                             << "[directory] refresh → unauthenticated (cache kept)";
        // The one answer in this table that empties the cache: the organisation no longer grants
        // the directory, so the names and the ETag both go.
        QTest::newRow("403") << 403 << QByteArray("{}") << QByteArray() << int(DirectorySyncStatus::forbidden)
                             << QStringList() << QStringList() << "-"
                             << "[directory] refresh → forbidden (cache cleared)";
        QTest::newRow("500") << 500 << QByteArray("{}") << QByteArray() << int(DirectorySyncStatus::error) << old << old
                             << "E0"
                             << "DirectoryApi.fetch: 想定外ステータス status=500";
        // The refused body comes with ETag E9, which must not be stored. Next to the old list it
        // would let later 304 answers keep that list as if it were current.
        QTest::newRow("array body") << 200 << QByteArray("[]") << QByteArray("E9") << int(DirectorySyncStatus::error)
                                    << old << old << "E0"
                                    << "DirectoryApi.fetch: 応答形式が不正（directory_entries が List でない）";
        // The key is there but holds an object, so checking only that the key exists would not be
        // enough.
        QTest::newRow("list not an array") << 200 << QByteArray(R"({"directory_entries":{}})") << QByteArray()
                                           << int(DirectorySyncStatus::error) << old << old << "E0"
                                           << "DirectoryApi.fetch: 応答形式が不正（directory_entries が List でない）";
        QTest::newRow("malformed body") << 200 << QByteArray("{oops") << QByteArray() << int(DirectorySyncStatus::error)
                                        << old << old << "E0"
                                        << "DirectoryApi.fetch: 応答の JSON 解析に失敗";
    }
    void eachStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(int, outcome);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, cachedAfter);
        QFETCH(QString, etagAfter);
        QFETCH(QString, logged);
        FakeAnswer answer(status, body);
        if (!etag.isEmpty()) {
            answer.header("ETag", etag);
        }
        hub->on("GET", path).reply(answer);

        const auto result = TestEnv::await(DirectoryRepository::refresh());
        QCOMPARE(int(result.status), outcome);
        QCOMPARE(names(result.entries), shown);
        QCOMPARE(names(TestEnv::await(DirectoryRepository::loadCached())), cachedAfter);
        // value_or turns a missing key into "-", which keeps it apart from a key holding an empty
        // string.
        QCOMPARE(prefs().getString("directory_etag_v1").value_or("-"), etagAfter);
        QVERIFY2(DebugLogger::instance().loggedForTests(logged),
                 qPrintable(DebugLogger::instance().recentForTests().join('\n')));

        const auto request = hub->lastRequest("GET", path);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("If-None-Match"), QByteArray("E0"));
        // A GET without a body has no content to describe, so the header must be missing and not
        // just empty.
        QVERIFY(!request.hasHeader("Content-Type"));
    }

    void forbiddenMeansTheNextRequestIsUnconditional()
    {
        // Two answers are queued and served in turn. The 403 has to remove E0: if the second
        // request still sent it, the hub could answer 304 and there would be no list left to keep.
        hub->on("GET", path).reply(403, "{}").reply(200, R"({"directory_entries":[]})");
        TestEnv::await(DirectoryRepository::refresh());
        TestEnv::await(DirectoryRepository::refresh());
        QCOMPARE(hub->requestCount("GET", path), 2);
        QVERIFY(!hub->lastRequest("GET", path).hasHeader("If-None-Match"));
    }

    void networkFailureKeepsTheCache()
    {
        hub->on("GET", path).drop();
        const auto result = TestEnv::await(DirectoryRepository::refresh());
        QCOMPARE(result.status, DirectorySyncStatus::error);
        // The caller gets the cached names together with the error status, so a screen can go on
        // showing them while the hub is out of reach.
        QCOMPARE(names(result.entries), QStringList({"前の社員"}));
        QVERIFY(
            DebugLogger::instance().loggedForTests("DirectoryApi.fetch: GET /api/me/organization/directory 通信失敗"));
        // The bearer token of the session must not appear in the log when a request fails.
        QVERIFY(!DebugLogger::instance().loggedForTests("tok"));
    }

    void signedOutSendsNothing_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        // A missing token and an empty one must act alike. If the empty one passed as a token, a
        // request with a blank bearer value would go out.
        QTest::newRow("no token") << std::optional<QString>();
        QTest::newRow("empty token") << std::optional<QString>("");
    }
    void signedOutSendsNothing()
    {
        QFETCH(std::optional<QString>, token);
        session->signIn(token);
        const auto result = TestEnv::await(DirectoryRepository::refresh());
        QCOMPARE(result.status, DirectorySyncStatus::unauthenticated);
        QCOMPARE(names(result.entries), QStringList({"前の社員"}));
        // Counts requests to the hub for whatever path, so a request to some other address would
        // be noticed too.
        QCOMPARE(hub->requestCount(), 0);
    }

    void answerAfterSignOutIsDropped()
    {
        hub->on("GET", path)
            .reply(200, R"({"directory_entries":[{"id":"a","name":"他社の人","dial":{"value":"1"}}]})")
            .hold();
        auto refresh = DirectoryRepository::refresh();
        // Makes sure the request was sent with the old token before the sign-out begins. Otherwise
        // the refresh might stop at the missing token and the late answer would never be tried.
        QVERIFY(hub->waitForHeld(1));
        // Sign-out: state cleared, synchronised data and organisation caches purged.
        session->session().clearState();
        // The purge reports 0 here, yet it must have emptied the directory cache, as the next
        // check shows.
        QCOMPARE(TestEnv::await(AccountRepository::purgeSyncedData()), 0);
        QVERIFY(TestEnv::await(DirectoryRepository::loadCached()).isEmpty());
        hub->release();
        const auto result = TestEnv::await(std::move(refresh));
        // The hub did answer 200, but the session that asked is gone, so the result counts as
        // unauthenticated and the other organisation's entry is dropped.
        QCOMPARE(result.status, DirectorySyncStatus::unauthenticated);
        QVERIFY(result.entries.isEmpty());
        // Looked at after the refresh has finished, since a late write would bring the keys back.
        QVERIFY(!prefs().contains("directory_entries_v1"));
        QVERIFY(!prefs().contains("directory_etag_v1"));
    }

    void unreadableCacheLogsAndGivesNothing()
    {
        prefs().setString("directory_entries_v1", "{broken");
        QVERIFY(TestEnv::await(DirectoryRepository::loadCached()).isEmpty());
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[directory] loadCached: キャッシュ連絡帳の解析に失敗（空リストを返す）"));
        // This one parses, but it is an object and not an array. It must give an empty list just
        // like the broken text above.
        prefs().setString("directory_entries_v1", R"({"id":1})");
        QVERIFY(TestEnv::await(DirectoryRepository::loadCached()).isEmpty());
        // clear has to remove both keys without depending on the stored text being readable.
        TestEnv::await(DirectoryRepository::clear());
        QVERIFY(!prefs().contains("directory_entries_v1"));
        QVERIFY(!prefs().contains("directory_etag_v1"));
    }
};

APP_TEST(TestDirectoryEntry);
APP_TEST(TestDirectoryRefresh);

#include "test_directory.moc"
