/*
 * Checks the call session as a bare state machine, without transport, history or timers. Small
 * named steps are applied to a fresh session: one helper turns a name into a call on the session,
 * another lists the steps that lead to a given phase. The data rows combine the two, so a starting
 * phase is reached the way a real call reaches it and is never set directly. Further cases cover
 * what the session keeps beside its phase: the duration, the generation, the placing flag, the
 * missed callers. The last ones check the banner computed from the session.
 */
#include "test_registry.h"

#include "phone/home/call_banner.h"
#include "phone/home/call_session.h"
#include "phone/home/dial_pad.h"

#include <QSignalSpy>
#include <QTest>

using Phase = CallSession::Phase;

// Needed for the phase and state columns of the data tables; a declaration in another .cpp file
// does not reach this one.
Q_DECLARE_METATYPE(CallSession::Phase)
Q_DECLARE_METATYPE(CallState)

namespace {

// One step of a call's course, by name: the session's transitions and the transport's reports.
bool apply(CallSession &call, const QString &step)
{
    // The outgoing step is a room call with a label, so that paths built on it also carry the room
    // facts which later tests expect to be forgotten or shown.
    if (step == QLatin1String("beginOutgoing")) {
        RequestedCall room;
        room.isRoomCall = true;
        room.isConferenceCall = true;
        room.label = QStringLiteral("営業部");
        return call.beginOutgoing(room);
    }
    if (step == QLatin1String("beginParkPickup")) {
        return call.beginParkPickup();
    }
    if (step == QLatin1String("ringIn")) {
        // The full address and the bare number are passed separately; the session does not have to
        // take one out of the other here.
        return call.ringIn(QStringLiteral("\"佐藤\" <sip:0312345678@pbx.example>"), QStringLiteral("0312345678"));
    }
    if (step == QLatin1String("answer")) {
        return call.answerPressed();
    }
    if (step == QLatin1String("abandon")) {
        return call.abandon();
    }
    if (step == QLatin1String("hold")) {
        // Hold and resume are one method with a flag. The result says whether the session took the
        // event, not whether the phase changed.
        return call.held(true);
    }
    if (step == QLatin1String("resume")) {
        return call.held(false);
    }
    if (step == QLatin1String("tick")) {
        return call.tick();
    }
    if (step == QLatin1String("hungUp")) {
        // A hang-up has no refusal to hand back, so the step counts as accepted; clear and the
        // reports below do the same.
        call.hungUp();
        return true;
    }
    if (step == QLatin1String("clear")) {
        call.clear();
        return true;
    }
    // The transport's reports, apart from the user's steps above: "ringing" is a report, "ringIn"
    // a new incoming call. The map is built once, at first use.
    static const QMap<QString, CallState> reports{
        {QStringLiteral("calling"), CallState::calling},     {QStringLiteral("ringing"), CallState::ringing},
        {QStringLiteral("confirmed"), CallState::confirmed}, {QStringLiteral("ended"), CallState::ended},
        {QStringLiteral("failed"), CallState::failed},       {QStringLiteral("none"), CallState::none},
    };
    const auto it = reports.constFind(step);
    if (it == reports.constEnd()) {
        // Stops the whole run at a misspelt step. Returning false instead would look like a
        // refused event and could let a wrong row pass.
        qFatal("unknown step %s", qPrintable(step));
    }
    call.reported(*it);
    return true;
}

// A way to each phase, from a new session.
QStringList pathTo(Phase phase)
{
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // phase is added. The list of phases below has to be extended by hand as well.
    switch (phase) {
    case Phase::idle:
        return {};
    case Phase::placing:
        return {"beginOutgoing"};
    case Phase::calling:
        return {"beginOutgoing", "calling"};
    case Phase::ringingOut:
        return {"beginOutgoing", "calling", "ringing"};
    case Phase::ringingIn:
        return {"ringIn"};
    case Phase::answering:
        return {"ringIn", "answer"};
    case Phase::confirmed:
        // Goes from calling straight to confirmed: a ringing report in between is not required.
        return {"beginOutgoing", "calling", "confirmed"};
    case Phase::held:
        return {"beginOutgoing", "calling", "confirmed", "hold"};
    case Phase::ended:
        // This path ends a connected call, while the one to failed breaks off during placing, so
        // the two also differ in whether the call was answered.
        return {"beginOutgoing", "calling", "confirmed", "ended"};
    case Phase::failed:
        return {"beginOutgoing", "failed"};
    }
    return {};
}

// Both tables that run over the phases take them from here; a phase left out would simply go
// untested.
const QList<Phase> allPhases{Phase::idle,      Phase::placing,   Phase::calling, Phase::ringingOut, Phase::ringingIn,
                             Phase::answering, Phase::confirmed, Phase::held,    Phase::ended,      Phase::failed};

} // namespace

