#include "test_registry.h"

#include "phone/home/dial_pad.h"

#include <QTest>

Q_DECLARE_METATYPE(DialPad::KeyAction)

// The dial field without a screen: what each key does, how an edit starts from what is shown, and
// what a pick and a request to call leave in it.
class TestDialPad : public QObject {
    Q_OBJECT

private slots:
    void theKeysActions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<DialPad::KeyAction>("action");
        using A = DialPad::KeyAction;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << "" << 0 << A::backspace;
        QTest::newRow("return") << int(Qt::Key_Return) << "\r" << 0 << A::enter;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << "\r" << int(Qt::KeypadModifier) << A::enter;
        QTest::newRow("ctrl+v") << int(Qt::Key_V) << "\x16" << int(Qt::ControlModifier) << A::paste;
        QTest::newRow("meta+v") << int(Qt::Key_V) << "" << int(Qt::MetaModifier) << A::paste;
        QTest::newRow("a plain v") << int(Qt::Key_V) << "v" << 0 << A::none;
        QTest::newRow("digit") << int(Qt::Key_5) << "5" << 0 << A::digit;
        QTest::newRow("keypad digit") << int(Qt::Key_0) << "0" << int(Qt::KeypadModifier) << A::digit;
        QTest::newRow("star") << int(Qt::Key_Asterisk) << "*" << 0 << A::digit;
        QTest::newRow("hash") << int(Qt::Key_NumberSign) << "#" << 0 << A::digit;
        QTest::newRow("plus") << int(Qt::Key_Plus) << "+" << 0 << A::digit;
        QTest::newRow("a letter") << int(Qt::Key_A) << "a" << 0 << A::none;
        QTest::newRow("a full-width digit") << 0 << "５" << 0 << A::none;
        QTest::newRow("two characters") << 0 << "12" << 0 << A::none;
        QTest::newRow("no text") << int(Qt::Key_Shift) << "" << int(Qt::ShiftModifier) << A::none;
    }
    void theKeysActions()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(DialPad::KeyAction, action);
        DialKeyInput input;
        input.key = key;
        input.text = text;
        input.modifiers = Qt::KeyboardModifiers(modifiers);
        QCOMPARE(DialPad::keyAction(input), action);
    }

    // A request shows one text and dials another; the first edit continues from what is shown and
    // makes it an ordinary number, while what the request asked for is left to the owner.
    void anEditStartsFromWhatIsShown()
    {
        DialPad pad;
        RequestedCall room;
        room.isRoomCall = true;
        pad.setFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        QCOMPARE(pad.shownNumber(), QStringLiteral("0312345678"));
        QCOMPARE(pad.dialString(), QStringLiteral("*8123#0312345678"));
        pad.append(QStringLiteral("9"));
        QCOMPARE(pad.dialString(), QStringLiteral("03123456789"));
        QVERIFY(pad.dialDisplay().isEmpty());
        QVERIFY(pad.requested().isRoomCall);

        pad.setFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        QVERIFY(pad.backspace());
        QCOMPARE(pad.dialString(), QStringLiteral("031234567"));
        QVERIFY(pad.dialDisplay().isEmpty());
    }

    void aPickReplacesEverything()
    {
        DialPad pad;
        RequestedCall room;
        room.isRoomCall = true;
        room.label = QStringLiteral("営業部");
        pad.setFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        pad.setFromPick(QStringLiteral("0399998888"));
        QCOMPARE(pad.shownNumber(), QStringLiteral("0399998888"));
        QVERIFY(!pad.requested().isRoomCall);
        QVERIFY(pad.requested().label.isEmpty());
    }

    void backspaceOnAnEmptyFieldSaysSo()
    {
        DialPad pad;
        QVERIFY(!pad.backspace());
        pad.append(QStringLiteral("1"));
        QVERIFY(pad.backspace());
        QVERIFY(pad.dialString().isEmpty());
        QVERIFY(!pad.backspace());
    }

    void theDialCharactersOfAText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::newRow("hyphens and spaces") << "03-1234 5678"
                                            << "0312345678";
        QTest::newRow("international") << "+81 (3) 1234-5678"
                                       << "+81312345678";
        QTest::newRow("star and hash") << "*8123#"
                                       << "*8123#";
        QTest::newRow("full-width digits go") << "０３１２"
                                              << "";
        QTest::newRow("nothing left") << "電話番号"
                                      << "";
    }
    void theDialCharactersOfAText()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(DialPad::dialCharactersOf(text), kept);
    }

    void theMaskedTail_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << ""
                               << "…";
        QTest::newRow("three") << "201"
                               << "…201";
        QTest::newRow("four") << "2012"
                              << "…012";
        QTest::newRow("a long number") << "0312345678"
                                       << "…678";
    }
    void theMaskedTail()
    {
        QFETCH(QString, number);
        QFETCH(QString, masked);
        QCOMPARE(DialPad::maskedTail(number), masked);
    }
};

APP_TEST(TestDialPad);

#include "test_dial_pad.moc"
