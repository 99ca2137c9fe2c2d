/*
 * Runs the message actions logic against a fake hub and a recording view, with no widgets
 * involved. A test puts messages into the hub first, then opens a room and waits until it is
 * ready, so the first load already brings them in. It sets the answer the fake view will give,
 * awaits one action, and compares what the view recorded with the requests the hub saw. The view's
 * records add up over a test, so later expectations include earlier steps. Held answers freeze a
 * request halfway, which is how the states during a send or a toggle are examined.
 */
#include "fake_actions_view.h"
#include "room_fixture.h"
#include "test_registry.h"

#include "platform/clipboard.h"
#include "platform/downloads.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace RoomTest;

namespace {
// An open room with the message actions of its screen.
struct ActionsRoom : OpenRoom {
    // Declared before the logic on purpose: members are destroyed in reverse order, so the view
    // outlives the logic that keeps a pointer to it.
    FakeActionsView actionsView;
    std::unique_ptr<MessageActionsLogic> actions;

    explicit ActionsRoom(ChatRoom r = room()) : OpenRoom(std::move(r))
    {
        // Built in the body because it needs the timeline and composer that the base class has
        // made by then. Both belong to the base's logic, and the base is destroyed after this
        // member.
        actions = std::make_unique<MessageActionsLogic>(*logic->timeline(), *logic->composer(), roomId, &actionsView);
    }
    // Returns a copy of the message as the model holds it now. Tests call it again after each
    // action, since an earlier copy would still show the old reactions. The id must be in the
    // loaded list: for an unknown one the row is negative.
    Message byId(qint64 id) const
    {
        const MessageListModel *model = logic->timeline()->model();
        return model->at(model->rowOfId(id));
    }
};

// Builds an attachment with just the given fields; an empty argument leaves its field at the
// default rather than storing an empty string. So attachment(QString(), "x.pdf") has a name but no
// path, which is the case the fax test needs.
Attachment attachment(const QString &path, const QString &name = QString(), const QString &type = QString())
{
    Attachment a;
    if (!path.isEmpty()) {
        a.path = path;
    }
    if (!name.isEmpty()) {
        a.name = name;
    }
    if (!type.isEmpty()) {
        a.type = type;
    }
    return a;
}

// Encodes a real 40 by 30 PNG in memory, so that the image case of the fax test is served bytes
// that decode as a picture.
QByteArray smallPng()
{
    QImage image(40, 30, QImage::Format_RGB32);
    // A QImage created by size has uninitialised pixels, so without the fill the encoded bytes
    // could differ from run to run.
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Folds the destructive flag into the text, so that one list comparison checks wording, order and
// colour together: a destructive "削除" becomes "削除(red)".
QStringList labels(const QList<MessageActionEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries) {
        out << e.label + (e.destructive ? QStringLiteral("(red)") : QString());
    }
    return out;
}

// Permission bits of the path itself. lstat does not follow a link, so a link in place of the file
// would be reported as the link. If the call fails, the zeroed struct gives 0, which matches
// neither of the modes the tests expect.
int mode(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type bits: a regular file with st_mode 0100600 comes out as 0600.
    return st.st_mode & 0777;
}
} // namespace

