/*
 * Checks how chat settings follow from their input: a room's channel name, the hub host, which
 * event names mean a call, and the text shown when a call fails. The event and label checks are
 * table driven, each running once per row of its _data method. The host check starts and ends its
 * own session.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "base/json_util.h"
#include "chat/services/chat_config.h"
#include "core/brand/brand.h"

#include <QTest>

class TestChatConfig : public QObject {
    Q_OBJECT
private slots:
    void roomChannelAndHost()
    {
        QCOMPARE(ChatConfig::roomChannel(7), QStringLiteral("private-chat.room-7"));
        // This id does not fit in 32 bits, so a narrower integer anywhere on the way would change
        // the name.
        QCOMPARE(ChatConfig::roomChannel(1234567890123), QStringLiteral("private-chat.room-1234567890123"));
        {
            // The session lives only inside this block; once it is destroyed the host has to be
            // the brand's again.
            const TestSession session(QStringLiteral("https://hub.example.jp"));
            QCOMPARE(ChatConfig::host(), QStringLiteral("hub.example.jp"));
        }
        QCOMPARE(ChatConfig::host(), Brand::hubHost());
    }

    void roomCallEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("call");
        QTest::addColumn<bool>("failed");
        QTest::newRow("started") << "room.call.started" << true << false;
        QTest::newRow("ended") << "room.call.ended" << true << false;
        QTest::newRow("failed") << "room.call.failed" << false << true;
        QTest::newRow("message") << "message.sent" << false << false;
        // Sharing the prefix is not enough, and the comparison is case sensitive.
        QTest::newRow("prefix only") << "room.call" << false << false;
        QTest::newRow("other case") << "Room.Call.Started" << false << false;
    }
    void roomCallEvents()
    {
        QFETCH(QString, event);
        QFETCH(bool, call);
        QFETCH(bool, failed);
        QCOMPARE(ChatConfig::isRoomCallEvent(event), call);
        QCOMPARE(ChatConfig::isRoomCallFailedEvent(event), failed);
    }

    void roomCallFailureLabel_data()
    {
        const QString fixed = QStringLiteral("相手先に接続できませんでした。");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("label");
        // The bytes are a JSON string that itself holds JSON, so the parsed value is a text that
        // must be parsed again to reach the label.
        QTest::newRow("JSON text, label under data, trimmed")
            << QByteArray("\"{\\\"data\\\":{\\\"reason_label\\\":\\\"  話中  \\\"}}\"") << QStringLiteral("話中");
        QTest::newRow("object, label at the top")
            << QByteArray("{\"reason_label\": \"応答がありません\"}") << QStringLiteral("応答がありません");
        QTest::newRow("inner label wins")
            << QByteArray("{\"reason_label\": \"外\", \"data\": {\"reason_label\": \"内\"}}") << QStringLiteral("内");
        QTest::newRow("inner data not an object: the outer label")
            << QByteArray("{\"reason_label\": \"外\", \"data\": \"x\"}") << QStringLiteral("外");
        QTest::newRow("empty label") << QByteArray("{\"reason_label\": \"\"}") << fixed;
        // The full-width space U+3000 has to count as blank too.
        QTest::newRow("blank label") << QByteArray("{\"reason_label\": \" \\u3000 \"}") << fixed;
        QTest::newRow("label not a text") << QByteArray("{\"reason_label\": 5}") << fixed;
        // The outer string is valid JSON, so parseOrdered succeeds; only the text inside is cut
        // short.
        QTest::newRow("broken JSON text") << QByteArray("\"{\\\"data\\\":\"") << fixed;
        QTest::newRow("JSON text of a list") << QByteArray("\"[1]\"") << fixed;
        QTest::newRow("no data") << QByteArray("null") << fixed;
        QTest::newRow("a number") << QByteArray("3") << fixed;
    }
    void roomCallFailureLabel()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, label);
        const auto value = json::parseOrdered(data);
        // Even the null row must give a present value here, since it is dereferenced next.
        QVERIFY(value.has_value());
        QCOMPARE(ChatConfig::roomCallFailureLabel(*value), label);
    }
};

APP_TEST(TestChatConfig);

#include "test_chat_config.moc"
