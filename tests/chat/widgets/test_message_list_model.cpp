/*
 * Checks how a message list changes when pages, live messages, catch-ups, deletes, edits and send
 * answers are applied to it. Most tests are table driven: Qt Test runs a _data slot first and then
 * the slot of the same name once per row. Such a run fills a fresh model from a short text,
 * applies one operation and compares the whole list, written back as short text, with the expected
 * one. In that text "2:b" is id 2 with text b, "-" stands for no id, "@1" names the sender and a
 * trailing "~" marks a message still being sent.
 */
#include "test_registry.h"

#include "message_table_builders.h"

#include "chat/widgets/message_list_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace MessageTable;

// The rules by which pages, live messages, catch-ups and sends change a room's messages.
class TestMessageListModel : public QObject {
    Q_OBJECT

private slots:
    // The last column is what prependOlder returns: the messages that really went in, not the
    // length of the page. In the overlapping row below the page has four messages, ids 3 and 4 are
    // held, so it is 2.
    void olderPages_data()
    {
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("inserted");
        QTest::newRow("in front, in the page's order") << "3:c 4:d"
                                                       << "1:a 2:b"
                                                       << "1:a 2:b 3:c 4:d" << 2;
        // Live messages shifted the hub's pages: the older page repeats what is loaded.
        QTest::newRow("ids already held are left out") << "3:c 4:d 5:e"
                                                       << "1:a 2:b 3:c 4:d"
                                                       << "1:a 2:b 3:c 4:d 5:e" << 2;
        // Ids are also checked within the page itself: the second 1:a is dropped, so three
        // messages in the page count as 2.
        QTest::newRow("a page repeating an id once") << "3:c"
                                                     << "1:a 1:a 2:b"
                                                     << "1:a 2:b 3:c" << 2;
        QTest::newRow("nothing new") << "1:a 2:b"
                                     << "1:a 2:b"
                                     << "1:a 2:b" << 0;
        QTest::newRow("optimistic copies stay at the end") << "3:c -@1:x~"
                                                           << "1:a 2:b"
                                                           << "1:a 2:b 3:c -@1:x~" << 2;
    }
    void olderPages()
    {
        QFETCH(QString, loaded);
        QFETCH(QString, older);
        QFETCH(QString, expected);
        QFETCH(int, inserted);
        MessageListModel model;
        model.replaceAll(list(loaded));
        QCOMPARE(model.prependOlder(list(older)), inserted);
        QCOMPARE(shortForms(model.messages()), expected);
    }

    // Loading a whole page drops repeated ids too: of the two messages with id 2 one is kept, so
    // four given messages become three rows.
    void pageOneKeepsEachIdOnce()
    {
        MessageListModel model;
        model.replaceAll(list("1:a 2:b 2:b 3:c"));
        QCOMPARE(shortForms(model.messages()), QStringLiteral("1:a 2:b 3:c"));
    }

    // The appended column is the return value of appendIfNew, which tells the caller whether the
    // list grew.
    void liveMessages_data()
    {
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("live");
        QTest::addColumn<bool>("appended");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new id at the end") << "1:a 2:b"
                                           << "3:c" << true << "1:a 2:b 3:c";
        QTest::newRow("known id") << "1:a 2:b"
                                  << "2:b" << false << "1:a 2:b";
        // Without an id there is nothing to recognise a repeat by, so the message goes in and the
        // call returns true.
        QTest::newRow("no id") << "1:a"
                               << "-:x" << true << "1:a -:x";
    }
    void liveMessages()
    {
        QFETCH(QString, loaded);
        QFETCH(QString, live);
        QFETCH(bool, appended);
        QFETCH(QString, expected);
        MessageListModel model;
        model.replaceAll(list(loaded));
        QCOMPARE(model.appendIfNew(message(live)), appended);
        QCOMPARE(shortForms(model.messages()), expected);
    }

