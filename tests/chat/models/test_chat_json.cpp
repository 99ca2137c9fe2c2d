/*
 * Pins down the text form of a FormatError, the wording ChatJson::Record uses when it refuses a
 * bad id, and the key order and Unicode output of json::dump.
 */
#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/chat_json.h"

#include <QTest>

using RecordFields::parse;
using RecordFields::q;

// The record helpers over json::Fields; the reading rules themselves have their table in
// tests/base.
class TestChatJson : public QObject {
    Q_OBJECT
private slots:
    void formatErrorReadsAsTechnical()
    {
        const ChatJson::FormatError e(QStringLiteral("ChatRoom: \"id\" is missing"));
        QCOMPARE(e.textForm(), QStringLiteral("FormatException: ChatRoom: \"id\" is missing"));
        QCOMPARE(errorText(e), e.textForm());
    }

    void recordRefusalsNameTheRecordAndTheKey_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("not an object") << q("[1]") << "FormatException: ChatRoom: not a JSON object";
        QTest::newRow("wrong kind") << q("{'id': '1'}") << "FormatException: ChatRoom: \"id\" has an unexpected type";
        QTest::newRow("missing") << q("{'name': 'a'}") << "FormatException: ChatRoom: \"id\" is missing";
        // A key that is present with null gets the same message as an absent one, so the text
        // alone can't tell the two apart.
        QTest::newRow("null counts as missing") << q("{'id': null}") << "FormatException: ChatRoom: \"id\" is missing";
    }
    void recordRefusalsNameTheRecordAndTheKey()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        const auto v = parse(value);
        try {
            // The call has to throw; if it returns, QFAIL on the next line reports the row, which
            // would otherwise pass without any comparison.
            ChatJson::Record(v, "ChatRoom").requiredInteger("id");
            QFAIL("no refusal");
        } catch (const ChatJson::FormatError &e) {
            QCOMPARE(e.textForm(), error);
        }
    }

    void dumpKeepsOrderAndUnicode()
    {
        ChatJson::Json o = ChatJson::Json::object();
        // The key z goes in before a, so a dump that sorted its keys would put a first and fail
        // the comparison below.
        o["z"] = ChatJson::jsonText(QStringLiteral("日本語"));
        o["a"] = nullptr;
        QCOMPARE(json::dump(o), QByteArray("{\"z\":\"日本語\",\"a\":null}"));
    }
};

APP_TEST(TestChatJson);

#include "test_chat_json.moc"
