#include "message_specs.h"
#include "test_registry.h"

#include "chat/widgets/message_row_layout.h"

#include <QTest>

using namespace MessageSpecs;

// The rows of a room's message list: the parts a row offers.
class TestMessageRows : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("bot, slot 0") << "webhook"
                                     << "パーク中（スロット0）" << qint64(0);
        QTest::newRow("system row, slot 10000") << "system"
                                                << "外線通話をパーク中です（スロット10000）" << qint64(-1);
        QTest::newRow("bot, a long number") << "webhook"
                                            << "パーク中（スロット0312345678）" << qint64(-1);
        QTest::newRow("a user's text") << "user"
                                       << "パーク中（スロット12）" << qint64(-1);
    }
    void parkPickupOnlyForSlotsThatCanBeDialled()
    {
        QFETCH(QString, senderType);
        QFETCH(QString, content);
        QFETCH(qint64, slot);
        Message m = message(QStringLiteral("8@90:") + content);
        m.senderType = senderType;
        MessageRowContext context;
        context.now = QDateTime(QDate(2026, 1, 5), QTime(12, 0));
        const MessageRowLayout layout(m, false, 420, context);
        if (slot < 0) {
            QVERIFY(layout.parkPickupRect().isNull());
            const MessageHitTarget onBox = layout.hitTest(layout.bubbleRect().center());
            QVERIFY(onBox.kind != MessageHitTarget::Kind::parkPickup);
            QVERIFY(!onBox.isClickable());
            return;
        }
        QVERIFY(!layout.parkPickupRect().isNull());
        const MessageHitTarget target = layout.hitTest(layout.parkPickupRect().center());
        QCOMPARE(target.kind, MessageHitTarget::Kind::parkPickup);
        QCOMPARE(target.slot, slot);
        QVERIFY(target.isClickable());
    }
};

APP_TEST(TestMessageRows);
#include "test_message_rows.moc"
