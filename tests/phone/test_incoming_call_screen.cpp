/*
 * Builds the incoming call screen directly from a caller's From text and checks what it shows and
 * how it reacts. The tests cover splitting the text into name and number, showing it as plain
 * text, the layout, clicks and keyboard focus, and the cutting of a long number. Each test makes
 * its own screen and finds the labels by object name, so renaming those objects breaks the
 * lookups. The tests that measure geometry apply the app style first and wait until the window is
 * exposed.
 */
#include "test_env.h"
#include "test_registry.h"

#include "phone/incoming/incoming_call_screen.h"
#include "ui/app_style.h"
#include "ui/elided_label.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QTest>

class TestIncomingCallScreen : public QObject {
    Q_OBJECT
private slots:
    void callerFromTheFromText_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number"); // "-" for no second line
        // The number is the user part of the URI; the host after the at sign is dropped.
        QTest::newRow("display name and URI") << "\"Taro\" <sip:201@pbx>"
                                              << "Taro"
                                              << "201";
        QTest::newRow("Japanese name") << "\"山田 太郎\" <sip:0312345678@pbx.example.jp>"
                                       << "山田 太郎"
                                       << "0312345678";
        // With no display name the user part moves up to be the name, and no second line repeats
        // it.
        QTest::newRow("URI only") << "<sip:201@pbx>"
                                  << "201"
                                  << "-";
        QTest::newRow("no URI at all") << "\"Taro\""
                                       << "Taro"
                                       << "-";
        QTest::newRow("bare text") << "Taro"
                                   << "Taro"
                                   << "-";
    }
    // Checks the split twice: on the static function alone, then through the labels of a screen
    // built from the same text.
    void callerFromTheFromText()
    {
        QFETCH(QString, from);
        QFETCH(QString, name);
        QFETCH(QString, number);
        const auto caller = IncomingCallScreen::callerOf(from);
        QCOMPARE(caller.name, name);
        // Turns a missing number into the "-" that the table uses for it.
        QCOMPARE(caller.number.value_or(QStringLiteral("-")), number);

        IncomingCallScreen screen(from, {}, {});
        auto *nameLabel = screen.findChild<PlainLabel *>(QStringLiteral("incomingCallerName"));
        QVERIFY(nameLabel);
        QCOMPARE(nameLabel->text(), name);
        auto *numberLabel = screen.findChild<ElidedLabel *>(QStringLiteral("incomingCallerNumber"));
        // Without a number the label is not created at all, so a null pointer is the expected
        // result in those rows.
        QCOMPARE(numberLabel != nullptr, number != QLatin1String("-"));
        if (numberLabel) {
            QCOMPARE(numberLabel->text(), number);
        }
    }

    // A caller chooses the display name: it is shown as it is, never rendered.
    void callerTextIsPlain()
    {
        // The name carries both an entity and a tag: rendered as rich text, "&amp;" would show as
        // a bare ampersand and "<b>" would vanish.
        IncomingCallScreen screen(QStringLiteral("\"社内&amp;営業 <b>\" <sip:9@pbx>"), {}, {});
        auto *nameLabel = screen.findChild<PlainLabel *>(QStringLiteral("incomingCallerName"));
        QCOMPARE(nameLabel->text(), screen.caller().name);
        QVERIFY(nameLabel->text().contains(QStringLiteral("&amp;")));
        // The search is recursive, so a label added anywhere in the screen later is held to the
        // same rule.
        for (const QLabel *label : screen.findChildren<QLabel *>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void layoutAndButtons()
    {
        applyAppStyle(*qApp);
        // Declared before the screen because its callbacks capture both counters by reference.
        int answered = 0;
        int declined = 0;
        IncomingCallScreen screen(
            QStringLiteral("\"山田 太郎\" <sip:201@pbx>"), [&] { ++answered; }, [&] { ++declined; });
        screen.resize(430, 780);
        screen.show();
        // Geometry is read only after this, once the layout has placed the widgets.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto *caption = screen.findChild<PlainLabel *>(QStringLiteral("incomingCaption"));
        QCOMPARE(caption->text(), QStringLiteral("着\u3000信"));
        QCOMPARE(screen.declineButton()->text(), QStringLiteral("拒否"));
        QCOMPARE(screen.answerButton()->text(), QStringLiteral("応答"));
        // Decline on the left, answer on the right, both at the bottom; the texts top to bottom.
        QVERIFY(screen.declineButton()->geometry().right() < screen.answerButton()->geometry().left());
        QCOMPARE(screen.declineButton()->y(), screen.answerButton()->y());
        // Maps the button's bottom edge into screen coordinates. At a height of 780 it must lie
        // below 585.
        QVERIFY(screen.answerButton()->mapTo(&screen, QPoint(0, screen.answerButton()->height())).y()
                > screen.height() * 3 / 4);
        auto *name = screen.findChild<PlainLabel *>(QStringLiteral("incomingCallerName"));
        auto *number = screen.findChild<ElidedLabel *>(QStringLiteral("incomingCallerNumber"));
        QVERIFY(caption->geometry().bottom() < name->geometry().top());
        QVERIFY(name->geometry().bottom() <= number->geometry().top());
        // Checks the text as displayed after any cutting; "201" fits at this width and stays
        // whole.
        QCOMPARE(number->shownText(), QStringLiteral("201"));

        // A tap anywhere on a round button runs its action; there is no guard against a second.
        QTest::mouseClick(screen.answerButton(), Qt::LeftButton, {}, QPoint(screen.answerButton()->width() / 2, 20));
        // The first click lands 20 pixels below the top edge and this one 4 pixels above the
        // bottom, so both ends of the button must react.
        QTest::mouseClick(screen.answerButton(), Qt::LeftButton, {},
                          QPoint(screen.answerButton()->width() / 2, screen.answerButton()->height() - 4));
        QCOMPARE(answered, 2);
        QTest::mouseClick(screen.declineButton(), Qt::LeftButton);
        QCOMPARE(declined, 1);

        // The keyboard stays on the two buttons.
        screen.answerButton()->setFocus();
        // Tab goes from answer to decline and then wraps back to answer, which shows that nothing
        // else on the screen takes focus.
        QTest::keyClick(&screen, Qt::Key_Tab);
        QVERIFY(screen.declineButton()->hasFocus());
        QTest::keyClick(&screen, Qt::Key_Tab);
        QVERIFY(screen.answerButton()->hasFocus());
        // Space activates the focused button, taking the count from the two clicks to three.
        QTest::keyClick(screen.answerButton(), Qt::Key_Space);
        QCOMPARE(answered, 3);
        Screenshots::save(&screen, QStringLiteral("incoming_call_screen"));
    }

    void aLongNumberIsCutWithAnEllipsis()
    {
        applyAppStyle(*qApp);
        // Far too many digits to fit across a screen 360 pixels wide.
        const QString longUser = QStringLiteral("0312345678901234567890123456789012345678901234567890");
        IncomingCallScreen screen(QStringLiteral("\"代表電話\" <sip:") + longUser + QStringLiteral("@pbx>"), {}, {});
        screen.resize(360, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto *number = screen.findChild<ElidedLabel *>(QStringLiteral("incomingCallerNumber"));
        // U+2026 is the single ellipsis character, so three separate dots would not pass.
        QVERIFY(number->shownText().endsWith(QChar(0x2026)));
        QVERIFY(number->width() <= screen.width());
        Screenshots::save(&screen, QStringLiteral("incoming_call_screen_long_number"));
    }
};

APP_TEST(TestIncomingCallScreen);

#include "test_incoming_call_screen.moc"