// The phone call's phases and their transitions: what each event does from each phase, what is
// refused (and then changes nothing), the facts the call keeps beside its phase, and the call
// banner that follows the phase.
class TestCallSession : public QObject {
    Q_OBJECT

private slots:
    // Writes out the full table: 8 user-side events and 7 others, each from 10 phases, give 150
    // rows. The hang-up is not among them, as it leaves the phase alone, and has its own tests.
    void eachEventFromEachPhase_data()
    {
        QTest::addColumn<Phase>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Phase>("to");

        // Where each event of the user's side is taken, and where it leads; refused elsewhere.
        struct Rule {
            const char *event;
            QList<Phase> takenFrom;
            // A function and not a fixed phase, because a tick leads back to wherever it came
            // from. It is called only for phases in takenFrom.
            std::function<Phase(Phase)> to;
        };
        // An ended or failed call still on show does not block the next one; only a call under way
        // does.
        const QList<Phase> noCall{Phase::idle, Phase::ended, Phase::failed};
        // Two entries stand out. An incoming call may take over while an outgoing one is still
        // being placed, but no later. Hold and resume are accepted from both connected phases, so
        // a repeated hold is taken and stays in held.
        const QList<Rule> rules{
            {"beginOutgoing", noCall, [](Phase) { return Phase::placing; }},
            {"beginParkPickup", noCall, [](Phase) { return Phase::placing; }},
            {"ringIn", noCall + QList<Phase>{Phase::placing}, [](Phase) { return Phase::ringingIn; }},
            {"answer", {Phase::ringingIn}, [](Phase) { return Phase::answering; }},
            {"abandon", {Phase::placing, Phase::answering}, [](Phase) { return Phase::idle; }},
            {"hold", {Phase::confirmed, Phase::held}, [](Phase) { return Phase::held; }},
            {"resume", {Phase::confirmed, Phase::held}, [](Phase) { return Phase::confirmed; }},
            {"tick", {Phase::confirmed, Phase::held}, [](Phase from) { return from; }},
        };
        for (const Rule &rule : rules) {
            for (const Phase from : allPhases) {
                // A refused event expects its own starting phase: "answer from confirmed" becomes
                // refused, still confirmed, while "answer from ringingIn" becomes taken,
                // answering.
                const bool taken = rule.takenFrom.contains(from);
                QTest::addRow("%s from %s", rule.event, qPrintable(textForm(from)))
                    << from << QString::fromLatin1(rule.event) << taken << (taken ? rule.to(from) : from);
            }
        }
        // The transport's reports apply from any phase; a ringing keeps a call that rings in or
        // is being answered as it is.
        for (const Phase from : allPhases) {
            const QString name = textForm(from);
            // From these two phases a ringing report changes nothing; from the others it means the
            // far end rings, so even confirmed goes to ringingOut.
            const bool incoming = from == Phase::ringingIn || from == Phase::answering;
            QTest::addRow("calling from %s", qPrintable(name)) << from << "calling" << true << Phase::calling;
            QTest::addRow("ringing from %s", qPrintable(name))
                << from << "ringing" << true << (incoming ? from : Phase::ringingOut);
            QTest::addRow("confirmed from %s", qPrintable(name)) << from << "confirmed" << true << Phase::confirmed;
            QTest::addRow("ended from %s", qPrintable(name)) << from << "ended" << true << Phase::ended;
            QTest::addRow("failed from %s", qPrintable(name)) << from << "failed" << true << Phase::failed;
            QTest::addRow("none from %s", qPrintable(name)) << from << "none" << true << Phase::idle;
            QTest::addRow("clear from %s", qPrintable(name)) << from << "clear" << true << Phase::idle;
        }
    }
    void eachEventFromEachPhase()
    {
        QFETCH(Phase, from);
        QFETCH(QString, event);
        QFETCH(bool, accepted);
        QFETCH(Phase, to);

        CallSession call;
        for (const QString &step : pathTo(from)) {
            // A refused step on the way fails the row here, before the event itself is judged from
            // a wrong phase.
            QVERIFY2(apply(call, step), qPrintable(step));
        }
        QCOMPARE(call.phase(), from);
        const int seconds = call.seconds();
        const quint64 generation = call.generation();
        // Attached after the path has been walked, so that only the signals of the event under
        // test are counted.
        QSignalSpy changed(&call, &CallSession::changed);

        QCOMPARE(apply(call, event), accepted);
        QCOMPARE(call.phase(), to);
        // A refusal must be silent and without side effects: a generation raised here would make a
        // delayed step of the current call take itself for outdated.
        if (!accepted) {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(call.seconds(), seconds);
            QCOMPARE(call.generation(), generation);
        } else {
            // Exactly one signal for each accepted event, also where the phase stays the same,
            // such as a tick or a second ended report.
            QCOMPARE(changed.count(), 1);
        }
    }

