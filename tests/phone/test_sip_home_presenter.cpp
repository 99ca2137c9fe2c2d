/*
 * Checks the rules of SipHomePresenter as inputs against expected results, with no window, network
 * or running clock. CallAt replays a course such as "out calling confirmed" word by word into a
 * CallSession, and the tests hand that session to the presenter's static functions. Most cases are
 * rows of a _data slot, with the inputs in the first columns and the expected values in the last.
 * The one state shared between tests is the application variant, which the park button tests set
 * and cleanup() resets, so that rows can run in any order.
 */
#include "test_registry.h"

#include "core/brand/app_variant.h"
#include "phone/home/call_session.h"
#include "phone/home/dial_pad.h"
#include "phone/home/sip_home_presenter.h"

#include <QTest>

#include <optional>

// QTest carries column values through Qt's meta-type system, so a type used in addColumn and
// QFETCH has to be known to it. The declarations stand at global scope, outside the unnamed
// namespace, as the macro requires.
Q_DECLARE_METATYPE(CallButtonsKind)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// A call brought to a point of its course by the transport's reports and the user's steps.
struct CallAt {
    CallSession call;

    // Applies the steps from left to right, so the order of the words is the order of the events.
    // An empty course applies none and leaves the session as constructed, which is how the rows
    // without a call are written.
    explicit CallAt(const QString &course)
    {
        // Empty parts are skipped, so a doubled or leading space does not turn into an unknown
        // step.
        for (const QString &step : course.split(' ', Qt::SkipEmptyParts)) {
            if (step == QLatin1String("out")) {
                call.beginOutgoing({});
            } else if (step == QLatin1String("in")) {
                // The caller arrives as a quoted display name with its SIP address, and the bare
                // number beside it. The name test relies on the display name being taken out of
                // this header.
                call.ringIn(QStringLiteral("\"佐藤 花子\" <sip:0312345678@pbx.example>"), QStringLiteral("0312345678"));
            } else if (step == QLatin1String("answer")) {
                call.answerPressed();
            } else if (step == QLatin1String("hold")) {
                call.held(true);
            } else if (step == QLatin1String("tick")) {
                // One tick stands for one second of the call: 75 of them show as 01:15 on the
                // card.
                call.tick();
            } else if (step == QLatin1String("calling")) {
                call.reported(CallState::calling);
            } else if (step == QLatin1String("ringing")) {
                call.reported(CallState::ringing);
            } else if (step == QLatin1String("confirmed")) {
                call.reported(CallState::confirmed);
            } else if (step == QLatin1String("ended")) {
                call.reported(CallState::ended);
            } else if (step == QLatin1String("failed")) {
                call.reported(CallState::failed);
            } else {
                // A misspelt step aborts the whole run. If it were ignored, the row would test an
                // earlier point of the call than it names and could still pass.
                qFatal("unknown step %s", qPrintable(step));
            }
        }
    }
};

} // namespace

