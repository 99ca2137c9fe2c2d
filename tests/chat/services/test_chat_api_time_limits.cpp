#include "test_registry.h"

#include "chat_api_fixture.h"
#include "transfer_checks.h"

#include "base/clock.h"
#include "core/errors/user_facing_error.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ChatApiTest;

namespace {

// A transfer given its progress listener, whose result is turned into a short text.
struct Transfer {
    std::function<QCoro::Task<QString>(ChatApiService::TransferProgress)> run;

    QCoro::Task<QString> start(const std::shared_ptr<TransferSeen> &seen) const
    {
        return run([seen](const HttpProgress &p) { seen->steps.append(p); });
    }
};

// fn takes the listener and returns the operation's task.
template <typename Fn>
Transfer transfer(Fn fn)
{
    return Transfer{[fn](ChatApiService::TransferProgress onProgress) {
        return runAndDescribe([fn, onProgress] { return fn(onProgress); });
    }};
}

// The sentence the user is shown for the task's failure, or "ok: " and its result.
QString sentenceOf(QCoro::Task<QString> task)
{
    try {
        return QStringLiteral("ok: ") + TestEnv::await(std::move(task), 5000);
    } catch (...) {
        return userFacingError(std::current_exception());
    }
}

} // namespace

Q_DECLARE_METATYPE(Transfer)
Q_DECLARE_METATYPE(FakeAnswer)

