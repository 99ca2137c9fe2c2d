/*
 * Checks how a marker file in the log folder tells one run of the program whether the run before
 * it ended cleanly. Each test plays one or more runs inside a single process: a run start resets
 * the marker singleton, empties the log record and awaits the marker's init, so the record then
 * holds just what that start logged. The marker file in a temporary folder is what carries over
 * from one run to the next. The logger has to be opened on that folder before a run starts,
 * because the marker is placed in the logger's directory. Time is virtual, which makes the time
 * stamps exact.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Ends with a space, since the tests append the details of the previous run straight to it.
const QString previousRunWarning =
    QStringLiteral("⚠️ 前回の起動は正常に終了していません（native クラッシュ / "
                   "強制終了の可能性） ");
const QString cleanPreviousRun = QStringLiteral("AbnormalExitMarker: 前回は正常に終了しています");
const QString deletedLine = QStringLiteral("AbnormalExitMarker: 正常終了として印を消した");

// A file that is missing or cannot be opened gives the same empty result as an empty file. Callers
// therefore check that the parsed JSON is an object before they look into it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

} // namespace

class TestAbnormalExitMarker : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    AbnormalExitMarker &marker() { return AbnormalExitMarker::instance(); }
    DebugLogger &logger() { return DebugLogger::instance(); }
    QString markerPath() const { return m_dir->path() + QStringLiteral("/logs/running.marker"); }
    // Formats the current virtual time, so it equals a run's start only while the clock has not
    // been advanced since startRun.
    QString startTime() const { return DebugLogger::formatTime(Clock::now()); }

    // A new run of the program: a fresh marker object and a fresh log record.
    void startRun(std::optional<QString> version)
    {
        // The reset and the clearing come before init, because init writes the line about the
        // previous run. Clearing afterwards would drop the line the tests compare. The marker file
        // itself is not touched here; it is the trace of the earlier run.
        marker().resetForTests();
        logger().clearRecentForTests();
        TestEnv::await(marker().init(std::move(version)));
    }

    // Counts entries equal to the whole line; an entry that merely contains it does not count.
    int countLogged(const QString &line) const { return DebugLogger::instance().recentForTests().count(line); }

private slots:
    void initTestCase() { Clock::useVirtualTime(); }

    // Gives each test and each data row its own folder, so no marker leaks from one to the next.
    // Assigning the new QTemporaryDir destroys the old one, which by default deletes its folder.
    // The 250 ms in the start time let the tests see that milliseconds reach the marker.
    void init()
    {
        TestEnv::reset();
        Clock::setVirtualNow(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 0, 250)));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        TestEnv::await(logger().initAt(m_dir->path()));
        QVERIFY(logger().logDirectory());
        marker().resetForTests();
    }

    // Without a version the key is left out altogether; it is not written as null or as empty
    // text.
    void markerKeepsItsKeyOrder_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("with version") << std::optional<QString>(QStringLiteral("1.0.0+3"))
                                      << QStringList{"startedAt", "version", "breadcrumb"};
        QTest::newRow("without version") << std::optional<QString>() << QStringList{"startedAt", "breadcrumb"};
    }
    void markerKeepsItsKeyOrder()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(QStringList, keys);
        startRun(version);
        // The folder is new and has no marker, which counts as a clean previous exit. This also
        // covers the very first start.
        QCOMPARE(logger().recentForTests(), QStringList{cleanPreviousRun});

        // The ordered parser keeps the keys as they stand in the file. A parser that sorts them
        // would put breadcrumb first and make the comparison below meaningless.
        const auto content = json::parseOrdered(readFile(markerPath()));
        QVERIFY(content && content->is_object());
        QStringList found;
        for (const auto &[key, value] : content->items()) {
            found << QString::fromStdString(key);
        }
        QCOMPARE(found, keys);
        QCOMPARE(QString::fromStdString((*content)["startedAt"].get<std::string>()),
                 QStringLiteral("2026-01-05T09:00:00.250"));
        QCOMPARE(QString::fromStdString((*content)["breadcrumb"].get<std::string>()), QStringLiteral("app start"));
        if (version) {
            QCOMPARE(QString::fromStdString((*content)["version"].get<std::string>()), *version);
        }
    }

    // The rows cover three forms of the report. A JSON object gives its three fields, with "-" for
    // each missing one; other content is quoted as raw text; and raw text above 200 characters is
    // cut and ends in "…".
    void previousRunIsReported_data()
    {
        QTest::addColumn<QByteArray>("leftOver"); // the marker a killed run left, "" for a real run
        QTest::addColumn<std::optional<QString>>("previousVersion");
        QTest::addColumn<QString>("previousBreadcrumb");
        QTest::addColumn<QString>("expected");

        // The start time set by init. The real-run rows do not move the clock before the kill, so
        // the marker still carries this time even after a breadcrumb has rewritten it.
        const QString at = QStringLiteral("previousStartedAt=2026-01-05T09:00:00.250");
        QTest::newRow("killed run with version")
            << QByteArray() << std::optional<QString>(QStringLiteral("1.0.0+3")) << QString()
            << previousRunWarning + at + " version=1.0.0+3 直前の処理=app start";
        QTest::newRow("killed run without version") << QByteArray() << std::optional<QString>() << QString()
                                                    << previousRunWarning + at + " version=- 直前の処理=app start";
        QTest::newRow("killed after a breadcrumb")
            << QByteArray() << std::optional<QString>(QStringLiteral("1.0.0+3")) << QStringLiteral("終話（通話なし）")
            << previousRunWarning + at + " version=1.0.0+3 直前の処理=終話（通話なし）";
        QTest::newRow("JSON without the keys") << QByteArray("{}") << std::optional<QString>() << QString()
                                               << previousRunWarning + "previousStartedAt=- version=- 直前の処理=-";
        QTest::newRow("short text") << QByteArray("half written") << std::optional<QString>() << QString()
                                    << previousRunWarning + "（前回の印: half written）";
        // Exactly 200 characters is the last length quoted without "…". In the next row 250
        // characters come in, the 200 a's stay and the 50 b's are dropped, which shows that the
        // beginning is what is kept.
        QTest::newRow("200 characters are kept whole")
            << QByteArray(200, 'a') << std::optional<QString>() << QString()
            << previousRunWarning + "（前回の印: " + QString(200, QLatin1Char('a')) + "）";
        QTest::newRow("250 characters are cut")
            << (QByteArray(200, 'a') + QByteArray(50, 'b')) << std::optional<QString>() << QString()
            << previousRunWarning + "（前回の印: " + QString(200, QLatin1Char('a')) + "…）";
        // Valid JSON, but an array has no fields to report, so it takes the same path as
        // unreadable text.
        QTest::newRow("JSON that is not an object") << QByteArray("[1, 2]") << std::optional<QString>() << QString()
                                                    << previousRunWarning + "（前回の印: [1, 2]）";
    }
    void previousRunIsReported()
    {
        QFETCH(QByteArray, leftOver);
        QFETCH(std::optional<QString>, previousVersion);
        QFETCH(QString, previousBreadcrumb);
        QFETCH(QString, expected);
        // An empty leftOver means the marker is produced by the code under test, through a real
        // run that never calls a clean exit. Otherwise the bytes are put in place by hand.
        if (leftOver.isEmpty()) {
            startRun(previousVersion);
            if (!previousBreadcrumb.isEmpty()) {
                TestEnv::await(marker().setBreadcrumb(previousBreadcrumb));
            }
            // The run ends without a clean exit.
        } else {
            // The logs folder already exists, because init has opened the logger there. The QFile
            // closes at the end of this block, so the bytes are on disk before the next run reads
            // them.
            QFile f(markerPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(leftOver);
        }

        // Moves the second start to 09:00:01.250. The expected warning still says 09:00:00.250, so
        // the reported time must come from the old marker and not from the clock.
        Clock::advance(1000);
        startRun(QStringLiteral("1.0.1+4"));

        // Compares the entire record: the start logs the warning and nothing else.
        QCOMPARE(logger().recentForTests(), QStringList{expected});
        // The marker now belongs to this run.
        const auto content = json::parseOrdered(readFile(markerPath()));
        QVERIFY(content && content->is_object());
        QCOMPARE(json::asString(content->at("version")), QStringLiteral("1.0.1+4"));
        // The clock has stood still since startRun, so startTime() is 09:00:01.250, the start of
        // the second run.
        QCOMPARE(json::asString(content->at("startedAt")), startTime());
    }

    // A breadcrumb replaces the whole file and stamps startedAt anew: 09:00:00.250 plus 5000 ms
    // gives 09:00:05.250. The comparison is byte for byte, so it also fixes the compact JSON, the
    // key order and the unescaped UTF-8 text.
    void breadcrumbRewritesTheMarker()
    {
        startRun(QStringLiteral("1.0.0+3"));
        Clock::advance(5000);
        TestEnv::await(marker().setBreadcrumb(QStringLiteral("終話（通話なし）")));
        QCOMPARE(readFile(markerPath()),
                 QByteArray(
                     R"({"startedAt":"2026-01-05T09:00:05.250","version":"1.0.0+3","breadcrumb":"終話（通話なし）"})"));
    }

    void cleanExitIsSeenAtTheNextStart_data()
    {
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("through the chain") << false;
        QTest::newRow("at quit") << true;
    }
    void cleanExitIsSeenAtTheNextStart()
    {
        QFETCH(bool, atQuit);
        startRun(QStringLiteral("1.0.0+3"));
        QVERIFY(QFileInfo::exists(markerPath()));
        if (atQuit) {
            // This variant returns nothing to await. The file must be gone as soon as the call
            // returns, since no event loop may be left to finish the work.
            marker().markCleanExitNow();
        } else {
            TestEnv::await(marker().markCleanExit());
        }
        QVERIFY(!QFileInfo::exists(markerPath()));
        QCOMPARE(countLogged(deletedLine), 1);

        // The next start finds no marker and reports a clean exit, which closes the circle from
        // deletion to detection.
        startRun(QStringLiteral("1.0.0+3"));
        QCOMPARE(logger().recentForTests(), QStringList{cleanPreviousRun});
    }

    void breadcrumbJustBeforeTheExitDoesNotRecreateTheMarker_data()
    {
        QTest::addColumn<bool>("slowDisk");
        QTest::newRow("steps finish at once") << false;
        QTest::newRow("steps wait in the chain") << true;
    }
    // Both steps are started before either is awaited, and the deletion must still win. If the
    // breadcrumb were written after it, the next start would report a crash that never happened.
    void breadcrumbJustBeforeTheExitDoesNotRecreateTheMarker()
    {
        QFETCH(bool, slowDisk);
        startRun(QStringLiteral("1.0.0+3"));
        std::shared_ptr<OneShotEvent> hold;
        if (slowDisk) {
            // Steps queued from here on wait until the returned event is fired.
            hold = marker().holdChainForTests();
        }
        auto write = marker().setBreadcrumb(QStringLiteral("終話（通話なし）"));
        auto exit = marker().markCleanExit();
        if (hold) {
            // Shows that the hold works: the deletion has been requested but has not run. The
            // event must be fired before the awaits below, which would otherwise wait for steps
            // that cannot proceed.
            QVERIFY(QFileInfo::exists(markerPath()));
            hold->fire();
        }
        TestEnv::await(std::move(write));
        TestEnv::await(std::move(exit));
        QVERIFY(!QFileInfo::exists(markerPath()));
        QCOMPARE(countLogged(deletedLine), 1);
    }

    // The synchronous exit has to work while a breadcrumb and a normal exit are still stuck in the
    // chain, and it has to be final: neither those steps nor a later breadcrumb may write the file
    // again.
    void exitAtQuitOvertakesWaitingSteps()
    {
        startRun(QStringLiteral("1.0.0+3"));
        auto hold = marker().holdChainForTests();
        auto write = marker().setBreadcrumb(QStringLiteral("終話（通話なし）"));
        auto exit = marker().markCleanExit();

        // The event loop has stopped: nothing waiting in the chain runs before the process ends.
        marker().markCleanExitNow();
        QVERIFY(!QFileInfo::exists(markerPath()));
        // The line comes from the synchronous call alone, as the queued exit is still held.
        QCOMPARE(countLogged(deletedLine), 1);

        // Should the waiting steps still run, they must not bring the marker back.
        hold->fire();
        TestEnv::await(std::move(write));
        TestEnv::await(std::move(exit));
        TestEnv::await(marker().setBreadcrumb(QStringLiteral("later")));
        QVERIFY(!QFileInfo::exists(markerPath()));
        // The count stays at one, so the queued exit that ran late did not log a second deletion.
        QCOMPARE(countLogged(deletedLine), 1);

        // The block on writing ends with the run: startRun resets the marker object, and the new
        // run starts from a clean state.
        startRun(QStringLiteral("1.0.0+3"));
        QCOMPARE(logger().recentForTests(), QStringList{cleanPreviousRun});
    }

    // With no log directory there is nowhere to put the marker. The start says so once, and later
    // calls stay silent and harmless while the breadcrumb is still kept in memory.
    void withoutLogFolderTheMarkerIsOff()
    {
        // Undoes the initAt from init. Recording is switched on explicitly after the reset because
        // the test reads the record below.
        logger().resetForTests();
        logger().setRecordForTests(true);
        startRun(QStringLiteral("1.0.0+3"));
        QCOMPARE(
            logger().recentForTests(),
            QStringList{QStringLiteral(
                "AbnormalExitMarker: ログ用ディレクトリが未初期化のため印を置かない（前回の異常終了は検出できない）")});
        QVERIFY(!marker().markerPath());

        TestEnv::await(marker().setBreadcrumb(QStringLiteral("終話（通話なし）")));
        TestEnv::await(marker().markCleanExit());
        marker().markCleanExitNow();
        // Still the single line from the start: none of the three calls above logged anything.
        QCOMPARE(logger().recentForTests().size(), 1);
        QCOMPARE(marker().breadcrumb(), QStringLiteral("終話（通話なし）"));
        QVERIFY(!QFileInfo::exists(markerPath()));
    }

    void fileFailuresAreLoggedAndStartContinues()
    {
        // Something that is not a file sits under the marker's name.
        QVERIFY(QDir().mkpath(markerPath() + QStringLiteral("/inside")));
        startRun(QStringLiteral("1.0.0+3"));
        const QStringList lines = logger().recentForTests();
        // One failure each for reading the old marker and for writing the new one, in that order.
        // The failed read does not stop init from trying to write, and awaiting init raises no
        // error.
        QCOMPARE(lines.size(), 2);
        // Just the beginning is compared, because the rest is an error text that depends on the
        // system.
        QVERIFY2(lines.at(0).startsWith(previousRunWarning + QStringLiteral("（前回の印を読めませんでした: ")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("AbnormalExitMarker: 印の書き込みに失敗  ERROR: ")),
                 qPrintable(lines.at(1)));

        logger().clearRecentForTests();
        // The folder has a child, so it cannot be deleted like a file. The failure ends up in the
        // log and the await still completes normally, so it cannot hold up the shutdown.
        TestEnv::await(marker().markCleanExit());
        QCOMPARE(logger().recentForTests().size(), 1);
        QVERIFY2(logger().recentForTests().at(0).startsWith(
                     QStringLiteral("AbnormalExitMarker.markCleanExit: 印の削除に失敗  ERROR: ")),
                 qPrintable(logger().recentForTests().at(0)));
    }
};

APP_TEST(TestAbnormalExitMarker);
#include "test_abnormal_exit_marker.moc"
