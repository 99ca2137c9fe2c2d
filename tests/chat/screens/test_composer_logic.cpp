/*
 * Drives the composer against a fake view and a fake hub and checks the draft, the view's text and
 * messages, and the requests the hub recorded. A case first makes a FakeRoom, which answers the
 * requests, then RoomParts with the composer, its view and the member loader. What the user would
 * type or choose is set in parts.view before the composer is called. Sends, pickers and sheets are
 * coroutines: a case awaits them, or keeps the task while the hub holds its answer, to look at the
 * state during a send.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace RoomTest;

namespace {
// Texts and stickers are posted to the same route, so one request count covers both.
const QString sendPath = QStringLiteral("/api/chat/send");
} // namespace

// The room's composer without opening the room: what starts in which mode, the edit and the
// mentions in the composer's text, the pick limits and the notify time. Sends go to the fake hub.
class TestComposerLogic : public QObject {
    Q_OBJECT

private slots:
    // The notify time case depends on this moment: 08:59 on the same day is already past, 08:00 on
    // the next day is still to come.
    void initTestCase() { Clock::useVirtualTime(QDateTime(QDate(2025, 1, 30), QTime(9, 0))); }
    // Qt Test calls this before each data row as well, so neither the environment nor the recent
    // log entries carry over from one row to the next.
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    // A reply starts only while neither a send nor an edit is under way; an edit whenever no send
    // is; a sticker and the options sheet only outside an edit and a send.
    void whatStartsInEachMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<bool>("starts");
        // The order here is the order of the flags in each list below. They are read by index, so
        // a new attempt needs one more flag in every mode.
        const QStringList attempts{"reply", "edit", "sticker", "options"};
        // Four modes with four attempts give 16 rows, named like "editing: sticker". While
        // editing, the one thing that starts is another edit, which then replaces the open one.
        const QList<QPair<QString, QList<bool>>> modes{{"writing", {true, true, true, true}},
                                                       {"replying", {true, true, true, true}},
                                                       {"editing", {false, true, false, false}},
                                                       {"sending", {false, false, false, false}}};
        for (const auto &[mode, starts] : modes) {
            for (int i = 0; i < attempts.size(); ++i) {
                QTest::newRow(qPrintable(mode + QStringLiteral(": ") + attempts.at(i)))
                    << mode << attempts.at(i) << starts.at(i);
            }
        }
    }
    void whatStartsInEachMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, attempt);
        QFETCH(bool, starts);
        FakeRoom r;
        // The held answer keeps a send under way until release(), so the "sending" mode lasts as
        // long as the checks need it.
        r.hub.on("POST", sendPath).reply(FakeAnswer(201, "{}").held());
        RoomParts parts;
        ComposerLogic &composer = parts.composer;
        // Collects the sends that are still running. Declared after the room and the parts, it is
        // destroyed before them, and its tasks are awaited at the end of the case.
        std::vector<QCoro::Task<>> running;
        if (mode == QLatin1String("replying")) {
            QVERIFY(composer.startReply(messageOf(4, 2, QStringLiteral("先の質問"))));
        } else if (mode == QLatin1String("editing")) {
            QVERIFY(composer.startEdit(messageOf(3, me, QStringLiteral("先の回答"))));
        } else if (mode == QLatin1String("sending")) {
            parts.view.type(QStringLiteral("送信中の文"));
            running.push_back(composer.sendMessage());
            // The request must have reached the hub before the attempt is made; otherwise it could
            // be counted later and taken for a second send.
            QVERIFY(r.hub.waitForHeld(1));
        }
        // In the "sending" mode the first send is already in this count, so the sticker checks
        // compare with it and not with a fixed number.
        const int sends = r.hub.requestCount("POST", sendPath);

        if (attempt == QLatin1String("reply")) {
            QCOMPARE(composer.canStartReply(), starts);
            QCOMPARE(composer.startReply(messageOf(5, 2, QStringLiteral("質問"))), starts);
            // The ids 5 here and 6 below differ from the 4 and 3 used to set up the modes, so a
            // target left from the setup cannot pass for the new one.
            QCOMPARE(composer.draft().replyingTo() && composer.draft().replyingTo()->id == 5, starts);
        } else if (attempt == QLatin1String("edit")) {
            QCOMPARE(composer.canStartEdit(), starts);
            QCOMPARE(composer.startEdit(messageOf(6, me, QStringLiteral("回答"))), starts);
            QCOMPARE(composer.draft().editingMessage() && composer.draft().editingMessage()->id == 6, starts);
        } else if (attempt == QLatin1String("sticker")) {
            // Not awaited here: when the sticker does start, its answer is held until release()
            // and waiting for it now would never end.
            running.push_back(composer.sendSticker(QStringLiteral("👍")));
            if (starts) {
                QVERIFY(r.hub.waitForRequests("POST", sendPath, sends + 1));
            } else {
                // A refused sticker gives no event to wait for, so the hub has to stay quiet for a
                // while before the count says anything.
                QVERIFY(r.hub.quietFor());
                QCOMPARE(r.hub.requestCount("POST", sendPath), sends);
            }
        } else {
            // The fake sheet answers with this option. Where the sheet must not start, the option
            // stays unused and the draft's flag remains off.
            parts.view.option = ComposerOption::notifyNow;
            TestEnv::await(composer.showComposerOptionsSheet());
            QCOMPARE(composer.draft().notifyNow(), starts);
        }
        // The held answers have to go out before the tasks are awaited; the other way round the
        // loop would wait for them for good.
        r.hub.release();
        for (QCoro::Task<> &task : running) {
            TestEnv::await(std::move(task));
        }
        QVERIFY(!composer.isSending());
    }

    // Ctrl/Meta+Enter saves an open edit and sends otherwise.
    void sendShortcut_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("request");
        QTest::newRow("writing") << false << "POST /api/chat/send";
        QTest::newRow("editing") << true << "PUT /api/chat/messages/1";
    }
    void sendShortcut()
    {
        QFETCH(bool, editing);
        QFETCH(QString, request);
        FakeRoom r;
        // Puts the user's own message into the room; the editing row opens it as message 1, the id
        // in the expected PUT path.
        r.post(QStringLiteral("先の回答"), me);
        RoomParts parts;
        if (editing) {
            QVERIFY(parts.composer.startEdit(messageOf(1, me, QStringLiteral("先の回答"))));
        }
        parts.view.type(QStringLiteral("新しい文"));
        // The shortcut gives the case no task to await, so its end is followed through
        // isSending(), which must already be true when the call returns.
        parts.composer.sendShortcut();
        QVERIFY(parts.composer.isSending());
        QVERIFY(waitFor([&] { return !parts.composer.isSending(); }));
        // Leaves time for a second write to show up, so that the count of one below also rules out
        // an edit that is saved and sent as well.
        QVERIFY(r.hub.quietFor());
        const auto writes = r.hub.requestsWhere([](const RecordedRequest &q) { return q.method != "GET"; });
        QCOMPARE(writes.size(), 1);
        QCOMPARE(QString::fromLatin1(writes.first().method) + QLatin1Char(' ') + writes.first().path, request);
    }

    // An edit shows the message's text with the caret at its end, keeps its attachments, drops
    // the files and the reply and closes the sticker panel; cancelling empties the composer.
    void editFillsAndCancelEmptiesTheComposer()
    {
        FakeRoom r;
        RoomParts parts;
        QTemporaryDir dir;
        parts.view.files = makeFiles(dir, 2);
        // Files, a reply and an open sticker panel are set up first, so that starting the edit has
        // something to clear.
        TestEnv::await(parts.composer.pickFiles());
        QVERIFY(parts.composer.startReply(messageOf(4, 2, QStringLiteral("質問"))));
        parts.composer.setShowStickerPanel(true);
        Message mine = messageOf(6, me, QStringLiteral("直す前の文"));
        Attachment kept;
        kept.name = QStringLiteral("図.png");
        mine.attachments = {kept};

        QVERIFY(parts.composer.startEdit(mine));
        QCOMPARE(parts.view.text, QStringLiteral("直す前の文"));
        // The text has five characters, so the caret at 5 stands behind the last one.
        QCOMPARE(parts.view.caretAt, 5);
        QCOMPARE(parts.composer.draft().editingAttachments().size(), 1);
        QVERIFY(parts.composer.draft().pendingFiles().isEmpty());
        QVERIFY(!parts.composer.draft().replyingTo());
        QVERIFY(!parts.composer.showStickerPanel());

        parts.composer.cancelEditing();
        QCOMPARE(parts.view.text, QString());
        QVERIFY(!parts.composer.draft().editingMessage());
        QVERIFY(parts.composer.draft().editingAttachments().isEmpty());
    }

    // A member picked from the mention list replaces the typed "@" word with "@name " and moves
    // the caret after it; the list closes, and the text sent mentions whom it still names.
    void pickedMentionsGoIntoTheText()
    {
        FakeRoom r;
        RoomParts parts;
        // The members are loaded before anything is typed, so that the mention list has names to
        // offer.
        TestEnv::await(parts.members.loadRoomUsers());
        parts.view.type(QStringLiteral("よろしく @山"));
        QVERIFY(parts.composer.mentions().active());
        QStringList offered;
        for (const User &u : parts.composer.mentions().candidates()) {
            offered << u.name;
        }
        QCOMPARE(offered, (QStringList{"山田", "山田太郎"}));
        // The word typed so far is no beginning of "all", so only members are offered.
        QVERIFY(!parts.composer.mentions().offerAll());
        // The argument is not the user's id: member(2) gives 山田太郎, whose id is 3, as the resolved
        // ids below show.
        parts.composer.selectMentionMember(r.member(2));
        QCOMPARE(parts.view.text, QStringLiteral("よろしく @山田太郎 "));
        QCOMPARE(parts.view.caretAt, static_cast<int>(parts.view.text.size()));
        QVERIFY(!parts.composer.mentions().active());

        // A single "a" is enough to offer "all", since the word only has to be a beginning of it.
        parts.view.type(parts.view.text + QStringLiteral("@a"));
        QVERIFY(parts.composer.mentions().offerAll());
        parts.composer.selectMentionAll();
        QCOMPARE(parts.view.text, QStringLiteral("よろしく @山田太郎 @all "));
        const MentionCompleter::Resolved resolved = parts.composer.resolveMentions(parts.view.text);
        // 山田 is not mentioned, although the text contains that name as the beginning of the longer
        // one.
        QCOMPARE(resolved.ids, QList<qint64>{3});
        QVERIFY(resolved.all);
    }

    // A time that is not in the future is refused and the earlier choice stays.
    void notifyAtMustBeInTheFuture()
    {
        FakeRoom r;
        RoomParts parts;
        parts.view.date = QDate(2025, 1, 31);
        parts.view.time = QTime(8, 0);
        TestEnv::await(parts.composer.pickNotifyAt());
        const auto chosen = parts.composer.draft().notifyAt();
        QVERIFY(chosen);
        parts.view.date = QDate(2025, 1, 30);
        // One minute before the virtual now of 09:00, the nearest whole minute that has to be
        // refused.
        parts.view.time = QTime(8, 59);
        TestEnv::await(parts.composer.pickNotifyAt());
        QCOMPARE(parts.view.messages.last(), QStringLiteral("未来の日時を指定してください"));
        QCOMPARE(parts.composer.draft().notifyAt(), chosen);
        // The two options exclude each other.
        parts.composer.setNotifyNow(true);
        QVERIFY(!parts.composer.draft().notifyAt());
        // Uses the copy made earlier, because the draft's own time has just been cleared. The
        // format leaves out the year.
        QCOMPARE(ComposerLogic::formatNotifyAt(*chosen), QStringLiteral("01/31 08:00"));
    }

    // At most ten files wait for a message; the picker is not asked when ten are there.
    void pickLimits()
    {
        FakeRoom r;
        RoomParts parts;
        QTemporaryDir dir;
        parts.view.files = makeFiles(dir, 8);
        TestEnv::await(parts.composer.pickFiles());
        QCOMPARE(parts.composer.draft().pendingFiles().size(), 8);
        // Eight files are waiting, so 10 - 8 = 2 of these five are taken, and the message names
        // the number of places that were free.
        parts.view.files = makeFiles(dir, 5);
        TestEnv::await(parts.composer.pickFiles());
        QCOMPARE(parts.composer.draft().pendingFiles().size(), 10);
        QCOMPARE(parts.view.messages.last(), QStringLiteral("最大10個まで。あと 2 個追加できます"));
        const int picks = parts.view.filePicks;
        TestEnv::await(parts.composer.pickFiles());
        QCOMPARE(parts.view.filePicks, picks);
        QCOMPARE(parts.view.messages.last(), QStringLiteral("添付できるファイルは最大10個までです"));
        // Back to nine files, so the picker is asked again and its failure is what gets reported,
        // not the limit. The failed pick leaves the nine in place.
        parts.composer.removePendingFile(0);
        parts.view.filesFail = true;
        TestEnv::await(parts.composer.pickFiles());
        QCOMPARE(parts.view.messages.last(), QStringLiteral("ファイルを選択できませんでした"));
        QCOMPARE(parts.composer.draft().pendingFiles().size(), 9);
    }
};

APP_TEST(TestComposerLogic);
#include "test_composer_logic.moc"
