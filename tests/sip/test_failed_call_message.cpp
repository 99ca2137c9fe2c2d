/*
 * Runs failedCallMessage() over a table of direction, reason and answered flag, and compares the
 * text shown to the user, or its absence.
 */
#include "test_registry.h"

#include "sip/failed_call_message.h"

#include <QTest>

// Needed for the table's columns and for QFETCH.
Q_DECLARE_METATYPE(CallDirection)
Q_DECLARE_METATYPE(std::optional<QString>)

// The message of a failed call: an incoming call that was answered and then failed (its audio
// could not start, say) shows the reason, not "不在着信".
class TestFailedCallMessage : public QObject {
    Q_OBJECT
private slots:
    void message_data()
    {
        QTest::addColumn<CallDirection>("direction");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<std::optional<QString>>("message");
        // An empty reason gives no message at all, even for an unanswered incoming call.
        QTest::newRow("no reason") << CallDirection::incoming << "" << false << std::optional<QString>();
        // The reason is replaced by the missed-call text; with answered set to true, as in the
        // next row, the reason is kept word for word.
        QTest::newRow("incoming never answered")
            << CallDirection::incoming << "Request Terminated" << false << std::optional<QString>("不在着信");
        QTest::newRow("incoming answered, audio failed")
            << CallDirection::incoming << "音声を開始できませんでした。" << true
            << std::optional<QString>("音声を開始できませんでした。");
        QTest::newRow("outgoing busy") << CallDirection::outgoing << "Busy Here" << false
                                       << std::optional<QString>("相手が通話中です");
    }
    void message()
    {
        QFETCH(CallDirection, direction);
        QFETCH(QString, reason);
        QFETCH(bool, answered);
        QFETCH(std::optional<QString>, message);
        // Compares optionals, so no message and an empty message would count as different.
        QCOMPARE(failedCallMessage(direction, reason, answered), message);
    }
};
APP_TEST(TestFailedCallMessage);

#include "test_failed_call_message.moc"
