/*
 * Runs OptimisticSend against the fake hub and checks the timeline and the outcome it returns.
 * copyOf() is tested apart, as it builds the local message without a request. For sendComposed() a
 * case starts the send, compares the timeline before the answer is released, lets the answer
 * through and compares again. The outcome is empty when the timeline was closed in between;
 * otherwise it carries a failure text or a flag for an answer without a usable copy.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace RoomTest;

namespace {
const QString sendPath = QStringLiteral("/api/chat/send");
} // namespace

// One send without opening the room, against the fake hub: the copy the list shows while the
// hub has not answered, what each answer leaves in the list, and the outcome the composer gets.
class TestOptimisticSend : public QObject {
    Q_OBJECT

private slots:
    // With the virtual clock, the time read after copyOf() equals the one the copy was stamped
    // with, so createdAt can be compared exactly.
    void initTestCase() { Clock::useVirtualTime(QDateTime(QDate(2025, 1, 30), QTime(9, 0))); }
    void init() { TestEnv::reset(); }

    // The copy is the signed-in user's ("自分" and 0 when nobody is), written now, being sent, and
    // quotes the message it replies to with its preview.
    void copyOf_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("replyTo"); // the content replied to; "-" for no reply
        QTest::addColumn<bool>("replyHasFile");
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("preview"); // "-" for no quote
        QTest::newRow("signed in") << true << "-" << false << qint64(5) << "佐藤"
                                   << "-";
        QTest::newRow("nobody signed in") << false << "-" << false << qint64(0) << "自分"
                                          << "-";
        QTest::newRow("a reply to a text") << true << "  ご確認ください \n"
                                           << false << qint64(5) << "佐藤"
                                           << "ご確認ください";
        // Empty content is still a reply, unlike "-". With no text to quote, the preview falls
        // back to the label for attachments.
        QTest::newRow("a reply to a file without text") << true << "" << true << qint64(5) << "佐藤"
                                                        << "📎 添付ファイル";
    }
    void copyOf()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, replyTo);
        QFETCH(bool, replyHasFile);
        QFETCH(qint64, userId);
        QFETCH(QString, sender);
        QFETCH(QString, preview);
        // Held in an optional so that the session can be ended right after the copy is made; the
        // checks then read nothing but the copy.
        std::optional<TestSession> session(std::in_place);
        if (signedIn) {
            session->signIn(QStringLiteral("tok"), 5, QStringLiteral("佐藤"));
        }
        std::optional<Message> target;
        if (replyTo != QLatin1String("-")) {
            target.emplace();
            target->id = 9;
            target->sender = QStringLiteral("山田");
            target->content = replyTo;
            if (replyHasFile) {
                // A default attachment is enough, since the preview depends on there being one and
                // not on its name.
                target->attachments = {Attachment()};
            }
        }
        const Message copy = OptimisticSend::copyOf(QStringLiteral("了解です"), target);
        session.reset();
        // No id exists until the hub has stored the message; the lists in answers_data() show this
        // as "-".
        QVERIFY(!copy.id);
        QCOMPARE(copy.userId, userId);
        QCOMPARE(copy.sender, sender);
        QCOMPARE(copy.senderType, QStringLiteral("user"));
        QCOMPARE(copy.content, QStringLiteral("了解です"));
        QCOMPARE(copy.createdAt, Clock::now().toString(Qt::ISODateWithMs));
        QCOMPARE(copy.sendStatus, MessageSendStatus::sending);
        QCOMPARE(copy.replyTo.has_value(), preview != QLatin1String("-"));
        if (copy.replyTo) {
            QCOMPARE(copy.replyTo->sender, std::optional<QString>(QStringLiteral("山田")));
            QCOMPARE(copy.replyTo->contentPreview, std::optional<QString>(preview));
            QVERIFY(!copy.replyTo->deleted);
        }
    }

    // What each answer of the hub leaves in the list and tells the composer. A text shows its copy
    // at once; with files nothing shows before the hub stored the message. The list follows the
    // user's own send to its end.
    void answers_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closeFirst");
        // In these lists the part before the colon is the id, "-" while there is none, and a "~"
        // at the end marks a message still being sent.
        QTest::addColumn<QString>("during"); // the list while the hub has not answered
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("outcome"); // "closed", "copy", "no copy" or the failure text
        // Showing the copy settles the view once, and so does putting the stored or finished
        // message in its place, which makes 2. Taking a refused copy out adds nothing, so that row
        // stays at 1.
        QTest::addColumn<int>("settles");
        QTest::newRow("the stored copy") << 0 << 201
                                         << QByteArray(R"({"data":{"id":77,"user_id":1,"content":"よろしく"}})")
                                         << false << "-:よろしく~"
                                         << "77:よろしく"
                                         << "copy" << 2;
        // The hub accepted the message but returned no data: the copy stays without an id and just
        // stops being marked as sending.
        QTest::newRow("no copy") << 0 << 201 << QByteArray("{}") << false << "-:よろしく~"
                                 << "-:よろしく"
                                 << "no copy" << 2;
        // Data without an id is treated like no data at all, because there is nothing to identify
        // the stored message by.
        QTest::newRow("a copy without an id")
            << 0 << 201 << QByteArray(R"({"data":{"content":"よろしく"}})") << false << "-:よろしく~"
            << "-:よろしく"
            << "no copy" << 2;
        // The text behind the colon is taken from the hub's answer. The copy leaves the list.
        QTest::newRow("refused") << 0 << 500 << QByteArray(R"({"message":"内部エラー"})") << false << "-:よろしく~"
                                 << ""
                                 << "送信に失敗しました: 内部エラー" << 1;
        // Once the timeline is closed the answer no longer touches it: the copy keeps its sending
        // mark although the hub stored the message.
        QTest::newRow("the room closed first")
            << 0 << 201 << QByteArray(R"({"data":{"id":77,"user_id":1,"content":"よろしく"}})") << true << "-:よろしく~"
            << "-:よろしく~"
            << "closed" << 1;
        // The body is unused here: the fake room's own routes take the uploads and the message,
        // which comes back with id 1.
        QTest::newRow("two files, stored") << 2 << 201 << QByteArray() << false << ""
                                           << "1:よろしく"
                                           << "copy" << 1;
        // This answer has no message of its own, so the failure text follows from the status 413.
        QTest::newRow("two files, the second refused") << 2 << 413 << QByteArray("{}") << false << ""
                                                       << ""
                                                       << "送信に失敗しました: ファイルサイズが大きすぎます" << 0;
    }
    void answers()
    {
        QFETCH(int, files);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, closeFirst);
        QFETCH(QString, during);
        QFETCH(QString, after);
        QFETCH(QString, outcome);
        QFETCH(int, settles);
        FakeRoom r;
        RoomParts parts;
        OptimisticSend send(roomId, parts.timeline);
        ComposerDraft::Snapshot message;
        message.text = QStringLiteral("よろしく");
        // Declared outside the loop because the directory is deleted with this object, and the
        // send further down still needs the files.
        QTemporaryDir dir;
        for (const QString &path : makeFiles(dir, files)) {
            const QFileInfo info(path);
            message.files << PendingFile{info.fileName(), info.size(), path};
        }
        int uploads = 0;
        if (files == 0) {
            r.hub.on("POST", sendPath).reply(FakeAnswer(status, body).held());
        } else if (status != 201) {
            // The first upload succeeds and the second is refused, so the failure comes when one
            // file is already stored.
            r.hub.onRegex("POST", QStringLiteral("/api/chat/%1/upload").arg(roomId))
                .handle([&uploads, status](const RecordedRequest &) {
                    ++uploads;
                    return uploads == 2 ? FakeAnswer(status, "{}")
                                        : FakeAnswer::json(
                                            200, QJsonObject{{"file_url", "/storage/x"}, {"file_path", "rooms/7/x"}});
                });
        }
        // Started without awaiting, so that the list can be looked at before the answer is let
        // through.
        auto sending = send.sendComposed(message, {}, false);
        // Only a text has a held answer to wait for; with files the list is checked right after
        // the start.
        if (files == 0) {
            QVERIFY(r.hub.waitForHeld(1));
        }
        QCOMPARE(contents(parts.timeline), during);
        if (closeFirst) {
            // Has to happen before release(), so that the answer finds the timeline already
            // closed.
            parts.timeline.close();
        }
        r.hub.release();
        const std::optional<OptimisticSend::Outcome> got = TestEnv::await(std::move(sending));
        QCOMPARE(contents(parts.timeline), after);
        QCOMPARE(parts.view.settles, settles);
        if (outcome == QLatin1String("closed")) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QCOMPARE(got->answeredWithoutCopy, outcome == QLatin1String("no copy"));
        QCOMPARE(got->failure.value_or(QString()),
                 outcome == QLatin1String("copy") || outcome == QLatin1String("no copy") ? QString() : outcome);
        // A refused upload must end the send before the message itself is posted; otherwise it
        // would go out with a file missing.
        if (files > 0 && status != 201) {
            QCOMPARE(r.hub.requestCount("POST", sendPath), 0);
        }
    }
};

APP_TEST(TestOptimisticSend);
#include "test_optimistic_send.moc"
