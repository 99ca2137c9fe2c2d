/*
 * Runs the feedback service against a fake hub on Linux and checks both what goes over the wire
 * and what is collected beforehand. One group of tests submits a form and reads back the recorded
 * multipart request or the error text shown for a refusal. Another group writes a log file, has it
 * collected, and compares the result with masking the whole text first and cutting it to 90,000
 * characters afterwards. The logger is process-wide and points into a temporary directory, so the
 * set-up before each test has to finish before a log is written or a form submitted.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "core/log/debug_logger.h"
#include "feedback/feedback_service.h"
#include "feedback/feedback_thread_service.h"
#include "feedback/log_masker.h"
#include "platform/platform_info.h"
#include "sip/call_history_repository.h"
#include "sip/sip_registration_status.h"
#include "update/app_version_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Keeps the parts in the order they were sent, so a comparison against a list checks order as well
// as presence.
QStringList partNames(const RecordedRequest &request)
{
    QStringList names;
    for (const auto &part : request.multipartParts()) {
        names << part.name;
    }
    return names;
}

// Leaves the path unset, so the service can take the content from the bytes alone. The opposite
// case, a path without bytes, is built by hand in screenshotParts().
PickedFile inMemory(const QString &name, const QByteArray &bytes)
{
    PickedFile file;
    file.fileName = name;
    file.bytes = bytes;
    return file;
}
} // namespace

// Shares one hub across the tests, while the session and the log directory are replaced before
// each of them. The data-driven tests go through init() and cleanup() once per row, so no row sees
// the routes, requests or log of the row before.
class TestFeedbackService : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional so that init() can build a new session in place. The last one stays until
    // cleanupTestCase() drops it, while the hub still exists.
    std::optional<TestSession> session;
    std::unique_ptr<QTemporaryDir> dir;

    QString logFile() const { return dir->path() + QStringLiteral("/logs/fernio_sip.log"); }
    // Replaces the whole log, including lines the logger has put there since init(). QFile does
    // not create directories, so the logs directory must exist by now. The file is closed when f
    // goes out of scope, which puts the text on disk before the caller collects it. A failed
    // QVERIFY returns from this helper, not from the calling test.
    void writeLog(const QByteArray &text)
    {
        QFile f(logFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase() { session.reset(); }
    // The order matters: the environment is reset before a session is built on it, and the
    // directory must exist before the logger is started there. Routes are cleared too, so each
    // test registers the replies it needs before it submits.
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
        dir = std::make_unique<QTemporaryDir>();
        TestEnv::await(DebugLogger::instance().initAt(dir->path()));
    }
    // Runs after a failed test as well, and before the next init() replaces the directory the
    // logger was started in.
    void cleanup() { DebugLogger::instance().resetForTests(); }

    void requestShape()
    {
        hub.on("POST", "/api/feedback").reply(201, "{}");
        TestEnv::await(FeedbackService::submit(QStringLiteral("1.2.3"), QStringLiteral("bug"), QStringLiteral("LOG"),
                                               QStringLiteral("windows 12"), QStringLiteral("sip"),
                                               QStringLiteral("  困っています  "),
                                               {inMemory(QStringLiteral("A.PNG"), "png-bytes")}));
        const RecordedRequest r = hub.lastRequest("POST", "/api/feedback");
        QVERIFY(r.isMultipart());
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer T"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        // Compares the full list, so a missing, additional or reordered part fails. The "[]"
        // belongs to the part name of a screenshot.
        QCOMPARE(partNames(r), (QStringList{"message", "category", "debug_log", "device_info", "app_version",
                                            "platform", "flavor", "screenshots[]"}));
        // The message was passed with two spaces on either side; they are gone from what is sent.
        QCOMPARE(r.multipartPart("message")->data, QStringLiteral("困っています").toUtf8());
        // The device info passed in says "windows 12", yet this part says "linux": the platform is
        // not taken from that argument.
        QCOMPARE(r.multipartPart("platform")->data, QByteArray("linux"));
        QCOMPARE(r.multipartPart("screenshots[]")->contentType, QByteArray("image/png"));
        QCOMPARE(r.multipartPart("screenshots[]")->data, QByteArray("png-bytes"));
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("feedback: 送信 screenshots=1/1 (multipart)")));
    }

    void screenshotParts()
    {
        hub.on("POST", "/api/feedback").reply(200, "{}");
        QFile onDisk(dir->path() + QStringLiteral("/スクリーンショット 2024.jpeg"));
        QVERIFY(onDisk.open(QIODevice::WriteOnly));
        // Holds each byte value from 0 to 255 once, so zero bytes, line breaks and bytes that are
        // not valid UTF-8 must come through the upload unchanged.
        QByteArray binary;
        for (int i = 0; i < 256; ++i) {
            binary.append(static_cast<char>(i));
        }
        onDisk.write(binary);
        // Closing flushes the buffered bytes, so that the service finds the full content when it
        // opens the path.
        onDisk.close();
        PickedFile pathOnly;
        pathOnly.path = onDisk.fileName();
        pathOnly.fileName = QStringLiteral("スクリーンショット 2024.jpeg");
        PickedFile nothing;
        nothing.fileName = QStringLiteral("gone.png");
        // Four files, of which the first three are considered. The third has neither bytes nor a
        // path and is dropped, and the fourth does not move up into its place. That leaves two
        // parts out of three candidates, which is the "2/3" in the log line checked below.
        const QList<PickedFile> files{inMemory(QStringLiteral("b.heic"), "h"), pathOnly, nothing,
                                      inMemory(QStringLiteral("fourth.webp"), "w")};
        TestEnv::await(
            FeedbackService::submit({}, QStringLiteral("bug"), {}, std::nullopt, {}, QStringLiteral("m"), files));
        QList<MultipartPart> shots;
        for (const auto &part : hub.lastRequest().multipartParts()) {
            if (part.name == QLatin1String("screenshots[]")) {
                shots << part;
            }
        }
        QCOMPARE(shots.size(), 2);
        QCOMPARE(shots[0].contentType, QByteArray("application/octet-stream"));
        // The type comes from the file name even when the content is read from a path.
        QCOMPARE(shots[1].contentType, QByteArray("image/jpeg"));
        QCOMPARE(shots[1].data, binary);
        QCOMPARE(shots[1].fileName->toUtf8(), QStringLiteral("スクリーンショット 2024.jpeg").toUtf8());
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("feedback: 添付を送れない（bytes/path が両方 null）name=gone.png size=0")));
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("feedback: 送信 screenshots=2/3 (multipart)")));
    }

    void fileNameCannotBreakThePartHeader()
    {
        hub.on("POST", "/api/feedback").reply(201, "{}");
        TestEnv::await(FeedbackService::submit({}, {}, {}, std::nullopt, {}, QStringLiteral("m"),
                                               {inMemory(QStringLiteral("a\"; name=\"x.png"), "z")}));
        const auto part = hub.lastRequest().multipartPart(QStringLiteral("screenshots[]"));
        QVERIFY(part.has_value());
        // Each double quote becomes %22. Left as it is, the first quote would end the filename
        // value early, and the rest would read as a second name parameter of the part header.
        QCOMPARE(*part->fileName, QStringLiteral("a%22; name=%22x.png"));
        QVERIFY(!hub.lastRequest().multipartPart(QStringLiteral("x")).has_value());
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        // A bare literal is streamed as a QString, so values for a QByteArray column have to be
        // wrapped explicitly or the column types do not match.
        QTest::newRow("png caps") << "A.PNG" << QByteArray("image/png");
        QTest::newRow("jpg") << "a.jpg" << QByteArray("image/jpeg");
        QTest::newRow("jpeg") << "a.JPEG" << QByteArray("image/jpeg");
        QTest::newRow("webp") << "a.webp" << QByteArray("image/webp");
        // HEIC gets the same general binary type as a name without an extension; the extensions
        // with a type of their own match in either case.
        QTest::newRow("heic") << "b.heic" << QByteArray("application/octet-stream");
        QTest::newRow("none") << "noext" << QByteArray("application/octet-stream");
    }
    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QCOMPARE(FeedbackService::contentTypeFor(name), type);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The field written first wins. "b" sorts before "message", so code that walks the keys in
        // sorted order, as QJsonObject does, would show "y" instead.
        QTest::newRow("422 first field") << 422 << QByteArray(R"({"errors":{"message":["必須です","x"],"b":["y"]}})")
                                         << "必須です";
        // From here to "422 empty text" the errors object yields no usable text. The reply's own
        // message is used then, or the general text where there is none, as for the empty list.
        QTest::newRow("422 empty errors") << 422 << QByteArray(R"({"errors":{},"message":"m"})") << "m";
        QTest::newRow("422 not a list") << 422 << QByteArray(R"({"errors":{"a":"t"},"message":"m"})") << "m";
        QTest::newRow("422 empty list") << 422 << QByteArray(R"({"errors":{"a":[]}})")
                                        << "エラーが発生しました。ご不便をおかけし申し訳ございません。";
        QTest::newRow("422 empty text") << 422 << QByteArray(R"({"errors":{"a":[""]},"message":"m"})") << "m";
        QTest::newRow("message") << 500 << QByteArray(R"({"message":"混雑しています"})") << "混雑しています";
        // With no message to be read from the body, whether it is plain text, empty, a JSON array
        // or HTML, the text depends on the status code.
        QTest::newRow("400") << 400 << QByteArray("x") << "リクエストが不正です";
        QTest::newRow("401") << 401 << QByteArray() << "ログインが必要です";
        QTest::newRow("403") << 403 << QByteArray("[]") << "権限がありません";
        QTest::newRow("413 html") << 413 << QByteArray("<html>too big</html>") << "データサイズが大きすぎます";
        QTest::newRow("415") << 415 << QByteArray() << "サーバが添付に対応していません";
        // The row sends 202, which is refused with the general text although it is a 2xx status.
        QTest::newRow("200 is not 201") << 202 << QByteArray()
                                        << "エラーが発生しました。ご不便をおかけし申し訳ございません。";
    }
    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        hub.on("POST", "/api/feedback").reply(status, body);
        const auto error =
            TestEnv::awaitError(FeedbackService::submit({}, {}, {}, std::nullopt, {}, QStringLiteral("m"), {}));
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Exception: ") + message));
    }

    void diagnostics()
    {
        // Taken before writeLog() truncates the file, so the line the summary adds to the log does
        // not show up in the text expected below.
        const QString summary = SipRegistrationStatus::summary();
        // Both switches off: the summary alone and no device info.
        auto none = TestEnv::await(FeedbackService::collectDiagnostics(false, false));
        QCOMPARE(none.debugLog, summary);
        QVERIFY(!none.deviceInfo.has_value());

        // The log on: summary, a blank line, then the masked log.
        writeLog("line password=abc\n");
        auto withLog = TestEnv::await(FeedbackService::collectDiagnostics(true, false));
        QCOMPARE(withLog.debugLog, summary + QStringLiteral("\n\nline password=***\n"));
        QCOMPARE(*withLog.deviceInfo, QStringLiteral("linux ") + PlatformInfo::osVersion());

        // The call switch on with an empty history appends nothing.
        auto callNoHistory = TestEnv::await(FeedbackService::collectDiagnostics(false, true));
        QCOMPARE(callNoHistory.debugLog, summary);
        // Either switch is enough to add the device info, even when there is no call to attach.
        QVERIFY(callNoHistory.deviceInfo.has_value());

        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678"), CallDirection::incoming));
        auto withCall = TestEnv::await(FeedbackService::collectDiagnostics(false, true));
        // The expected start ends right before the time of the call, which differs from run to
        // run; the check below picks up again at the last line. No duration was recorded, hence
        // "未応答/不明".
        QVERIFY(withCall.debugLog.startsWith(summary
                                             + QStringLiteral("\n\n=== 通話履歴（最新1件・ユーザー同意のうえ添付 "
                                                              "#962）===\n方向: 着信\n番号: 0312345678\n日時(UTC): ")));
        QVERIFY(withCall.debugLog.endsWith(QStringLiteral("通話時間: 未応答/不明")));
    }

    void logIsCutToItsNewestPart_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("sent");
        QTest::newRow("exactly the limit") << 90000 << 90000;
        QTest::newRow("one over") << 90001 << 90000;
    }
    void logIsCutToItsNewestPart()
    {
        QFETCH(int, length);
        QFETCH(int, sent);
        QByteArray text(length - 1, 'a');
        // Marks the oldest character. At 90,000 characters the "b" is still sent; at 90,001 it is
        // the one character cut off, which shows that the cut takes the start and keeps the end.
        text.prepend('b');
        writeLog(text);
        const auto masked = TestEnv::await(FeedbackService::collectMaskedLog(true));
        QCOMPARE(masked->size(), sent);
        QCOMPARE(masked->startsWith(QLatin1Char('b')), length == sent);
        const auto whole = TestEnv::await(FeedbackService::collectMaskedLog(false));
        QCOMPARE(whole->size(), length);
    }

    // Masking shortens a log: the form sends the last 90,000 characters of the masked log, which may
    // need more than 90,000 of the log, or all of it.
    void sentLogOfALogThatMaskingShortens_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<int>("sent");
        // Each line shrinks from 12 characters to the 4 of "***\n", so 22,500 lines go from
        // 270,000 characters to exactly 90,000. The "x" put in front in the next row makes it
        // 90,001, and the cut then removes that "x".
        const QByteArray numbers = QByteArray("09012345678\n").repeated(22500);
        QTest::newRow("masked to exactly the limit") << numbers << 90000;
        QTest::newRow("masked to one over") << QByteArray("x" + numbers) << 90000;
        // 120,000 raw characters mask to 40,000, so nothing may be cut. Taking the last 90,000 raw
        // characters first would keep 7,500 lines and send 30,000.
        QTest::newRow("masked to under the limit") << QByteArray("09012345678\n").repeated(10000) << 40000;
    }
    void sentLogOfALogThatMaskingShortens()
    {
        QFETCH(QByteArray, log);
        QFETCH(int, sent);
        writeLog(log);
        const auto masked = TestEnv::await(FeedbackService::collectMaskedLog(true));
        QCOMPARE(masked->size(), sent);
        QVERIFY(masked->startsWith(QStringLiteral("***\n")));
        QCOMPARE(*masked, FeedbackService::tail(maskSecrets(QString::fromUtf8(log)), FeedbackService::maxLogLength));
    }

    // Whatever the place of the cut, the form sends what masking the whole log and then cutting
    // gives: a secret the cut falls into is masked as a whole, also where it runs over two lines.
    void sentLogIsCutFromTheMaskedLog_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("long header value") << QStringLiteral("Authorization: ") + QString(200, u'v') + u'\n';
        // A raw cut right after "password=" would leave the value on a line of its own, with
        // nothing to show that it is a secret.
        QTest::newRow("value on the next line") << QStringLiteral("password=\ns3cr3t\n");
        QTest::newRow("phone number over two lines") << QStringLiteral("from 03-1234-\n5678\n");
        QTest::newRow("bearer token on the next line") << QStringLiteral("sent bearer\nabc.def\n");
        // An emoji takes two UTF-16 units, so some of the cuts fall between its halves, where
        // tail() sends one character less.
        QTest::newRow("digits and emoji") << QStringLiteral("09012345678 😀😀😀 ０９０１２３４５６７８\n");
        QTest::newRow("spaced mobile") << QStringLiteral("電話 090 1234 5678 です\n");
    }
    void sentLogIsCutFromTheMaskedLog()
    {
        QFETCH(QString, secret);
        const QString line = QStringLiteral("2026-01-05 09:00:04.000 [ui] 画面を開きました: 連絡帳\n");
        // 3,000 lines of 43 characters make 129,000, more than the limit by themselves, so there
        // is always text to cut off.
        const QString before = line.repeated(3000);
        // Measured after masking, since the cut is made in the masked text. The loop starts with a
        // cut three characters behind the secret and ends with one three characters in front of
        // it.
        const qsizetype maskedSecret = maskSecrets(secret).size();
        // The unmasked lines after the secret leave the cut k characters before the secret's end.
        for (qsizetype k = -3; k <= maskedSecret + 3; ++k) {
            // With k = 5 this is 89,995, so the last 90,000 characters are the final five of the
            // masked secret plus everything after it.
            const qsizetype afterSize = FeedbackService::maxLogLength - k;
            // The division rounds down, so one more line is added to have enough text; right()
            // then trims it to the exact size, often starting in the middle of a line.
            const QString after = line.repeated(afterSize / line.size() + 1).right(afterSize);
            const QString log = before + secret + after;
            writeLog(log.toUtf8());
            const auto masked = TestEnv::await(FeedbackService::collectMaskedLog(true));
            QVERIFY2(*masked == FeedbackService::tail(maskSecrets(log), FeedbackService::maxLogLength),
                     qPrintable(QStringLiteral("cut %1 characters before the end of the secret").arg(k)));
        }
    }

    // A whole log is masked off the UI thread: the event loop keeps turning meanwhile.
    void maskingLeavesTheEventLoopTurning_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("for a reply, the whole log") << false;
        QTest::newRow("for the form, its end") << true;
    }
    void maskingLeavesTheEventLoopTurning()
    {
        QFETCH(bool, cut);
        const QString log = QStringLiteral("2026-01-05 09:00:00.000 [sip] register: password=s3cr3t token=abc\n");
        // About 1.3 million characters, far over the limit, so that masking takes long enough for
        // the loop to turn. Masking on the calling thread would leave the count at zero.
        const auto [masked, turns] = TestEnv::awaitCountingTurns(FeedbackService::maskLog(log.repeated(20000), cut));
        QVERIFY(masked.endsWith(QStringLiteral("password=*** token=***\n")));
        QVERIFY(turns > 0);
    }

    // The hub hears one word for the platform this desktop runs on, from feedback ("platform",
    // the start of "device_info") as from the version check.
    void onePlatformWordWithTheVersionCheck()
    {
        hub.on("GET", "/api/app/version-status").reply(200, "{}");
        hub.on("POST", "/api/feedback").reply(201, "{}");
        TestEnv::await(AppVersionService::check());
        writeLog("line\n");
        const FeedbackDiagnostics diagnostics = TestEnv::await(FeedbackService::collectDiagnostics(true, false));
        TestEnv::await(FeedbackService::submit(QStringLiteral("1.2.3"), QStringLiteral("bug"), diagnostics.debugLog,
                                               diagnostics.deviceInfo, QStringLiteral("sip"),
                                               QStringLiteral("困っています"), {}));
        const QString checked = hub.lastRequest("GET", "/api/app/version-status").queryValue("platform");
        const RecordedRequest feedback = hub.lastRequest("POST", "/api/feedback");
        QCOMPARE(checked, QStringLiteral("linux"));
        QCOMPARE(QString::fromUtf8(feedback.multipartPart("platform")->data), checked);
        // The device info is the platform word, a space and the system version, so the first
        // section is the word to compare.
        QCOMPARE(QString::fromUtf8(feedback.multipartPart("device_info")->data).section(QLatin1Char(' '), 0, 0),
                 checked);
        AppVersionService::resetForTests();
    }

    // What reaches the hub in "debug_log" is the status summary and the end of the masked log, byte
    // for byte, also when the cut falls into a masked header whose raw value runs far over it.
    void sentDebugLogIsTheEndOfTheMaskedLog()
    {
        hub.on("POST", "/api/feedback").reply(201, "{}");
        const QString secrets =
            QStringLiteral("2026-01-05 09:00:01.000 [FernioSIP] [sip] 登録 password=s3cr3t 03-1234-5678\n");
        const QString header = QStringLiteral("Authorization: Digest ") + QString(300, u'v') + u'\n';
        const QString plain = QStringLiteral("2026-01-05 09:00:04.000 [FernioSIP] [ui] 画面を開きました: 連絡帳\n");
        // Ten characters short of the limit, which leaves room for exactly the last ten of the
        // masked header: "tion: ***\n".
        const QString after =
            plain.repeated(FeedbackService::maxLogLength / plain.size() + 1).right(FeedbackService::maxLogLength - 10);
        // The filler must pass through masking unchanged; if it shrank, the cut would no longer
        // fall into the header.
        QCOMPARE(maskSecrets(after), after);
        // The lines with secrets lie wholly before the cut. They make the raw and the masked log
        // differ in length, so a cut position worked out on the raw text would be wrong.
        const QString log = secrets.repeated(2000) + header + after;
        writeLog(log.toUtf8());
        const FeedbackDiagnostics diagnostics = TestEnv::await(FeedbackService::collectDiagnostics(true, false));
        // Taken after the log was read back: the summary writes a line of its own to the log.
        const QString summary = SipRegistrationStatus::summary();
        TestEnv::await(FeedbackService::submit(QStringLiteral("1.2.3"), QStringLiteral("bug"), diagnostics.debugLog,
                                               diagnostics.deviceInfo, QStringLiteral("sip"),
                                               QStringLiteral("困っています"), {}));
        const QByteArray sent = hub.lastRequest("POST", "/api/feedback").multipartPart("debug_log")->data;
        const QString expected =
            summary + QStringLiteral("\n\n") + FeedbackService::tail(maskSecrets(log), FeedbackService::maxLogLength);
        QVERIFY(sent == expected.toUtf8());
        QVERIFY(sent.endsWith(QStringLiteral("\n\ntion: ***\n").toUtf8() + after.toUtf8()));
    }

    void cutNeverSplitsASurrogatePair()
    {
        // Five UTF-16 units: x, the two halves of the emoji, y and z. The last three would begin
        // with the second half, so it is dropped and two remain; the last four hold the whole
        // pair.
        const QString text = QStringLiteral("x😀yz");
        QCOMPARE(FeedbackService::tail(text, 3), QStringLiteral("yz"));
        QCOMPARE(FeedbackService::tail(text, 4), QStringLiteral("😀yz"));
    }
};

APP_TEST(TestFeedbackService);

#include "test_feedback_service.moc"
