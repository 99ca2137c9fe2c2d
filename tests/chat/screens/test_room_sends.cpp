/*
 * Runs the room's composer with a scripted view in place of widgets and compares three things: the
 * request the hub recorded, the text and notices in the view, and the rows of the timeline. A test
 * creates the FakeRoom first, then an OpenRoom that loads from it, and waits for ready() before
 * touching rows or sending. Special answers are set before the send that should meet them. Where
 * the time between request and answer matters, the answer is held: the test keeps the send's task,
 * waits for the held request, acts, releases the answer and only then awaits the task.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include "platform/app_lifecycle.h"

#include <QTemporaryDir>
#include <QTest>

using namespace RoomTest;

// Sending from the composer against the fake hub: the bodies, the optimistic row and its
// replacement, uploads and their failure, edits. (What the composer allows, the pick limits and
// the notify time are in TestComposerLogic.)
class TestRoomSends : public QObject {
    Q_OBJECT

private slots:
    // The clock stands at 30 January 2025, 09:00 for the whole class. The date range and the
    // suggested time in the "notify at" row are worked out from it.
    void initTestCase() { Clock::useVirtualTime(QDateTime(QDate(2025, 1, 30), QTime(9, 0))); }
    void init()
    {
        TestEnv::reset();
        // The logger is one instance for the process, so entries from an earlier test would
        // otherwise still be there.
        DebugLogger::instance().clearRecentForTests();
    }

    // What each composer state puts in the body of POST /api/chat/send.
    void sendBodies_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("keys");
        // The keys of each row are listed in alphabetical order because the test sorts the body's
        // keys before comparing. The list is exact: an option that was not set must be absent from
        // the body, not sent as false or null.
        QTest::newRow("text only") << "text" << QStringList{"message", "room_id"};
        QTest::newRow("reply") << "reply" << QStringList{"message", "reply_to_message_id", "room_id"};
        QTest::newRow("notify now") << "now" << QStringList{"message", "notify_now", "room_id"};
        QTest::newRow("notify at") << "at" << QStringList{"message", "notify_at", "room_id"};
        QTest::newRow("mentions") << "mentions" << QStringList{"mentions", "message", "room_id"};
        QTest::newRow("@all") << "all" << QStringList{"mention_all", "message", "room_id"};
        QTest::newRow("@all removed again") << "allRemoved" << QStringList{"message", "room_id"};
    }
    void sendBodies()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, keys);
        FakeRoom r;
        // Posted before the room opens, so it is the row at index 0 that the reply case answers.
        const qint64 target = r.post(QStringLiteral("返信先"));
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QString text = QStringLiteral("こんにちは");
        if (setup == QLatin1String("reply")) {
            QVERIFY(open.logic->composer()->startReply(open.logic->timeline()->model()->at(0)));
        } else if (setup == QLatin1String("now")) {
            open.logic->composer()->setNotifyNow(true);
        } else if (setup == QLatin1String("at")) {
            // The view gives these values as the user's choice when pickNotifyAt() asks for a date
            // and a time.
            open.view.date = QDate(2025, 1, 31);
            open.view.time = QTime(9, 30);
            TestEnv::await(open.logic->composer()->pickNotifyAt());
            // The range offered runs from today to 30 days later: two days on from 30 January is 1
            // February, and 28 more is 1 March in 2025. The suggested time is one minute after the
            // virtual 09:00.
            QCOMPARE(open.view.lastFirstDate, QDate(2025, 1, 30));
            QCOMPARE(open.view.lastLastDate, QDate(2025, 3, 1));
            QCOMPARE(open.view.lastInitialTime, QTime(9, 1));
        } else if (setup == QLatin1String("mentions")) {
            // type() takes the whole text of the field, not an addition, so the second mention is
            // typed as the current text plus the new part. Picking a member changes the text,
            // which is why it is read back from the view each time.
            open.view.type(QStringLiteral("@山"));
            open.logic->composer()->selectMentionMember(r.member(2)); // 山田太郎
            open.view.type(open.view.text + QStringLiteral("と @山"));
            open.logic->composer()->selectMentionMember(r.member(1)); // 山田
            text = open.view.text + QStringLiteral("です");
        } else if (setup.startsWith(QLatin1String("all"))) {
            // Both "all" cases pick @all. The second then types a text without it, so the pick
            // alone must not put mention_all in the body: what counts is the text at send time.
            open.view.type(QStringLiteral("@a"));
            open.logic->composer()->selectMentionAll();
            text = setup == QLatin1String("all") ? open.view.text + QStringLiteral("集合")
                                                 : QStringLiteral("みなさん集合");
        }
        open.view.type(text);
        TestEnv::await(open.logic->composer()->sendMessage());
        QVERIFY(r.hub.waitForRequests("POST", "/api/chat/send", 1));
        const QJsonObject body = r.hub.lastRequest("POST", "/api/chat/send").jsonObject();
        QStringList got = body.keys();
        got.sort();
        QCOMPARE(got, keys);
        QCOMPARE(body.value("room_id").toInteger(), roomId);
        if (setup == QLatin1String("reply")) {
            QCOMPARE(body.value("reply_to_message_id").toInteger(), target);
        } else if (setup == QLatin1String("now")) {
            QCOMPARE(body.value("notify_now"), QJsonValue(true));
        } else if (setup == QLatin1String("at")) {
            QCOMPARE(body.value("notify_at").toString(), QStringLiteral("2025-01-31T09:30:00.000"));
        } else if (setup == QLatin1String("mentions")) {
            // Both names are in the text; "@山田太郎" alone does not also mention "山田".
            QCOMPARE(body.value("mentions").toArray(), (QJsonArray{3, 2}));
        } else if (setup == QLatin1String("all")) {
            QCOMPARE(body.value("mention_all"), QJsonValue(true));
        }
        // The options went with the send.
        QVERIFY(!open.logic->composer()->draft().notifyNow());
        QVERIFY(!open.logic->composer()->draft().notifyAt());
        QVERIFY(!open.logic->composer()->draft().replyingTo());
    }

    // Longest name first at send time: "@山田太郎" mentions only 山田太郎 even when 山田 was picked.
    void mentionsResolvedLongestFirst()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        open.view.type(QStringLiteral("@山"));
        open.logic->composer()->selectMentionMember(r.member(1)); // 山田
        open.view.type(QStringLiteral("@山田太郎 さん"));         // the picked "@山田 " became "@山田太郎"
        const auto resolved = open.logic->composer()->resolveMentions(open.view.text);
        // The list is empty for two reasons: 山田 was picked, but here its name is only the start of
        // a longer one, and 山田太郎 is in the text but was never picked.
        QVERIFY(resolved.ids.isEmpty());
        QVERIFY(!resolved.all);
    }

    // The optimistic row: shown while sending, then the hub's copy in its place.
    void optimisticRowIsReplaced()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // Held, so that the state between request and answer lasts long enough to be checked. An
        // immediate answer could replace the row before the first comparison.
        r.hub.on("POST", "/api/chat/send")
            .reply(FakeAnswer(201, R"({"data":{"id":77,"user_id":1,"content":"よろしく"}})").held());
        open.view.type(QStringLiteral("よろしく"));
        auto send = open.logic->composer()->sendMessage();
        QVERIFY(r.hub.waitForHeld(1));
        // The "-" stands where the id comes later, and the "~" marks a row still being sent. After
        // the answer the same row reads "77:よろしく", with the id from the hub.
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("-:よろしく~"));
        QVERIFY(open.logic->composer()->isSending());
        // Neither an edit nor a reply starts while the send is under way.
        QVERIFY(!open.logic->composer()->startEdit(open.logic->timeline()->model()->at(0)));
        QVERIFY(!open.logic->composer()->startReply(open.logic->timeline()->model()->at(0)));
        r.hub.release();
        TestEnv::await(std::move(send));
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("77:よろしく"));
    }

    // Page 1 is loaded again while a text is on its way (back in a busy room, more than a page
    // came meanwhile; or the room's files changed): the row being sent stays one row, and the
    // send's answer confirms it or takes it away, once. A failed send then goes again once.
    void sendSurvivesAReload_data()
    {
        QTest::addColumn<QString>("reload");
        QTest::addColumn<bool>("succeeds");
        // Two ways to reload times two outcomes gives four rows. The reload name is also the value
        // the test branches on, so the "page 1" text must match the comparison there.
        for (const char *reload : {"catch-up on resume", "page 1"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, sent").arg(reload))) << QString::fromLatin1(reload) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, failed").arg(reload))) << QString::fromLatin1(reload) << false;
        }
    }
    void sendSurvivesAReload()
    {
        QFETCH(QString, reload);
        QFETCH(bool, succeeds);
        FakeRoom r;
        r.postMany(20);
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // Page 1 is asked for twice while the room opens. Both requests have to be seen before the
        // test goes on, or the second one could be taken for the reload under test.
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        const QString text = QStringLiteral("ただいま");
        // Counts rows by content and not by id, so an optimistic row and the hub's copy of the
        // same message would count as two.
        const auto shown = [&] {
            int n = 0;
            for (const Message &m : open.logic->timeline()->model()->messages()) {
                n += m.content == text ? 1 : 0;
            }
            return n;
        };
        // These get ids 21 to 80. They push the first twenty off page 1, so a reload can be
        // recognised by id 20 being gone.
        r.postMany(60);
        r.hub.on("POST", "/api/chat/send").handle([&r, succeeds](const RecordedRequest &req) -> FakeAnswer {
            if (!succeeds) {
                return FakeAnswer(500, R"({"message":"内部エラー"})").held();
            }
            // The message is stored when the request arrives, while the answer is still held. The
            // reload can therefore already bring the hub's copy with id 81 before the composer
            // learns that its send succeeded.
            const qint64 id = r.post(req.jsonObject().value("message").toString(), me);
            return FakeAnswer::json(201, QJsonObject{{"data", r.find(id)}}).held();
        });
        open.view.type(text);
        auto send = open.logic->composer()->sendMessage();
        QVERIFY(r.hub.waitForHeld(1));
        if (reload == QLatin1String("page 1")) {
            TestEnv::await(open.logic->timeline()->loadMessages());
        } else {
            // Pausing and resuming makes the room subscribe again. The count of 2 includes the
            // subscription from opening the room, so waiting for 1 would return at once.
            AppLifecycle::instance().emitPausedForTests();
            AppLifecycle::instance().emitResumedForTests();
            QVERIFY(r.realtime->waitForSubscriptions(r.channel(), 2));
        }
        // Page 1 only: the twenty loaded first were more than a page ago.
        QVERIFY(waitFor([&] { return !open.logic->timeline()->model()->hasId(20); }));
        // The row being sent must survive the reload and stay last, below the newer messages that
        // came with it.
        QCOMPARE(open.logic->timeline()->model()->at(open.logic->timeline()->model()->count() - 1).sendStatus,
                 MessageSendStatus::sending);
        r.hub.release();
        TestEnv::await(std::move(send));
        QVERIFY2(!contents(*open.logic->timeline()).contains(QLatin1Char('~')),
                 qPrintable(contents(*open.logic->timeline())));
        QVERIFY(!open.logic->composer()->isSending());
        if (succeeds) {
            QCOMPARE(shown(), 1);
            // 20 and 60 messages came before, so the sent one has id 81. Seeing it on the last row
            // shows that the hub's copy took the place of the optimistic row.
            QCOMPARE(open.logic->timeline()->model()->at(open.logic->timeline()->model()->count() - 1).id,
                     std::optional<qint64>(81));
            return;
        }
        // A failed send leaves no row behind, and its text returns to the composer. The retry
        // below relies on that and types nothing.
        QCOMPARE(shown(), 0);
        QCOMPARE(open.view.text, text);
        QVERIFY(open.view.messages.last().startsWith(QStringLiteral("送信に失敗しました: ")));
        // The POST handler above fails every time, so the room's own answers must be put back
        // before the retry can succeed.
        r.install();
        TestEnv::await(open.logic->composer()->sendMessage());
        QCOMPARE(shown(), 1);
        QVERIFY(!contents(*open.logic->timeline()).contains(QLatin1Char('~')));
    }

    // The hub answers 201 with {}: the row shows as sent without an id until the catch-up brings
    // the hub's stored copy, which takes its place (the message is never shown twice).
    void answerWithoutACopy()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // The hub stores the message but answers without an id. The id 1 expected below can
        // therefore only come from the stored copy, not from the answer to the send.
        r.hub.on("POST", "/api/chat/send").handle([&r](const RecordedRequest &req) {
            r.post(req.jsonObject().value("message").toString(), me);
            return FakeAnswer(201, "{}");
        });
        open.view.type(QStringLiteral("届いた？"));
        TestEnv::await(open.logic->composer()->sendMessage());
        QVERIFY(waitFor([&] { return contents(*open.logic->timeline()) == QStringLiteral("1:届いた？"); }));
        QCOMPARE(open.logic->timeline()->model()->at(0).sendStatus, MessageSendStatus::sent);
    }

    // Four files, the hub refuses the third upload: nothing is sent, everything comes back.
    void uploadFailureRestoresEverything()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        int uploads = 0;
        r.hub.onRegex("POST", QStringLiteral("/api/chat/%1/upload").arg(roomId))
            .handle([&uploads](const RecordedRequest &) {
                ++uploads;
                // The first two uploads succeed and the third is refused as too large. The count
                // must stop at 3, which shows that the files go one after another and that the
                // fourth is not tried.
                return uploads == 3
                           ? FakeAnswer(413, "{}")
                           : FakeAnswer::json(200, QJsonObject{{"file_url", "/storage/x"}, {"file_path", "rooms/7/x"}});
            });
        QTemporaryDir dir;
        open.view.files = makeFiles(dir, 4);
        TestEnv::await(open.logic->composer()->pickFiles());
        QCOMPARE(open.logic->composer()->draft().pendingFiles().size(), 4);
        open.logic->composer()->setNotifyNow(true);
        open.view.type(QStringLiteral("資料です"));
        TestEnv::await(open.logic->composer()->sendMessage());
        QCOMPARE(uploads, 3);
        // The message is posted only after the uploads, so a refused file means that no message
        // request goes out at all.
        QCOMPARE(r.hub.requestCount("POST", "/api/chat/send"), 0);
        QCOMPARE(open.view.messages.last(), QStringLiteral("送信に失敗しました: ファイルサイズが大きすぎます"));
        // All four files are pending again, including the two already uploaded, so a retry starts
        // from the full set. The text and the notify option come back with them, and no row stays
        // in the timeline.
        QCOMPARE(open.logic->composer()->draft().pendingFiles().size(), 4);
        QCOMPARE(open.view.text, QStringLiteral("資料です"));
        QVERIFY(open.logic->composer()->draft().notifyNow());
        QCOMPARE(open.logic->timeline()->model()->count(), 0);
    }

    // Text typed while a send fails is kept, after the text that failed.
    void typedDuringAFailedSendIsKept()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        r.hub.on("POST", "/api/chat/send").reply(FakeAnswer(500, R"({"message":"内部エラー"})").held());
        open.view.type(QStringLiteral("最初の文"));
        auto send = open.logic->composer()->sendMessage();
        QVERIFY(r.hub.waitForHeld(1));
        // Typed while the first text is still on its way. When the send fails, the composer must
        // join the two with a line break and not overwrite either of them.
        open.view.type(QStringLiteral("続き"));
        r.hub.release();
        TestEnv::await(std::move(send));
        QCOMPARE(open.view.text, QStringLiteral("最初の文\n続き"));
        QVERIFY(open.view.messages.last().startsWith(QStringLiteral("送信に失敗しました: ")));
        QCOMPARE(open.logic->timeline()->model()->count(), 0);
    }

    // Saving an edit puts the new text and the kept attachments; a refusal keeps the edit open.
    void editSave()
    {
        FakeRoom r;
        // Posted as the user's own message, and as the only one in the room, so it is the row at
        // index 0 that both edits open.
        const qint64 id = r.post(QStringLiteral("元の文"), me);
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(open.logic->composer()->startEdit(open.logic->timeline()->model()->at(0)));
        QCOMPARE(open.view.text, QStringLiteral("元の文"));
        open.view.type(QStringLiteral("直した文"));
        TestEnv::await(open.logic->composer()->saveEdit());
        const QJsonObject body = r.hub.lastRequest("PUT", QStringLiteral("/api/chat/messages/%1").arg(id)).jsonObject();
        QCOMPARE(body.value("content").toString(), QStringLiteral("直した文"));
        // The list of attachments is part of the body even for a message that has none, where it
        // is still an array.
        QVERIFY(body.value("attachments").isArray());
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("%1:直した文").arg(id));
        QVERIFY(!open.logic->composer()->draft().editingMessage());

        // Set only after the first edit was saved, so that one gets the room's normal answer and
        // only the second is refused.
        r.hub.onRegex("PUT", "/api/chat/messages/(\\d+)").reply(403, R"({"message":"権限がありません"})");
        QVERIFY(open.logic->composer()->startEdit(open.logic->timeline()->model()->at(0)));
        open.view.type(QStringLiteral("もう一度"));
        TestEnv::await(open.logic->composer()->saveEdit());
        QVERIFY(open.view.messages.last().startsWith(QStringLiteral("更新に失敗しました: ")));
        // saveEdit() finishes normally even when the hub refuses. The failure shows as a notice in
        // the view and as an edit that is still open, so the user can try again or cancel.
        QVERIFY(open.logic->composer()->draft().editingMessage());
    }
};

APP_TEST(TestRoomSends);
#include "test_room_sends.moc"