// What a user does with one message, against the fake hub: the action sheet's entries, reactions,
// replies and edits, deleting, copying, faxing and downloading attachments.
class TestRoomActions : public QObject {
    Q_OBJECT
    QTemporaryDir folder;

private slots:
    // Points the downloads folder into the temporary directory once for the whole class. The
    // override is global state, so cleanupTestCase has to take it back for the test classes that
    // run after this one.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        Downloads::setFolderForTests(folder.filePath(QStringLiteral("downloads")));
    }
    void cleanupTestCase() { Downloads::setFolderForTests(std::nullopt); }
    // Qt Test calls this before each test function and before each row of a data-driven one, so no
    // row sees the state left by another.
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    // The sheet's entries by the message's content, its attachment and whose it is.
    void sheetEntries_data()
    {
        // The order of the columns is the order in which each row streams its values, and the
        // names are what QFETCH looks up.
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("fax");
        QTest::addColumn<QStringList>("expected");
        // Empty content gives no "コピー", and a message of someone else gives neither "編集" nor "削除",
        // so the reply is all that is left.
        QTest::newRow("other, empty, no numbers") << qint64(2) << "" << false << QStringList{"返信"};
        QTest::newRow("other with text") << qint64(2) << "了解です" << false << QStringList{"返信", "コピー"};
        // Both spellings reduce to the digits 0312345678, so the number is offered once. The text
        // between them does not matter.
        QTest::newRow("own with the same number twice")
            << me << "03-1234-5678 と 0312345678" << false
            << QStringList{"返信", "コピー", "0312345678 をコピー", "編集", "削除(red)"};
        QTest::newRow("other with two numbers in order")
            << qint64(2) << "携帯 090 1111 2222、会社 03-1234-5678" << false
            << QStringList{"返信", "コピー", "09011112222 をコピー", "0312345678 をコピー"};
        // "コピー" depends on the text and not on the file: with empty content it is missing even
        // though there is an attachment. The fax entry takes its place after the reply.
        QTest::newRow("own file without text, faxable")
            << me << "" << true << QStringList{"返信", "FAXで送信", "編集", "削除(red)"};
        QTest::newRow("other's image") << qint64(2) << "" << true << QStringList{"返信", "FAXで送信"};
        // Six digits are not taken for a phone number, but the text as a whole can still be
        // copied.
        QTest::newRow("a number too short is none") << qint64(2) << "03-1234" << false << QStringList{"返信", "コピー"};
    }
    void sheetEntries()
    {
        QFETCH(qint64, sender);
        QFETCH(QString, content);
        QFETCH(bool, fax);
        QFETCH(QStringList, expected);
        FakeRoom r;
        RoomParts parts;
        FakeActionsView actionsView;
        MessageActionsLogic actions(parts.timeline, parts.composer, roomId, &actionsView);
        const Message m = messageOf(1, sender, content);
        // The list is checked twice, first straight from actionEntries and then as the sheet
        // receives it, so the two cannot drift apart unnoticed.
        QCOMPARE(labels(actions.actionEntries(m, fax)), expected);
        std::optional<Attachment> faxAttachment;
        if (fax) {
            // actionEntries is told by a flag that a fax is possible, while showMessageActions
            // works it out from the attachment. A row with the flag set therefore needs a file
            // with a stored path.
            faxAttachment = attachment(QStringLiteral("rooms/7/a.pdf"), QStringLiteral("a.pdf"));
        }
        TestEnv::await(actions.showMessageActions(m, faxAttachment));
        QCOMPARE(actionsView.sheets.size(), 1);
        QCOMPARE(labels(actionsView.sheets.first()), expected);
    }

    // "返信" and "編集" are not offered while they cannot start: during a send, and "返信" while
    // an edit is open. Once the send has ended they are back.
    void entriesThatCannotStartAreLeftOut()
    {
        // Both messages are posted before the room opens, so the first load contains them and byId
        // finds them as soon as the room is ready.
        FakeRoom r;
        const qint64 mine = r.post(QStringLiteral("自分の発言"), me);
        const qint64 other = r.post(QStringLiteral("山田の発言"));
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        const QStringList ownAll{"返信", "コピー", "編集", "削除(red)"};
        QCOMPARE(labels(open.actions->actionEntries(open.byId(mine), false)), ownAll);

        // The held answer keeps the send in progress for as long as the test wants. It is a 500,
        // so the entries are shown to come back after a failed send as well.
        r.hub.on("POST", "/api/chat/send").reply(FakeAnswer(500, "{}").held());
        open.view.type(QStringLiteral("送信中の文"));
        // The task is kept and not awaited here: awaiting it would block until the hub answers,
        // and the hub answers only after the release below.
        auto send = open.logic->composer()->sendMessage();
        // Wait until the request has reached the hub; from then on the send is certainly under way
        // when the entries are read.
        QVERIFY(r.hub.waitForHeld(1));
        TestEnv::await(open.actions->showMessageActions(open.byId(mine)));
        QCOMPARE(labels(open.actionsView.sheets.last()), (QStringList{"コピー", "削除(red)"}));
        // The other person's message had "返信" and "コピー"; with the reply withdrawn during the send,
        // copying alone is left.
        QCOMPARE(labels(open.actions->actionEntries(open.byId(other), false)), QStringList{"コピー"});
        r.hub.release();
        TestEnv::await(std::move(send));
        QCOMPARE(labels(open.actions->actionEntries(open.byId(mine), false)), ownAll);

        // startEdit returns true when the edit has really begun, which the next two comparisons
        // depend on.
        QVERIFY(open.logic->composer()->startEdit(open.byId(mine)));
        QCOMPARE(labels(open.actions->actionEntries(open.byId(other), false)), QStringList{"コピー"});
        // An open edit blocks replies but not another edit, so "編集" stays on an own message while
        // "返信" goes. During a send both were missing.
        QCOMPARE(labels(open.actions->actionEntries(open.byId(mine), false)),
                 (QStringList{"コピー", "編集", "削除(red)"}));
        open.logic->composer()->cancelEditing();
        QCOMPARE(labels(open.actions->actionEntries(open.byId(other), false)), (QStringList{"返信", "コピー"}));
    }

    // No sheet for a message the hub has not confirmed; dismissing the sheet does nothing.
    void sheetNeedsAnId()
    {
        FakeRoom r;
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // A message without an id, as it looks before the hub has confirmed it. The three calls
        // below must return without a sheet and without a request, since there is no id to put
        // into the request path.
        Message unsent;
        unsent.content = QStringLiteral("送信中");
        TestEnv::await(open.actions->showMessageActions(unsent));
        TestEnv::await(open.actions->showReactionPicker(unsent));
        TestEnv::await(open.actions->toggleReaction(unsent, QStringLiteral("👍")));
        QVERIFY(open.actionsView.sheets.isEmpty());
        const qint64 id = r.post(QStringLiteral("x"));
        // The message was posted after the room had opened, so the timeline is loaded again before
        // byId can find it.
        TestEnv::await(open.logic->timeline()->loadMessages());
        TestEnv::await(open.actions->showMessageActions(open.byId(id)));
        // This one has an id, so the sheet opens. The fake view was given no choice and so
        // dismisses it, which must lead to no message and no request.
        QCOMPARE(open.actionsView.sheets.size(), 1);
        QVERIFY(open.actionsView.messages.isEmpty());
        // Counts over the whole test, so it covers the unsent message's toggle as well as the
        // dismissed sheet.
        QCOMPARE(r.hub.requestsWhere([](const RecordedRequest &q) { return q.path.contains("reactions"); }).size(), 0);
    }

    // Copying the text or one number: the clipboard holds it and "コピーしました" is shown.
    void copyEntries()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("折り返し 03-1234-5678 まで"));
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // The index counts the entries of this very message: 返信 is 0, コピー is 1 and the number is
        // 2. It would shift if the sender or the content changed.
        open.actionsView.choice = FakeActionsView::entry(2); // "0312345678 をコピー"
        TestEnv::await(open.actions->showMessageActions(open.byId(id)));
        QCOMPARE(Clipboard::text(), QStringLiteral("0312345678"));
        open.actionsView.choice = FakeActionsView::entry(1); // "コピー"
        TestEnv::await(open.actions->showMessageActions(open.byId(id)));
        // Copying the text keeps it as written, hyphens included, while the number entry above
        // gave the digits alone.
        QCOMPARE(Clipboard::text(), QStringLiteral("折り返し 03-1234-5678 まで"));
        QCOMPARE(open.actionsView.messages, (QStringList{"コピーしました", "コピーしました"}));
        QCOMPARE(MessageActionsLogic::copyableNumbers(open.byId(id)), QStringList{"0312345678"});
    }

    // A quick reaction from the sheet: the chips change only with the hub's answer, which
    // replaces them as a whole; toggling again removes the user's reaction.
    void reactionsFollowTheHub()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("会議は3時から"));
        const FakeHandler toggle = reactionsHandler(r, false);
        // Wraps the normal handler so that it runs when the request arrives but its answer waits.
        // The client therefore cannot know the result before the release.
        r.hub.onRegex("POST", "/api/messages/(\\d+)/reactions/toggle").handle([toggle](const RecordedRequest &q) {
            FakeAnswer answer = toggle(q);
            answer.held();
            return answer;
        });
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        open.actionsView.choice = FakeActionsView::reaction(QStringLiteral("👍"));
        bool done = false;
        // A coroutine that reports its end through the flag. It takes everything as parameters,
        // because those are stored with the coroutine, whereas captures would live in the lambda
        // object. The flag is a reference and must outlive the run.
        auto run = [](MessageActionsLogic *a, Message m, bool &flag) -> QCoro::Task<> {
            co_await a->showReactionPicker(m);
            flag = true;
        };
        // The returned task is kept in a variable so that it stays alive while the answer is held.
        auto pending = run(open.actions.get(), open.byId(id), done);
        QVERIFY(r.hub.waitForHeld(1));
        QCOMPARE(r.hub.lastRequest().jsonObject(), (QJsonObject{{"emoji", "👍"}}));
        QVERIFY(open.actionsView.sheets.first().isEmpty()); // the row alone
        // Nothing before the answer.
        TestEnv::drainEvents();
        // The event queue was drained just before, so a chip added ahead of the answer would be
        // visible here. An empty string stands for no chips.
        QCOMPARE(chips(open.byId(id)), QString());
        r.hub.release();
        QVERIFY(waitFor([&] { return done; }));
        // The notation is emoji, count and a star if the user is among those who reacted, so "👍1*"
        // is one reaction, the user's own.
        QCOMPARE(chips(open.byId(id)), QStringLiteral("👍1*"));
        // Registers the same route again, this time answering at once. With the holding handler
        // the awaited toggles below would never finish, because nothing releases them.
        r.hub.onRegex("POST", "/api/messages/(\\d+)/reactions/toggle").handle(toggle);
        TestEnv::await(open.actions->toggleReaction(open.byId(id), QStringLiteral("👀")));
        QCOMPARE(chips(open.byId(id)), QStringLiteral("👍1* 👀1*"));
        // The second toggle of 👍 takes the user's reaction back. Its count falls from 1 to 0 and
        // the chip disappears, while 👀 stays.
        TestEnv::await(open.actions->toggleReaction(open.byId(id), QStringLiteral("👍")));
        QCOMPARE(chips(open.byId(id)), QStringLiteral("👀1*"));
        QVERIFY(open.actionsView.messages.isEmpty());
    }

    // The answer's list wins, an empty one included; a failure changes nothing and says so.
    void reactionAnswersAndFailures()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("x"));
        // Changes the stored JSON of the message just posted. This has to happen before the room
        // opens, or the first load would not contain the reaction.
        r.messages.last().insert(
            "reactions", QJsonArray{QJsonObject{{"emoji", "👍"}, {"count", 2}, {"users", QJsonArray{"山田", "佐藤"}}}});
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QCOMPARE(chips(open.byId(id)), QStringLiteral("👍2"));
        const QString toggle = QStringLiteral("/api/messages/%1/reactions/toggle").arg(id);
        r.hub.on("POST", toggle).reply(500, R"({"message":"サーバーで問題が発生しました"})");
        TestEnv::await(open.actions->toggleReaction(open.byId(id), QStringLiteral("🙏")));
        // The failed 🙏 toggle leaves no trace: the chips are the same as before the request.
        QCOMPARE(chips(open.byId(id)), QStringLiteral("👍2"));
        QCOMPARE(open.actionsView.messages.size(), 1);
        // Only the fixed beginning is compared here; what follows the colon comes from the
        // failure.
        QVERIFY2(open.actionsView.messages.first().startsWith(QStringLiteral("リアクションに失敗しました: ")),
                 qPrintable(open.actionsView.messages.first()));
        // Counting locally would turn 👍2 into 👍3 on this toggle. The answer carries an empty list,
        // so all chips must vanish, which proves that the answer is taken as it stands.
        r.hub.on("POST", toggle).reply(200, R"({"reactions": []})");
        TestEnv::await(open.actions->toggleReaction(open.byId(id), QStringLiteral("👍")));
        QCOMPARE(chips(open.byId(id)), QString());
    }

    // A long press on a chip lists who reacted, in the order received.
    void reactionUsers()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("x"));
        // The second reaction has a count of 0 and no list of users, to check that missing users
        // are handled as an empty list.
        r.messages.last().insert(
            "reactions", QJsonArray{QJsonObject{{"emoji", "👍"}, {"count", 2}, {"users", QJsonArray{"山田", "佐藤"}}},
                                    QJsonObject{{"emoji", "👀"}, {"count", 0}}});
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        open.actions->showReactionUsers(open.byId(id), 0);
        open.actions->showReactionUsers(open.byId(id), 1);
        // The index is the chip's position in the message. With two reactions, 5 is out of range
        // and shows nothing, so three calls give two recorded sheets.
        open.actions->showReactionUsers(open.byId(id), 5);
        QCOMPARE(open.actionsView.usersShown.size(), 2);
        QCOMPARE(open.actionsView.usersShown[0].users, (QStringList{"山田", "佐藤"}));
        QVERIFY(open.actionsView.usersShown[1].users.isEmpty());
    }

    // The full picker from the quick row's icon: the chosen emoji is toggled; dismissing it
    // toggles nothing.
    void fullPicker()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("x"));
        installReactions(r);
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // The choice stays set for both sheets below; what differs is the emoji the full picker
        // returns.
        MessageSheetChoice more;
        more.kind = MessageSheetChoice::Kind::morePicker;
        open.actionsView.choice = more;
        // No emoji has been set yet, so the picker is opened once and dismissed. It must not be
        // taken for the choice of an empty emoji, hence the check for no requests.
        TestEnv::await(open.actions->showMessageActions(open.byId(id)));
        QCOMPARE(open.actionsView.emojiPicks, 1);
        QCOMPARE(r.hub.requestsWhere([](const RecordedRequest &q) { return q.path.contains("reactions"); }).size(), 0);
        open.actionsView.pickedEmoji = QStringLiteral("🎉");
        TestEnv::await(open.actions->showReactionPicker(open.byId(id)));
        QCOMPARE(chips(open.byId(id)), QStringLiteral("🎉1*"));
    }

    // A second client of the same room sees the reaction through the realtime channel.
    void secondClientSeesReactions()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("見ました？"));
        installReactions(r);
        ActionsRoom first;
        ActionsRoom second;
        QVERIFY(waitFor([&] { return first.ready() && second.ready(); }));
        // Both rooms must be subscribed before the toggle, otherwise the second could miss the
        // event and the wait further down would time out.
        QVERIFY(r.realtime->waitForSubscriptions(r.channel(), 2));
        TestEnv::await(first.actions->toggleReaction(first.byId(id), QStringLiteral("👌")));
        QCOMPARE(chips(first.byId(id)), QStringLiteral("👌1*"));
        // The first room has its chips from the answer to its own request; the second gets them
        // later through the channel, so it has to be waited for.
        QVERIFY(waitFor([&] { return chips(second.byId(id)) == QStringLiteral("👌1*"); }));
        QCOMPARE(second.byId(id).reactions.first().users, QStringList{"自分"});
    }

    // Delete: only "削除" sends the request; a failure keeps the message; success removes it.
    void deleteMessage()
    {
        FakeRoom r;
        const qint64 keep = r.post(QStringLiteral("残る"), me);
        const qint64 gone = r.post(QStringLiteral("消える"), me);
        const QString path = QStringLiteral("/api/chat/messages/%1").arg(gone);
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // The user declines the question: it is asked once and no request leaves.
        open.actionsView.deleteAnswer = false;
        TestEnv::await(open.actions->confirmDelete(open.byId(gone)));
        QCOMPARE(open.actionsView.deleteAsks, 1);
        QCOMPARE(r.hub.requestCount("DELETE", path), 0);

        open.actionsView.deleteAnswer = true;
        int deletes = 0;
        // The first request fails and the second succeeds, so one handler serves both attempts.
        // The counter is captured by reference and is a local of the test.
        r.hub.on("DELETE", path).handle([&r, &deletes, gone](const RecordedRequest &) {
            if (++deletes == 1) {
                return FakeAnswer(500, R"({"message":"削除できません"})");
            }
            // Removes the message from the hub as well, so that a later load of the list agrees
            // with the deletion.
            r.messages.removeIf([gone](const QJsonObject &m) { return m.value("id").toInteger() == gone; });
            return FakeAnswer(200, "{}");
        });
        open.actionsView.choice = FakeActionsView::entry(3); // 返信, コピー, 編集, 削除
        // Goes the whole way from the sheet's entry through the confirmation, which now answers
        // yes, to the first request with its failure.
        TestEnv::await(open.actions->showMessageActions(open.byId(gone)));
        QCOMPARE(r.hub.requestCount("DELETE", path), 1);
        QCOMPARE(ids(*open.logic->timeline()), QStringLiteral("%1 %2").arg(keep).arg(gone));
        QCOMPARE(open.actionsView.messages, QStringList{"削除に失敗しました: 削除できません"});

        TestEnv::await(open.actions->confirmDelete(open.byId(gone)));
        // The total over the test: none for the declined question, one failed and one that worked.
        QCOMPARE(r.hub.requestCount("DELETE", path), 2);
        QCOMPARE(ids(*open.logic->timeline()), QString::number(keep));
    }

    // Reply and edit from the sheet change the composer's mode; a reply during an edit does not.
    void replyAndEdit()
    {
        FakeRoom r;
        const qint64 other = r.post(QStringLiteral("質問です"));
        const qint64 mine = r.post(QStringLiteral("元の文"), me);
        // last() is the own message posted just above, so the attachment belongs to the one that
        // is edited later.
        r.messages.last().insert(
            "attachments",
            QJsonArray{QJsonObject{{"url", "/storage/a"}, {"path", "rooms/7/a.pdf"}, {"name", "a.pdf"}}});
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // The panel is opened first so that its closing by the reply can be seen; the same is done
        // again before the edit.
        open.logic->composer()->setShowStickerPanel(true);
        open.actionsView.choice = FakeActionsView::entry(0);
        TestEnv::await(open.actions->showMessageActions(open.byId(other)));
        QCOMPARE(open.logic->composer()->draft().replyingTo()->id, std::optional<qint64>(other));
        QVERIFY(!open.logic->composer()->showStickerPanel());

        // Text already typed for the reply. Starting the edit must replace it with the text of the
        // edited message.
        open.view.type(QStringLiteral("書きかけ"));
        open.logic->composer()->setShowStickerPanel(true);
        open.actionsView.choice = FakeActionsView::entry(2); // 返信, コピー, 編集
        TestEnv::await(open.actions->showMessageActions(open.byId(mine)));
        QCOMPARE(open.logic->composer()->draft().editingMessage()->id, std::optional<qint64>(mine));
        QCOMPARE(open.view.text, QStringLiteral("元の文"));
        // The edit ends the reply that was open, so the draft is never both at once. The
        // attachment of the message is taken into the edit, one in this case.
        QVERIFY(!open.logic->composer()->draft().replyingTo());
        QCOMPARE(open.logic->composer()->draft().editingAttachments().size(), 1);
        QVERIFY(!open.logic->composer()->showStickerPanel());

        // A reply asked for during an edit is refused with false, and the draft stays as it was.
        QVERIFY(!open.actions->startReply(open.byId(other)));
        QVERIFY(!open.logic->composer()->draft().replyingTo());
    }

    // Faxing: a PDF goes to the send screen as fetched; an image asks the low-resolution question
    // first and is converted; declining stops quietly; no stored path cannot be faxed.
    void faxAttachments()
    {
        FakeRoom r;
        const QByteArray pdf("%PDF-1.4 served bytes");
        const QByteArray png = smallPng();
        // This path has no extension, so the type "pdf" given with the attachment is what marks it
        // as a PDF.
        r.hub.on("GET", "/api/files/download/rooms/7/doc").reply(FakeAnswer::text(200, pdf, "application/pdf"));
        r.hub.on("GET", "/api/files/download/rooms/7/pic.png").reply(FakeAnswer::text(200, png, "image/png"));
        r.hub.on("GET", "/api/files/download/rooms/7/gone.pdf").reply(404, R"({"message":"ファイルが見つかりません"})");
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        FakeActionsView &v = open.actionsView;

        // Without a stored path there is nothing to fetch, so the user gets a message at once.
        // That message stays in the list, which is why later checks still count one.
        TestEnv::await(open.actions->sendAttachmentFax(attachment(QString(), QStringLiteral("x.pdf"))));
        QCOMPARE(v.messages, QStringList{"このファイルは FAX 送信できません"});

        TestEnv::await(open.actions->sendAttachmentFax(attachment(QStringLiteral("rooms/7/doc"), QString(), "pdf")));
        QCOMPARE(v.lowResolutionAsks, 0);
        QCOMPARE(v.faxes.size(), 1);
        QCOMPARE(v.faxes[0].pdf, pdf);
        // The attachment carries no name, and "ファイル" is used in its place instead of the last part
        // of the path.
        QCOMPARE(v.faxes[0].name, QStringLiteral("ファイル"));
        QCOMPARE(v.faxes[0].roomId, roomId);
        // The progress display goes on once and off once. Each true needs its false, on failure
        // too, or the display would stay.
        QCOMPARE(v.progress, (QList<bool>{true, false}));

        // Declining ends the fax after the question: no conversion, no second fax, and the
        // messages still number one, from the first step.
        v.lowResolutionAnswer = false;
        TestEnv::await(
            open.actions->sendAttachmentFax(attachment(QStringLiteral("rooms/7/pic.png"), "写真.png", "image")));
        QCOMPARE(v.lowResolutionAsks, 1);
        QCOMPARE(v.conversions, 0);
        QCOMPARE(v.faxes.size(), 1);
        QCOMPARE(v.messages.size(), 1);

        v.lowResolutionAnswer = true;
        TestEnv::await(
            open.actions->sendAttachmentFax(attachment(QStringLiteral("rooms/7/pic.png"), "写真.png", "image")));
        QCOMPARE(v.conversions, 1);
        QCOMPARE(v.faxes.size(), 2);
        // The converted bytes are not compared as a whole; the header is enough to show that a PDF
        // and not the PNG is handed on.
        QVERIFY(v.faxes[1].pdf.startsWith("%PDF"));
        QCOMPARE(v.faxes[1].name, QStringLiteral("写真.png"));
        QCOMPARE(v.progress.last(), false);

        TestEnv::await(open.actions->sendAttachmentFax(attachment(QStringLiteral("rooms/7/gone.pdf"), "gone.pdf")));
        // Here the hub's own text follows the fixed beginning, unlike a failed download, which
        // gives none.
        QCOMPARE(v.messages.last(), QStringLiteral("ファイルを準備できませんでした: ファイルが見つかりません"));
        QCOMPARE(v.progress.last(), false);
        QCOMPARE(v.faxes.size(), 2);
    }

    // Downloads land in the private folder under a cleaned, new name, never through a link, and
    // the file is handed to the opener; a failure says only "ダウンロードに失敗しました".
    void downloads()
    {
        FakeRoom r;
        r.hub.on("GET", "/api/files/download/rooms/7/abc/report.pdf")
            .reply(FakeAnswer::text(200, "REPORT", "application/pdf"));
        r.hub.on("GET", "/api/files/download/rooms/7/x").reply(FakeAnswer::text(200, "SCRIPT", "text/plain"));
        r.hub.on("GET", "/api/files/download/rooms/7/missing").reply(404, "{}");
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        FakeActionsView &v = open.actionsView;
        const QString dir = Downloads::folder();
        // Starts without the folder, so that no name is taken yet and the logic has to create the
        // folder itself. The mode check below then tests the folder it made.
        QDir(dir).removeRecursively();

        // No name is given, so the file name comes from the last part of the path, "report.pdf".
        TestEnv::await(open.actions->downloadAttachment(attachment(QStringLiteral("rooms/7/abc/report.pdf"))));
        QCOMPARE(v.openedFiles.size(), 1);
        const QString saved = v.openedFiles.last();
        QCOMPARE(QFileInfo(saved).absolutePath(), QFileInfo(Downloads::folder()).absoluteFilePath());
        QCOMPARE(QFileInfo(saved).fileName(), QStringLiteral("report.pdf"));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("REPORT"));
        // Owner read and write only for the file, and 0700 for the folder, whatever the process's
        // umask would have given.
        QCOMPARE(mode(saved), 0600);
        QCOMPARE(mode(Downloads::folder()), 0700);

        // A link planted under the same name is neither followed nor replaced.
        const QString outside = folder.filePath(QStringLiteral("outside.txt"));
        // The saved file gives way to a link whose target does not exist. Writing through the link
        // would create the target, so its absence afterwards shows that the link was not followed.
        QFile::remove(saved);
        QVERIFY(QFile::link(outside, saved));
        TestEnv::await(open.actions->downloadAttachment(attachment(QStringLiteral("rooms/7/abc/report.pdf"))));
        // The link counts as a taken name, so the next free one is used, with the number before
        // the extension.
        QCOMPARE(QFileInfo(v.openedFiles.last()).fileName(), QStringLiteral("report (2).pdf"));
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(QFileInfo(saved).isSymLink());

        // A sender's name that climbs out of the folder or hides as a dot file is cleaned.
        TestEnv::await(open.actions->downloadAttachment(attachment(QStringLiteral("rooms/7/x"), "../../.bashrc")));
        // The directory parts are dropped, and the leading dot no longer comes first, so the file
        // is neither elsewhere nor hidden.
        QCOMPARE(QFileInfo(v.openedFiles.last()).fileName(), QStringLiteral("_.bashrc"));
        QCOMPARE(QFileInfo(v.openedFiles.last()).absolutePath(), QFileInfo(Downloads::folder()).absoluteFilePath());
        TestEnv::await(
            open.actions->downloadAttachment(attachment(QStringLiteral("rooms/7/x"), "C:\\run\\setup.exe ")));
        // Backslashes separate directories here too, and the space at the end is cut off:
        // "C:\run\setup.exe " becomes "setup.exe".
        QCOMPARE(QFileInfo(v.openedFiles.last()).fileName(), QStringLiteral("setup.exe"));
        QCOMPARE(mode(v.openedFiles.last()), 0600);

        QVERIFY(v.messages.isEmpty());
        TestEnv::await(open.actions->downloadAttachment(attachment(QStringLiteral("rooms/7/missing"), "a.pdf")));
        QCOMPARE(v.messages, QStringList{"ダウンロードに失敗しました"});
        // Four files were opened in all: report.pdf, report (2).pdf, _.bashrc and setup.exe. The
        // failed download adds a message but no fifth file.
        QCOMPARE(v.openedFiles.size(), 4);

        // Neither a path nor a URL: nothing at all.
        TestEnv::await(open.actions->downloadAttachment(Attachment()));
        QCOMPARE(v.messages.size(), 1);
    }

    // A URL is fetched only from the hub's host under its file paths; anything else fails with
    // the generic text and sends nothing.
    void urlDownloads_data()
    {
        // "HUB" in a URL is a placeholder that the test replaces with the fake hub's address,
        // which is known only while it runs.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fetched"); // empty: refused
        QTest::addColumn<QString>("name");
        QTest::newRow("relative under the storage") << "/storage/rooms/7/memo.txt"
                                                    << "/storage/rooms/7/memo.txt"
                                                    << "memo.txt";
        // The query is part of neither the path compared nor the saved name, so "b.pdf?v=2" is
        // stored as "b.pdf".
        QTest::newRow("hub host with query") << "HUB/storage/a/b.pdf?v=2"
                                             << "/storage/a/b.pdf"
                                             << "b.pdf";
        QTest::newRow("another host") << "https://files.elsewhere.test/storage/x.pdf"
                                      << ""
                                      << "";
        QTest::newRow("hub path outside the files") << "HUB/api/me"
                                                    << ""
                                                    << "";
        // Begins with the storage path but resolves to /api/me. A check of the unresolved text
        // alone would let it pass.
        QTest::newRow("climbing out of the storage") << "/storage/../api/me"
                                                     << ""
                                                     << "";
        QTest::newRow("another scheme") << "file:///etc/passwd"
                                        << ""
                                        << "";
    }
    void urlDownloads()
    {
        QFETCH(QString, url);
        QFETCH(QString, fetched);
        QFETCH(QString, name);
        FakeRoom r;
        url.replace(QStringLiteral("HUB"), r.hub.baseUrl());
        r.hub.onPrefix("GET", "/storage/").reply(FakeAnswer::text(200, "DATA", "application/octet-stream"));
        // The route answers successfully, so a request that got through would be seen as a
        // finished download and not hidden behind a 404.
        r.hub.on("GET", "/api/me").reply(200, R"({"secret":"yes"})");
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // Clears the files of earlier rows, so that a name already taken cannot turn into one with
        // "(2)".
        QDir(Downloads::folder()).removeRecursively();
        // Opening the room sends requests of its own. They are dropped here so that the count
        // below covers the download alone.
        r.hub.clearRequests();
        Attachment a;
        a.url = url;
        TestEnv::await(open.actions->downloadAttachment(a));
        const auto gets = r.hub.requestsWhere([](const RecordedRequest &q) { return q.method == "GET"; });
        if (fetched.isEmpty()) {
            // The refusal comes before anything is sent, so the hub must have seen no GET at all,
            // not merely a failed one.
            QCOMPARE(gets.size(), 0);
            QCOMPARE(open.actionsView.messages, QStringList{"ダウンロードに失敗しました"});
            QVERIFY(open.actionsView.openedFiles.isEmpty());
            return;
        }
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().path, fetched);
        // value(0) gives an empty string when nothing was opened, so the comparison fails instead
        // of reading past the end.
        QCOMPARE(QFileInfo(open.actionsView.openedFiles.value(0)).fileName(), name);
    }

    // A tap on an image opens the viewer with the image proxy URL; on a file it downloads.
    void tapOnAttachments()
    {
        FakeRoom r;
        r.hub.on("GET", "/api/files/download/rooms/7/a.pdf").reply(FakeAnswer::text(200, "PDF", "application/pdf"));
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        TestEnv::await(open.actions->activateAttachment(attachment(QStringLiteral("rooms/7/p.png"), "p.png", "image")));
        // The stored path is escaped into a single URL segment: the slashes of rooms/7/p.png
        // become %2F.
        QCOMPARE(open.actionsView.images,
                 QStringList{r.hub.baseUrl() + QStringLiteral("/api/image/rooms%2F7%2Fp.png")});
        TestEnv::await(open.actions->activateAttachment(attachment(QStringLiteral("rooms/7/a.pdf"), "a.pdf", "pdf")));
        // One file after both taps, so the tap on the image downloaded nothing.
        QCOMPARE(open.actionsView.openedFiles.size(), 1);
    }

    // Nothing happens once the room screen has gone, even when the hub answers afterwards.
    void closedScreenStaysQuiet()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral("x"), me);
        r.hub.onRegex("POST", "/api/messages/(\\d+)/reactions/toggle").hold();
        ActionsRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        // Kept in a variable and not awaited, because the screen is to close while the answer is
        // still held.
        auto pending = open.actions->toggleReaction(open.byId(id), QStringLiteral("👍"));
        QVERIFY(r.hub.waitForHeld(1));
        open.logic->dispose();
        r.hub.release();
        // The release alone does not mean that the answer has gone out. Wait for that and then
        // drain the events, so the late answer has had its chance to show something.
        QVERIFY(waitFor([&] { return r.hub.heldCount() == 0; }));
        TestEnv::drainEvents();
        QVERIFY(open.actionsView.messages.isEmpty());
        // The message is confirmed and would normally get a sheet, so the empty list shows that
        // disposal itself stops the actions.
        TestEnv::await(open.actions->showMessageActions(open.byId(id)));
        QVERIFY(open.actionsView.sheets.isEmpty());
    }
};

APP_TEST(TestRoomActions);
#include "test_room_actions.moc"
