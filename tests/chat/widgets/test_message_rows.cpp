/*
 * Checks how MessageListRows maps list rows to message rows while a spinner row comes and goes on
 * top, and which parts of a laid out message can be clicked. The first test drives a message model
 * and the rows over it together, with Qt's model tester attached to the rows. The others build a
 * MessageRowLayout straight from a message, a width and a context, without a view, and compare the
 * rectangles it reports with the target it finds at a point. The context carries a fixed time, so
 * the result does not depend on the day of the run.
 */
#include "message_table_builders.h"
#include "test_registry.h"

#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_rows.h"
#include "chat/widgets/message_row_layout.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace MessageTable;

namespace {
// The rows as the list shows them: "spinner" for the spinner row, else the message written short.
QString shown(const MessageListRows &rows)
{
    QStringList out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        // A negative message row means that no message stands behind the list row, which within
        // the list is the case for the spinner.
        const int row = rows.messageRow(i);
        out << (row < 0 ? QStringLiteral("spinner") : shortForm(rows.messages()->at(row)));
    }
    return out.join(QLatin1Char(' '));
}
} // namespace

// The rows of a room's message list: the spinner row of an older page above the messages, and
// the parts a row offers.
class TestMessageRows : public QObject {
    Q_OBJECT

private slots:
    // The spinner row comes and goes while the messages change under it; every row keeps its
    // place and every change is told to the view as it happens.
    void spinnerRowAboveTheMessages()
    {
        MessageListModel messages;
        MessageListRows rows(&messages);
        // The tester is attached before the first change so that it follows them all; in QtTest
        // mode a broken model rule fails the running test.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        messages.replaceAll(list("3:c 4:d"));
        rows.setSpinnerShown(true);
        QCOMPARE(shown(rows), QStringLiteral("spinner 3:c 4:d"));
        QCOMPARE(rows.index(0).data(MessageListRows::SpinnerRole).toBool(), true);
        QCOMPARE(rows.index(0).data(Qt::AccessibleTextRole).toString(), MessageListRows::spinnerText());
        QCOMPARE(rows.messageRow(0), -1);
        // With the spinner shown the two numberings differ by one: message 0 is list row 1, and
        // list row 2 is message 1.
        QCOMPARE(rows.listRow(0), 1);
        QVERIFY(!rows.messageIndex(rows.index(0)).isValid());
        QCOMPARE(rows.messageIndex(rows.index(2)), messages.index(1));

        // The older page arrives under the spinner, a send goes on at the end.
        QCOMPARE(messages.prependOlder(list("1:a 2:b")), 2);
        // The key is kept because the send is answered further down, while the spinner still
        // shifts the rows.
        const quint64 key = messages.appendOptimistic(message("-@1:mine~"));
        QCOMPARE(shown(rows), QStringLiteral("spinner 1:a 2:b 3:c 4:d -@1:mine~"));
        QVERIFY(messages.markSent(key, message("5@1:mine")));
        // List row 5 is message 4, the one just sent, since the spinner takes row 0. Read through
        // the rows, it must already give the hub's id.
        QCOMPARE(rows.index(5).data(MessageListModel::MessageIdRole).toLongLong(), 5);
        rows.setSpinnerShown(false);
        QCOMPARE(shown(rows), QStringLiteral("1:a 2:b 3:c 4:d 5@1:mine"));
        QCOMPARE(rows.listRow(0), 0);

        // A reload with the spinner shown keeps it on top.
        rows.setSpinnerShown(true);
        messages.replaceAll(list("9:z"));
        QCOMPARE(shown(rows), QStringLiteral("spinner 9:z"));
        // Removing the last message must leave the spinner alone in the list. Row 1 then lies past
        // the end and gives -1 too, so -1 by itself does not prove that a row is the spinner.
        messages.removeDeleted(9);
        QCOMPARE(shown(rows), QStringLiteral("spinner"));
        QCOMPARE(rows.messageRow(1), -1);
    }

