#include "test_registry.h"

#include "phone/home/call_session.h"
#include "phone/home/dial_field.h"
#include "phone/home/dial_pad.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(DialPad::KeyAction)

// The dial field without a screen: what each key does, how an edit starts from what is shown, what
// a pick and a request to call leave in it, and how its one writer lets it change as the call
// session goes.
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

    // The user's edits wait while a call is being placed; while no call runs they make the field
    // an ordinary number, during a call they keep what the request asked for. Each change is told
    // once, and what changes nothing tells nothing.
    void theUsersEditsAsTheCallAllows()
    {
        CallSession call;
        DialField field(call);
        QSignalSpy changed(&field, &DialField::changed);
        RequestedCall room;
        room.isRoomCall = true;
        field.fillFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        QCOMPARE(changed.count(), 1);
        field.type(QStringLiteral("9"));
        QCOMPARE(field.pad().dialString(), QStringLiteral("03123456789"));
        QVERIFY(!field.pad().requested().isRoomCall);
        QCOMPARE(changed.count(), 2);

        field.fillFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        call.startPlacing();
        QVERIFY(!field.isEditable());
        QVERIFY(!field.canPaste());
        const int before = changed.count();
        field.type(QStringLiteral("9"));
        field.backspace();
        field.clearAll();
        field.paste(QStringLiteral("5"));
        field.pick(QStringLiteral("201"));
        QCOMPARE(field.pad().shownNumber(), QStringLiteral("0312345678"));
        QVERIFY(field.pad().requested().isRoomCall);
        QCOMPARE(changed.count(), before);
        call.finishPlacing();
        QVERIFY(field.isEditable());

        // The transport has the call: a key goes into the field, the request stays; nothing is
        // picked, pasted or started afresh over it.
        call.reported(CallState::calling);
        field.type(QStringLiteral("1"));
        QCOMPARE(field.pad().dialString(), QStringLiteral("03123456781"));
        QVERIFY(field.pad().requested().isRoomCall);
        QVERIFY(!field.canPaste());
        field.paste(QStringLiteral("5"));
        field.pick(QStringLiteral("201"));
        field.startAfresh();
        QCOMPARE(field.pad().dialString(), QStringLiteral("03123456781"));

        call.clear();
        field.startAfresh();
        QVERIFY(field.pad().shownNumber().isEmpty());
        QVERIFY(!field.pad().requested().isRoomCall);
        const int emptied = changed.count();
        field.backspace();
        field.clearAll();
        field.paste(QStringLiteral("電話"));
        QCOMPARE(changed.count(), emptied);
        field.paste(QStringLiteral("03-1234"));
        QCOMPARE(field.pad().dialString(), QStringLiteral("031234"));
    }

    // The field follows the call's course in the session: a call placed takes what the request
    // asked for with it (a park pickup leaves it), the user's hang-up takes the text shown away
    // at once, and each end the transport reports empties the field; what is typed between two
    // reports stays until the next.
    void itFollowsTheCallsCourse()
    {
        CallSession call;
        DialField field(call);
        RequestedCall room;
        room.isRoomCall = true;
        field.fillFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        QVERIFY(call.beginOutgoing(room));
        QVERIFY(!field.pad().requested().isRoomCall);
        QCOMPARE(field.pad().shownNumber(), QStringLiteral("0312345678"));
        call.reported(CallState::calling);
        QSignalSpy changed(&field, &DialField::changed);
        call.hungUp();
        QCOMPARE(changed.count(), 1);
        QVERIFY(field.pad().dialDisplay().isEmpty());
        QCOMPARE(field.pad().dialString(), QStringLiteral("*8123#0312345678"));
        call.reported(CallState::ended);
        QCOMPARE(changed.count(), 2);
        QVERIFY(field.pad().dialString().isEmpty());

        field.type(QStringLiteral("2"));
        call.recordedAs(QStringLiteral("0312345678"));
        QCOMPARE(field.pad().dialString(), QStringLiteral("2"));
        call.reported(CallState::failed);
        QVERIFY(field.pad().dialString().isEmpty());

        call.clear();
        field.fillFromRequest(QStringLiteral("*8123#0312345678"), QStringLiteral("0312345678"), room);
        QVERIFY(call.beginParkPickup());
        QVERIFY(field.pad().requested().isRoomCall);
        field.showSlot(QStringLiteral("701"));
        QCOMPARE(field.pad().shownNumber(), QStringLiteral("701"));
        QVERIFY(field.pad().requested().isRoomCall);
        field.emptyAfterPlacing();
        QVERIFY(field.pad().shownNumber().isEmpty());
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
