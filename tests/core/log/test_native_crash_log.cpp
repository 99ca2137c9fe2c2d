/*
 * Checks what NativeCrashLog writes to the debug log at start-up about the way the previous run
 * ended. The describe tests call the two static formatters directly with records in and text out.
 * The other tests fill a BridgeScript and await NativeCrashLog::init, mostly with a factory that
 * makes fake platform queries. They then compare the logger's recent lines, the files left in the
 * logs folder and the order of the questions asked. A new temporary folder and a new script are
 * set up before each test row, so a script must be filled after that and before init is awaited.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "core/log/native_crash_log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// What the fake bridge answers, and what it was asked.
struct BridgeScript {
    // The default answers make a quiet run: with "unsupported" here and an empty state, no
    // notification line is logged, so a test sees just the lines its own script causes.
    QVariantMap notificationState;
    QString channelResult = QStringLiteral("unsupported");
    QVariantList exitRecords;
    // False means that both install requests are refused, which adds the two "not enabled" lines
    // to the log.
    bool installs = false;
    // Makes processExitReasons throw instead of answering, as a broken channel to the platform
    // would.
    bool failExitRecords = false;
    // One entry per call in call order, so a test can check the order as well as the fact that a
    // question was never put.
    QStringList asked;
};

// Stands in for the platform side. It keeps no state of its own: the answers are read from the
// shared script at the time of the call, and each call is noted there before it is answered.
class FakeCrashQueries : public NativeCrashQueries {
public:
    // The script is shared because the code under test receives the fake through a factory as a
    // unique_ptr; the test can still read what was asked when the fake itself is gone.
    explicit FakeCrashQueries(std::shared_ptr<BridgeScript> script) : m_script(std::move(script)) {}

    QCoro::Task<QVariantMap> notificationState() override
    {
        m_script->asked << QStringLiteral("notificationState");
        const QVariantMap answer = m_script->notificationState;
        co_return answer;
    }
    QCoro::Task<QString> ongoingChannelResult() override
    {
        m_script->asked << QStringLiteral("ongoingChannelResult");
        const QString answer = m_script->channelResult;
        co_return answer;
    }
    QCoro::Task<QVariantList> processExitReasons() override
    {
        m_script->asked << QStringLiteral("processExitReasons");
        if (m_script->failExitRecords) {
            // The function is a coroutine, so the exception is kept in the task and reaches the
            // caller when it awaits the result. The call has already been noted in the script by
            // then.
            throw AppException(QStringLiteral("channel closed"));
        }
        const QVariantList answer = m_script->exitRecords;
        co_return answer;
    }
    QCoro::Task<bool> installJavaCrashHandler(const QString &path) override
    {
        // The path is joined to the name with a blank, so a single comparison of the asked list
        // covers the order of the calls and the file each handler is given.
        m_script->asked << QStringLiteral("installJavaCrashHandler ") + path;
        const bool answer = m_script->installs;
        co_return answer;
    }
    QCoro::Task<bool> installNativeCrashHandler(const QString &path) override
    {
        m_script->asked << QStringLiteral("installNativeCrashHandler ") + path;
        const bool answer = m_script->installs;
        co_return answer;
    }

private:
    std::shared_ptr<BridgeScript> m_script;
};

// This line and the next are logged when an install request is answered with false. They must
// match the logged text exactly, since reportLines drops them by equality.
const QString nativeNotEnabled =
    QStringLiteral("NativeCrashLog: native "
                   "クラッシュの記録を有効にできなかった（このプラットフォームは未対応か、ファイルを開けない）");
const QString javaNotEnabled = QStringLiteral(
    "NativeCrashLog: Java 例外の記録を有効にできなかった（このプラットフォームは未対応か、ファイルを開けない）");

// A record as the platform lists it, with the time in milliseconds since the epoch. The default
// reason 10 is the one whose text the exit record rows expect in their common prefix.
QVariantMap exitRecord(qint64 timestamp, int reason = 10)
{
    return {{QStringLiteral("timestamp"), timestamp}, {QStringLiteral("reason"), reason}};
}

// Expected times go through the logger's own formatter, so the rows do not spell out a clock time
// that would hold in one time zone alone.
QString localTime(qint64 ms) { return DebugLogger::formatTime(QDateTime::fromMSecsSinceEpoch(ms)); }

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened reads as empty bytes, the same as an empty file.
        return {};
    }
    return f.readAll();
}

// Replaces the whole content. It returns void because QVERIFY leaves the function it stands in
// with a plain return when the check fails. The file is closed, and so flushed, when f goes out of
// scope, before init reads it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestNativeCrashLog : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced before each test row, so questions noted in one row do not show up in the next.
    std::shared_ptr<BridgeScript> m_script;

    DebugLogger &logger() { return DebugLogger::instance(); }
    // Builds the path from the temporary folder and not from the logger, so it still works after
    // the logger has been reset.
    QString logFile(const QString &name) const { return m_dir->path() + QStringLiteral("/logs/") + name; }

    // The lambda holds its own reference to the script current at this call. Changes made to that
    // script later are still seen by the fakes it creates.
    NativeCrashLog::ClientFactory fakeBridge()
    {
        return [script = m_script] { return std::make_unique<FakeCrashQueries>(script); };
    }

    // Lines of this run, without the lines of the install requests.
    QStringList reportLines() const
    {
        QStringList out;
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            // A script with installs left at false brings these two lines in each run, and the
            // rows would otherwise have to repeat them. Tests about the install requests
            // themselves compare the full list instead.
            if (line != nativeNotEnabled && line != javaNotEnabled) {
                out << line;
            }
        }
        return out;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        // Assigning the new folder destroys the previous QTemporaryDir, which removes the earlier
        // row's files from the disk.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        TestEnv::await(logger().initAt(m_dir->path()));
        // Without a log directory NativeCrashLog::init stops early and reports nothing, so the
        // later checks would say little about reporting.
        QVERIFY(logger().logDirectory());
        // Start-up lines of the logger itself must not count as part of the report.
        logger().clearRecentForTests();
        m_script = std::make_shared<BridgeScript>();
    }

    // A record is a kind letter followed by key=value fields: C for a native crash, J for a Java
    // or Kotlin exception, R for a signal the process survived. A missing field is shown as "-",
    // and a missing exception name as "?".
    void describe_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<std::optional<QString>>("line");
        const QString nativeCrash =
            QStringLiteral("⚠️ 前回の起動は native クラッシュで終わりました: ");
        const QString javaCrash =
            QStringLiteral("⚠️ 前回の起動は Java / Kotlin の未捕捉例外で終わりました: ");
        // Signal 11 gets its name. An epoch of 0 counts as no time and is shown as "-", not as
        // 1970.
        QTest::newRow("segfault") << "C sig=11 addr=0x0 epoch=0"
                                  << std::optional<QString>(nativeCrash + "SIGSEGV addr=0x0 code=- tid=- 発生時刻=-");
        // Outer blanks are dropped, and double blanks, tabs and single blanks all separate fields.
        // The epoch is in seconds while localTime takes milliseconds, hence 1767600000 against
        // 1767600000000.
        QTest::newRow("all fields, blanks around")
            << "\n C  sig=6\taddr=0x7f code=-6 tid=4711 epoch=1767600000 \n"
            << std::optional<QString>(nativeCrash
                                      + "SIGABRT addr=0x7f code=-6 tid=4711 発生時刻=" + localTime(1767600000000));
        // With sig=4 and then sig=8 the second is used, giving SIGFPE. The field "=x" has no key
        // and "addr" has no "=", so both are passed over and addr stays "-".
        QTest::newRow("later key wins") << "C sig=4 sig=8 =x addr"
                                        << std::optional<QString>(nativeCrash
                                                                  + "SIGFPE addr=- code=- tid=- 発生時刻=-");
        QTest::newRow("SIGILL and SIGBUS")
            << "C sig=7" << std::optional<QString>(nativeCrash + "SIGBUS addr=- code=- tid=- 発生時刻=-");
        // A number without a known name is kept in the line, so the information is not lost.
        QTest::newRow("other signal number")
            << "C sig=99" << std::optional<QString>(nativeCrash + "signal 99 addr=- code=- tid=- 発生時刻=-");
        // Text where a number belongs does not fail the record: the signal turns into "?" and the
        // time into "-".
        QTest::newRow("signal not a number")
            << "C sig=x epoch=soon" << std::optional<QString>(nativeCrash + "? addr=- code=- tid=- 発生時刻=-");
        // The message runs to the end of the record, blanks and "=" included, so "msg=a b=c" gives
        // "a b=c" and no field b. Whatever writes the record must therefore put msg last. Epoch 5
        // is 5000 ms.
        QTest::newRow("java with message")
            << "J exc=E thread=main epoch=5 msg=a b=c"
            << std::optional<QString>(javaCrash + "E メッセージ=a b=c スレッド=main 発生時刻=" + localTime(5000));
        QTest::newRow("java without message")
            << "J thread=worker" << std::optional<QString>(javaCrash + "? メッセージ=- スレッド=worker 発生時刻=-");
        // The whole record is repeated, kind letter included, and the text says that this was not
        // a crash.
        QTest::newRow("signal without a crash")
            << "R sig=11 handled"
            << std::optional<QString>(
                   QStringLiteral("native シグナルを受けたがプロセスは継続（クラッシュではない）: R sig=11 handled"));
        // A kind that cannot be read is still reported with its raw text instead of being dropped.
        QTest::newRow("unknown kind") << "Z"
                                      << std::optional<QString>(
                                             QStringLiteral("解釈できない native クラッシュ記録: Z"));
        // No value at all, which is different from an empty line: there is nothing to log.
        QTest::newRow("blank") << " \n\t " << std::optional<QString>();
    }
    void describe()
    {
        QFETCH(QString, record);
        QFETCH(std::optional<QString>, line);
        QCOMPARE(NativeCrashLog::describe(record), line);
    }

    // Exit records come as maps, so a field may be absent or of an unexpected type. The rows show
    // that either case still gives a complete line with "-" in the gaps.
    void describeExit_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("line");
        const QString prefix = QStringLiteral("前回プロセスの終了理由（OS の記録）: ");
        // Status 0 is a real value and is printed, unlike a missing status. The description loses
        // its outer blanks and line break. The timestamp is already in milliseconds here, unlike
        // the epoch of a crash file.
        QTest::newRow("full record") << QVariantMap{{"reason", 3}, {"timestamp", qint64(1767600000123)},
                                                    {"status", 0}, {"description", QStringLiteral("  low memory \n")},
                                                    {"pss", 1024}, {"rss", 2048}}
                                     << prefix + "⚠️ メモリ不足で OS が終了させた 時刻="
                                            + localTime(1767600000123) + " status=0 説明=low memory pss=1024 rss=2048";
        // Reason 0 has a text of its own, so 0 is not treated as missing, whereas a timestamp of 0
        // is.
        QTest::newRow("first and last codes")
            << QVariantMap{{"reason", 0}, {"timestamp", 0}} << prefix + "不明 時刻=- status=- 説明=- pss=- rss=-";
        QTest::newRow("code 16") << QVariantMap{{"reason", 16}, {"description", QString()}}
                                 << prefix + "アプリの更新 時刻=- status=- 説明=- pss=- rss=-";
        // A code without a text is printed as its number. A negative timestamp is shown as "-",
        // just as 0 is.
        QTest::newRow("unknown code") << QVariantMap{{"reason", 99}, {"timestamp", -5}}
                                      << prefix + "reason 99 時刻=- status=- 説明=- pss=- rss=-";
        // A reason that is text is passed through as it stands, but the text "10" is not accepted
        // as a time.
        QTest::newRow("reason as text") << QVariantMap{{"reason", QStringLiteral("crash")}, {"timestamp", "10"}}
                                        << prefix + "reason crash 時刻=- status=- 説明=- pss=- rss=-";
        QTest::newRow("empty record") << QVariantMap() << prefix + "reason - 時刻=- status=- 説明=- pss=- rss=-";
    }
    void describeExit()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, line);
        QCOMPARE(NativeCrashLog::describeExit(record), line);
    }

    // Without a factory, init asks the real platform queries of the machine running the tests.
    // Each refusal logs its own skip line, followed by the matching "not enabled" line. The full
    // list is compared, so it also shows that no exit or notification line follows.
    void platformAnswersGiveTheTwoNotEnabledLines()
    {
        TestEnv::await(NativeCrashLog::instance().init());
        QCOMPARE(logger().recentForTests(),
                 (QStringList{QStringLiteral("installNativeCrashHandler: skip（このプラットフォームは未対応）"),
                              nativeNotEnabled, QStringLiteral("installJavaCrashHandler: skip（Android 以外は対象外）"),
                              javaNotEnabled}));
    }

    void enabledRecordingNamesThePaths()
    {
        m_script->installs = true;
        TestEnv::await(NativeCrashLog::instance().init(fakeBridge()));
        const QString nativePath = logFile(QStringLiteral("native-crash.txt"));
        const QString javaPath = logFile(QStringLiteral("java-crash.txt"));
        QCOMPARE(logger().recentForTests(),
                 (QStringList{QStringLiteral("NativeCrashLog: native クラッシュの記録を有効にした path=") + nativePath,
                              QStringLiteral("NativeCrashLog: Java 例外の記録を有効にした path=") + javaPath}));
        // Both handlers are requested before the exit reasons are read, so recording is already
        // set up if a later question fails.
        QCOMPARE(
            m_script->asked,
            (QStringList{QStringLiteral("installNativeCrashHandler ") + nativePath,
                         QStringLiteral("installJavaCrashHandler ") + javaPath, QStringLiteral("processExitReasons"),
                         QStringLiteral("ongoingChannelResult"), QStringLiteral("notificationState")}));
    }

    // Each file holds one record, formatted as in describe. A file is deleted once it has been
    // handled, so the next start does not report the same crash again.
    void crashFilesAreReportedAndDeleted_data()
    {
        QTest::addColumn<QByteArray>("nativeRecord"); // empty: no file
        QTest::addColumn<QByteArray>("javaRecord");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("native crash")
            << QByteArray("C sig=11 addr=0x0 epoch=0\n") << QByteArray()
            << QStringList{"⚠️ 前回の起動は native クラッシュで終わりました: SIGSEGV "
                           "addr=0x0 code=- tid=- 発生時刻=-"};
        QTest::newRow("java crash")
            << QByteArray() << QByteArray("J exc=IllegalState msg=boom")
            << QStringList{"⚠️ 前回の起動は Java / Kotlin の未捕捉例外で終わりました: "
                           "IllegalState メッセージ=boom スレッド=- 発生時刻=-"};
        // Both files are handled in one run, the native one first, whatever their content.
        QTest::newRow("both, native first")
            << QByteArray("Z") << QByteArray("R sig=6")
            << QStringList{"解釈できない native クラッシュ記録: Z",
                           "native シグナルを受けたがプロセスは継続（クラッシュではない）: R sig=6"};
        // A blank record gives no line, yet its file is removed as well.
        QTest::newRow("empty record is dropped silently") << QByteArray(" \n") << QByteArray() << QStringList();
    }
    void crashFilesAreReportedAndDeleted()
    {
        QFETCH(QByteArray, nativeRecord);
        QFETCH(QByteArray, javaRecord);
        QFETCH(QStringList, lines);
        const QString nativePath = logFile(QStringLiteral("native-crash.txt"));
        const QString javaPath = logFile(QStringLiteral("java-crash.txt"));
        if (!nativeRecord.isEmpty()) {
            writeFile(nativePath, nativeRecord);
        }
        if (!javaRecord.isEmpty()) {
            writeFile(javaPath, javaRecord);
        }

        TestEnv::await(NativeCrashLog::instance().init(fakeBridge()));

        QCOMPARE(reportLines(), lines);
        // Checked for both paths in each row; a file that was never written passes trivially.
        QVERIFY(!QFileInfo::exists(nativePath));
        QVERIFY(!QFileInfo::exists(javaPath));
    }

    // The mark file holds the timestamp of the newest record reported so far. Records later than
    // the mark are logged, oldest first, and the mark moves to the newest of them.
    void exitRecordsAreReportedOnce_data()
    {
        QTest::addColumn<QVariantList>("records");
        QTest::addColumn<QByteArray>("lastReported"); // empty: no file
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("lastAfter");
        const QString prefix = QStringLiteral("前回プロセスの終了理由（OS の記録）: 利用者が終了させた 時刻=");
        const QString tail = QStringLiteral(" status=- 説明=- pss=- rss=-");
        const QString at10 = prefix + localTime(10) + tail;
        const QString at5 = prefix + localTime(5) + tail;
        // With the mark at 5, the record at 5 is not later than it and is skipped; 10 is logged
        // and becomes the mark.
        QTest::newRow("only the newer one")
            << QVariantList{exitRecord(10), exitRecord(5)} << QByteArray("5") << QStringList{at10} << QByteArray("10");
        // The platform's list runs from newest to oldest, so the order is turned round to read
        // like a log.
        QTest::newRow("nothing reported yet, oldest first")
            << QVariantList{exitRecord(10), exitRecord(5)} << QByteArray() << QStringList{at5, at10}
            << QByteArray("10");
        QTest::newRow("unreadable mark counts as 0") << QVariantList{exitRecord(10), exitRecord(5)} << QByteArray("ten")
                                                     << QStringList{at5, at10} << QByteArray("10");
        // The mark is read without its blanks, giving 10, and neither record is later. The file
        // keeps its blank and line break, which shows that it is not rewritten when there is
        // nothing new.
        QTest::newRow("all reported already") << QVariantList{exitRecord(10), exitRecord(5)} << QByteArray(" 10\n")
                                              << QStringList() << QByteArray(" 10\n");
        // The text "20", the fraction 7.5 and the entry that is no map are skipped. If "20" had
        // been converted, the mark would end at 20 and hide later records; it ends at 6.
        QTest::newRow("timestamp not an integer")
            << QVariantList{QVariantMap{{"timestamp", "20"}}, QVariantMap{{"timestamp", 7.5}}, QVariant(3),
                            exitRecord(6)}
            << QByteArray("5") << QStringList{prefix + localTime(6) + tail} << QByteArray("6");
        QVariantMap traced = exitRecord(8);
        traced.insert(QStringLiteral("trace"), QStringLiteral("#0 abort\n#1 main"));
        QVariantMap blankTrace = exitRecord(9);
        blankTrace.insert(QStringLiteral("trace"), QStringLiteral("  \n"));
        // The trace is logged straight after its own record and before the next, as a separate
        // entry holding its line breaks. The trace of record 9 is blank and adds nothing.
        QTest::newRow("trace follows its record")
            << QVariantList{blankTrace, traced} << QByteArray()
            << QStringList{prefix + localTime(8) + tail, "前回プロセスのトレース（OS の記録）:\n#0 abort\n#1 main",
                           prefix + localTime(9) + tail}
            << QByteArray("9");
        // With nothing to report the old mark must survive, or old records would be logged again
        // at a later start.
        QTest::newRow("no records") << QVariantList() << QByteArray("5") << QStringList() << QByteArray("5");
    }
    void exitRecordsAreReportedOnce()
    {
        QFETCH(QVariantList, records);
        QFETCH(QByteArray, lastReported);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, lastAfter);
        const QString markPath = logFile(QStringLiteral("last-exit-reported.txt"));
        if (!lastReported.isEmpty()) {
            writeFile(markPath, lastReported);
        }
        m_script->exitRecords = records;

        TestEnv::await(NativeCrashLog::instance().init(fakeBridge()));

        QCOMPARE(reportLines(), lines);
        // The mark is compared byte for byte, without trimming.
        QCOMPARE(readFile(markPath), lastAfter);
    }

    // The channel result and the notification state come from two separate questions but share one
    // log line. A channel marked with the warning sign adds a second line naming it.
    void notificationState_data()
    {
        QTest::addColumn<QString>("channelResult");
        QTest::addColumn<QVariantMap>("state");
        QTest::addColumn<QStringList>("lines");
        // An unsupported channel result with an empty state means there is nothing to tell, so no
        // line is logged.
        QTest::newRow("unsupported") << "unsupported" << QVariantMap() << QStringList();
        QTest::newRow("channel result only")
            << "created" << QVariantMap()
            << QStringList{"着信の通知状態: 通話中チャンネル=created 通知有効=- チャンネル=-"};
        // QVariantMap is sorted by key, so calls comes before chat whatever order they were
        // inserted in. Only the troubled channel is repeated in the second line.
        QTest::newRow("a troubled channel")
            << "ok"
            << QVariantMap{{"enabled", true},
                           {"channels",
                            QVariantMap{{"calls", QStringLiteral("⚠️ 無効")}, {"chat", QStringLiteral("有効")}}}}
            << QStringList{"着信の通知状態: 通話中チャンネル=ok 通知有効=true チャンネル={calls: "
                           "⚠️ "
                           "無効, "
                           "chat: "
                           "有効}",
                           "⚠️ 着信の通知に問題がある: calls=⚠️ "
                           "無効（着信が鳴らない・応答時に異常終了する原因になる）"};
        // The state alone is enough for a line, even when the channel result is "unsupported".
        // Disabled notifications do not add a warning line by themselves.
        QTest::newRow("channels fine")
            << "unsupported"
            << QVariantMap{{"enabled", false}, {"channels", QVariantMap{{"calls", QStringLiteral("有効")}}}}
            << QStringList{"着信の通知状態: 通話中チャンネル=unsupported 通知有効=false チャンネル={calls: 有効}"};
    }
    void notificationState()
    {
        QFETCH(QString, channelResult);
        QFETCH(QVariantMap, state);
        QFETCH(QStringList, lines);
        m_script->channelResult = channelResult;
        m_script->notificationState = state;
        TestEnv::await(NativeCrashLog::instance().init(fakeBridge()));
        QCOMPARE(reportLines(), lines);
    }

    // The exception ends the report but must not leave init, as a crash log problem may not keep
    // the application from starting. If it did get out, the await here would not return normally.
    void bridgeFailureIsLoggedAndStartContinues()
    {
        m_script->failExitRecords = true;
        TestEnv::await(NativeCrashLog::instance().init(fakeBridge()));
        QCOMPARE(reportLines(),
                 QStringList{QStringLiteral(
                     "NativeCrashLog.init: 初期化に失敗（起動は継続）  ERROR: Exception: channel closed")});
        // The notification state is asked after the exit records, so the failure cuts it off.
        QVERIFY(!m_script->asked.contains(QStringLiteral("notificationState")));
    }

    void withoutLogFolderTheReportIsOff()
    {
        // Written while the logs folder is known to exist. The reset on the next line makes the
        // logger forget its directory, but the file stays on disk.
        writeFile(logFile(QStringLiteral("native-crash.txt")), "C sig=11");
        logger().resetForTests();
        bool made = false;
        TestEnv::await(NativeCrashLog::instance().init([&made]() -> std::unique_ptr<NativeCrashQueries> {
            // The factory must not run at all here; the flag records it if it does.
            made = true;
            return nullptr;
        }));
        QCOMPARE(logger().recentForTests(),
                 QStringList{QStringLiteral(
                     "NativeCrashLog: ログ用ディレクトリが未初期化のため無効（native クラッシュを記録できない）")});
        QVERIFY(!made);
        // The crash record is left in place, so a later start that has a log folder can still
        // report it.
        QVERIFY(QFileInfo::exists(logFile(QStringLiteral("native-crash.txt"))));
    }
};

APP_TEST(TestNativeCrashLog);
#include "test_native_crash_log.moc"