    // A parked call is offered for pickup only where its slot can be dialled: the chip (or the
    // system row) is tappable then, and plain text otherwise.
    void parkPickupOnlyForSlotsThatCanBeDialled_data()
    {
        QTest::addColumn<QString>("senderType");
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("slot"); // -1: nothing to pick up
        QTest::newRow("system row, slot 12") << "system"
                                             << "外線通話をパーク中です（スロット12）" << qint64(12);
        QTest::newRow("bot, slot 9999") << "webhook"
                                        << "パーク中の通話があります（スロット9999）" << qint64(9999);
        // Slot 0 can be picked up, which is why the table writes "nothing" as -1 and the test asks
        // for slot < 0.
        QTest::newRow("bot, slot 0") << "webhook"
                                     << "パーク中（スロット0）" << qint64(0);
        // 9999 is accepted above and 10000 is refused, so the limit lies between four and five
        // digits.
        QTest::newRow("system row, slot 10000") << "system"
                                                << "外線通話をパーク中です（スロット10000）" << qint64(-1);
        // A number that is too long is refused as a whole, not cut down to digits that would fit a
        // slot.
        QTest::newRow("bot, a long number") << "webhook"
                                            << "パーク中（スロット0312345678）" << qint64(-1);
        // Slot 12 is fine in itself, but the text comes from a user, and the sender type rules the
        // pickup out.
        QTest::newRow("a user's text") << "user"
                                       << "パーク中（スロット12）" << qint64(-1);
    }
    void parkPickupOnlyForSlotsThatCanBeDialled()
    {
        QFETCH(QString, senderType);
        QFETCH(QString, content);
        QFETCH(qint64, slot);
        // The sender type is set after the short form is read, so one prefix serves the system,
        // webhook and user rows alike.
        Message m = message(QStringLiteral("8@90:") + content);
        m.senderType = senderType;
        MessageRowContext context;
        context.now = QDateTime(QDate(2026, 1, 5), QTime(12, 0));
        const MessageRowLayout layout(m, false, 420, context);
        if (slot < 0) {
            QVERIFY(layout.parkPickupRect().isNull());
            // Without a pickup the middle of the bubble must not react at all: neither as a pickup
            // nor as another click target.
            const MessageHitTarget onBox = layout.hitTest(layout.bubbleRect().center());
            QVERIFY(onBox.kind != MessageHitTarget::Kind::parkPickup);
            QVERIFY(!onBox.isClickable());
            return;
        }
        QVERIFY(!layout.parkPickupRect().isNull());
        // Drawing and clicking have to agree: the centre of the pickup rectangle must give the
        // pickup with the slot read from the text, such as 12 for スロット12.
        const MessageHitTarget target = layout.hitTest(layout.parkPickupRect().center());
        QCOMPARE(target.kind, MessageHitTarget::Kind::parkPickup);
        QCOMPARE(target.slot, slot);
        QVERIFY(target.isClickable());
    }

