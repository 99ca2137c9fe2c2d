#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/chat_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using RecordFields::parse;
using RecordFields::q;

class TestChatJson : public QObject {
    Q_OBJECT
private slots:
    void textForm_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << q("'営業'") << "営業";
        QTest::newRow("integer") << q("12") << "12";
        QTest::newRow("negative integer") << q("-3") << "-3";
        QTest::newRow("integer written as a fraction") << q("2.0") << "2.0";
        QTest::newRow("fraction") << q("10.7") << "10.7";
        QTest::newRow("true") << q("true") << "true";
        QTest::newRow("null") << q("null") << "null";
        QTest::newRow("list") << q("[1, 'a', null]") << "[1, a, null]";
        QTest::newRow("object in order") << q("{'b': 1, 'a': [2]}") << "{b: 1, a: [2]}";
    }
    void textForm()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QCOMPARE(ChatJson::textForm(parse(value)), text);
    }

    void integerReaders_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("integer");          // integerOf
        QTest::addColumn<QVariant>("integerOrNumeric"); // integerOrNumericText
        QTest::addColumn<QVariant>("truncated");        // truncatedNumber
        const QVariant none;
        QTest::newRow("integer") << q("42") << QVariant(42) << QVariant(42) << QVariant(42);
        QTest::newRow("fraction") << q("42.9") << none << none << QVariant(42);
        QTest::newRow("negative fraction cut toward zero") << q("-42.9") << none << none << QVariant(-42);
        QTest::newRow("integer written as a fraction") << q("42.0") << none << none << QVariant(42);
        QTest::newRow("numeric text") << q("'42'") << none << QVariant(42) << none;
        QTest::newRow("signed numeric text") << q("'-7'") << none << QVariant(-7) << none;
        QTest::newRow("text with blanks") << q("' 42'") << none << none << none;
        QTest::newRow("hex text") << q("'0x10'") << none << none << none;
        QTest::newRow("fraction text") << q("'42.0'") << none << none << none;
        QTest::newRow("null") << q("null") << none << none << none;
        QTest::newRow("boolean") << q("true") << none << none << none;
        QTest::newRow("beyond int64") << q("18446744073709551615") << none << none
                                      << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("huge fraction held at the end of the range")
            << q("-1e300") << none << none << QVariant(std::numeric_limits<qint64>::min());
    }
    void integerReaders()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, integer);
        QFETCH(QVariant, integerOrNumeric);
        QFETCH(QVariant, truncated);
        const auto v = parse(value);
        auto asVariant = [](std::optional<qint64> i) { return i ? QVariant(*i) : QVariant(); };
        QCOMPARE(asVariant(ChatJson::integerOf(v)), integer);
        QCOMPARE(asVariant(ChatJson::integerOrNumericText(v)), integerOrNumeric);
        QCOMPARE(asVariant(ChatJson::truncatedNumber(v)), truncated);
    }

    void formatErrorReadsAsTechnical()
    {
        const ChatJson::FormatError e(QStringLiteral("ChatRoom: \"id\" is missing"));
        QCOMPARE(e.textForm(), QStringLiteral("FormatException: ChatRoom: \"id\" is missing"));
        QCOMPARE(errorText(e), e.textForm());
    }

    void dumpKeepsOrderAndUnicode()
    {
        ChatJson::Json o = ChatJson::Json::object();
        o["z"] = ChatJson::jsonText(QStringLiteral("日本語"));
        o["a"] = nullptr;
        QCOMPARE(ChatJson::dump(o), QByteArray("{\"z\":\"日本語\",\"a\":null}"));
    }

    void fromQtKeepsKinds()
    {
        const auto doc = QJsonDocument::fromJson(q("{'i': 3, 'f': 2.5, 's': 'x', 'b': false, 'n': null, 'l': [1]}"));
        const auto j = ChatJson::fromQt(doc.object());
        QVERIFY(j.at("i").is_number_integer());
        QVERIFY(j.at("f").is_number_float());
        QCOMPARE(ChatJson::textForm(j), QStringLiteral("{b: false, f: 2.5, i: 3, l: [1], n: null, s: x}"));
    }
};

APP_TEST(TestChatJson);

#include "test_chat_json.moc"
