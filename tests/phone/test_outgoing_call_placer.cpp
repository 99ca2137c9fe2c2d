#include "phone/phone_parts.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/utils/sip_uri.h"

#include <QTest>

using Phase = CallSession::Phase;

Q_DECLARE_METATYPE(CallSession::Phase)
Q_DECLARE_METATYPE(RegistrationState)

// What the placer does with a number: what it refuses before anything goes out, the command it
// hands the transport, and where the call session stands after the transport's answer.
class TestOutgoingCallPlacer : public QObject {
    Q_OBJECT
private:
    PartsFixture f;

    // The caller-ID prefix "184" listed and selected.
    void select184()
    {
        CallerIdPrefix prefix;
        prefix.id = 5;
        prefix.prefix = QStringLiteral("184");
        prefix.name = QStringLiteral("非通知");
        // The selector offers what the last load listed.
        const_cast<QList<CallerIdPrefix> &>(f.parts->selectors.visiblePrefixes()) << prefix;
        f.parts->selectors.selectPrefix(5);
    }

    // Places 0312345678 with the transport's answer held back: the ticket that releases it.
    int placeWhileTheTransportWaits()
    {
        const int ticket = f.env.channel->hold(QStringLiteral("call"));
        f.parts->dialField.pick(QStringLiteral("0312345678"));
        fireAndForget(TASK_LABEL(OutgoingCallPlacer::placeDialled),
                      f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        PhoneFixture::settle();
        return ticket;
    }

    // Another screen asks for a call: the directory's number, or the pickup of park slot 701.
    void requestFromAnotherScreen(bool parkPickup)
    {
        OutgoingCallOptions options;
        options.isParkPickup = parkPickup;
        OutgoingCallRequest::request(
            parkPickup ? QStringLiteral("701") : QStringLiteral("0311112222"), QStringLiteral("山田"),
            parkPickup ? OutgoingCallSource::parkPickup : OutgoingCallSource::directory, options);
        f.parts->placer.onOutgoingCallRequested();
        PhoneFixture::settle();
    }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // Refused before anything goes out: no command, no call, no banner. The number and what the
    // request asked for stay in the field, so that the next press places the call as asked.
    void whatIsRefusedBeforeAnythingGoesOut_data()
    {
        QTest::addColumn<RegistrationState>("registration");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("message"); // "" = none
        QTest::addColumn<QString>("logLine");
        const QString notRegistered = QStringLiteral("SIPサーバーに登録されていません");
        const QString notReady = QStringLiteral("handleCall: abort — not ready (chat=false regState=");
        QTest::newRow("an empty field") << RegistrationState::registered << ""
                                        << ""
                                        << "handleCall: abort — dest is empty";
        QTest::newRow("nothing registered yet") << RegistrationState::none << "0312345678" << notRegistered << notReady;
        QTest::newRow("registering") << RegistrationState::registering << "0312345678" << notRegistered << notReady;
        QTest::newRow("the registration failed")
            << RegistrationState::failed << "0312345678" << notRegistered << notReady;
        QTest::newRow("unregistered") << RegistrationState::unregistered << "0312345678" << notRegistered << notReady;
    }
    void whatIsRefusedBeforeAnythingGoesOut()
    {
        QFETCH(RegistrationState, registration);
        QFETCH(QString, number);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        f.parts->reportRegistration(registration);
        RequestedCall room;
        room.isRoomCall = true;
        room.label = QStringLiteral("営業部");
        f.parts->dialField.fillFromRequest(number, {}, room);

        TestEnv::await(f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        PhoneFixture::settle();
        QCOMPARE(f.commands(), QStringList{});
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QVERIFY(PhoneFixture::logged(logLine));
        QCOMPARE(f.parts->call.phase(), Phase::idle);
        QVERIFY(!f.parts->call.isPlacingCall());
        QVERIFY(!RoomCallUiState::notifier().value());
        QCOMPARE(f.parts->dialPad.dialString(), number);
        QVERIFY(f.parts->dialPad.requested().isRoomCall);

        if (number.isEmpty()) {
            return;
        }
        // Registered now, the next press places the room call it was asked for.
        f.parts->registered();
        TestEnv::await(f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        QCOMPARE(f.commands(), QStringList{"call:" + number});
        QVERIFY(f.parts->call.isRoomCall());
        QCOMPARE(f.parts->call.roomCallLabel(), QStringLiteral("営業部"));
    }

    // What goes out for the number in the field, and what the session keeps of it. The dialled
    // number, not the prefixed one, is what the history records; a room call records nothing.
    void theCommandItSends_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("prefix184");
        QTest::addColumn<bool>("roomCall");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("recordedAs"); // "" = no history entry
        QTest::newRow("a number") << "0312345678" << false << false << QStringList{"call:0312345678"} << "0312345678";
        QTest::newRow("an extension") << "201" << false << false << QStringList{"call:201"} << "201";
        QTest::newRow("behind the selected prefix")
            << "0312345678" << true << false << QStringList{"call:1840312345678"} << "0312345678";
        QTest::newRow("a room call without an extension of its own")
            << "*842#0312345678" << false << true << QStringList{"call:*842#0312345678"} << "";
    }
    void theCommandItSends()
    {
        QFETCH(QString, number);
        QFETCH(bool, prefix184);
        QFETCH(bool, roomCall);
        QFETCH(QStringList, sent);
        QFETCH(QString, recordedAs);
        if (prefix184) {
            select184();
        }
        f.parts->registered();
        RequestedCall requested;
        requested.isRoomCall = roomCall;
        f.parts->dialField.fillFromRequest(number, {}, requested);
        TestEnv::await(f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        PhoneFixture::settle();

        QCOMPARE(f.commands(), sent);
        // The transport took the call; its state comes with the transport's events.
        QCOMPARE(f.parts->call.phase(), Phase::placing);
        QCOMPARE(f.parts->call.direction(), CallDirection::outgoing);
        QCOMPARE(f.parts->call.isRoomCall(), roomCall);
        QVERIFY(!f.parts->call.isPlacingCall());
        QCOMPARE(f.parts->call.historyNumber(), recordedAs);
        const QList<CallHistoryEntry> rows = PhoneFixture::history();
        QCOMPARE(rows.size(), recordedAs.isEmpty() ? 0 : 1);
        if (!rows.isEmpty()) {
            QCOMPARE(rows.first().number(), recordedAs);
            QCOMPARE(rows.first().direction(), CallDirection::outgoing);
        }
        QVERIFY(f.env.view.messages.isEmpty());
    }

    // A room call leaves through the organisation extension of its hub host, registered for it
    // first, as dialled: no prefix, no history.
    void aRoomCallLeavesThroughTheExtensionAsDialled()
    {
        PhoneFixture::store({PhoneFixture::udp(), PhoneFixture::orgExtension()}, QStringLiteral("a1"));
        f.parts->registered();
        select184();
        RequestedCall room;
        room.isRoomCall = true;
        room.hubHost = QStringLiteral("pbx.example");
        room.label = QStringLiteral("営業部");
        f.parts->dialField.fillFromRequest(QStringLiteral("*842#0312345678"), QStringLiteral("0312345678"), room);
        fireAndForget(TASK_LABEL(OutgoingCallPlacer::placeDialled),
                      f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        PhoneFixture::settle();
        QCOMPARE(f.env.channel->count("registerAccount"), 1);
        QCOMPARE(f.commands(), QStringList{});
        QVERIFY(f.parts->call.isPlacingCall());

        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QCOMPARE(f.commands(), QStringList{"call:*842#0312345678@org"});
        QVERIFY(!f.parts->call.isPlacingCall());
        QVERIFY(f.parts->placer.orgRegisteredForRoomCall());
        QCOMPARE(f.parts->call.phase(), Phase::placing);
        QVERIFY(f.parts->call.isRoomCall());
        QVERIFY(f.parts->call.historyNumber().isEmpty());
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    // Hub data and typed text reach the transport only as dial strings; the call being placed
    // goes again.
    void aDestinationThatIsNoDialStringIsRefused()
    {
        f.parts->registered();
        f.parts->dial(QStringLiteral("201@other.example"));
        QCOMPARE(f.commands(), QStringList{});
        QCOMPARE(f.env.view.messages, QStringList{invalidDialStringMessage()});
        QCOMPARE(f.parts->call.phase(), Phase::idle);
        QVERIFY(!f.parts->call.isPlacingCall());
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    // While the transport has not answered, the call is being placed; its refusal leaves no call
    // (and no history), says why, and the next call goes out as any.
    void theTransportsRefusal_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message"); // "" = none
        QTest::addColumn<int>("microphoneDialogs");
        QTest::newRow("the server refused the connection")
            << "ECONNREFUSED"
            << "発信に失敗しました: サーバーへ接続できませんでした。サーバー設定を確認してください" << 0;
        QTest::newRow("no microphone") << "status=420006"
                                       << "" << 1;
        QTest::newRow("no microphone, as the SIP agent says it") << "call: no microphone (audio device unavailable)"
                                                                 << "" << 1;
    }
    void theTransportsRefusal()
    {
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(int, microphoneDialogs);
        f.parts->registered();
        const int ticket = placeWhileTheTransportWaits();
        QCOMPARE(f.parts->call.phase(), Phase::placing);
        QVERIFY(f.parts->call.isPlacingCall());

        f.env.channel->releaseWithError(ticket, QStringLiteral("CALL_FAILED"), error);
        PhoneFixture::settle();
        QCOMPARE(f.parts->call.phase(), Phase::idle);
        QVERIFY(!f.parts->call.isPlacingCall());
        QVERIFY(!ActiveCallSignal::active().value());
        QVERIFY(f.parts->call.historyNumber().isEmpty());
        QVERIFY(PhoneFixture::history().isEmpty());
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(f.env.view.microphoneDialogs, microphoneDialogs);

        f.parts->dial(QStringLiteral("201"));
        QCOMPARE(f.commands(), (QStringList{"call:0312345678", "call:201"}));
        QCOMPARE(f.parts->call.phase(), Phase::placing);
    }

    // One call at a time: while the transport has not answered the call being placed, nothing
    // else places one, and the call being placed is left as it is.
    void nothingElseIsPlacedWhileACallIsBeingPlaced_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("the call button") << "press"
                                         << "handleCall: refused (a call is being placed — one call at a time)";
        QTest::newRow("a request of another screen")
            << "request"
            << "onOutgoingCallRequested: dropped (a call is being placed source=directory";
        QTest::newRow("a park pickup") << "parkPickup"
                                       << "onOutgoingCallRequested: dropped (a call is being placed source=parkPickup";
    }
    void nothingElseIsPlacedWhileACallIsBeingPlaced()
    {
        QFETCH(QString, other);
        QFETCH(QString, logLine);
        f.parts->registered();
        const int ticket = placeWhileTheTransportWaits();
        QVERIFY(f.parts->call.isPlacingCall());

        if (other == QLatin1String("press")) {
            TestEnv::await(f.parts->placer.placeDialled(f.parts->dialPad.requested()));
        } else {
            requestFromAnotherScreen(other == QLatin1String("parkPickup"));
            QVERIFY(!OutgoingCallRequest::notifier().value());
        }
        QVERIFY2(PhoneFixture::logged(logLine), qPrintable(logLine));
        QCOMPARE(f.commands(), QStringList{"call:0312345678"});
        QCOMPARE(f.parts->dialPad.dialString(), QStringLiteral("0312345678"));
        QCOMPARE(f.parts->call.phase(), Phase::placing);
        QVERIFY(!f.parts->call.isParkPickup());

        f.env.channel->release(ticket);
        PhoneFixture::settle();
        QVERIFY(!f.parts->call.isPlacingCall());
        QCOMPARE(f.parts->call.historyNumber(), QStringLiteral("0312345678"));
    }

    // A request of another screen (a number of the directory, a park pickup) while a call rings,
    // runs or shows its end is dropped and consumed; the call is left as it is. Once the end's
    // pause is over the request is placed.
    void aRequestDuringACallIsDroppedAndConsumed_data()
    {
        QTest::addColumn<QStringList>("course");
        QTest::addColumn<bool>("parkPickup");
        QTest::addColumn<QString>("state"); // "" = placed
        const QList<std::tuple<const char *, QStringList, QString>> courses{
            {"no call", {}, ""},
            {"a call ringing in", {"ringIn"}, "CallState.ringing"},
            {"a call being set up", {"dial", "calling"}, "CallState.calling"},
            {"a connected call", {"dial", "calling", "confirmed"}, "CallState.confirmed"},
            {"a call that just ended", {"dial", "calling", "confirmed", "ended"}, "CallState.ended"},
            {"a call that just failed", {"dial", "failed"}, "CallState.failed"},
            {"after the end's pause", {"dial", "calling", "confirmed", "ended", "endPause"}, ""},
        };
        for (const auto &[name, course, state] : courses) {
            QTest::addRow("%s, a number", name) << course << false << state;
            QTest::addRow("%s, a park pickup", name) << course << true << state;
        }
    }
    void aRequestDuringACallIsDroppedAndConsumed()
    {
        QFETCH(QStringList, course);
        QFETCH(bool, parkPickup);
        QFETCH(QString, state);
        f.parts->registered();
        for (const QString &step : course) {
            f.parts->run(step);
        }
        const Phase before = f.parts->call.phase();
        const QStringList sentBefore = f.commands();

        requestFromAnotherScreen(parkPickup);
        QVERIFY(!OutgoingCallRequest::notifier().value());
        if (state.isEmpty()) {
            QCOMPARE(f.commands(), sentBefore + QStringList{parkPickup ? "call:701" : "call:0311112222"});
            QCOMPARE(f.parts->call.phase(), Phase::placing);
            QCOMPARE(f.parts->call.isParkPickup(), parkPickup);
            return;
        }
        const QString logLine = QStringLiteral("onOutgoingCallRequested: dropped (call in progress state=") + state
                                + QStringLiteral(" source=") + (parkPickup ? "parkPickup" : "directory")
                                + QStringLiteral(" isParkPickup=") + (parkPickup ? "true" : "false") + ")";
        QVERIFY2(PhoneFixture::logged(logLine), qPrintable(logLine));
        QCOMPARE(f.commands(), sentBefore);
        QCOMPARE(f.parts->call.phase(), before);
    }

    // A park pickup dials the slot as it is, shows it in the field and keeps no history; its
    // refusal leaves no call.
    void aParkPickup_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("error"); // "" = the transport takes the call
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("message");
        QTest::newRow("taken") << "701"
                               << "" << QStringList{"call:701"} << Phase::placing << "";
        QTest::newRow("refused")
            << "701"
            << "ECONNREFUSED" << QStringList{"call:701"} << Phase::idle
            << "発信に失敗しました: サーバーへ接続できませんでした。サーバー設定を確認してください";
        QTest::newRow("no dial string") << "701@other.example"
                                        << "" << QStringList{} << Phase::idle << invalidDialStringMessage();
    }
    void aParkPickup()
    {
        QFETCH(QString, slot);
        QFETCH(QString, error);
        QFETCH(QStringList, sent);
        QFETCH(Phase, phase);
        QFETCH(QString, message);
        f.parts->registered();
        if (!error.isEmpty()) {
            f.env.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"), error);
        }
        TestEnv::await(f.parts->placer.handleParkPickup(slot));
        PhoneFixture::settle();
        QCOMPARE(f.commands(), sent);
        QCOMPARE(f.parts->call.phase(), phase);
        QCOMPARE(f.parts->dialPad.dialString(), slot);
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QVERIFY(!f.parts->call.isPlacingCall());
        QVERIFY(f.parts->call.historyNumber().isEmpty());
        QVERIFY(PhoneFixture::history().isEmpty());
    }
};

APP_TEST(TestOutgoingCallPlacer);

#include "test_outgoing_call_placer.moc"