// The rules of what the phone screen shows, over plain values: the call buttons and the active
// call card of each point of a call, and the park button.
class TestSipHomePresenter : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each row. Without it the variant set by a park button test would
    // still be in force for the tests that follow.
    void cleanup() { AppVariant::setCurrentForTests(std::nullopt); }

    void theCallButtons_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<bool>("inCallControls");
        QTest::addColumn<bool>("dialEmpty");
        QTest::addColumn<bool>("placing");
        QTest::addColumn<CallButtonsKind>("kind");
        QTest::addColumn<bool>("callEnabled");
        QTest::addColumn<bool>("onHold");
        QTest::addColumn<bool>("showInCallControls");
        using K = CallButtonsKind;
        // With no call up, the call button needs a number in the field and nothing being placed.
        // The three rows from here give false for the empty field, true for a number, and false
        // again while that number is being placed.
        QTest::newRow("no call, empty field") << "" << true << true << false << K::call << false << false << true;
        QTest::newRow("no call, a number") << "" << true << false << false << K::call << true << false << true;
        QTest::newRow("a number being placed") << "out" << true << false << true << K::call << false << false << true;
        QTest::newRow("calling") << "out calling" << true << false << false << K::hangUp << false << false << true;
        QTest::newRow("the far end alerts")
            << "out calling ringing" << true << false << false << K::hangUp << false << false << true;
        QTest::newRow("ringing in") << "in" << true << true << false << K::ringing << false << false << true;
        QTest::newRow("ringing in, reported ringing")
            << "in ringing" << true << true << false << K::ringing << false << false << true;
        // Pressing answer does not bring the in-call buttons by itself; the kind changes to inCall
        // with the transport's confirmed report.
        QTest::newRow("answer pressed") << "in answer" << true << true << false << K::ringing << false << false << true;
        QTest::newRow("connected") << "out calling confirmed" << true << false << false << K::inCall << false << false
                                   << true;
        QTest::newRow("connected, on hold")
            << "out calling confirmed hold" << true << false << false << K::inCall << false << true << true;
        // The same course as "connected", but with inCallControls false. The kind stays inCall and
        // only showInCallControls follows the input.
        QTest::newRow("connected on the WebSocket path")
            << "out calling confirmed" << false << false << false << K::inCall << false << false << false;
        // An ended or failed call counts as no call for the buttons, so the field decides again:
        // the kept number can be called at once, the empty field of the next row cannot.
        QTest::newRow("ended, number kept")
            << "out calling confirmed ended" << true << false << false << K::call << true << false << true;
        QTest::newRow("failed, empty field")
            << "out failed" << true << true << false << K::call << false << false << true;
    }
    void theCallButtons()
    {
        QFETCH(QString, course);
        QFETCH(bool, inCallControls);
        QFETCH(bool, dialEmpty);
        QFETCH(bool, placing);
        QFETCH(CallButtonsKind, kind);
        QFETCH(bool, callEnabled);
        QFETCH(bool, onHold);
        QFETCH(bool, showInCallControls);
        const CallAt at(course);
        const CallButtonsModel model = SipHomePresenter::callButtons(at.call, inCallControls, dialEmpty, placing);
        QCOMPARE(model.kind, kind);
        QCOMPARE(model.callEnabled, callEnabled);
        QCOMPARE(model.onHold, onHold);
        QCOMPARE(model.showInCallControls, showInCallControls);
    }

    void theActiveCallCard_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<QString>("label");
        QTest::newRow("calling") << "out calling"
                                 << "発信中...";
        QTest::newRow("the far end alerts") << "out calling ringing"
                                            << "呼出中";
        QTest::newRow("answer pressed") << "in answer"
                                        << "接続中...";
        // A ringing report that comes after the answer must not turn the label back to an earlier
        // stage.
        QTest::newRow("answer pressed, reported ringing") << "in answer ringing"
                                                          << "接続中...";
        QTest::newRow("connected") << "out calling confirmed"
                                   << "通話中 00:00";
        // The leading space in " tick" separates the repeated steps; without it they would join
        // into one unknown word. 75 s is 1 min 15 s, hence 01:15.
        QTest::newRow("connected for 75 s")
            << ("out calling confirmed" + QString(" tick").repeated(75)) << "通話中 01:15";
        // One tick before the hold and one during it give 00:02: the time goes on counting while
        // the call is held.
        QTest::newRow("on hold") << "out calling confirmed tick hold tick"
                                 << "保留中 00:02";
        QTest::newRow("answered") << "in answer confirmed"
                                  << "通話中 00:00";
        QTest::newRow("ended") << "out calling confirmed ended"
                               << "通話終了";
        // The call fails before any calling report, and the card still has a label for it.
        QTest::newRow("failed") << "out failed"
                                << "接続失敗";
        QTest::newRow("no call") << ""
                                 << "";
    }
    void theActiveCallCard()
    {
        QFETCH(QString, course);
        QFETCH(QString, label);
        const CallAt at(course);
        QCOMPARE(SipHomePresenter::activeCallCardLabel(at.call), label);
    }

    // The card names the caller of an incoming call, the room of a room call, else the number
    // dialled, and says 「不明」 when there is nothing to name.
    void theActiveCallCardsName()
    {
        // The dialled text is passed as well, to show that the caller's name wins over it.
        const CallAt incoming("in answer confirmed");
        QCOMPARE(SipHomePresenter::activeCallCardName(incoming.call, QStringLiteral("0399998888")),
                 QStringLiteral("佐藤 花子"));
        CallSession room;
        RequestedCall requested;
        requested.isRoomCall = true;
        requested.label = QStringLiteral("営業部");
        room.beginOutgoing(requested);
        // The label of the room call wins over the dialled string, which here holds a prefix the
        // user should not see as the name.
        QCOMPARE(SipHomePresenter::activeCallCardName(room, QStringLiteral("*8123#0399998888")),
                 QStringLiteral("営業部"));
        const CallAt dialled("out calling");
        QCOMPARE(SipHomePresenter::activeCallCardName(dialled.call, QStringLiteral("0399998888")),
                 QStringLiteral("0399998888"));
        // The same outgoing call with an empty dialled text leaves nothing to name.
        QCOMPARE(SipHomePresenter::activeCallCardName(dialled.call, {}), QStringLiteral("不明"));
    }

    void parkButtonRule_data()
    {
        QTest::addColumn<bool>("chatVariant");
        QTest::addColumn<bool>("conference");
        QTest::addColumn<std::optional<bool>>("flavor");
        QTest::addColumn<bool>("shown");
        // Of the rows here only the chat variant outside a conference shows the button; a
        // conference hides it there, and the sip variant does not show it.
        QTest::newRow("chat build") << true << false << std::optional<bool>() << true;
        QTest::newRow("chat build, conference") << true << true << std::optional<bool>() << false;
        QTest::newRow("sip build, kiosk") << false << false << std::optional<bool>(false) << false;
        QTest::newRow("sip build") << false << false << std::optional<bool>() << false;
    }
    void parkButtonRule()
    {
        QFETCH(bool, chatVariant);
        QFETCH(bool, conference);
        QFETCH(std::optional<bool>, flavor);
        QFETCH(bool, shown);
        // The variant is set before the rule is asked, because shouldShowParkButton takes only the
        // conference flag and gets the variant from AppVariant.
        AppVariant::setCurrentForTests(chatVariant ? AppVariantId::chat : AppVariantId::sip);
        Q_UNUSED(flavor);
        QCOMPARE(SipHomePresenter::shouldShowParkButton(conference), shown);
    }

    // The park button appears beside a connected call only where in-call controls exist.
    void theParkButtonFollowsTheCallButtonsRule()
    {
        AppVariant::setCurrentForTests(AppVariantId::chat);
        const CallAt connected("out calling confirmed");
        QVERIFY(SipHomePresenter::callButtons(connected.call, true, false, false).showPark);
        // Only inCallControls differs from the line above, so the missing controls alone take the
        // button away.
        QVERIFY(!SipHomePresenter::callButtons(connected.call, false, false, false).showPark);
        AppVariant::setCurrentForTests(AppVariantId::sip);
        // The same session and arguments as the first check: the variant is consulted at each call
        // and not stored in the session.
        QVERIFY(!SipHomePresenter::callButtons(connected.call, true, false, false).showPark);
    }
};

APP_TEST(TestSipHomePresenter);

#include "test_sip_home_presenter.moc"