// A hub that accepts a request and never answers must not leave the caller waiting for ever; a
// long transfer that keeps moving must not be cut off. This file runs under virtual time (it
// cannot be switched back), so it is a process of its own.
class TestChatApiTimeLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Clock::useVirtualTime();
        QVERIFY(fixture.start());
        QVERIFY(dir.isValid());
    }
    void init()
    {
        fixture.reset();
        while (fixture.hub.streamingCount() > 0) {
            fixture.hub.cutStream(); // left by a failed case
        }
    }
    void cleanupTestCase() { fixture.finish(); }

    void silentJsonRequestTimesOut()
    {
        fixture.hub.onPrefix("*", "/").neverAnswer();
        auto task = call([] { return ChatApiService::fetchRooms(); }).run();
        QVERIFY(fixture.hub.waitForRequests(1));
        TestEnv::drainEvents();
        Clock::advance(ChatApiService::requestTimeoutMs - 1);
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        Clock::advance(1);
        QCOMPARE(sentenceOf(std::move(task)), UserFacingErrorText::offline());
    }

    // A transfer fails once nothing moved for the stall limit: no answer at all, a download
    // that went silent after a piece, an upload whose answer is held after its last byte.
    void stalledTransferFails_data()
    {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<qint64>("firstBytes"); // of a streamed answer, before it goes silent
        QTest::addColumn<bool>("upload");       // wait until the whole body was sent
        const Transfer download =
            transfer([](auto onProgress) { return ChatApiService::downloadAttachmentBytes("p", onProgress); });
        const Transfer fromUrl = transfer(
            [](auto onProgress) { return ChatApiService::downloadAttachmentFromUrl("/storage/p.pdf", onProgress); });
        const FakeAnswer file = FakeAnswer::text(200, QByteArray(5000, 'x'), "application/octet-stream");
        QTest::newRow("download, no answer") << download << FakeAnswer::never() << qint64(0) << false;
        QTest::newRow("download, silent after a piece")
            << download << FakeAnswer(file).streamed() << qint64(1000) << false;
        QTest::newRow("download from a URL, silent after a piece")
            << fromUrl << FakeAnswer(file).streamed() << qint64(1000) << false;
        QTest::newRow("room icon, answer held") << transfer([](auto onProgress) {
            return ChatApiService::uploadRoomIcon(1, QByteArray(200000, 'i'), "a.png", onProgress);
        }) << FakeAnswer(200, q("{'icon_url': 'u'}")).held()
                                                << qint64(0) << true;
        const QString path = dir.filePath("big.pdf");
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(300000, 'p'));
        big.close();
        QTest::newRow("chat file from disk, answer held") << transfer([path](auto onProgress) {
            ChatUploadFile f;
            f.name = "big.pdf";
            f.size = 300000;
            f.path = path;
            return ChatApiService::uploadChatFile(f, 5, onProgress);
        }) << FakeAnswer(200, q("{'file_url': 'u'}")).held()
                                                          << qint64(0) << true;
    }
    void stalledTransferFails()
    {
        QFETCH(Transfer, transfer);
        QFETCH(FakeAnswer, answer);
        QFETCH(qint64, firstBytes);
        QFETCH(bool, upload);
        fixture.hub.onPrefix("*", "/").reply(answer);
        const auto seen = std::make_shared<TransferSeen>();
        auto task = transfer.start(seen);
        QVERIFY(fixture.hub.waitForRequests(1));
        if (answer.kind == FakeAnswer::Kind::Stream) {
            QVERIFY(fixture.hub.waitForStreaming(1));
            QCOMPARE(fixture.hub.stream(firstBytes), firstBytes);
            QTRY_COMPARE(seen->received(), firstBytes);
        }
        if (upload) {
            QVERIFY(fixture.hub.waitForHeld(1));
            // The last byte's progress comes from Qt's network thread.
            QTRY_VERIFY(seen->sentAll());
        }
        TestEnv::drainEvents();
        Clock::advance(ChatApiService::transferStallTimeoutMs - 1);
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        Clock::advance(1);
        QCOMPARE(sentenceOf(std::move(task)), UserFacingErrorText::offline());
        fixture.hub.release();
    }

    // A download that keeps moving has no limit on its whole time: six pieces with 29 s between
    // them (145 s in all, over any limit a whole transfer had) arrive whole, and the caller sees
    // each step.
    void movingDownloadIsNeverCutOff()
    {
        QByteArray body;
        for (int i = 0; i < 6; ++i) {
            body += QByteArray(1000, char('a' + i));
        }
        fixture.hub.on("GET", "/api/files/download/big.bin")
            .reply(FakeAnswer::text(200, body, "application/octet-stream").streamed());
        const auto seen = std::make_shared<TransferSeen>();
        auto task = transfer([](auto onProgress) {
                        return ChatApiService::downloadAttachmentBytes("big.bin", onProgress);
                    }).start(seen);
        QVERIFY(fixture.hub.waitForStreaming(1));
        for (int piece = 1; piece < 6; ++piece) {
            QCOMPARE(fixture.hub.stream(1000), qint64(1000));
            QTRY_COMPARE(seen->received(), qint64(1000) * piece);
            TestEnv::drainEvents();
            Clock::advance(29000);
            TestEnv::drainEvents();
            QVERIFY2(!task.isReady(), qPrintable(QStringLiteral("cut off after piece %1").arg(piece)));
        }
        QCOMPARE(fixture.hub.stream(), qint64(1000));
        QCOMPARE(sentenceOf(std::move(task)), QStringLiteral("ok: bytes:") + QString::fromLatin1(body));
        QList<qint64> received;
        for (const HttpProgress &p : seen->steps) {
            QCOMPARE(p.receiveTotal, qint64(6000));
            if (received.isEmpty() || received.last() != p.received) {
                received.append(p.received);
            }
        }
        // The head (nothing of the body yet, when it came alone), then each piece.
        if (!received.isEmpty() && received.first() == 0) {
            received.removeFirst();
        }
        QCOMPARE(received, (QList<qint64>{1000, 2000, 3000, 4000, 5000, 6000}));
    }

    // An upload reports its bytes as they go out, and a hub that answers in time is heard.
    void uploadReportsItsProgress()
    {
        fixture.hub.on("POST", "/api/chat/room/1/icon").reply(200, q("{'icon_url': 'https://hub/i.png'}"));
        const auto seen = std::make_shared<TransferSeen>();
        const QString result =
            sentenceOf(transfer([](auto onProgress) {
                           return ChatApiService::uploadRoomIcon(1, QByteArray(200000, 'i'), "a.png", onProgress);
                       }).start(seen));
        QCOMPARE(result, QStringLiteral("ok: https://hub/i.png"));
        QVERIFY(seen->sentAll());
        QVERIFY(seen->steps.last().sendTotal > 200000);
        for (qsizetype i = 1; i < seen->steps.size(); ++i) {
            QVERIFY(seen->steps[i].sent >= seen->steps[i - 1].sent);
        }
    }

private:
    Fixture fixture;
    QTemporaryDir dir;
};

APP_TEST(TestChatApiTimeLimits);

#include "test_chat_api_time_limits.moc"
