/*
 * Checks how caller id prefixes are parsed, stored and refreshed. The record tests pass JSON
 * straight to CallerIdPrefix::fromJson and compare the resulting fields, while the refresh tests
 * run CallerIdPrefixRepository against a local FakeHub. A refresh is judged from several sides:
 * the list it returns, the preferences it leaves behind, the sync status line and the debug log.
 * The refresh tests start from the same seeded cache (prefix 184, ETag P0), so a kept cache can be
 * told from a replaced one. The hub has to be started before the session, which is built from its
 * base URL.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "sip/caller_id_prefix/caller_id_prefix_api.h"
#include "sip/caller_id_prefix/caller_id_prefix_repository.h"
#include "sip/sync/sync_status_center.h"

#include <QTest>

namespace {

const QString path = QStringLiteral("/api/me/organization/callerid-prefixes");
// Stored form of the cache: a bare array, without the {"prefixes": ...} envelope the hub sends.
// The prefix 184 occurs in none of the refresh answers below, so finding it in a result means the
// cache was kept.
const QString cached =
    QStringLiteral(R"([{"id":1,"prefix":"184","name":"非通知","group_id":null,"emoji":null,"sort_order":0}])");

Preferences &prefs() { return Preferences::instance(); }

// Keeps the list order, so a comparison of its result also checks the sorting.
QStringList prefixes(const QList<CallerIdPrefix> &list)
{
    QStringList out;
    for (const auto &p : list) {
        out << p.prefix;
    }
    return out;
}

} // namespace

class TestCallerIdPrefixRecord : public QObject {
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // id|prefix|name|emoji|group|sort, or "skip"
        // Outer blanks are cut off: " 9 " is expected as 9.
        QTest::newRow("full") << QByteArray(
            R"({"id":5,"prefix":" 9 ","name":"外線","emoji":"📞","group_id":2,"sort_order":4})")
                              << "5|9|外線|📞|2|4";
        // The id must be an integer literal. Text is refused, and so is 5.0 in the next row
        // although its value is whole, so the parser has to keep 5 and 5.0 apart.
        QTest::newRow("id as text skipped") << QByteArray(R"({"id":"5","prefix":"9","name":"外線"})") << "skip";
        QTest::newRow("id as fraction skipped") << QByteArray(R"({"id":5.0,"prefix":"9","name":"外線"})") << "skip";
        // sort_order is treated more leniently than id: the text "3" counts as 3, while a missing
        // value or 2.5 falls back to 0 without costing the record.
        QTest::newRow("sort order text") << QByteArray(R"({"id":5,"prefix":"9","name":"A","sort_order":"3"})")
                                         << "5|9|A|-|-|3";
        QTest::newRow("no sort order") << QByteArray(R"({"id":5,"prefix":"9","name":"A"})") << "5|9|A|-|-|0";
        QTest::newRow("sort order fraction")
            << QByteArray(R"({"id":5,"prefix":"9","name":"A","sort_order":2.5})") << "5|9|A|-|-|0";
        QTest::newRow("group text") << QByteArray(R"({"id":5,"prefix":"9","name":"A","group_id":"12"})")
                                    << "5|9|A|-|12|0";
        // A blank emoji counts as none, the same as null, and so shows as "-".
        QTest::newRow("group null, emoji empty")
            << QByteArray(R"({"id":5,"prefix":"9","name":"A","group_id":null,"emoji":" "})") << "5|9|A|-|-|0";
        QTest::newRow("numeric prefix") << QByteArray(R"({"id":5,"prefix":184,"name":"A"})") << "5|184|A|-|-|0";
        QTest::newRow("dial characters") << QByteArray(R"({"id":5,"prefix":"*67\u0023+81","name":"A"})")
                                         << "5|*67#+81|A|-|-|0";
        QTest::newRow("empty prefix") << QByteArray(R"({"id":5,"prefix":"","name":"A"})") << "skip";
        QTest::newRow("empty name") << QByteArray(R"({"id":5,"prefix":"9","name":" "})") << "skip";
        // The characters @, ; and = have a meaning of their own inside a SIP address, so a prefix
        // holding them must not get as far as dialling.
        QTest::newRow("address characters") << QByteArray(R"({"id":5,"prefix":"9@evil;x=","name":"A"})") << "skip";
        QTest::newRow("inner blank") << QByteArray(R"({"id":5,"prefix":"9 1","name":"A"})") << "skip";
        // The full-width ９ is a digit by Unicode rules, so a check with QChar::isDigit would let
        // it pass. The row demands ASCII digits.
        QTest::newRow("full-width digits") << QByteArray(R"({"id":5,"prefix":"９","name":"A"})") << "skip";
    }
    void reads()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The parse result is dereferenced at once, so a row must hold JSON that parses, even
        // where "skip" is expected.
        const auto p = CallerIdPrefix::fromJson(*json::parseOrdered(json));
        if (expected == QLatin1String("skip")) {
            QVERIFY(!p.has_value());
            return;
        }
        QVERIFY(p.has_value());
        const QStringList fields{QString::number(p->id),
                                 p->prefix,
                                 p->name,
                                 p->emoji.value_or("-"),
                                 p->groupId ? QString::number(*p->groupId) : "-",
                                 QString::number(p->sortOrder)};
        QCOMPARE(fields.join('|'), expected);
        // Writing the record and reading it back must give an equal one, so what the first read
        // normalised (the trimmed prefix, the text "3" turned into 3) has to be stable on the
        // second.
        QCOMPARE(CallerIdPrefix::fromJson(*json::parseOrdered(json::dump(p->toJson()))), p);
    }

    void rejectedPrefixIsLogged()
    {
        TestEnv::reset();
        QVERIFY(!CallerIdPrefix::fromJson(*json::parseOrdered(R"({"id":77,"prefix":"9>","name":"A"})")));
        // The log line names the id, here 77, so a record missing from the list can be traced to
        // its entry on the hub.
        QVERIFY(
            DebugLogger::instance().loggedForTests("CallerIdPrefix.fromJson: 発信に使えない文字を含むため除外 id=77"));
    }

    void cachedFormAndApply()
    {
        CallerIdPrefix p;
        p.id = 3;
        p.prefix = "9";
        p.name = "外線";
        // Compared as bytes, which pins the key order too. An absent group or emoji is written as
        // null instead of being left out.
        QCOMPARE(json::dump(p.toJson()),
                 QByteArray(R"({"id":3,"prefix":"9","name":"外線","group_id":null,"emoji":null,"sort_order":0})"));
        const auto back = CallerIdPrefix::fromJson(*json::parseOrdered(json::dump(p.toJson())));
        // The nulls must come back as empty optionals, not as group 0 or an empty emoji.
        QVERIFY(!back->emoji && !back->groupId);
        QCOMPARE(p.applyTo("201"), QStringLiteral("9201"));
        // applyTo only joins the two strings: "9" and " 201" give "9 201", with the blank of the
        // number left in place.
        QCOMPARE(p.applyTo(" 201"), QStringLiteral("9 201"));
    }
};

class TestCallerIdPrefixRefresh : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeHub> hub;
    // An optional, because it can only be built once the hub is running and its base URL is known.
    std::optional<TestSession> session;
    // The state of the status line at each change notice, in order of arrival.
    QStringList phases;
    // The listener is bound to the test object, which lives on from one test to the next. Without
    // the disconnect in cleanup the listeners would pile up and phases would get several entries
    // for one change.
    QMetaObject::Connection watch;

    // Finds the repository's row by its label and turns the phase into text. "absent" means that
    // no row carries the label, and a phase other than running or done reads as "failed".
    QString line() const
    {
        for (const auto &s : SyncStatusCenter::statuses().value()) {
            if (s.label == CallerIdPrefixRepository::statusLabel) {
                return s.phase == SyncPhase::running ? "running" : s.phase == SyncPhase::done ? "done" : "failed";
            }
        }
        return "absent";
    }

private slots:
    void init()
    {
        TestEnv::reset();
        SyncStatusCenter::resetForTests();
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
        // List and ETag are seeded as a pair, since the ETag is what makes the next request
        // conditional.
        prefs().setString("caller_id_prefixes_v1", cached);
        prefs().setString("caller_id_prefixes_etag_v1", "P0");
        phases.clear();
        // Listening starts after the seeding and with phases empty, so what is recorded comes from
        // the test itself. The expected sequences begin with "running", which means listen must
        // not report the current state on its own.
        watch = SyncStatusCenter::statuses().listen(this, [this] { phases << line(); });
    }
    void cleanup()
    {
        disconnect(watch);
        hub.reset();
        session.reset();
    }

    void eachStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        // "shown" is what refresh returns and "cachedAfter" what a separate loadCached reads
        // afterwards. In "etagAfter" a "-" means that the key is gone.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("cachedAfter");
        QTest::addColumn<QString>("etagAfter");
        QTest::addColumn<QStringList>("lineSeen");
        QTest::addColumn<QString>("logged");
        // Of the four items two survive: "9@x" has a forbidden character and "x" is not an object.
        // The sort orders "1" and 5 then put 186 before 0, the reverse of the order sent.
        const QByteArray list =
            R"({"prefixes":[{"id":2,"prefix":"0","name":"B","sort_order":5},{"id":3,"prefix":"9@x","name":"bad"},"x",{"id":4,"prefix":"186","name":"A","sort_order":"1"}]})";
        const QStringList old{"184"};
        const QStringList fresh{"186", "0"};
        QTest::newRow("200") << 200 << list << QByteArray("P1") << fresh << fresh << "P1"
                             << QStringList({"running", "done"})
                             << "[caller-id-prefix] refresh → ok count=2 (cache updated)";
        // The old P0 has to go when the new list comes without an ETag. Kept beside it, P0 would
        // be sent as If-None-Match for a list it does not belong to.
        QTest::newRow("200 without etag") << 200 << list << QByteArray() << fresh << fresh << "-"
                                          << QStringList({"running", "done"}) << "refresh → ok count=2";
        QTest::newRow("304") << 304 << QByteArray() << QByteArray("P0") << old << old << "P0"
                             << QStringList({"running", "done"})
                             << "[caller-id-prefix] refresh → notModified (cache kept)";
        // A rejected token is not shown as a failure: the status line disappears instead, while
        // the cache and its ETag stay.
        QTest::newRow("401") << 401 << QByteArray("{}") << QByteArray() << old << old << "P0"
                             << QStringList({"running", "absent"})
                             << "[caller-id-prefix] refresh → unauthenticated (cache kept)";
        // A 403 keeps the cache here and counts as an unexpected status, unlike in the directory
        // refresh, where it clears the cache.
        QTest::newRow("403 is an error") << 403 << QByteArray("{}") << QByteArray() << old << old << "P0"
                                         << QStringList({"running", "failed"})
                                         << "CallerIdPrefixApi.fetch: 想定外ステータス status=403";
        QTest::newRow("503") << 503 << QByteArray("down") << QByteArray() << old << old << "P0"
                             << QStringList({"running", "failed"}) << "[caller-id-prefix] refresh → error (cache kept)";
        QTest::newRow("array body") << 200 << QByteArray("[]") << QByteArray() << old << old << "P0"
                                    << QStringList({"running", "failed"})
                                    << "CallerIdPrefixApi.fetch: 応答形式が不正（prefixes が List でない）";
        // Truncated JSON ends in the parse message, while the row before it, valid JSON of the
        // wrong shape, ends in the format message.
        QTest::newRow("malformed body") << 200 << QByteArray("{\"prefixes\":[") << QByteArray() << old << old << "P0"
                                        << QStringList({"running", "failed"})
                                        << "CallerIdPrefixApi.fetch: 応答の JSON 解析に失敗";
    }
    void eachStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, cachedAfter);
        QFETCH(QString, etagAfter);
        QFETCH(QStringList, lineSeen);
        QFETCH(QString, logged);
        FakeAnswer answer(status, body);
        // An empty column means that the answer has no ETag header at all, not one with an empty
        // value.
        if (!etag.isEmpty()) {
            answer.header("ETag", etag);
        }
        hub->on("GET", path).reply(answer);

        QCOMPARE(prefixes(TestEnv::await(CallerIdPrefixRepository::refresh())), shown);
        QCOMPARE(prefixes(TestEnv::await(CallerIdPrefixRepository::loadCached())), cachedAfter);
        QCOMPARE(prefs().getString("caller_id_prefixes_etag_v1").value_or("-"), etagAfter);
        // Compared after loadCached has run as well, so reading the cache must not change the
        // status line.
        QCOMPARE(phases, lineSeen);
        QVERIFY2(DebugLogger::instance().loggedForTests(logged),
                 qPrintable(DebugLogger::instance().recentForTests().join('\n')));

        const auto request = hub->lastRequest("GET", path);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        // The stored value goes out exactly as it was saved, with no quotes added.
        QCOMPARE(request.header("If-None-Match"), QByteArray("P0"));
    }

    void storedListIsSortedWithAllKeys()
    {
        hub->on("GET", path)
            .reply(
                200,
                R"({"prefixes":[{"id":2,"prefix":"0","name":"B","sort_order":5,"emoji":"☎"},{"id":4,"prefix":"186","name":"A","group_id":7}]})");
        TestEnv::await(CallerIdPrefixRepository::refresh());
        // The entry without sort_order counts as 0 and so comes before the one with 5. The
        // preference must hold the sorted and completed records, not the text the hub sent.
        QCOMPARE(prefs().getString("caller_id_prefixes_v1").value_or(""),
                 QStringLiteral(R"([{"id":4,"prefix":"186","name":"A","group_id":7,"emoji":null,"sort_order":0},)"
                                R"({"id":2,"prefix":"0","name":"B","group_id":null,"emoji":"☎","sort_order":5}])"));
    }

    void networkFailureKeepsTheCache()
    {
        hub->on("GET", path).drop();
        QCOMPARE(prefixes(TestEnv::await(CallerIdPrefixRepository::refresh())), QStringList({"184"}));
        QCOMPARE(phases, QStringList({"running", "failed"}));
        QVERIFY(DebugLogger::instance().loggedForTests(
            "CallerIdPrefixApi.fetch: GET /api/me/organization/callerid-prefixes 通信失敗"));
    }

    void signedOutSendsNothing()
    {
        // A null token stands for being signed out. The line still passes through "running" before
        // it disappears, although no request leaves.
        session->signIn(QString());
        QCOMPARE(prefixes(TestEnv::await(CallerIdPrefixRepository::refresh())), QStringList({"184"}));
        QCOMPARE(hub->requestCount(), 0);
        QCOMPARE(phases, QStringList({"running", "absent"}));
    }

    void answerAfterSignOutIsDropped()
    {
        hub->on("GET", path).reply(200, R"({"prefixes":[{"id":9,"prefix":"0","name":"他社"}]})").hold();
        auto refresh = CallerIdPrefixRepository::refresh();
        // Signing out has to wait until the hub holds the request. Earlier, the refresh could meet
        // the missing token first and the late answer would go untested.
        QVERIFY(hub->waitForHeld(1));
        session->session().clearState();
        // The cache is emptied before the answer is let go, so a late write would show up as the
        // key coming back.
        TestEnv::await(CallerIdPrefixRepository::clear());
        hub->release();
        QVERIFY(TestEnv::await(std::move(refresh)).isEmpty());
        QVERIFY(!prefs().contains("caller_id_prefixes_v1"));
        QCOMPARE(line(), QStringLiteral("absent"));
    }

    void failingWriteEndsTheLine()
    {
        // An empty list is a valid answer, so the refresh gets as far as writing it.
        hub->on("GET", path).reply(200, R"({"prefixes":[]})");
        TestEnv::preferences().setFailWrites(true);
        // A failed write reaches the caller as an error, whereas a network failure is swallowed
        // and answered with the cached list. The line must end as "failed" all the same and not
        // stay on "running".
        QVERIFY(TestEnv::awaitError(CallerIdPrefixRepository::refresh()).has_value());
        TestEnv::preferences().setFailWrites(false);
        QCOMPARE(line(), QStringLiteral("failed"));
    }

    void unreadableCacheLogsTwoLines()
    {
        prefs().setString("caller_id_prefixes_v1", "nope");
        QVERIFY(TestEnv::await(CallerIdPrefixRepository::loadCached()).isEmpty());
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[caller-id-prefix] loadCached: キャッシュの解析に失敗（空リストを返す）"));
        // The expected text stops after "ERROR: ", so the parser's own wording is not pinned.
        QVERIFY(DebugLogger::instance().loggedForTests("[caller-id-prefix] loadCached parse error  ERROR: "));
    }
};

APP_TEST(TestCallerIdPrefixRecord);
APP_TEST(TestCallerIdPrefixRefresh);

#include "test_caller_id_prefix.moc"
