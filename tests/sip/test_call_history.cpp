/*
 * Checks the call history kept in preferences: how calls fold into rows, how the list is capped,
 * completed, migrated, read back and cleared, and how durations and hang-up sides turn into text.
 * Tests drive CallHistoryRepository through small helpers that wait for each asynchronous result,
 * then compare the returned rows with a fresh load or with the raw text under the
 * "call_history_v2" key. Time is virtual and moves one second per recorded call, so expected
 * timestamps are exact offsets from a fixed start. Several tests write stored text directly before
 * calling the repository, so the JSON form is as much under test as the rows.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "sip/call_history_repository.h"

#include <QTest>

namespace {

// Held in UTC, like the times read back from the store, so expected values need no zone
// conversion.
const QDateTime start(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);

// Records one call, then moves the virtual clock on by a second, so the first call of a test is
// stamped start, the second start + 1 s, and so on. The clock moves even when a blank number
// records nothing. The returned rows are the whole history after the call, newest first.
QList<CallHistoryEntry> record(const QString &number, CallDirection direction = CallDirection::outgoing)
{
    auto rows = TestEnv::await(CallHistoryRepository::record(number, direction));
    Clock::advance(1000);
    return rows;
}

// Reads the history back through the repository, which lets a test check what was stored apart
// from the rows an operation returned.
QList<CallHistoryEntry> load() { return TestEnv::await(CallHistoryRepository::loadAll()); }

Preferences &prefs() { return Preferences::instance(); }

// The stored form of a whole list written at once.
QString storedForm(const QList<CallHistoryEntry> &rows)
{
    // ordered_json keeps keys in the order they were inserted, where the default json type sorts
    // them; the result is compared as text, so key order matters.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &r : rows) {
        array.push_back(r.toJson());
    }
    return QString::fromUtf8(json::dump(array));
}

} // namespace

class TestCallHistory : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again for each data row, so no case sees
    // another's history. The virtual clock is set after the reset and starts from the same instant
    // each time.
    void init()
    {
        TestEnv::reset();
        Clock::useVirtualTime(start);
    }

    void foldsRepeatedCalls()
    {
        record("201");
        // The trailing space is trimmed before matching, so this folds into the "201" row instead
        // of adding a second one.
        auto rows = record("201 ");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().number(), QStringLiteral("201"));
        QCOMPARE(rows.first().count(), 2);
        // Times are listed newest first, and the row's own timestamp equals the first of them.
        QCOMPARE(rows.first().timestamps(), QList<QDateTime>({start.addSecs(1), start}));
        QCOMPARE(rows.first().timestamp(), start.addSecs(1));

        // Direction is part of what makes two calls the same row: an incoming call from 201 starts
        // its own row with a count of 1.
        rows = record("201", CallDirection::incoming);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().direction(), CallDirection::incoming);
        QCOMPARE(rows.first().count(), 1);

        // Blank numbers record nothing.
        QCOMPARE(record("  ").size(), 2);
        QCOMPARE(load().size(), 2);
    }

    // Folding does not need the calls to be adjacent: 201, 202, 201 gives two rows with 201 on
    // top. The duration and hang-up side belonged to the earlier call, so the folded row must drop
    // them until the new call is completed.
    void foldedRowMovesUpWithoutItsCompletion()
    {
        record("201");
        TestEnv::await(
            CallHistoryRepository::updateLatestDuration("201", CallDirection::outgoing, 42, CallEndedBy::local));
        record("202");
        const auto rows = record("201");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().number(), QStringLiteral("201"));
        QCOMPARE(rows.first().count(), 2);
        QVERIFY(!rows.first().durationSec().has_value());
        QVERIFY(!rows.first().endedBy().has_value());
    }

    void keepsTwentyTimesAndFiftyRows()
    {
        QList<CallHistoryEntry> rows;
        // The 21 calls are stamped start + 0 s to start + 20 s. The list keeps the newest 20, so
        // start itself falls off and start + 1 s becomes the last entry, while the count still
        // reaches 21.
        for (int i = 0; i < 21; ++i) {
            rows = record("201");
        }
        QCOMPARE(rows.first().count(), 21);
        QCOMPARE(rows.first().timestamps().size(), 20);
        QCOMPARE(rows.first().timestamps().first(), start.addSecs(20));
        QCOMPARE(rows.first().timestamps().last(), start.addSecs(1));
        // The count goes on from its stored value, not from the length of the capped list, which
        // would give 21 here.
        QCOMPARE(record("201").first().count(), 22);

        // 49 new numbers, 1000 to 1048, plus the 201 row make exactly 50, so nothing is dropped
        // yet. The next new number, 9999, pushes out 201 and leaves 1000 as the oldest row.
        for (int i = 0; i < 49; ++i) {
            rows = record(QString::number(1000 + i));
        }
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows.last().number(), QStringLiteral("201"));
        rows = record("9999");
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows.last().number(), QStringLiteral("1000"));
        QCOMPARE(load().size(), 50);
    }

    void completesOnlyTheMatchingTopRow()
    {
        record("201");
        record("202");
        // The top row is 202: an older matching row is left alone.
        auto rows = TestEnv::await(
            CallHistoryRepository::updateLatestDuration("201", CallDirection::outgoing, 30, CallEndedBy::remote));
        QVERIFY(!rows.at(1).durationSec().has_value());
        // The number matches the top row but the direction does not, so nothing is set.
        rows = TestEnv::await(
            CallHistoryRepository::updateLatestDuration("202", CallDirection::incoming, 30, CallEndedBy::remote));
        QVERIFY(!rows.first().durationSec().has_value());

        // A side alone sets only who hung up.
        rows = TestEnv::await(
            CallHistoryRepository::updateLatestDuration(" 202 ", CallDirection::outgoing, 0, CallEndedBy::local));
        QVERIFY(!rows.first().durationSec().has_value());
        QCOMPARE(rows.first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        // The reverse case: a duration without a side sets the duration and keeps the side stored
        // by the previous update.
        rows = TestEnv::await(
            CallHistoryRepository::updateLatestDuration("202", CallDirection::outgoing, 65, std::nullopt));
        QCOMPARE(rows.first().durationSec().value_or(0), 65);
        QCOMPARE(rows.first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        QCOMPARE(load().first().durationSec().value_or(0), 65);

        // With neither a positive duration nor a side there is nothing to set, and the stored text
        // must stay exactly as it was.
        const QString before = prefs().getString("call_history_v2").value_or("");
        TestEnv::await(CallHistoryRepository::updateLatestDuration("202", CallDirection::outgoing, 0, std::nullopt));
        QCOMPARE(prefs().getString("call_history_v2").value_or(""), before);
    }

    void rowForm()
    {
        record("201");
        record("201");
        TestEnv::await(
            CallHistoryRepository::updateLatestDuration("201", CallDirection::outgoing, 12, CallEndedBy::remote));
        record("301", CallDirection::incoming);
        // Compared as text, so key order and the millisecond UTC format are fixed too. The single
        // 301 call carries no count, times, duration or side, as those keys are written only when
        // they have something to add. The two 201 calls at 0 s and 1 s give a count of 2 and both
        // times, and the third call, at 2 s, is on top.
        QCOMPARE(prefs().getString("call_history_v2").value_or(""),
                 QStringLiteral(R"([{"number":"301","timestamp":"2024-03-05T09:00:02.000Z","direction":"incoming"},)"
                                R"({"number":"201","timestamp":"2024-03-05T09:00:01.000Z","direction":"outgoing",)"
                                R"("durationSec":12,"count":2,"timestamps":["2024-03-05T09:00:01.000Z",)"
                                R"("2024-03-05T09:00:00.000Z"],"endedBy":"remote"}])"));
    }

    // Calls recorded into a full history: each new row on top and the oldest gone, a folded row moved
    // up, the top row completed; the store holds, in its key, the text of the whole list written at
    // once, and reading it back gives the same rows.
    void recordsIntoAFullHistoryInItsStoredForm()
    {
        for (int n = 0; n < 50; ++n) {
            // Even numbers are outgoing and odd ones incoming. Every fifth number is called 21
            // times, so ten of the fifty rows hold a full list of 20 times and the rest a single
            // call.
            const auto direction = n % 2 ? CallDirection::incoming : CallDirection::outgoing;
            for (int i = n % 5 == 0 ? 21 : 1; i > 0; --i) {
                record(QString::number(5000 + n), direction);
            }
        }
        auto rows = record("201");
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows.first().number(), QStringLiteral("201"));
        // 5000 was the oldest row and made way for 201.
        QCOMPARE(rows.last().number(), QStringLiteral("5001"));
        QCOMPARE(prefs().getString("call_history_v2").value_or(""), storedForm(rows));

        TestEnv::await(
            CallHistoryRepository::updateLatestDuration("201", CallDirection::outgoing, 75, CallEndedBy::remote));
        // 5010 is outgoing and already has 21 calls, so this folds to a count of 22 and the list
        // stays at 50 rows. The completed 201 row moves down to index 1 and keeps its 75 seconds.
        rows = record("5010");
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows.first().number(), QStringLiteral("5010"));
        QCOMPARE(rows.first().count(), 22);
        QCOMPARE(rows.first().timestamps().size(), 20);
        QCOMPARE(rows.at(1).durationSec().value_or(0), 75);
        QCOMPARE(prefs().getString("call_history_v2").value_or(""), storedForm(rows));
        QCOMPARE(storedForm(load()), storedForm(rows));

        rows = TestEnv::await(CallHistoryRepository::remove(rows.at(1)));
        QCOMPARE(rows.size(), 49);
        QCOMPARE(prefs().getString("call_history_v2").value_or(""), storedForm(rows));
    }

    // What the store holds is the history, whoever wrote it last (an older version, a restored
    // profile): a call is recorded onto that.
    void recordsOntoWhatTheStoreHolds()
    {
        record("201");
        record("202");
        // Replaces the list without going through the repository. The row has no direction and
        // reads as outgoing, so the next call to 301 folds into it, taking the count from 3 to 4;
        // rows 201 and 202 must not come back from an earlier result.
        prefs().setString("call_history_v2", R"([{"number":"301","timestamp":"2024-03-05T08:00:00Z","count":3}])");
        auto rows = record("301");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().count(), 4);
        QCOMPARE(load().first().count(), 4);

        // With the key gone the history is empty, so the next call is the only row.
        prefs().remove("call_history_v2");
        QCOMPARE(record("401").size(), 1);

        TestEnv::reset();
        QCOMPARE(record("501").size(), 1);
        QCOMPARE(load().size(), 1);
    }

    // A row that does not read back as it is (a single time of its own besides its timestamp, which
    // the stored form has no list for) reads, once written back, as the store then holds it.
    void rowsReadAsTheStoreHoldsThem()
    {
        const QDateTime timestamp(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC);
        const QDateTime ownTime(QDate(2024, 3, 4), QTime(8, 0), Qt::UTC);
        prefs().setString(
            "call_history_v2",
            R"([{"number":"1","timestamp":"2024-03-05T08:00:00Z","timestamps":["2024-03-04T08:00:00Z"]}])");
        // On reading, a listed time wins over the row's timestamp, even when the two differ.
        QCOMPARE(load().first().timestamps(), QList<QDateTime>{ownTime});
        // Recording another number rewrites the whole list. Row 1 has only one time, so it is
        // written without a times list, and the next read falls back to its timestamp.
        record("2");
        QCOMPARE(load().at(1).timestamps(), QList<QDateTime>{timestamp});
        // This is the second recorded call, stamped start + 1 s, and it folds onto the time the
        // store now holds, not the one first read.
        const auto rows = record("1");
        QCOMPARE(rows.first().timestamps(), QList<QDateTime>({start.addSecs(1), timestamp}));
    }

    void readsStoredRows_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // number/count/times/duration/endedBy/direction per row
        QTest::newRow("count without times") << R"([{"number":"1","timestamp":"2024-03-05T09:00:00Z","count":5}])"
                                             << "1/5/1/-/-/outgoing";
        // Of the four listed times "x" is dropped, leaving three, and the stored count of 1 is
        // raised to match. The last time has a +09:00 offset, which readsStoredRows expects to
        // come back in UTC.
        QTest::newRow("times raise the count")
            << R"([{"number":"1","timestamp":"2024-03-05T09:00:00Z","count":1,"timestamps":["2024-03-05T09:00:00Z","2024-03-04T09:00:00Z","x","2024-03-03T09:00:00+09:00"]}])"
            << "1/3/3/-/-/outgoing";
        QTest::newRow("missing or bad timestamp skipped")
            << R"([{"number":"1"},{"number":"2","timestamp":"soon"},{"number":"3","timestamp":"2024-03-05T09:00:00Z"}])"
            << "3/1/1/-/-/outgoing";
        QTest::newRow("non-objects and blank numbers skipped")
            << R"([7,"x",{"number":"","timestamp":"2024-03-05T09:00:00Z"},{"number":5,"timestamp":"2024-03-05T09:00:00Z"},{"number":"4","timestamp":"2024-03-05T09:00:00Z"}])"
            << "4/1/1/-/-/outgoing";
        QTest::newRow("fractions truncated")
            << R"([{"number":"1","timestamp":"2024-03-05T09:00:00Z","count":2.7,"durationSec":12.9,"direction":"incoming","endedBy":"local"}])"
            << "1/2/1/12/local/incoming";
        // Each bad value falls back by itself and the row is kept: the count becomes 1, the
        // duration and side are absent, and the unknown direction reads as outgoing.
        QTest::newRow("out of range values")
            << R"([{"number":"1","timestamp":"2024-03-05T09:00:00Z","count":0,"durationSec":-1,"direction":"IN","endedBy":"them"}])"
            << "1/1/1/-/-/outgoing";
        QTest::newRow("not an array") << R"({"number":"1"})"
                                      << "";
    }
    void readsStoredRows()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        prefs().setString("call_history_v2", stored);
        QStringList rows;
        for (const auto &r : load()) {
            // Flattens each row into one string, with "-" for an absent value, so one comparison
            // covers all fields as well as the number and order of rows.
            rows << QStringList{r.number(),
                                QString::number(r.count()),
                                QString::number(r.timestamps().size()),
                                r.durationSec() ? QString::number(*r.durationSec()) : "-",
                                r.endedBy() ? valueName(*r.endedBy()) : "-",
                                valueName(r.direction())}
                        .join('/');
            for (const auto &t : r.timestamps()) {
                QCOMPARE(t.timeSpec(), Qt::UTC);
            }
        }
        QCOMPARE(rows.join(';'), expected);
    }

    void unreadableTextLogsAndKeepsStoredText()
    {
        prefs().setString("call_history_v2", "{not json");
        QVERIFY(load().isEmpty());
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("CallHistoryRepository._parseList: 保存済み通話履歴の解析に失敗（空リストを返す）")));
        // Reading alone must not overwrite text it cannot parse. Only the next recorded call
        // replaces it, starting from an empty list.
        QCOMPARE(prefs().getString("call_history_v2").value_or(""), QStringLiteral("{not json"));
        record("201");
        QCOMPARE(load().size(), 1);
    }

    void migratesOlderList_data()
    {
        QTest::addColumn<QString>("v1");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("v2");
        // The migrated text is in the current form: milliseconds added and the default direction
        // written out. The count of 2 is kept, but no times list appears because only one time is
        // known.
        QTest::newRow("readable")
            << R"([{"number":"201","timestamp":"2024-03-05T09:00:00Z","count":2}])" << 1
            << R"([{"number":"201","timestamp":"2024-03-05T09:00:00.000Z","direction":"outgoing","count":2}])";
        QTest::newRow("unreadable") << "garbage" << 0 << "[]";
    }
    void migratesOlderList()
    {
        QFETCH(QString, v1);
        QFETCH(int, rows);
        QFETCH(QString, v2);
        prefs().setString("call_history_v1", v1);
        // Loading is what triggers the migration, so the checks on both keys must come after it.
        // An unreadable old list still leaves an empty array under the new key and loses its old
        // key.
        QCOMPARE(load().size(), rows);
        QCOMPARE(prefs().getString("call_history_v2").value_or("-"), v2);
        QVERIFY(!prefs().contains("call_history_v1"));
    }

    void removeAndClear()
    {
        record("201");
        const auto rows = record("202");
        const auto after = TestEnv::await(CallHistoryRepository::remove(rows.last()));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().number(), QStringLiteral("202"));
        // Put back after the last load or record, so that clear itself has to remove it. An old
        // list left behind would be migrated by the next load and bring cleared calls back.
        prefs().setString("call_history_v1", "[]");
        TestEnv::await(CallHistoryRepository::clear());
        QVERIFY(!prefs().contains("call_history_v2"));
        QVERIFY(!prefs().contains("call_history_v1"));
    }

    void durationText_data()
    {
        QTest::addColumn<int>("seconds");  // -100: none
        QTest::addColumn<QString>("text"); // "-": none
        QTest::newRow("none") << -100 << "-";
        QTest::newRow("zero") << 0 << "-";
        QTest::newRow("negative") << -5 << "-";
        QTest::newRow("59") << 59 << "0:59";
        QTest::newRow("61") << 61 << "1:01";
        QTest::newRow("3599") << 3599 << "59:59";
        QTest::newRow("3600") << 3600 << "1:00:00";
        // 3725 s is 1 h (3600) + 2 min (120) + 5 s. Minutes are padded to two digits only when
        // hours are shown, as "1:01" for 61 s shows.
        QTest::newRow("3725") << 3725 << "1:02:05";
        QTest::newRow("36000") << 36000 << "10:00:00";
    }
    void durationText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // The column holds plain ints, so -100 stands in for no value; -5 is passed through as a
        // real negative duration.
        const auto value = seconds == -100 ? std::nullopt : std::optional<int>(seconds);
        QCOMPARE(formatCallDuration(value).value_or("-"), text);
    }

    void endedByLabels()
    {
        // The label names the caller's or the callee's side, not local or remote: the local side
        // is the caller on an outgoing call and the callee on an incoming one, so the same side
        // gets a different text for each direction.
        QCOMPARE(callEndedByLabel(CallEndedBy::local, CallDirection::outgoing).value_or(""),
                 QStringLiteral("発信元から切断"));
        QCOMPARE(callEndedByLabel(CallEndedBy::remote, CallDirection::outgoing).value_or(""),
                 QStringLiteral("発信先から切断"));
        QCOMPARE(callEndedByLabel(CallEndedBy::local, CallDirection::incoming).value_or(""),
                 QStringLiteral("着信先から切断"));
        QCOMPARE(callEndedByLabel(CallEndedBy::remote, CallDirection::incoming).value_or(""),
                 QStringLiteral("着信元から切断"));
        QVERIFY(!callEndedByLabel(std::nullopt, CallDirection::incoming).has_value());
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
APP_TEST(TestCallHistory);

#include "test_call_history.moc"
