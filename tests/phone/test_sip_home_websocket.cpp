/*
 * Runs the phone logic over the WebSocket call path with a real engine, a fake hub and a recording
 * view. Each test switches the hub to that path and then calls make(), which stores the accounts
 * before it builds engine and logic. Calls go out through dial() or come in through the hub's
 * ring; the checks read state from the logic, sentences from the view and control messages from
 * the hub. The native SIP layer is faked as well: account registration still reaches it, and its
 * invocation counts show whether a call or an in-call command did.
 */
#include "phone/phone_fixture.h"
#include "sip/transport/transport_fixture.h"
#include "test_registry.h"

#include <QJsonObject>
#include <QTest>

// The phone logic on the hub's WebSocket call path, against the fake hub's call-control and
// media channels: readiness and chips, the upstream option, in-call controls that the path
// cannot carry, incoming calls, and the network return that leaves the SIP stack alone.
class TestSipHomeWebSocket : public QObject {
    Q_OBJECT
private:
    TransportFixture f;
    std::unique_ptr<FakeNetworkReachability> m_reachability;
    std::unique_ptr<PhoneEngine> m_engine;
    std::unique_ptr<SipHomeLogic> m_logic;
    FakePhoneView m_view;
    // Shared by the fake ringtone player and the fake notifier, which both get a pointer to it, so
    // the list has to stay at this address while they are installed.
    QStringList m_alerts;

    // Call it after f.useWebSocketPath(), as the tests do. The accounts are stored first, so the
    // logic finds them when it starts.
    void make(const QList<SipAccount> &accounts = {}, const std::optional<QString> &activeId = std::nullopt)
    {
        PhoneFixture::store(accounts, activeId);
        PhoneEngineDependencies engine;
        engine.webSocket.session.urlBuilder = f.calls->mediaUrlBuilder();
        engine.webSocket.session.audioDevice = f.device.get();
        m_engine = std::make_unique<PhoneEngine>(engine);
        SipHomeLogicDependencies deps;
        deps.engine = m_engine.get();
        deps.reachability = m_reachability.get();
        m_logic = std::make_unique<SipHomeLogic>(deps);
        m_logic->attach(&m_view, {});
        // Covers the connecting state only. Other start-up requests may still be running, which is
        // why upstreamChip() awaits one of its own before it looks at the result.
        QTRY_VERIFY(!m_logic->registration().isConnecting());
    }

    // Enters the number as the dial pad would, one key at a time: "0312345678" becomes ten key
    // presses followed by the call button.
    void dial(const QString &number)
    {
        for (const QChar c : number) {
            m_logic->onDialKeyPressed(QString(c));
        }
        m_logic->onCallPressed();
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        RingtonePlayer::setPlayerForTests(std::make_unique<RecordingSoundPlayer>(&m_alerts));
        LocalNotificationService::setBackendForTests(std::make_unique<RecordingNotifier>(&m_alerts));
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        resetCallUiStateForTests();
        m_reachability = std::make_unique<FakeNetworkReachability>();
        // Qt Test keeps one object of this class for all its tests, so without a new view the
        // messages of the previous test would still be in it.
        m_view = FakePhoneView();
        f.native->setDefault(QStringLiteral("hasActiveCall"), false);
    }

    void cleanup()
    {
        // The logic was given raw pointers to the engine and the reachability fake, and the engine
        // one to the fixture's audio device. They are therefore released from the user down to the
        // used, with the fixture last.
        m_logic.reset();
        m_engine.reset();
        m_reachability.reset();
        RingtonePlayer::resetForTests();
        LocalNotificationService::resetForTests();
        f.tearDown();
    }