    // Every part a click acts on (what the accessible row controls offer) answers a click at its
    // centre with its own target, whichever parts the bubble holds and whoever sent it.
    void clickablePartsHitTheirOwnTargets_data()
    {
        // The names are listed in the order clickableParts gives them, so a missing, an extra or a
        // moved part fails the comparison.
        QTest::addColumn<Message>("message");
        QTest::addColumn<QStringList>("names");
        Message text = message(QStringLiteral("5:電話は 03-1234-5678 まで"));
        text.sender = QStringLiteral("山田 太郎");
        QTest::newRow("text with a phone number")
            << text
            << QStringList{"山田 太郎のプロフィール", "山田 太郎", "03-1234-5678 に発信",
                           "山田 太郎のメッセージにリアクション"};
        // User 1 is the own user in the test's context, which makes this an own message.
        Message rich = message(QStringLiteral("6@1:添付です"));
        rich.sender = QStringLiteral("自分");
        rich.replyTo = ReplyTo{false, QStringLiteral("鈴木"), QStringLiteral("前の話")};
        Attachment image;
        image.url = QStringLiteral("/s/p.png");
        image.path = QStringLiteral("rooms/7/p.png");
        image.name = QStringLiteral("写真.png");
        image.type = QStringLiteral("image");
        Attachment pdf;
        pdf.url = QStringLiteral("/s/e.pdf");
        pdf.name = QStringLiteral("見積書.pdf");
        // An empty attachment stands between the image and the PDF. Just two attachment names are
        // expected, so it must not offer a part.
        rich.attachments = {image, Attachment(), pdf};
        // The flag after the count decides the wording: true, as on the first reaction, offers to
        // take it back, false offers to add it.
        rich.reactions = {MessageReaction{QStringLiteral("👍"), 3, true, {}},
                          MessageReaction{QStringLiteral("🙏"), 1, false, {}}};
        QTest::newRow("own reply with attachments and reactions") << rich
                                                                  << QStringList{"自分のプロフィール",
                                                                                 "自分",
                                                                                 "添付画像 写真.png を表示",
                                                                                 "添付 見積書.pdf をダウンロード",
                                                                                 "リアクション 👍 3、押すと取り消し",
                                                                                 "リアクション 🙏 1、押すと追加",
                                                                                 "自分のメッセージにリアクション"};
        // With a phone line before and after these eight, the text has ten lines, enough to be
        // folded. The second number lies below the fold and must not be offered, while the part
        // that shows the full text must be.
        QString lines;
        for (int i = 1; i <= 8; ++i) {
            lines += QStringLiteral("%1行目\n").arg(i);
        }
        Message folded = message(QStringLiteral("7:"));
        folded.content = QStringLiteral("電話 090-1111-2222 まで\n") + lines + QStringLiteral("電話 03-9999-8888 まで");
        QTest::newRow("folded text: only the shown number")
            << folded
            << QStringList{"user2のプロフィール", "user2", "090-1111-2222 に発信", "全文を表示",
                           "user2のメッセージにリアクション"};
        // For a bot neither a profile nor a sender name is expected among the parts, just the
        // pickup and the reaction button.
        Message bot = message(QStringLiteral("8@90:パーク中の通話があります（スロット12）"));
        bot.senderType = QStringLiteral("webhook");
        bot.sender = QStringLiteral("監視ボット");
        QTest::newRow("bot announcing a parked call")
            << bot << QStringList{"タップして取得、スロット 12 のパーク保留", "監視ボットのメッセージにリアクション"};
    }
    void clickablePartsHitTheirOwnTargets()
    {
        QFETCH(Message, message);
        QFETCH(QStringList, names);
        MessageRowContext context;
        context.ownUserId = 1;
        // Some table rows expect phone numbers to dial among the parts, so phone links are turned
        // on.
        context.phoneLinks = true;
        context.now = QDateTime(QDate(2026, 1, 5), QTime(12, 0));
        // Each width can wrap the same text differently and so move the parts; their names and
        // order must stay the same.
        for (const int width : {300, 420, 700}) {
            // The false leaves a long text folded, which the folded row of the table relies on.
            const MessageRowLayout layout(message, false, width, context);
            QStringList shownNames;
            for (const MessageRowPart &part : layout.clickableParts()) {
                shownNames << part.name;
                const MessageHitTarget hit = layout.hitTest(part.rect.center());
                QCOMPARE(hit.kind, part.target.kind);
                // Index, phone and slot are compared besides the kind, since parts of one kind can
                // stand side by side, such as the two reactions.
                QCOMPARE(hit.index, part.target.index);
                QCOMPARE(hit.phone, part.target.phone);
                QCOMPARE(hit.slot, part.target.slot);
                QCOMPARE(hit.onBubble, part.target.onBubble);
                QVERIFY(hit.isClickable());
                // Both directions are checked: the avatar and the reaction button must not lie
                // wholly inside the bubble, and the other parts must.
                QCOMPARE(layout.bubbleRect().contains(part.rect),
                         part.target.kind != MessageHitTarget::Kind::avatar
                             && part.target.kind != MessageHitTarget::Kind::reactButton);
            }
            QCOMPARE(shownNames, names);
        }
    }
};

APP_TEST(TestMessageRows);
#include "test_message_rows.moc"