    // Catch-up with page 1 after a reconnect or a resume.
    void catchUp_data()
    {
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expected");
        // appended, inserted, replaced, dropped, reloaded
        QTest::addColumn<QString>("result");
        QTest::newRow("unchanged") << "1:a 2:b 3:c"
                                   << "1:a 2:b 3:c"
                                   << "1:a 2:b 3:c"
                                   << "0 0 0 0 -";
        // Id 1 is missing from the page but stays in the list. Id 2 is the same in both and counts
        // nowhere, 3 has a new text and counts as replaced, 4 is appended.
        QTest::newRow("one edited, one new") << "1:a 2:b 3:c"
                                             << "2:b 3:C 4:d"
                                             << "1:a 2:b 3:C 4:d"
                                             << "1 0 1 0 -";
        QTest::newRow("new ones in the hub's order") << "1:a 2:b"
                                                     << "1:a 2:b 3:c 4:d 5:e"
                                                     << "1:a 2:b 3:c 4:d 5:e"
                                                     << "3 0 0 0 -";
        // Deletions let page 1 reach further back: an older message that was never loaded goes to
        // its place by id, not after the newer ones.
        QTest::newRow("older unknown goes to its place") << "3:c 5:e"
                                                         << "2:b 3:c 4:d 5:e 6:f"
                                                         << "2:b 3:c 4:d 5:e 6:f"
                                                         << "1 2 0 0 -";
        // A message without an id has no place by id, so it goes to the end and counts as
        // appended.
        QTest::newRow("a message without an id is appended") << "1:a"
                                                             << "1:a -:x"
                                                             << "1:a -:x"
                                                             << "1 0 0 0 -";
        // No id of the page is known here either, yet this counts as appending and not as a
        // reload: there are no loaded rows after which a hole could show.
        QTest::newRow("an empty list takes the page") << ""
                                                      << "1:a 2:b"
                                                      << "1:a 2:b"
                                                      << "2 0 0 0 -";
        // More than a page arrived while away: none of page 1 is known. The list starts again
        // from page 1 instead of showing a hole; an optimistic copy on its way stays at the end.
        QTest::newRow("gap larger than a page") << "1:a 2:b -@1:x~"
                                                << "60:p 61:q"
                                                << "60:p 61:q -@1:x~"
                                                << "0 0 0 0 reloaded";
        // A copy of an own send that the hub answered without its message gives way to the hub's.
        QTest::newRow("own copy without id replaced") << "1:a -@1:hi"
                                                      << "1:a 2@1:hi"
                                                      << "1:a 2@1:hi"
                                                      << "1 0 0 1 -";
        // Sender 3 is not the own user 1, so the copy without an id keeps its row, the hub's
        // message goes in after it and nothing is dropped.
        QTest::newRow("someone else's same text is no copy") << "1:a -@1:hi"
                                                             << "1:a 2@3:hi"
                                                             << "1:a -@1:hi 2@3:hi"
                                                             << "1 0 0 0 -";
        // While the send is unanswered its row must survive, because markSent will look for it by
        // key; until then both rows show the same text. The last row of the send confirmations
        // table starts from such a state.
        QTest::newRow("a still sending copy stays") << "1:a -@1:hi~"
                                                    << "1:a 2@1:hi"
                                                    << "1:a -@1:hi~ 2@1:hi"
                                                    << "1 0 0 0 -";
        // An empty page holds none of the loaded ids either, but it must not count as a gap, or
        // the reload would empty the list.
        QTest::newRow("an empty page changes nothing") << "1:a"
                                                       << ""
                                                       << "1:a"
                                                       << "0 0 0 0 -";
    }
    // Checks both the list and the report about it, since either can be wrong while the other is
    // right.
    void catchUp()
    {
        QFETCH(QString, loaded);
        QFETCH(QString, page);
        QFETCH(QString, expected);
        QFETCH(QString, result);
        MessageListModel model;
        model.replaceAll(list(loaded));
        // The second argument is the own user's id. It decides which messages without an id may be
        // taken for copies of the hub's messages, here those written with @1.
        const auto r = model.applyCatchUp(list(page), 1);
        QCOMPARE(shortForms(model.messages()), expected);
        // The report becomes one string in the order appended, inserted, replaced, dropped,
        // reloaded. One edited and one new message give 1 0 1 0 -.
        const QString got = QStringLiteral("%1 %2 %3 %4 %5")
                                .arg(r.appended)
                                .arg(r.inserted)
                                .arg(r.replaced)
                                .arg(r.dropped)
                                .arg(r.reloaded ? QStringLiteral("reloaded") : QStringLiteral("-"));
        QCOMPARE(got, result);
        // A reload has to count as a change as well, although the four counts are 0 then.
        QCOMPARE(r.changed(), result != QLatin1String("0 0 0 0 -"));
    }

    // A catch-up fetched before a delete was answered still holds the message: it stays out,
    // whether the catch-up merges or reloads.
    void deletedMessageStaysOut()
    {
        MessageListModel model;
        model.replaceAll(list(QStringLiteral("1:a 2:b 3:c")));
        // Besides taking the row out, the model has to remember id 2: the pages below still carry
        // it and would otherwise bring it back as an unknown message.
        model.removeDeleted(2);
        QCOMPARE(shortForms(model.messages()), QStringLiteral("1:a 3:c"));
        // Ids 1 and 3 are held, so this page merges: 4 is appended and 2 is left out.
        model.applyCatchUp(list(QStringLiteral("1:a 2:b 3:c 4:d")), 1);
        QCOMPARE(shortForms(model.messages()), QStringLiteral("1:a 3:c 4:d"));
        // None of the held ids 1, 3 and 4 is in this page, so the list starts again from it, and
        // the deleted id has to be filtered on that path too.
        model.applyCatchUp(list(QStringLiteral("2:b 8:x 9:y")), 1);
        QCOMPARE(shortForms(model.messages()), QStringLiteral("8:x 9:y"));
    }