    void readinessAndTheControlChannelChip()
    {
        QVERIFY(f.useWebSocketPath());
        make();
        QVERIFY(m_logic->presenter().usesWebSocket());
        // No chip is the good state on this path: the control-channel chip appears only further
        // down, once the channel has been dropped.
        QVERIFY(!m_logic->presenter().registrationChip());
        QVERIFY(!m_logic->presenter().controlChannelChip());
        QVERIFY(!m_logic->presenter().showsDiagnosisButton());
        QVERIFY(m_logic->placer().isReadyToCall());
        // The hub drops the channel: the path stays, the channel is down until it reconnects.
        f.calls->controlEndpoint().closeAll();
        QTRY_VERIFY(m_logic->presenter().controlChannelChip().has_value());
        QCOMPARE(m_logic->presenter().controlChannelChip()->text, QStringLiteral("未接続"));
        QCOMPARE(m_logic->presenter().controlChannelChip()->color, PhoneColors::red);
        QCOMPARE(m_logic->presenter().controlChannelChip()->indicator, ChipIndicator::cloudOff);
        dial(QStringLiteral("0312345678"));
        // A count of zero straight after the key press could simply be early, so the hub has to
        // stay quiet first.
        QVERIFY(f.hub->quietFor());
        QCOMPARE(m_view.lastMessage(), QStringLiteral("通話サーバーに繋がっていません"));
        QCOMPARE(f.calls->controlMessages("place_call").size(), 0);
    }

    // The upstream option follows whether an active account exists, not its label; the call's
    // in-call controls are absent while it runs on this path, and DTMF keys send nothing.
    void aWebSocketCallOffersOnlyWhatThePathCarries()
    {
        QVERIFY(f.useWebSocketPath());
        const SipAccount unlabelled =
            TestAccounts::withFields(TestAccounts::make("a1", "pbx.example", "sip:201@pbx.example"),
                                     [](SipAccountFields &x) { x.label.clear(); });
        make({unlabelled}, QStringLiteral("a1"));
        // With this on, the call reaches ringing without a message from the test; the answer is
        // the first step that the test sends itself.
        f.calls->autoReadyCalls(true);
        dial(QStringLiteral("0312345678"));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        const QJsonObject placed = f.calls->controlMessages("place_call").first();
        QCOMPARE(placed.value("to").toString(), QStringLiteral("0312345678"));
        QCOMPARE(placed.value("use_upstream").toBool(), true);
        QCOMPARE(placed.value("upstream_username").toString(), QStringLiteral("201"));
        QCOMPARE(placed.value("upstream_domain").toString(), QStringLiteral("pbx.example"));
        QTRY_COMPARE(m_logic->call().state(), CallState::ringing);
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        QTRY_COMPARE(m_logic->call().state(), CallState::confirmed);
        const CallButtonsModel buttons = m_logic->presenter().callButtons();
        QCOMPARE(buttons.kind, CallButtonsKind::inCall);
        // The model's kind is still inCall; it is the two flags that take the controls and the
        // park button away.
        QVERIFY(!buttons.showInCallControls);
        QVERIFY(!buttons.showPark);
        m_logic->onDialKeyPressed(QStringLiteral("5"));
        // Lets queued work run, so that a DTMF command still on its way would be counted below.
        TestEnv::drainEvents();
        QCOMPARE(f.native->count(QStringLiteral("sendDtmf")), 0);
        // A hold that reaches the logic anyway is refused with the path's own sentence.
        TestEnv::await(m_logic->controls().toggleHold());
        QCOMPARE(m_view.lastMessage(),
                 QStringLiteral("保留の切り替えに失敗しました: ") + CallTransport::inCallControlsUnavailableText);
        QCOMPARE(f.native->count(QStringLiteral("setHold")), 0);
        TestEnv::await(m_logic->handleHangup());
        QTRY_COMPARE(m_logic->call().state(), CallState::none);
        // The controls were hidden for the running call, not for the configured path: the hub
        // still offers WebSocket here, yet the flag is true again once there is no call.
        QTRY_VERIFY(m_logic->presenter().callButtons().showInCallControls);
        QCOMPARE(f.native->count(QStringLiteral("call")), 0);
    }

