#include "room_fixture.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace RoomTest;

// The timeline of one room without opening the room: how it merges what the room's channel
// brings, keeps the jump-to-latest button and its count, catches up with page 1, and changes the
// message model for the room's other parts. The read marks and pages come from the fake hub.
class TestRoomTimeline : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnv::reset(); }

    // A message of the room's channel: appended unless it is the user's own or already shown;
    // at the end the list settles there, while the user reads above it is counted and the button
    // is looked at once the list is laid out. Every message taken posts a read mark.
    void liveMessage_data()
    {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<qint64>("id"); // 0: none
        QTest::addColumn<bool>("alreadyShown");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<int>("distance");
        QTest::addColumn<QString>("expected"); // the list's "id:content" words
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("settles");
        QTest::addColumn<int>("laterChecks");
        QTest::addColumn<int>("readMarks");
        QTest::newRow("another member's, at the end")
            << qint64(2) << qint64(10) << false << true << 0 << "10:やあ" << 0 << 1 << 0 << 1;
        QTest::newRow("150 px from the end is at the end")
            << qint64(2) << qint64(10) << false << true << 150 << "10:やあ" << 0 << 1 << 0 << 1;
        QTest::newRow("151 px above the end: counted")
            << qint64(2) << qint64(10) << false << true << 151 << "10:やあ" << 1 << 0 << 1 << 1;
        QTest::newRow("the list not built yet counts as at its end")
            << qint64(2) << qint64(10) << false << false << 500 << "10:やあ" << 0 << 1 << 0 << 1;
        QTest::newRow("without an id") << qint64(2) << qint64(0) << false << true << 0 << "-:やあ" << 0 << 1 << 0 << 1;
        QTest::newRow("the user's own, from another device")
            << me << qint64(10) << false << true << 500 << "" << 0 << 0 << 0 << 0;
        QTest::newRow("an id the list shows")
            << qint64(2) << qint64(10) << true << true << 500 << "10:やあ" << 0 << 0 << 0 << 0;
    }
    void liveMessage()
    {
        QFETCH(qint64, sender);
        QFETCH(qint64, id);
        QFETCH(bool, alreadyShown);
        QFETCH(bool, attached);
        QFETCH(int, distance);
        QFETCH(QString, expected);
        QFETCH(int, count);
        QFETCH(int, settles);
        QFETCH(int, laterChecks);
        QFETCH(int, readMarks);
        FakeRoom r;
        RoomParts parts;
        const Message live = messageOf(id, sender, QStringLiteral("やあ"));
        if (alreadyShown) {
            parts.timeline.mergeSent(live);
            QVERIFY(waitFor([&] { return r.readMarks() == 1; }));
            parts.view.settles = 0;
        }
        const int marksBefore = r.readMarks();
        parts.view.attached = attached;
        parts.view.distance = distance;
        parts.timeline.mergeSent(live);
        QCOMPARE(contents(parts.timeline), expected);
        QCOMPARE(parts.timeline.newMessageCount(), count);
        QCOMPARE(parts.view.settles, settles);
        QCOMPARE(parts.view.laterJumpChecks, laterChecks);
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.readMarks() - marksBefore, readMarks);
    }

    // The jump-to-latest button after the list moved: shown more than 300 px from the end; when
    // it goes, or while the list is near the end, the count of unseen messages is reset. A list
    // that is not built changes nothing.
    void jumpButton_data()
    {
        QTest::addColumn<int>("liveAt"); // the distance at which a live message came; -1: none
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QList<int>>("distances");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("count");
        QTest::newRow("more than 300 px from the end") << -1 << true << QList<int>{301} << true << 0;
        QTest::newRow("300 px is near enough") << -1 << true << QList<int>{300} << false << 0;
        QTest::newRow("a message came while reading above") << 500 << true << QList<int>{500} << true << 1;
        QTest::newRow("shown, then back near: hidden and reset") << 500 << true << QList<int>{500, 250} << false << 0;
        QTest::newRow("counted but never shown, then near: reset") << 200 << true << QList<int>{200} << false << 0;
        QTest::newRow("shown, away again: the count stays") << 500 << true << QList<int>{500, 800} << true << 1;
        QTest::newRow("the list not built") << 500 << false << QList<int>{500, 250} << false << 1;
    }
    void jumpButton()
    {
        QFETCH(int, liveAt);
        QFETCH(bool, attached);
        QFETCH(QList<int>, distances);
        QFETCH(bool, shown);
        QFETCH(int, count);
        FakeRoom r;
        RoomParts parts;
        if (liveAt >= 0) {
            parts.view.distance = liveAt;
            parts.timeline.mergeSent(messageOf(10, 2, QStringLiteral("やあ")));
        }
        parts.view.attached = attached;
        for (const int distance : distances) {
            parts.view.distance = distance;
            parts.timeline.updateJumpToBottom();
        }
        QCOMPARE(parts.timeline.showJumpToBottom(), shown);
        QCOMPARE(parts.timeline.newMessageCount(), count);
    }

    // The button's tap glides to the end and hides the button with its count at once.
    void jumpToBottomHidesTheButton()
    {
        FakeRoom r;
        RoomParts parts;
        parts.view.distance = 500;
        parts.timeline.mergeSent(messageOf(10, 2, QStringLiteral("やあ")));
        parts.timeline.updateJumpToBottom();
        QVERIFY(parts.timeline.showJumpToBottom());
        parts.view.attached = false;
        parts.timeline.jumpToBottom();
        QCOMPARE(parts.view.animations, 0);
        QVERIFY(parts.timeline.showJumpToBottom());
        parts.view.attached = true;
        parts.timeline.jumpToBottom();
        QCOMPARE(parts.view.animations, 1);
        QVERIFY(!parts.timeline.showJumpToBottom());
        QCOMPARE(parts.timeline.newMessageCount(), 0);
    }

    // A catch-up with page 1: new messages are appended and the list settles at its end only when
    // it was there; nothing new changes nothing (not even the quota); more than a page since the
    // list was loaded makes it page 1 again, older pages to be loaded anew.
    void catchUp_data()
    {
        QTest::addColumn<int>("arrived"); // messages posted at the hub after page 1 was loaded
        QTest::addColumn<bool>("pagedBack");
        QTest::addColumn<int>("distance");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("settles");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("quota");
        QTest::newRow("two new, at the end") << 2 << false << 0 << idRange(1, 5) << 1 << 1 << true;
        QTest::newRow("two new, while reading above") << 2 << false << 500 << idRange(1, 5) << 0 << 1 << true;
        QTest::newRow("nothing new") << 0 << false << 0 << idRange(1, 3) << 0 << 1 << false;
        QTest::newRow("more than a page came") << 60 << true << 0 << idRange(14, 63) << 1 << 1 << true;
    }
    void catchUp()
    {
        QFETCH(int, arrived);
        QFETCH(bool, pagedBack);
        QFETCH(int, distance);
        QFETCH(QString, expected);
        QFETCH(int, settles);
        QFETCH(int, page);
        QFETCH(bool, quota);
        FakeRoom r;
        r.postMany(3);
        RoomParts parts;
        TestEnv::await(parts.timeline.loadMessages());
        if (pagedBack) {
            TestEnv::await(parts.timeline.loadMoreMessages());
            QVERIFY(!parts.timeline.hasMore());
        }
        r.postMany(arrived);
        r.quotaOver = true;
        parts.view.distance = distance;
        parts.view.settles = 0;
        QSignalSpy changed(&parts.timeline, &RoomTimeline::changed);
        TestEnv::await(parts.timeline.backfillMessages());
        QCOMPARE(ids(parts.timeline), expected);
        QCOMPARE(parts.view.settles, settles);
        QCOMPARE(parts.timeline.page(), page);
        QVERIFY(parts.timeline.hasMore());
        QCOMPARE(parts.timeline.storageQuota().has_value(), quota);
        QCOMPARE(changed.size(), arrived > 0 ? 1 : 0);
        // A catch-up neither counts what it brought nor posts a read mark.
        QCOMPARE(parts.timeline.newMessageCount(), 0);
        QCOMPARE(r.readMarks(), 0);
    }

    // What the room's other parts change through the timeline: a send's copy, confirmed or taken
    // away again; the user's stored message; the reactions the hub lists, put on the message as it
    // is now; a deletion.
    void changesOfTheOtherParts()
    {
        FakeRoom r;
        RoomParts parts;
        parts.timeline.mergeSent(messageOf(5, 2, QStringLiteral("元の文")));
        Message copy = OptimisticSend::copyOf(QStringLiteral("送る文"), std::nullopt);
        const quint64 first = parts.timeline.appendOptimistic(copy);
        const quint64 second = parts.timeline.appendOptimistic(copy);
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:元の文 -:送る文~ -:送る文~"));
        parts.timeline.markSent(first, messageOf(6, me, QStringLiteral("送る文")));
        parts.timeline.removeOptimistic(second);
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:元の文 6:送る文"));
        // The user's stored message of a send with files: once, and not over a shown one.
        parts.timeline.appendSent(messageOf(7, me, QStringLiteral("資料")));
        parts.timeline.appendSent(messageOf(7, me, QStringLiteral("資料")));
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:元の文 6:送る文 7:資料"));

        // The message was edited after the reaction was asked for: the reactions go on the edit.
        parts.timeline.replaceFirstWithId(5, messageOf(5, 2, QStringLiteral("直した文")));
        MessageReaction thumbs;
        thumbs.emoji = QStringLiteral("👍");
        thumbs.count = 1;
        parts.timeline.setReactions(5, {thumbs});
        parts.timeline.setReactions(99, {thumbs});
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:直した文 6:送る文 7:資料"));
        QCOMPARE(parts.timeline.model()->at(0).reactions.size(), 1);

        parts.timeline.removeDeleted(6);
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:直した文 7:資料"));
    }

    // Once the room's screen closed, nothing the channel or the list does changes the timeline.
    void closedChangesNothing()
    {
        FakeRoom r;
        RoomParts parts;
        parts.timeline.mergeSent(messageOf(5, 2, QStringLiteral("元の文")));
        parts.view.settles = 0;
        parts.view.distance = 500;
        parts.view.offset = 0;
        parts.timeline.close();
        QSignalSpy changed(&parts.timeline, &RoomTimeline::changed);
        parts.timeline.mergeSent(messageOf(6, 2, QStringLiteral("後の文")));
        parts.timeline.mergeUpdated(messageOf(5, 2, QStringLiteral("直した文")));
        parts.timeline.updateJumpToBottom();
        parts.timeline.onScroll();
        parts.timeline.scrollToBottom();
        QCOMPARE(contents(parts.timeline), QStringLiteral("5:元の文"));
        QVERIFY(!parts.timeline.showJumpToBottom());
        QCOMPARE(parts.view.settles, 0);
        QCOMPARE(changed.size(), 0);
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.readMarks(), 1);
        QCOMPARE(r.pageRequests(2), 0);
    }
};

APP_TEST(TestRoomTimeline);
#include "test_room_timeline.moc"
