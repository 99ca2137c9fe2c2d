/*
 * Checks the log file from opening to reading back: the line format, the cutting of outside text,
 * rotation into one backup, and what is left when the folder cannot be used. Tests open the logger
 * on a temporary folder, log entries, and compare the files on disk or the text read back with
 * exact expectations, which a fixed virtual clock makes possible. Logging writes before it
 * returns, so a file can be inspected right after the call, while opening and reading back are
 * awaited. A second, smaller test class covers the tagged front end, which ends up in the same
 * logger record.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// QVERIFY and QCOMPARE leave the function with a bare return, so this helper has to stay void.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Group 2 is the message and group 4 the error text; group 1 takes three optional further digits
// of the second. The message is matched lazily, so it ends at the first "  ERROR: ". A greedy
// match would swallow the error, since that part is optional.
const QRegularExpression linePattern(
    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? \[FernioSIP\] (.*?)(  ERROR: (.*))?$)"));

} // namespace

class TestDebugLogger : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    DebugLogger &logger() { return DebugLogger::instance(); }
    QString logsDir() const { return m_dir->path() + QStringLiteral("/logs"); }
    QString currentPath() const { return logsDir() + QStringLiteral("/fernio_sip.log"); }
    QString backupPath() const { return logsDir() + QStringLiteral("/fernio_sip.log.1"); }

    // Opening is left to each test, because some need the logger unopened or opened on a broken
    // folder. A missing directory becomes an empty string here and fails the comparison instead of
    // throwing.
    void openLog()
    {
        TestEnv::await(logger().initAt(m_dir->path()));
        QCOMPARE(logger().logDirectory().value_or(QString()), logsDir());
    }

private slots:
    // The clock is never advanced in this class, so every entry carries 09:30:15.042; the 42 ms
    // are padded to three digits.
    void initTestCase() { Clock::useVirtualTime(QDateTime(QDate(2026, 1, 5), QTime(9, 30, 15, 42))); }

    void init()
    {
        TestEnv::reset();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void entryBeforeInitReachesOnlyTheConsole()
    {
        // Has to be announced before the call. QTest also fails the test if the message does not
        // arrive, so this proves that the entry reached the console.
        QTest::ignoreMessage(QtDebugMsg, "early entry");
        logger().log(QStringLiteral("early entry"));
        QCOMPARE(TestEnv::await(logger().readAll()), QString());

        openLog();
        // Opening alone creates the file, before anything is logged. Entries from before that
        // moment are not added later.
        QVERIFY(QFileInfo(currentPath()).isFile());
        logger().log(QStringLiteral("later entry"));
        const QString text = TestEnv::await(logger().readAll());
        QVERIFY(text.contains(QStringLiteral("later entry")));
        QVERIFY(!text.contains(QStringLiteral("early entry")));
    }

    // An error goes on the same line after two spaces, a stack trace on the lines below it, and
    // the entry ends with one line break in each case. The last row shows that a stack trace does
    // not need an error.
    void lineFormat_data()
    {
        QTest::addColumn<bool>("withError");
        QTest::addColumn<QString>("stackTrace");
        QTest::addColumn<QString>("expected");
        const QString prefix = QStringLiteral("2026-01-05T09:30:15.042 [FernioSIP] ");
        QTest::newRow("message only") << false << QString() << prefix + "Comp: 接続した\n";
        QTest::newRow("with error") << true << QString() << prefix + "Comp: 接続した  ERROR: Exception: 失敗\n";
        QTest::newRow("with error and stack")
            << true << QStringLiteral("#0 a (x.cpp:1)\n#1 b (y.cpp:2)")
            << prefix + "Comp: 接続した  ERROR: Exception: 失敗\n#0 a (x.cpp:1)\n#1 b (y.cpp:2)\n";
        QTest::newRow("stack without error")
            << false << QStringLiteral("#0 a (x.cpp:1)") << prefix + "Comp: 接続した\n#0 a (x.cpp:1)\n";
    }
    void lineFormat()
    {
        QFETCH(bool, withError);
        QFETCH(QString, stackTrace);
        QFETCH(QString, expected);
        openLog();
        const QString message = QStringLiteral("Comp: 接続した");
        if (withError) {
            logger().log(message, AppException(QStringLiteral("失敗")), stackTrace);
        } else {
            // A null exception pointer means no error, so the ERROR part must be absent and not
            // merely empty.
            logger().log(message, std::exception_ptr(), stackTrace);
        }
        const QString text = QString::fromUtf8(readFile(currentPath()));
        QCOMPARE(text, expected);

        // The pattern describes a single line, so stack trace lines are left out of the match.
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
        const auto match = linePattern.match(firstLine);
        QVERIFY2(match.hasMatch(), qPrintable(firstLine));
        QCOMPARE(match.captured(2), message);
        QCOMPARE(match.hasCaptured(4), withError);
    }

    // Outside text in an entry: one line, at most 300 characters of it, and its length when cut.
    void outsideText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString full = QString(300, QLatin1Char('x'));
        QTest::newRow("short") << QStringLiteral("MEDIA_PAUSE 再生") << QStringLiteral("MEDIA_PAUSE 再生");
        QTest::newRow("exactly the limit") << full << full;
        // The limit counts the text itself, not the note: 301 characters become the first 300 plus
        // a note with the full length, 301.
        QTest::newRow("one over the limit") << full + QLatin1Char('y') << full + QStringLiteral("…（全 301 文字）");
        QTest::newRow("a million characters")
            << QString(1000000, QLatin1Char('x')) << full + QStringLiteral("…（全 1000000 文字）");
        // Line breaks become visible escapes, including U+2028, so outside text cannot start what
        // looks like a new entry.
        QTest::newRow("line breaks stay in the entry")
            << QStringLiteral("a\nb\r\tc\u2028d") << QStringLiteral("a\\nb\\r\\tc\\u2028d");
        // The literal is split because a hex escape takes as many hex digits as follow: "\x1bb"
        // would be read as one character, not as escape followed by b.
        QTest::newRow("other control characters") << QStringLiteral("a\x01\x1b"
                                                                    "b")
                                                  << QStringLiteral("a\\u0001\\u001bb");
        // A character outside the basic plane is never cut in half.
        QTest::newRow("cut before a surrogate pair")
            << QString(299, QLatin1Char('x')) + QStringLiteral("😀z")
            << QString(299, QLatin1Char('x')) + QStringLiteral("…（全 302 文字）");
    }
    void outsideText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DebugLogger::outsideText(text), expected);
    }

    // 4194304 bytes, 4 × 1024 × 1024, is the first size that rotates; one byte less does not. The
    // last row reaches the limit too, but the backup name is taken by a folder.
    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("backup"); // "" none, "file" an old backup, "dir" a blocked one
        QTest::addColumn<bool>("rotates");
        QTest::newRow("one byte below the limit") << qint64(4194303) << QString() << false;
        QTest::newRow("at the limit, old backup") << qint64(4194304) << QStringLiteral("file") << true;
        QTest::newRow("above the limit, no backup") << qint64(4194400) << QString() << true;
        QTest::newRow("at the limit, backup blocked") << qint64(4194304) << QStringLiteral("dir") << false;
    }
    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(QString, backup);
        QFETCH(bool, rotates);
        openLog();
        // The line break is part of the size: size - 1 letters and one break give exactly the size
        // of the row.
        QByteArray old(size - 1, 'x');
        old.append('\n');
        // The file is replaced after the logger was opened, so the next entry has to go by the
        // size on disk at that moment.
        writeFile(currentPath(), old);
        if (backup == QLatin1String("file")) {
            writeFile(backupPath(), "old backup\n");
        } else if (backup == QLatin1String("dir")) {
            // The inner folder keeps the blocker from being empty, so it cannot simply be removed
            // or replaced by the log file.
            QVERIFY(QDir().mkpath(backupPath() + QStringLiteral("/inside")));
        }

        logger().log(QStringLiteral("new entry"));

        const QByteArray current = readFile(currentPath());
        const QByteArray entry = "2026-01-05T09:30:15.042 [FernioSIP] new entry\n";
        if (rotates) {
            // The full file has become the backup, and the "old backup" content of the first
            // rotating row is gone: one generation is kept.
            QCOMPARE(readFile(backupPath()), old);
            QCOMPARE(current, entry);
            // Reading back joins the backup and the current file, oldest first.
            QCOMPARE(TestEnv::await(logger().readAll()), QString::fromUtf8(old + entry));
        } else {
            // Without rotation the entry is appended, even past the limit. In the blocked row
            // 4194304 bytes and an entry of 46 give 4194350: a log that grows too large is
            // preferred to a lost entry.
            QCOMPARE(current.size(), old.size() + entry.size());
            QVERIFY(current.startsWith(old));
            QVERIFY(current.endsWith(entry));
            if (backup.isEmpty()) {
                QVERIFY(!QFileInfo::exists(backupPath()));
            }
        }
    }

    // Nothing is awaited between the 500 calls, so the order and completeness must come from the
    // logger itself.
    void burstIsReadBackInOrder()
    {
        openLog();
        QStringList expected;
        for (int i = 0; i < 500; ++i) {
            const QString message = QStringLiteral("burst %1").arg(i);
            expected << message;
            logger().log(message);
        }
        const QString text = TestEnv::await(logger().readAll());
        QStringList messages;
        // The text ends with a line break, which would otherwise give an empty last part that the
        // pattern rejects.
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto match = linePattern.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            messages << match.captured(2);
        }
        QCOMPARE(messages, expected);
    }

    // Reading a full log back takes longer than a frame: the event loop keeps turning meanwhile.
    // A rotation while it is read leaves the text as it was when reading began.
    void readingAFullLogLeavesTheEventLoopTurning()
    {
        openLog();
        // Both files are filled to exactly the limit, so the single entry logged below is enough
        // to rotate them. The different letters tell which file a byte came from.
        QByteArray backup(DebugLogger::sizeLimit - 1, 'b');
        backup.append('\n');
        QByteArray current(DebugLogger::sizeLimit - 1, 'c');
        current.append('\n');
        writeFile(backupPath(), backup);
        writeFile(currentPath(), current);
        auto reading = logger().readAll();
        logger().log(QStringLiteral("written while reading"));
        const auto [text, turns] = TestEnv::awaitCountingTurns(std::move(reading));
        QVERIFY(turns > 0);
        // The text is the state at the start of the read: the old backup is in it although it has
        // been replaced on disk, and the new entry is not.
        QVERIFY(text == QString::fromUtf8(backup + current));
        // Confirms that the rotation really took place: the former current file is now the backup.
        QCOMPARE(readFile(backupPath()), current);
    }

    void readAllWithoutBackupIsTheCurrentFile()
    {
        openLog();
        logger().log(QStringLiteral("first"));
        logger().log(QStringLiteral("second"), QStringLiteral("e"));
        QVERIFY(!QFileInfo::exists(backupPath()));
        const QString text = TestEnv::await(logger().readAll());
        QCOMPARE(text, QString::fromUtf8(readFile(currentPath())));
        QCOMPARE(text.count(QLatin1Char('\n')), 2);
    }

    // The blockers sit at three depths: the support folder, the logs folder in it and the log
    // file. Each must lead to the same result, a logger without a directory.
    void unusableFolderLeavesConsoleOnly_data()
    {
        QTest::addColumn<QString>("blocker"); // relative to the application-support folder
        QTest::addColumn<bool>("blockerIsFolder");
        QTest::newRow("support folder is a file") << QString() << false;
        QTest::newRow("logs is a file") << QStringLiteral("logs") << false;
        QTest::newRow("log file is a folder") << QStringLiteral("logs/fernio_sip.log") << true;
    }
    void unusableFolderLeavesConsoleOnly()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, blockerIsFolder);
        const QString support = m_dir->path() + QStringLiteral("/support");
        const QString blocked = blocker.isEmpty() ? support : support + QLatin1Char('/') + blocker;
        // Creates the parent only, so that the blocked name itself is still free for the file or
        // folder put there next.
        QVERIFY(QDir().mkpath(QFileInfo(blocked).absolutePath()));
        if (blockerIsFolder) {
            QVERIFY(QDir().mkpath(blocked));
        } else {
            writeFile(blocked, "not a folder");
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DebugLogger init failed: ")));
        // Must complete without an error: a log that cannot be opened costs a warning, not the
        // start of the program.
        TestEnv::await(logger().initAt(support));
        QVERIFY(!logger().logDirectory());

        logger().log(QStringLiteral("after a failed init"));
        // The entry is still accepted and recorded, while reading back gives empty text because
        // there is no file.
        QVERIFY(logger().loggedForTests(QStringLiteral("after a failed init")));
        QCOMPARE(TestEnv::await(logger().readAll()), QString());
    }

    void failedWriteDoesNotStopLaterWrites()
    {
        openLog();
        logger().log(QStringLiteral("before"));
        // The folder disappears and a file takes its name: the next write cannot open the log.
        QVERIFY(QDir(logsDir()).removeRecursively());
        writeFile(logsDir(), "blocking");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DebugLogger write failed: ")));
        logger().log(QStringLiteral("lost"));

        // Clears the way again without opening the logger a second time. The next entry must
        // create the log file anew, so a failed write may not switch the logger off.
        QVERIFY(QFile::remove(logsDir()));
        QVERIFY(QDir().mkpath(logsDir()));
        logger().log(QStringLiteral("after"));
        const QString text = TestEnv::await(logger().readAll());
        // The entry "before" went away with the deleted folder, and "lost" is not kept for a later
        // attempt.
        QVERIFY(text.endsWith(QStringLiteral(" [FernioSIP] after\n")));
        QVERIFY(!text.contains(QStringLiteral("lost")));
    }
};

// The tagged lines of the program's parts: the tag goes before the line, and an error after it
// as for any entry.
class TestLogLine : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        // The test compares the whole record with one entry, so it has to start empty.
        DebugLogger::instance().clearRecentForTests();
    }

    // The tag is put in front as it is, so any separator, such as the space after "[directory]",
    // must be part of the tag. An error given as text appears unchanged, while an exception is
    // shown with its "Exception: " prefix.
    void tagPrecedesEveryLine_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("exception");
        QTest::addColumn<QString>("entry");
        QTest::newRow("no tag") << QString() << QString() << false << "接続した";
        QTest::newRow("tag") << "[directory] " << QString() << false << "[directory] 接続した";
        QTest::newRow("tag, error text") << "kiosk: "
                                         << "切断" << false << "kiosk: 接続した  ERROR: 切断";
        QTest::newRow("tag, exception") << "[sip-sync] " << QString() << true
                                        << "[sip-sync] 接続した  ERROR: Exception: 失敗";
    }
    void tagPrecedesEveryLine()
    {
        QFETCH(QString, tag);
        QFETCH(QString, error);
        QFETCH(bool, exception);
        QFETCH(QString, entry);
        const LogLine log(tag);
        const QString line = QStringLiteral("接続した");
        // Each row takes one of three ways to log: with an exception, with an error text or with
        // the line alone.
        if (exception) {
            log(line, std::make_exception_ptr(AppException(QStringLiteral("失敗"))));
        } else if (!error.isEmpty()) {
            log(line, error);
        } else {
            log(line);
        }
        QCOMPARE(DebugLogger::instance().recentForTests(), QStringList{entry});
    }
};

// Both classes live in this file, and each needs its own registration.
APP_TEST(TestDebugLogger);
APP_TEST(TestLogLine);
#include "test_debug_logger.moc"