    // On this path too a room call first registers the organisation extension and waits: a
    // hang-up from the banner meanwhile hands the hub nothing, and the next call is the first it
    // gets.
    void aHangUpBeforeARoomCallReachesTheHubPlacesNothing()
    {
        QVERIFY(f.useWebSocketPath());
        make({TestAccounts::make("a1", "pbx.example", "sip:201@pbx.example"), PhoneFixture::orgExtension()},
             QStringLiteral("a1"));
        // Keeps the native registration pending, which stops the room call between its request and
        // the hub. The returned number is what releases it later.
        const int registration = f.native->hold(QStringLiteral("registerAccount"));
        PhoneFixture::requestRoomCall(QStringLiteral("*842#0312345678"), OutgoingCallSource::phone,
                                      QStringLiteral("0312345678"));
        // One held invocation shows that the call has reached the registration step; a hang-up
        // before that would test a different moment.
        QTRY_COMPARE(f.native->heldCount(), 1);
        QVERIFY(m_logic->call().isPlacingCall());
        QVERIFY(RoomCallUiState::hangUpAction());
        RoomCallUiState::hangUpAction()();
        // Released only after the hang-up. The resumed call then has to notice that it was given
        // up; released earlier, it could have gone on to the hub.
        f.native->release(registration);
        QTRY_VERIFY(!m_logic->call().isPlacingCall());
        QVERIFY(!RoomCallUiState::notifier().value());
        QCOMPARE(m_logic->call().state(), CallState::none);

        dial(QStringLiteral("0311112222"));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        // Taking the first message is the point: had the abandoned room call been sent, its
        // place_call would stand here instead of the one for 0311112222.
        QCOMPARE(f.calls->controlMessages("place_call").first().value("to").toString(), QStringLiteral("0311112222"));
        QCOMPARE(f.native->count(QStringLiteral("call")), 0);
    }