    // A catch-up fetched before a message was replaced (an edit answered, a live update) brings
    // the older text, which does not win; one fetched after it brings a later edit, which does.
    void replacedMessageKeepsItsNewerCopy()
    {
        MessageListModel model;
        model.replaceAll(list(QStringLiteral("1:a 2:b 3:c")));
        // The stamp stands for the moment the page was asked for. It has to be read before the
        // replacement, so that the model can tell that its own copy is the newer one.
        const quint64 beforeEdit = model.changeStamp();
        QVERIFY(model.replaceFirstWithId(2, list(QStringLiteral("2:B")).first()));
        // Row 2 was replaced after beforeEdit, so 2:B wins over the page's 2:b, while 4:d is still
        // taken from the same page.
        model.applyCatchUp(list(QStringLiteral("1:a 2:b 3:c 4:d")), 1, beforeEdit);
        QCOMPARE(shortForms(model.messages()), QStringLiteral("1:a 2:B 3:c 4:d"));
        const quint64 afterEdit = model.changeStamp();
        // No row was replaced after afterEdit, so the page wins for both rows that differ, 1:A and
        // 2:X.
        model.applyCatchUp(list(QStringLiteral("1:A 2:X 3:c 4:d")), 1, afterEdit);
        QCOMPARE(shortForms(model.messages()), QStringLiteral("1:A 2:X 3:c 4:d"));
    }

    // A catch-up that finds nothing new touches no row: the view neither re-lays out nor scrolls.
    void unchangedCatchUpIsSilent()
    {
        MessageListModel model;
        model.replaceAll(list(range(1, 50)));
        // The spies are attached after the first load, so that its own signals are not counted.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QVERIFY(!model.applyCatchUp(list(range(1, 50))).changed());
        // Counts cannot be negative, so a sum of 0 means that none of the three signals came.
        QCOMPARE(changed.count() + inserted.count() + reset.count(), 0);
    }

    void sendConfirmations_data()
    {
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("hub"); // "" when the hub gave no message
        QTest::addColumn<QString>("expected");
        // The row stays where it is and takes over the hub's id 9, so no second row appears.
        QTest::newRow("the hub's copy takes the row") << "1:a -@1:hi~"
                                                      << "9@1:hi"
                                                      << "1:a 9@1:hi";
        QTest::newRow("no copy: shown as sent") << "1:a -@1:hi~"
                                                << ""
                                                << "1:a -@1:hi";
        // A hub message without an id gives the same result as no message: the optimistic row
        // stays, still without an id, and loses only its sending mark.
        QTest::newRow("a copy without an id: shown as sent") << "1:a -@1:hi~"
                                                             << "-@1:hi"
                                                             << "1:a -@1:hi";
        // A catch-up brought the hub's copy before the answer: the optimistic row goes.
        QTest::newRow("id already in the list") << "1:a -@1:hi~ 9@1:hi"
                                                << "9@1:hi"
                                                << "1:a 9@1:hi";
    }
    // Builds the list message by message and not with replaceAll, because markSent needs the key
    // that appendOptimistic hands back for the sending row.
    void sendConfirmations()
    {
        QFETCH(QString, loaded);
        QFETCH(QString, hub);
        QFETCH(QString, expected);
        MessageListModel model;
        const QList<Message> rows = list(loaded);
        quint64 key = 0;
        for (const Message &m : rows) {
            if (m.sendStatus == MessageSendStatus::sending) {
                key = model.appendOptimistic(m);
            } else {
                model.appendIfNew(m);
            }
        }
        // An empty column stands for an answer without a message and becomes nullopt. The call has
        // to return true in all table rows, even where the optimistic row goes because id 9 is
        // already held.
        QVERIFY(model.markSent(key, hub.isEmpty() ? std::nullopt : std::optional<Message>(message(hub))));
        QCOMPARE(shortForms(model.messages()), expected);
        // A key that belongs to no row is answered with false.
        QVERIFY(!model.markSent(12345, std::nullopt));
    }

    // Rows keep their key through edits; the revision moves on, so a view redoes only that row.
    void keysAndRevisions()
    {
        MessageListModel model;
        model.replaceAll(list("1:a 2:b"));
        const quint64 key = model.keyAt(1);
        const quint64 revision = model.revisionAt(1);
        QVERIFY(model.replaceFirstWithId(2, message("2:edited")));
        QCOMPARE(model.keyAt(1), key);
        // Just a difference is asked for, not a certain next number, so the test does not fix how
        // revisions are counted.
        QVERIFY(model.revisionAt(1) != revision);
        QCOMPARE(model.at(1).content, QStringLiteral("edited"));
        // Id 7 is not in the list, so there is no row to replace and the call returns false.
        QVERIFY(!model.replaceFirstWithId(7, message("7:x")));
        model.setExpanded(0, true);
        QVERIFY(model.isExpanded(0));
        // The text for screen readers joins sender and content, and it has to carry the edited
        // content, not the first one. A message written without @ comes from user2.
        QCOMPARE(model.data(model.index(1), Qt::AccessibleTextRole).toString(), QStringLiteral("user2、edited"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// at the end, after the class is defined.
APP_TEST(TestMessageListModel);
#include "test_message_list_model.moc"