    void thePhaseReadsAsTheTransportsState_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<CallState>("state");
        QTest::addColumn<bool>("inCall");
        QTest::newRow("idle") << Phase::idle << CallState::none << false;
        // Placing still reads as none, since the transport has not reported a call yet; it becomes
        // part of a call with the calling report.
        QTest::newRow("placing") << Phase::placing << CallState::none << false;
        QTest::newRow("calling") << Phase::calling << CallState::calling << true;
        QTest::newRow("ringingOut") << Phase::ringingOut << CallState::ringing << true;
        QTest::newRow("ringingIn") << Phase::ringingIn << CallState::ringing << true;
        // Answering and held have no transport state of their own: they read as ringing and
        // confirmed, and only the phase tells them apart.
        QTest::newRow("answering") << Phase::answering << CallState::ringing << true;
        QTest::newRow("confirmed") << Phase::confirmed << CallState::confirmed << true;
        QTest::newRow("held") << Phase::held << CallState::confirmed << true;
        QTest::newRow("ended") << Phase::ended << CallState::ended << false;
        QTest::newRow("failed") << Phase::failed << CallState::failed << false;
    }
    void thePhaseReadsAsTheTransportsState()
    {
        QFETCH(Phase, phase);
        QFETCH(CallState, state);
        QFETCH(bool, inCall);
        CallSession call;
        for (const QString &step : pathTo(phase)) {
            apply(call, step);
        }
        QCOMPARE(call.state(), state);
        QCOMPARE(call.isInCall(), inCall);
        // These three each stand for a single phase, so comparing them in all ten rows also shows
        // that they are false elsewhere.
        QCOMPARE(call.ringsInApp(), phase == Phase::ringingIn);
        QCOMPARE(call.isAnswering(), phase == Phase::answering);
        QCOMPARE(call.isOnHold(), phase == Phase::held);
    }

    // What the call's end is told from: whether it was connected and whether the user hung up.
    // A new call starts with neither, and the duration counts only while connected.
    void theFactsOfTheEndAndANewCallForgetsThem()
    {
        CallSession call;
        // The path is an outgoing room call, which gives the hang-up below a room to forget.
        for (const QString &step : pathTo(Phase::confirmed)) {
            apply(call, step);
        }
        QVERIFY(call.wasAnswered());
        QVERIFY(call.isRoomCall());
        QVERIFY(call.tick());
        QVERIFY(call.tick());
        QCOMPARE(call.seconds(), 2);
        call.hungUp();
        QVERIFY(call.userHungUp());
        // The hang-up forgets the room call at once; the phase waits for the transport.
        QVERIFY(!call.isRoomCall());
        QVERIFY(!call.isConferenceCall());
        QVERIFY(call.roomCallLabel().isEmpty());
        QCOMPARE(call.phase(), Phase::confirmed);
        // The report after the hang-up must not wipe the two facts, because the wording of the end
        // and the history are decided from them.
        call.reported(CallState::ended);
        QVERIFY(call.wasAnswered());
        QVERIFY(call.userHungUp());
        QCOMPARE(call.seconds(), 2);
        // Refused once the call has ended, so a late timer tick cannot lengthen the duration
        // beyond 2.
        QVERIFY(!call.tick());

        // Accepted straight from ended, with no clear() in between, so the new call itself has to
        // reset the facts.
        QVERIFY(call.ringIn(QStringLiteral("sip:0399998888@pbx.example"), QStringLiteral("0399998888")));
        QVERIFY(!call.wasAnswered());
        QVERIFY(!call.userHungUp());
        QCOMPARE(call.direction(), CallDirection::incoming);
        QCOMPARE(call.historyNumber(), QStringLiteral("0399998888"));
        QCOMPARE(call.incomingFrom(), QStringLiteral("sip:0399998888@pbx.example"));
        // The end drops the caller's address at once but keeps the history number until it is
        // taken, so the history can still be written after the report.
        call.reported(CallState::failed);
        QVERIFY(!call.wasAnswered());
        QVERIFY(call.incomingFrom().isEmpty());
        // Taking hands the number over and empties it, so a second take cannot find the same call
        // again.
        QCOMPARE(call.takeHistoryNumber(), QStringLiteral("0399998888"));
        QVERIFY(call.historyNumber().isEmpty());
    }

    // Every call placed or arriving and every report raises the generation: a delayed step of the
    // call before can tell that it is no longer the call that ended. A failed answer does too.
    void theGenerationMovesWithEveryCallAndReport()
    {
        CallSession call;
        quint64 last = call.generation();
        for (const QString &step : QStringList{"ringIn", "ringing", "answer"}) {
            apply(call, step);
            // The answer is left out of the check, as it is neither a new call nor a report. The
            // value after it is still recorded, which makes the comparison after abandon() cover
            // that one step alone.
            if (step != QLatin1String("answer")) {
                QVERIFY2(call.generation() > last, qPrintable(step));
            }
            last = call.generation();
        }
        // Called from answering, this is the failed answer: the phase returns to idle and the
        // generation moves although the transport reported nothing.
        QVERIFY(call.abandon());
        QVERIFY(call.generation() > last);
        last = call.generation();
        QVERIFY(call.beginOutgoing({}));
        QVERIFY(call.generation() > last);
    }

    // Beside the phase: whether the call is being placed (the steps before the transport has it
    // included) and whether the user hung up meanwhile, which stops those steps; the next start
    // or the finish forgets that hang-up. Each change is told.
    void thePlacingAndAHangUpMeanwhile()
    {
        CallSession call;
        QSignalSpy changed(&call, &CallSession::changed);
        // Nothing is being placed yet, so this hang-up must not count against a placing that
        // starts later.
        call.hungUp();
        QVERIFY(!call.placingHungUp());
        call.startPlacing();
        QVERIFY(call.isPlacingCall());
        // The placing flag runs ahead of the phase: it covers the preparation, when the session
        // still has no call.
        QCOMPARE(call.phase(), Phase::idle);
        call.startPlacing();
        // Three calls have run since the spy was attached, hungUp() and startPlacing() twice, but
        // only two signals are expected. The hang-up and the finish below bring the total to 4.
        QCOMPARE(changed.count(), 2);
        call.hungUp();
        QVERIFY(call.placingHungUp());
        QVERIFY(call.isPlacingCall());
        call.finishPlacing();
        QVERIFY(!call.isPlacingCall());
        QVERIFY(!call.placingHungUp());
        QCOMPARE(changed.count(), 4);

        // The same hang-up once more, now after the session has its call: it must be noticed in
        // the placing phase as well as during the preparation.
        call.startPlacing();
        QVERIFY(call.beginOutgoing({}));
        call.hungUp();
        QVERIFY(call.placingHungUp());
        call.finishPlacing();
        call.startPlacing();
        QVERIFY(!call.placingHungUp());
    }

    // The callers come out in the order they arrived, and taking them empties the list, so that
    // one missed call is not told twice.
    void theCallersTurnedAwayBusyAreTakenOnce()
    {
        CallSession call;
        call.missedWhileBusy(QStringLiteral("0311112222"));
        call.missedWhileBusy(QStringLiteral("0333334444"));
        QCOMPARE(call.takeMissedDuringCall(), (QStringList{"0311112222", "0333334444"}));
        QVERIFY(call.takeMissedDuringCall().isEmpty());
    }

    void theBannerFollowsThePhase_data()
    {
        // The rows carry steps and not a phase, because some banners depend on more than the
        // phase, as the rows after the loop show.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("seconds");
        for (const Phase phase : allPhases) {
            // A call ringing in is left out here and gets a banner only once it is being answered.
            const bool shown = phase == Phase::placing || phase == Phase::calling || phase == Phase::ringingOut
                               || phase == Phase::answering || phase == Phase::confirmed || phase == Phase::held;
            const bool connected = phase == Phase::confirmed || phase == Phase::held;
            QTest::addRow("%s", qPrintable(textForm(phase))) << pathTo(phase) << shown << connected << 0;
        }
        QTest::newRow("connected for two seconds")
            << (pathTo(Phase::confirmed) + QStringList{"tick", "tick"}) << true << true << 2;
        // A park pickup is in the same phase as an ordinary call being placed, yet shows no banner
        // until the calling report arrives.
        QTest::newRow("a park pickup being placed") << QStringList{"beginParkPickup"} << false << false << 0;
        QTest::newRow("a park pickup the transport has")
            << QStringList{"beginParkPickup", "calling"} << true << false << 0;
        // The phase is still confirmed after this hang-up, so the phase alone would keep the
        // banner up; it has to go at once, without waiting for the transport.
        QTest::newRow("hung up while connected")
            << (pathTo(Phase::confirmed) + QStringList{"hungUp"}) << false << false << 0;
        QTest::newRow("hung up while placed") << QStringList{"beginOutgoing", "hungUp"} << false << false << 0;
    }
    void theBannerFollowsThePhase()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, shown);
        QFETCH(bool, connected);
        QFETCH(int, seconds);
        CallSession call;
        for (const QString &step : steps) {
            apply(call, step);
        }
        const std::optional<RoomCallSnapshot> banner = CallBanner::snapshotOf(call, QStringLiteral("0312345678"));
        // An empty optional means no banner. The connected and seconds columns are compared only
        // when there is one, so their values in the hidden rows play no part.
        QCOMPARE(banner.has_value(), shown);
        if (banner) {
            QCOMPARE(banner->connected, connected);
            QCOMPARE(banner->elapsedSeconds, seconds);
        }
    }

    // The banner names the room of a room call, the caller of an answered call, else the number.
    void theBannerNamesThePeer()
    {
        CallSession call;
        apply(call, "beginOutgoing");
        // The room's label wins over the dialled string. The result is dereferenced unchecked,
        // which relies on a call being placed having a banner.
        QCOMPARE(CallBanner::snapshotOf(call, QStringLiteral("*8123#0312345678"))->peerLabel, QStringLiteral("営業部"));
        QVERIFY(CallBanner::snapshotOf(call, {})->isConference);
        // The first call has to end before the next one, since beginOutgoing() is refused while a
        // call is being placed.
        call.reported(CallState::ended);
        // An empty request has no label, so the banner falls back to the number; it also shows
        // that the conference mark of the call before is not carried over.
        QVERIFY(call.beginOutgoing({}));
        QCOMPARE(CallBanner::snapshotOf(call, QStringLiteral("0312345678"))->peerLabel, QStringLiteral("0312345678"));
        QVERIFY(!CallBanner::snapshotOf(call, {})->isConference);
    }
};

// As the Q_OBJECT class is defined in this .cpp file, its generated .moc has to be included after
// the class, as is done below.
APP_TEST(TestCallSession);

#include "test_call_session.moc"