    void anIncomingWebSocketCallIsAnswered()
    {
        QVERIFY(f.useWebSocketPath());
        make();
        FakeMediaServer::Script script;
        script.form = FakeMediaServer::StartForm::plain;
        script.startAfterAnswer = true;
        // The script is filed under the media name "in-c2" for the call "c2" and set before the
        // hub rings, so it is in place when the answer opens the audio. The same name ends the
        // call further down.
        f.calls->media().script(QStringLiteral("in-c2"), script);
        f.calls->ring(QStringLiteral("c2"), QStringLiteral("0312345678"));
        QTRY_VERIFY(m_logic->call().ringsInApp());
        QVERIFY(IncomingCallUiState::notifier().value());
        IncomingCallUiState::answerAction()();
        QTRY_COMPARE(m_logic->call().state(), CallState::confirmed);
        QVERIFY(f.calls->waitForControlMessages("call_report"));
        // The report knows the call rang: the answer went out before the ringtone stopped.
        QCOMPARE(f.calls->controlMessages("call_report").first().value("outcome").toString(),
                 QStringLiteral("audio_started"));
        f.calls->media().hangUp(QStringLiteral("in-c2"));
        // A hang-up by the other side leaves the call in the ended state with a sentence for the
        // user, whereas the user's own hang-up in the test above goes back to none.
        QTRY_COMPARE(m_logic->call().state(), CallState::ended);
        QCOMPARE(m_view.lastMessage(), QStringLiteral("相手が通話を終了しました"));
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.first().number(), QStringLiteral("0312345678"));
        QCOMPARE(rows.first().direction(), CallDirection::incoming);
    }

    // An empty chip column means that no chip is shown. The chip speaks only when the hub gives a
    // definite state, so "unknown" and a failed request both leave it out.
    void upstreamChip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("chip");
        QTest::newRow("registered") << 200 << "registered"
                                    << "お使いの PBX に登録済";
        QTest::newRow("unknown") << 200 << "unknown"
                                 << "";
        QTest::newRow("failed") << 200 << "failed"
                                << "お使いの PBX へ登録できていません";
        // The body still says registered while the status is 500, so this row shows that the body
        // of a failed reply is not used.
        QTest::newRow("hub error") << 500 << "registered"
                                   << "";
    }
    void upstreamChip()
    {
        QFETCH(int, status);
        QFETCH(QString, state);
        QFETCH(QString, chip);
        QVERIFY(f.useWebSocketPath());
        // Set before make(), because the logic asks for the upstream states itself when it starts.
        f.hub->on("GET", "/api/push/status")
            .reply(status, QStringLiteral(R"({"upstreams":[{"username":"201","sip_domain":"pbx","state":"%1"}]})")
                               .arg(state)
                               .toUtf8());
        make({TestAccounts::make("a1", "pbx", "sip:201@pbx")}, QStringLiteral("a1"));
        // The start's own request may still be under way: one more, awaited, gives the same answer.
        TestEnv::await(m_logic->registration().refreshUpstreamStates());
        const auto shown = m_logic->presenter().upstreamChip();
        QCOMPARE(shown ? shown->text : QString(), chip);
    }

    // The agent that carries the active account's registration stops on this path too: the
    // status row offers the reconnect (no registration chip here), which starts it again and
    // registers the account; on a running agent it registers again as well.
    void theReconnectWorksOnThisPathToo()
    {
        QVERIFY(f.useWebSocketPath());
        make({TestAccounts::make("a1", "pbx", "sip:201@pbx")}, QStringLiteral("a1"));
        // The start's own registration has to be counted before the list is cleared; arriving
        // later, it would pass for the one that the reconnect must cause.
        QTRY_COMPARE(f.native->count(QStringLiteral("register")), 1);
        f.native->clearInvocations();
        TestEnv::await(m_logic->reconnectByHand());
        QTRY_COMPARE(f.native->count(QStringLiteral("register")), 1);
        // Initialisation comes before the register already waited for, so it can be compared at
        // once; exactly one shows that the stack was not set up twice.
        QCOMPARE(f.native->count(QStringLiteral("initialize")), 1);

        // The agent stops after a successful start, so the notice below comes from the present
        // agent state and not from a failed registration.
        f.native->setAgentStopped(true);
        QVERIFY(m_logic->presenter().showsAgentStoppedNotice());
        QVERIFY(!m_logic->presenter().registrationChip());
        f.native->clearInvocations();
        TestEnv::await(m_logic->reconnectByHand());
        QCOMPARE(f.native->userRestarts(), 1);
        QVERIFY(!m_logic->presenter().showsAgentStoppedNotice());
        QTRY_COMPARE(f.native->count(QStringLiteral("register")), 1);
        QCOMPARE(f.native->count(QStringLiteral("initialize")), 1);
    }

    void aNetworkReturnLeavesTheSipStackAlone()
    {
        QVERIFY(f.useWebSocketPath());
        make({TestAccounts::make("a1", "pbx", "sip:201@pbx")}, QStringLiteral("a1"));
        // Taken after the start has settled and compared at the end; the number itself does not
        // matter, only that the network return adds nothing to it.
        const int registers = f.native->count(QStringLiteral("register"));
        // "none" followed by "wifi" makes a loss and then a return; the return is what would set
        // up the SIP registration anew on the SIP path.
        m_reachability->report({QStringLiteral("none")});
        m_reachability->report({QStringLiteral("wifi")});
        // The log line is the positive sign that the return has been handled; without waiting for
        // it, an unchanged count could mean that nothing has happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(
            TransportFixture::logged(QStringLiteral("network 復帰 — WebSocket 方式なので PJSIP は張り直さない")), 5000);
        QCOMPARE(f.native->count(QStringLiteral("register")), registers);
    }
};

APP_TEST(TestSipHomeWebSocket);

#include "test_sip_home_websocket.moc"
