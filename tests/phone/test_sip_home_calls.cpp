/*
 * Runs the phone logic against a fake SIP channel, a fake view and, where rooms matter, a fake
 * hub, and checks what the user and the agent would notice. A test usually registers the phone,
 * starts a call by the pad or by an OutgoingCallRequest, pushes SIP events and advances the clock
 * by the waits the logic declares. It then compares the commands that reached the channel, the
 * messages shown, the call history and the process-wide notifiers for the banner, the incoming
 * call and the active call. Commands are counted from the last clearInvocations, so set-up traffic
 * has to be cleared before the part under test. Waits must be advanced in the order in which the
 * logic starts them, because a later wait begins only when the earlier step is done.
 */
#include "fake_hub/fake_hub.h"
#include "phone/phone_fixture.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "phone/home/sip_event_log.h"
#include "phone/phone_route_names.h"
#include "platform/app_lifecycle.h"
#include "platform/sip_channel_contract.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/utils/sip_uri.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Placing, following and controlling calls: the phone logic over the fake SIP channel with a
// registered active account.
class TestSipHomeCalls : public QObject {
    Q_OBJECT
private:
    PhoneFixture f;

    // Brings the phone to the state most tests start from. The active account "a1" and any extra
    // ones are stored before the logic is made, then the test waits until connecting is over,
    // reports the registration and clears the recorded commands, so that counts start at zero. A
    // flavor of true makes the SIP flavour and false the chat flavour; without a value the choice
    // is left to the fixture.
    void registeredPhone(std::optional<bool> flavor = std::nullopt, QList<SipAccount> extra = {})
    {
        QList<SipAccount> accounts{PhoneFixture::udp()};
        accounts << extra;
        PhoneFixture::store(accounts, QStringLiteral("a1"));
        f.make(flavor);
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.channel->clearInvocations();
    }

    // The caller-ID prefix "184" (id 5) listed and selected.
    void selectPrefix184()
    {
        CallerIdPrefix prefix;
        prefix.id = 5;
        prefix.prefix = QStringLiteral("184");
        prefix.name = QStringLiteral("非通知");
        // The selector offers what the last load listed.
        const_cast<QList<CallerIdPrefix> &>(f.logic->selectors().visiblePrefixes()) << prefix;
        // Selecting goes by id, so the entry with id 5 has to be in the list first. From here on a
        // call by the default route carries the prefix: 900 goes out as 184900.
        f.logic->selectors().selectPrefix(5);
    }

    // Turns the recorded channel calls into short strings, in the order they were made, so that a
    // test can compare a whole sequence at once. A call gets "@" and the account only if it named
    // one, so "call:900@org" went over the extension and "call:900" by the default route.
    // Registrations and other methods are left out and have to be counted separately.
    QStringList callCommands() const
    {
        QStringList out;
        for (const auto &i : f.channel->invocations()) {
            if (i.method == "call") {
                out << "call:" + i.arg("destination").toString()
                           + (i.args().contains("accountId") ? "@" + i.arg("accountId").toString() : QString());
            } else if (i.method == "setHold") {
                out << QStringLiteral("setHold:") + (i.arg("hold").toBool() ? "true" : "false");
            } else if (i.method == "transfer") {
                out << "transfer:" + i.arg("destination").toString();
            } else if (i.method == "sendDtmf") {
                out << "dtmf:" + i.arg("digit").toString();
            } else if (i.method == "hangup" || i.method == "answer") {
                out << i.method;
            }
        }
        return out;
    }

private slots:
    // Qt Test runs this pair around each test function and around each row of its table, so rows
    // do not inherit a phone from one another. A test that needs a second phone calls setUp and
    // tearDown itself.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // ---- placing ---------------------------------------------------------------------------

    void readinessRefusals_data()
    {
        QTest::addColumn<bool>("chatFlavor");
        QTest::addColumn<QString>("regState");
        QTest::addColumn<bool>("dials");
        QTest::newRow("sip, registered") << false << "REGISTERED" << true;
        QTest::newRow("sip, registering") << false << "REGISTERING" << false;
        QTest::newRow("sip, failed") << false << "FAILED" << false;
        QTest::newRow("chat, registered") << true << "REGISTERED" << true;
        QTest::newRow("chat, unregistered") << true << "UNREGISTERED" << false;
    }
    void readinessRefusals()
    {
        QFETCH(bool, chatFlavor);
        QFETCH(QString, regState);
        QFETCH(bool, dials);
        // Not done through registeredPhone, which would report REGISTERED first: here the state
        // from the row has to be the one the request meets.
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        // The fixture asks for the SIP flavour, the table names the chat flavour, hence the
        // negation.
        f.make(!chatFlavor);
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.push(FakeSipChannel::registrationEvent(regState));
        f.channel->clearInvocations();
        OutgoingCallOptions room;
        // Without this flag a directory request would merely fill in the pad in the chat flavour,
        // and the registered chat row could not expect a call.
        room.isRoomCall = true; // dialled in both flavours
        OutgoingCallRequest::request(QStringLiteral("201"), QStringLiteral("営業"), OutgoingCallSource::directory,
                                     room);
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("call"), dials ? 1 : 0);
        QCOMPARE(f.view.lastMessage(), dials ? QString() : QStringLiteral("SIPサーバーに登録されていません"));
        // The request is used up even when it was refused. If it stayed in the notifier, a later
        // registration could place a call the user has given up on.
        QVERIFY(!OutgoingCallRequest::notifier().value());
    }

    // The agent stopped for good after too many ends in a row (it refuses every command at
    // once): pressing Call starts it again and places the call once the agent has registered the
    // account it was given again, also when the organisation's extension registers before it.
    // Nothing reported within the wait, or a failed registration, refuses the call as not
    // registered.
    void callingStartsAStoppedAgentAndThenPlacesTheCall_data()
    {
        QTest::addColumn<QStringList>("outcomes"); // the restarted agent's events ("ext/": the extension's)
        QTest::addColumn<bool>("dials");
        // A row lists the events in the order they arrive. Only the last one decides in the
        // two-event row: the extension's REGISTERED must neither place the call nor refuse it.
        QTest::newRow("registered again") << QStringList{"REGISTERED"} << true;
        QTest::newRow("the extension registered first") << QStringList{"ext/REGISTERED", "REGISTERED"} << true;
        QTest::newRow("registration failed") << QStringList{"FAILED"} << false;
        QTest::newRow("nothing reported") << QStringList{} << false;
    }
    void callingStartsAStoppedAgentAndThenPlacesTheCall()
    {
        QFETCH(QStringList, outcomes);
        QFETCH(bool, dials);
        registeredPhone();
        f.stopAgent();
        // Cleared after the stop, so that the counts and messages below belong to the press of the
        // call button alone.
        f.channel->clearInvocations();
        f.view.messages.clear();
        f.dial(QStringLiteral("0312345678"));
        // At this point the restart has been asked for, but the agent has reported nothing. The
        // call is therefore in flight without a command on the channel, and the user has not been
        // told of any failure.
        QCOMPARE(f.channel->userRestarts(), 1);
        QVERIFY(f.logic->call().isPlacingCall());
        QCOMPARE(f.channel->count("call"), 0);
        QVERIFY(f.view.messages.isEmpty());
        // With nothing reported, the end of the wait is what refuses the call. The other rows
        // leave the clock alone, so their outcome comes from the events.
        if (outcomes.isEmpty()) {
            PhoneFixture::advance(PhoneRegistration::agentRestartWaitMs);
        }
        for (const QString &outcome : std::as_const(outcomes)) {
            // The marker is four characters long, so "ext/REGISTERED" gives the state REGISTERED
            // for the account "org". An event without the marker is sent with an empty account and
            // counts for the active one.
            const bool extension = outcome.startsWith(QLatin1String("ext/"));
            const QString state = extension ? outcome.mid(4) : outcome;
            const bool failed = state == QStringLiteral("FAILED");
            f.push(FakeSipChannel::registrationEvent(state, failed ? QStringLiteral("Request Timeout") : QString(),
                                                     failed ? 408 : 200, 0,
                                                     extension ? QStringLiteral("org") : QString()));
            // The extension's outcome leaves the call waiting for the active account's.
            QCOMPARE(f.logic->call().isPlacingCall(), extension);
            // Checked after each event: in the two-event row the count is 0 after the extension's
            // event and 1 after the active account's.
            QCOMPARE(f.channel->count("call"), !extension && dials ? 1 : 0);
        }
        QVERIFY(!f.logic->call().isPlacingCall());
        QCOMPARE(callCommands(), dials ? QStringList{"call:0312345678"} : QStringList{});
        QCOMPARE(f.view.messages, dials ? QStringList{} : QStringList{"SIPサーバーに登録されていません"});
        // Still one restart: neither the expired wait nor a failed registration may start the
        // agent a second time.
        QCOMPARE(f.channel->userRestarts(), 1);
    }

    // The prefix belongs to the command, not to the number. 184 and 0312345678 go out as
    // 1840312345678, while the history keeps 0312345678. The history is polled because its entry
    // may be written after the call command.
    void aPrefixGoesInFrontOfTheDialledNumberOnly()
    {
        registeredPhone();
        selectPrefix184();
        f.dial(QStringLiteral("0312345678"));
        QCOMPARE(callCommands(), QStringList{"call:1840312345678"});
        QTRY_COMPARE(PhoneFixture::history().size(), 1);
        QCOMPARE(PhoneFixture::history().first().number(), QStringLiteral("0312345678"));
    }

    // The same directory request has two outcomes. The SIP flavour dials it at once, the chat
    // flavour only puts the number into the pad and sends nothing to the channel.
    void directoryRequestsDialInTheSipFlavourAndFillInTheChatFlavour()
    {
        registeredPhone(true);
        OutgoingCallRequest::request(QStringLiteral("0311112222"), QStringLiteral("山田"),
                                     OutgoingCallSource::directory);
        PhoneFixture::settle();
        QCOMPARE(callCommands(), QStringList{"call:0311112222"});
        f.callEvent("FAILED", "Busy Here");
        QCOMPARE(f.view.lastMessage(), QStringLiteral("相手が通話中です"));

        // init and cleanup run around the whole function, not between its halves, so the fixture
        // is renewed by hand before the phone of the other flavour is made.
        f.tearDown();
        f.setUp();
        registeredPhone(false);
        OutgoingCallRequest::request(QStringLiteral("0311112222"), QStringLiteral("山田"),
                                     OutgoingCallSource::directory);
        PhoneFixture::settle();
        QCOMPARE(callCommands(), QStringList{});
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("0311112222"));
    }

    // A request that arrives during a call is thrown away, not queued: the notifier is empty right
    // after it, and 202 never shows up among the commands. The request for 203 proves that the
    // listener still works afterwards.
    void aRequestDuringACallIsDroppedAndTheNextOneDialled()
    {
        registeredPhone();
        f.dial(QStringLiteral("201"));
        f.callEvent("CALLING");
        f.callEvent("RINGING");
        OutgoingCallRequest::request(QStringLiteral("202"), QStringLiteral("x"), OutgoingCallSource::directory);
        PhoneFixture::settle();
        QVERIFY(!OutgoingCallRequest::notifier().value());
        QVERIFY(PhoneFixture::logged("onOutgoingCallRequested: dropped (call in progress state=CallState.ringing"));
        f.callEvent("ENDED");
        // The ended call keeps its state for this long. Only after that is the phone back to no
        // call and ready to take the next request.
        PhoneFixture::advance(CallLifecycle::endResetMs);
        OutgoingCallRequest::request(QStringLiteral("203"), QStringLiteral("x"), OutgoingCallSource::directory);
        PhoneFixture::settle();
        QCOMPARE(callCommands(), (QStringList{"call:201", "call:203"}));
    }

    // Hub data and typed text reach the SIP layer only as dial strings.
    void destinationsThatAreNoDialStringsAreRefused()
    {
        registeredPhone();
        // The host part makes this an address instead of a dial string. The phone is registered
        // here, so the refusal can come only from the check of the destination, and the message
        // has to be the one for invalid dial strings.
        OutgoingCallRequest::request(QStringLiteral("201@other.example"), QStringLiteral("x"),
                                     OutgoingCallSource::directory);
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("call"), 0);
        QCOMPARE(f.view.lastMessage(), invalidDialStringMessage());
        QVERIFY(!RoomCallUiState::notifier().value());
    }

    void aRefusedCallLeavesNoBannerAndAMicrophoneErrorOpensTheDialog()
    {
        registeredPhone();
        // A prepared failure is used up by one command, so the second dial below needs its own.
        // The technical detail ECONNREFUSED is turned into a sentence the user can act on.
        f.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"), QStringLiteral("ECONNREFUSED"));
        f.dial(QStringLiteral("201"));
        QCOMPARE(f.view.lastMessage(),
                 QStringLiteral("発信に失敗しました: サーバーへ接続できませんでした。サーバー設定を確認してください"));
        // The banner, its hang-up action and the active-call signal are process-wide. Each has to
        // be cleared on a refusal, otherwise other screens would go on showing a call that never
        // existed.
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(!RoomCallUiState::hangUpAction());
        QVERIFY(!ActiveCallSignal::active().value());

        // The error code is the same as above and only the detail text differs, so it is the
        // detail that decides between a message and the microphone dialog.
        f.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"), QStringLiteral("status=420006"));
        f.dial(QStringLiteral("202"));
        QCOMPARE(f.view.microphoneDialogs, 1);
    }

    // A picked number replaces the display text and forgets a pending room call.
    void picksClearStaleDisplayTextAndRoomFlags()
    {
        // No registration is reported in this first half, so the request below fails the readiness
        // check and its number and flags remain in the pad.
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // Refused for readiness: the room request stays pending in the field.
        OutgoingCallOptions room;
        room.isRoomCall = true;
        // The number to dial and the number to show differ here: the field shows 0312345678 while
        // *842#0312345678 would be sent.
        room.displayDestination = QStringLiteral("0312345678");
        OutgoingCallRequest::request(QStringLiteral("*842#0312345678"), QStringLiteral("営業部"),
                                     OutgoingCallSource::phone, room);
        PhoneFixture::settle();
        QCOMPARE(f.logic->dialPad().shownNumber(), QStringLiteral("0312345678"));
        QVERIFY(f.logic->dialPad().requested().isRoomCall);
        // What the history screen will hand back when it is opened, as if the user had picked that
        // entry.
        f.view.routeResult = QStringLiteral("0399998888");
        TestEnv::await(f.logic->openCallHistory());
        QCOMPARE(f.view.routes, QStringList{PhoneRouteName::callHistory});
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("0399998888"));
        // The separate display text has to go along with the old number. If it stayed, the field
        // would show 0312345678 while the call button dialled 0399998888.
        QCOMPARE(f.logic->dialPad().dialDisplay(), QString());
        QVERIFY(!f.logic->dialPad().requested().isRoomCall);

        f.registered();
        f.channel->clearInvocations();
        f.logic->onCallPressed();
        PhoneFixture::settle();
        // No account follows the number and a history entry is written, which shows that the call
        // went out as a plain one and the room flag is really gone.
        QCOMPARE(callCommands(), QStringList{"call:0399998888"});
        QTRY_COMPARE(PhoneFixture::history().size(), 1);
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("0399998888"));
    }

    void aRoomCallRetriesAnUnsupportedTransportAndReleasesTheExtension()
    {
        registeredPhone(true, {PhoneFixture::orgExtension()});
        // One failure for each of the four attempts. With fewer, a later attempt would succeed and
        // the final message would never appear.
        for (int i = 0; i < 4; ++i) {
            f.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"),
                            QStringLiteral("PJSIP_EUNSUPTRANSPORT (171060)"));
        }
        PhoneFixture::requestRoomCall(QStringLiteral("*842#0312345678"), OutgoingCallSource::phone,
                                      QStringLiteral("0312345678"));
        // The extension is registered at once, but the call is held back until the registration
        // has had its time to settle.
        QCOMPARE(f.channel->count("registerAccount"), 1);
        QCOMPARE(f.channel->count("call"), 0);
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QCOMPARE(f.channel->count("call"), 1);
        QCOMPARE(f.channel->last("call").arg("accountId").toString(), QStringLiteral("org"));
        // Each retry: a new registration, 600 ms, then 700 ms.
        for (int attempt = 2; attempt <= 4; ++attempt) {
            PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
            // The middle check separates the two waits: when the new registration has settled, the
            // retry must still be pending. Over the whole run that is 600 ms for the first attempt
            // and 600 + 700 ms for each of three retries, 4500 ms in all.
            QCOMPARE(f.channel->count("call"), attempt - 1);
            PhoneFixture::advance(OutgoingCallPlacer::roomCallRetryMs);
            QCOMPARE(f.channel->count("call"), attempt);
        }
        PhoneFixture::settle();
        QCOMPARE(f.view.lastMessage(),
                 QStringLiteral("内線が未登録のため発信できませんでした。少し待って再度お試しください。"));
        // One registration for each attempt, the first and three retries. The failed room call
        // leaves neither a banner nor a history entry.
        QCOMPARE(f.channel->count("registerAccount"), 4);
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    // Follows the extension through a room call that does go out: registered before the call,
    // released as soon as the user hangs up, without waiting for the agent to report the end.
    void aSipFlavourRoomCallReleasesTheExtensionOnEveryEnd()
    {
        registeredPhone(true, {PhoneFixture::orgExtension()});
        PhoneFixture::requestRoomCall(QStringLiteral("900"), OutgoingCallSource::chatRoom);
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QCOMPARE(f.channel->count("call"), 1);
        QVERIFY(f.logic->placer().orgRegisteredForRoomCall());
        f.callEvent("CALLING");
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("営業部"));
        // Hung up by the user: the room flag goes at once, the extension with it.
        TestEnv::await(f.logic->handleHangup());
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("unregisterAccount"), 1);
        QVERIFY(!f.logic->placer().orgRegisteredForRoomCall());
        // The agent's ENDED arrives after the release was already made. The count must stay at 1,
        // so the end of the call may not release the extension again.
        f.callEvent("ENDED");
        QCOMPARE(f.channel->count("unregisterAccount"), 1);
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    // The banner shows a room call (with its 終了 button) while the call still waits for the
    // organisation extension. A hang-up then ends it there: nothing is dialled afterwards, the
    // banner and the extension go, the phone shows no call, and the next call goes out as usual.
    void aHangUpWhileARoomCallIsPlacedCancelsIt_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("parkPickup");
        QTest::newRow("while the extension registers") << "registering" << false;
        QTest::newRow("in the 600 ms after the registration") << "settling" << false;
        QTest::newRow("in the 700 ms before a retry") << "retry" << false;
        QTest::newRow("park pickup, in the 600 ms after the registration") << "settling" << true;
    }
    void aHangUpWhileARoomCallIsPlacedCancelsIt()
    {
        QFETCH(QString, when);
        QFETCH(bool, parkPickup);
        registeredPhone(true, {PhoneFixture::orgExtension()});
        // A held command stays unanswered until its ticket is released. Zero serves as "nothing
        // held", which is what the check before the release below relies on.
        const int registration = when == "registering" ? f.channel->hold(QStringLiteral("registerAccount")) : 0;
        if (when == "retry") {
            f.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"),
                            QStringLiteral("PJSIP_EUNSUPTRANSPORT (171060)"));
        }
        if (parkPickup) {
            // The pickup takes the same way over the extension as a room call, with the same 600
            // ms wait, but it is no room call and so has no banner to hang up from.
            OutgoingCallOptions park;
            park.isParkPickup = true;
            OutgoingCallRequest::request(QStringLiteral("701"), QStringLiteral("パーク"),
                                         OutgoingCallSource::parkPickup, park);
            PhoneFixture::settle();
        } else {
            PhoneFixture::requestRoomCall(QStringLiteral("*842#0312345678"), OutgoingCallSource::phone,
                                          QStringLiteral("0312345678"));
            QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("営業部"));
        }
        if (when == "settling") {
            // Half of the wait, 300 ms: the registration has been answered and the call is still
            // to come.
            PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs / 2);
        } else if (when == "retry") {
            // The first wait ends in the prepared failure, which starts a second registration. The
            // next wait lets that settle, and 350 of the 700 ms then pass, so the hang-up falls
            // between two attempts.
            PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
            QCOMPARE(f.channel->count("call"), 1);
            // The retry's registration has settled; its 700 ms run.
            PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
            QCOMPARE(f.channel->count("registerAccount"), 2);
            PhoneFixture::advance(OutgoingCallPlacer::roomCallRetryMs / 2);
        }
        // The number of calls sent before the hang-up: 1 in the retry row, 0 in the others. The
        // checks below compare with it, so one set of them fits each row.
        const int attempts = f.channel->count("call");
        QVERIFY(f.logic->call().isPlacingCall());

        if (parkPickup) {
            // A park pickup shows no banner; the hang-up comes from the screen.
            TestEnv::await(f.logic->handleHangup());
        } else {
            // The getter returns the action and the second pair of parentheses runs it. It has to
            // be there while the call is still waiting, or the banner's button would do nothing.
            QVERIFY(RoomCallUiState::hangUpAction());
            RoomCallUiState::hangUpAction()();
        }
        PhoneFixture::settle();
        // The late answer to the registration comes after the cancellation. It must not revive the
        // call, and the extension it has just registered still has to be released.
        if (registration) {
            f.channel->release(registration);
            PhoneFixture::settle();
        }
        // Past every wait the placing could still have.
        for (int i = 0; i < OutgoingCallPlacer::roomCallAttempts * 2; ++i) {
            PhoneFixture::advance(OutgoingCallPlacer::roomCallRetryMs);
        }
        // No attempt was added however long the clock ran. What follows checks that the traces of
        // the call are gone as well: banner, action, signal, state, buttons and number.
        QCOMPARE(f.channel->count("call"), attempts);
        QVERIFY(!f.logic->call().isPlacingCall());
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(!RoomCallUiState::hangUpAction());
        QVERIFY(!ActiveCallSignal::active().value());
        QCOMPARE(f.logic->call().state(), CallState::none);
        QCOMPARE(f.logic->presenter().callButtons().kind, CallButtonsKind::call);
        QCOMPARE(f.logic->dialPad().shownNumber(), QString());
        // The extension registered for the call is released once, also when its registration
        // completed only after the hang-up.
        QVERIFY(!f.logic->placer().orgRegisteredForRoomCall());
        // The retry row had registered twice before it was cancelled. The release is nevertheless
        // due once, since it is the same extension.
        QCOMPARE(f.channel->count("registerAccount"), when == "retry" ? 2 : 1);
        QCOMPARE(f.channel->count("unregisterAccount"), 1);
        // Cancelling is the user's own wish and not a failure, so no message appears and nothing
        // is recorded.
        QVERIFY(f.view.messages.isEmpty());
        QVERIFY(PhoneFixture::history().isEmpty());

        // A second room call shows that the cancellation stuck to the first: a mark left behind
        // would stop this call in its own wait.
        PhoneFixture::requestRoomCall(QStringLiteral("900"), OutgoingCallSource::chatRoom);
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QCOMPARE(f.channel->count("call"), attempts + 1);
        QCOMPARE(f.channel->last("call").arg("destination").toString(), QStringLiteral("900"));
        QVERIFY(f.logic->placer().orgRegisteredForRoomCall());
    }

    // A room call waits 600 ms for the extension before its first attempt: the call is in flight
    // meanwhile, and whatever would place another one is refused without touching it.
    void oneCallInFlightWhileARoomCallWaits_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("call button") << "button";
        QTest::newRow("enter key") << "enter";
        QTest::newRow("another request") << "request";
        QTest::newRow("park pickup") << "park";
    }
    void oneCallInFlightWhileARoomCallWaits()
    {
        QFETCH(QString, second);
        registeredPhone(true, {PhoneFixture::orgExtension()});
        PhoneFixture::requestRoomCall(QStringLiteral("900"), OutgoingCallSource::chatRoom);
        // The state between the request and the first attempt: nothing on the channel yet, the
        // call already counted as being placed and the call button disabled.
        QCOMPARE(f.channel->count("call"), 0);
        QVERIFY(f.logic->call().isPlacingCall());
        QVERIFY(!f.logic->presenter().callButtons().callEnabled);
        // The number being dialled stays as it is.
        f.logic->onDialKeyPressed(QStringLiteral("5"));
        // Together with the digit before and the clearing after it, this covers the ways the field
        // could change. The number has to stay, because the waiting call will still be shown by
        // it.
        f.logic->onBackspace();
        f.logic->clearDial();
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("900"));

        if (second == "button") {
            f.logic->onCallPressed();
        } else if (second == "enter") {
            DialKeyInput enter;
            enter.key = Qt::Key_Return;
            // The key is reported as handled although it places nothing, so the refusal does not
            // pass it on to another widget.
            QVERIFY(f.logic->handleKeyEvent(enter));
        } else if (second == "request") {
            OutgoingCallRequest::request(QStringLiteral("0312345678"), QStringLiteral("山田"),
                                         OutgoingCallSource::directory);
        } else {
            OutgoingCallOptions park;
            park.isParkPickup = true;
            OutgoingCallRequest::request(QStringLiteral("701"), QStringLiteral("パーク"),
                                         OutgoingCallSource::parkPickup, park);
        }
        PhoneFixture::settle();
        QVERIFY(PhoneFixture::logged(QStringLiteral("a call is being placed")));
        // The second request is dropped and not kept for later, otherwise it would be dialled as
        // soon as the first call ended.
        QVERIFY(!OutgoingCallRequest::notifier().value());
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("900"));
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("営業部"));
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        // The command names the first number and the extension. One registration and no release
        // show that the refused attempt did not tidy up resources that belong to the waiting call.
        QCOMPARE(callCommands(), QStringList{"call:900@org"});
        QCOMPARE(f.channel->count("registerAccount"), 1);
        QCOMPARE(f.channel->count("unregisterAccount"), 0);
        QVERIFY(f.logic->placer().orgRegisteredForRoomCall());
        QVERIFY(f.view.messages.isEmpty());
        // Placing ends when the command has been accepted. From then on the call's own state keeps
        // others out, and the buttons change to hanging up with the first event.
        QVERIFY(!f.logic->call().isPlacingCall());
        f.callEvent("CALLING");
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("営業部"));
        QCOMPARE(f.logic->presenter().callButtons().kind, CallButtonsKind::hangUp);
    }

    // The call button of the chat flavour places the room's outside call through the hub: a
    // second press while that is under way places nothing.
    void aSecondPressDuringARoomOutsideCallIsRefused()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        TestSession session(hub.baseUrl());
        session.signIn(QStringLiteral("tok"), 7);
        hub.on("GET", "/api/chat/room").reply(200, R"({"rooms":[{"id":42,"name":"営業部","has_phone_number":true}]})");
        // The reply is held back so that the outside call is certain to be under way when the
        // button is pressed again. Without that the first press could be finished before the
        // second.
        hub.on("GET", "/api/chat/rooms/42/telephony-mode").reply(200, R"({"has_phone_number":true})").hold();
        hub.on("GET", "/api/chat/rooms/42/call-target")
            .reply(200, R"({"conference_number":"900","sip_uri":"sip:x@pbx.example;transport=tls"})");
        registeredPhone(false, {PhoneFixture::orgExtension()});
        // The rooms arrive from the hub asynchronously. Dialling earlier would find no caller room
        // and take another path.
        QTRY_COMPARE(f.logic->selectors().numberedRooms().size(), 1);
        f.dial(QStringLiteral("0312345678"));
        QVERIFY(hub.waitForHeld(1));
        QVERIFY(f.logic->call().isPlacingCall());
        f.logic->onCallPressed();
        PhoneFixture::settle();
        hub.release();
        // Once the hub has answered, the pad's dial string is replaced by the one for the room's
        // outside call, and the usual wait for the extension begins.
        QTRY_COMPARE(f.logic->dialPad().dialString(), QStringLiteral("*842#0312345678"));
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QTRY_COMPARE(callCommands(), QStringList{"call:*842#0312345678@org"});
        // Time for a second call to show itself, if the second press had started one. The hub has
        // to fall quiet too before its requests are counted.
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("GET", "/api/chat/rooms/42/telephony-mode"), 1);
        QCOMPARE(callCommands(), QStringList{"call:*842#0312345678@org"});
    }

    // What the dial field holds, typed key by key or pasted (a paste keeps only the dial
    // characters), must be an outside number for a call from the caller room; an extension or
    // anything else is refused before the hub is asked.
    void roomOutsideCallsFromTheCallerRoom_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("pasted"); // empty: the number is typed
        // The accepted numbers start with 0 and have ten or eleven digits in total, such as
        // 0312345678 and 09012345678. The rows with nine and twelve digits lie just outside on
        // either side.
        QTest::newRow("0 and nine digits") << "0312345678" << true << "";
        QTest::newRow("0 and ten digits") << "09012345678" << true << "";
        QTest::newRow("hyphens") << "03-1234-5678" << false << "";
        QTest::newRow("+81") << "+81312345678" << false << "";
        QTest::newRow("no leading 0") << "312345678" << false << "";
        QTest::newRow("0 and eleven digits") << "031234567890" << false << "";
        QTest::newRow("an extension") << "201" << false << "";
        QTest::newRow("0 and eight digits") << "031234567" << false << "";
        QTest::newRow("# typed inside") << "03123#5678" << false << "";
        QTest::newRow("star in front") << "*0312345678" << false << "";
        QTest::newRow("full-width digits typed") << QString::fromUtf8("０３１２３４５６７８") << false << "";
        // Typing and pasting differ: 03-1234-5678 is refused when it is typed in as it stands, but
        // pasted it loses its hyphens and becomes the valid 0312345678.
        QTest::newRow("pasted with hyphens") << "0312345678" << true << "03-1234-5678";
        QTest::newRow("pasted with blanks and a line break") << "09012345678" << true << " 090 1234 5678\n";
        // The plus is a dial character and survives the paste, so the result is +81312345678. It
        // is refused for its missing leading 0.
        QTest::newRow("pasted +81") << "+81312345678" << false << "+81-3-1234-5678";
        // None of these digits counts as a dial character, so the field stays empty, and the empty
        // field gets the same refusal as a wrong number.
        QTest::newRow("pasted full-width digits") << "" << false << QString::fromUtf8("０３１２３４５６７８");
    }
    void roomOutsideCallsFromTheCallerRoom()
    {
        QFETCH(QString, number);
        QFETCH(bool, accepted);
        QFETCH(QString, pasted);
        FakeHub hub;
        QVERIFY(hub.start());
        TestSession session(hub.baseUrl());
        session.signIn(QStringLiteral("tok"), 7);
        // Two rooms, of which only 42 has a phone number. The list of caller rooms therefore has
        // one entry, and that one is chosen without the user's doing.
        hub.on("GET", "/api/chat/room")
            .reply(200, R"({"rooms":[{"id":41,"name":"総務"},{"id":42,"name":"営業部","has_phone_number":true}]})");
        hub.on("GET", "/api/chat/rooms/42/telephony-mode").reply(200, R"({"has_phone_number":true})");
        hub.on("GET", "/api/chat/rooms/42/call-target")
            .reply(200, R"({"conference_number":"900","sip_uri":"sip:x@pbx.example;transport=tls"})");
        registeredPhone(false, {PhoneFixture::orgExtension()});
        QTRY_COMPARE(f.logic->selectors().numberedRooms().size(), 1);
        QCOMPARE(f.logic->selectors().fromRoom()->id, 42);
        if (pasted.isEmpty()) {
            f.dial(number);
        } else {
            f.clipboard = pasted;
            f.logic->pasteFromClipboard();
            QCOMPARE(f.logic->dialPad().shownNumber(), number);
            f.logic->onCallPressed();
            PhoneFixture::settle();
        }
        if (!accepted) {
            QCOMPARE(f.view.lastMessage(), QStringLiteral("0 から始まる電話番号を入力してください"));
            // A request could still be on its way when the message appears. Only after the hub has
            // been quiet does a count of zero prove that it was not asked.
            QVERIFY(hub.quietFor());
            QCOMPARE(hub.requestCount("GET", "/api/chat/rooms/42/telephony-mode"), 0);
            return;
        }
        QTRY_VERIFY(hub.requestCount("GET", "/api/chat/rooms/42/call-target") == 1);
        // What is sent gets the leading *842#, what is shown stays the number the user entered.
        QTRY_COMPARE(f.logic->dialPad().dialString(), "*842#" + number);
        QCOMPARE(f.logic->dialPad().shownNumber(), number);
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QTRY_COMPARE(callCommands(), QStringList{"call:*842#" + number + "@org"});
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    void theConferenceFallbackTexts_data()
    {
        QTest::addColumn<int>("placeStatus");
        QTest::addColumn<QString>("placeBody");
        QTest::addColumn<QString>("conference");
        QTest::addColumn<QString>("message");
        // The three rows stop at successive steps: the hub refuses to place the call, it accepts
        // but names no conference, or it accepts and gives the number 900 to dial.
        QTest::newRow("not a member") << 403 << R"({"code":"not_member"})"
                                      << ""
                                      << "このルームのメンバーではありません。";
        QTest::newRow("no conference number") << 202 << "{}"
                                              << ""
                                              << "通話先を取得できませんでした";
        QTest::newRow("conference") << 202 << "{}"
                                    << "900"
                                    << "";
    }
    void theConferenceFallbackTexts()
    {
        QFETCH(int, placeStatus);
        QFETCH(QString, placeBody);
        QFETCH(QString, conference);
        QFETCH(QString, message);
        FakeHub hub;
        QVERIFY(hub.start());
        TestSession session(hub.baseUrl());
        session.signIn(QStringLiteral("tok"), 7);
        hub.on("GET", "/api/chat/room").reply(200, R"({"rooms":[{"id":42,"name":"営業部","has_phone_number":true}]})");
        // The failing answer to this question is what sends the phone down the fallback: it asks
        // the hub to place the call and then dials the conference itself.
        hub.on("GET", "/api/chat/rooms/42/telephony-mode").reply(500, "{}");
        hub.on("POST", "/api/chat/rooms/42/calls").reply(placeStatus, placeBody.toUtf8());
        hub.on("GET", "/api/chat/rooms/42/call-target")
            .reply(200, QJsonDocument(QJsonObject{{"conference_number", conference}}).toJson());
        registeredPhone(false);
        QTRY_COMPARE(f.logic->selectors().numberedRooms().size(), 1);
        f.dial(QStringLiteral("0312345678"));
        QTRY_COMPARE(hub.requestCount("POST", "/api/chat/rooms/42/calls"), 1);
        // The hub gets the bare number the user dialled, as the single field of the request.
        QCOMPARE(QJsonDocument::fromJson(hub.lastRequest("POST", "/api/chat/rooms/42/calls").body).object(),
                 (QJsonObject{{"to", "0312345678"}}));
        if (!message.isEmpty()) {
            QTRY_COMPARE(f.view.lastMessage(), message);
            // The rows with a message end here, since no call to the conference follows in them.
            return;
        }
        // No account is named because this phone has no extension stored: the conference is
        // dialled by the default route.
        QTRY_COMPARE(callCommands(), QStringList{"call:900"});
    }

    // Only a call that is no room call goes into the call history: a room call, over the
    // organisation extension or by the default route when there is none, leaves no entry, also
    // once it was connected and has ended. A plain call placed afterwards lands in the history,
    // so no write of the room call can still be on its way when the list is read.
    void onlyCallsThatAreNoRoomCallsAreRecorded_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("history"); // numbers, newest first
        // The plain call made at the end is the newest and so comes first. Only the call from the
        // pad adds a second entry, and without the prefix: 1840312345678 is sent, 0312345678 is
        // recorded.
        QTest::newRow("dialled on the pad") << "pad"
                                            << "call:1840312345678" << QStringList{"0399998888", "0312345678"};
        QTest::newRow("room call, default route with the prefix") << "room by default route"
                                                                  << "call:184900" << QStringList{"0399998888"};
        QTest::newRow("room conference call, default route") << "conference by default route"
                                                             << "call:184900" << QStringList{"0399998888"};
        QTest::newRow("room call over the organisation extension") << "room over org"
                                                                   << "call:900@org" << QStringList{"0399998888"};
    }
    void onlyCallsThatAreNoRoomCallsAreRecorded()
    {
        QFETCH(QString, call);
        QFETCH(QString, command);
        QFETCH(QStringList, history);
        QList<SipAccount> extra;
        // The extension is stored for this row alone. Without it the same room call falls back to
        // the default route.
        if (call == "room over org") {
            extra << PhoneFixture::orgExtension();
        }
        registeredPhone(true, extra);
        selectPrefix184();

        if (call == "pad") {
            f.dial(QStringLiteral("0312345678"));
        } else if (call == "conference by default route") {
            OutgoingCallOptions conference;
            conference.isRoomCall = true;
            conference.isConferenceCall = true;
            conference.hubHost = QStringLiteral("pbx.example");
            OutgoingCallRequest::request(QStringLiteral("900"), QStringLiteral("営業部"), OutgoingCallSource::phone,
                                         conference);
            PhoneFixture::settle();
        } else {
            PhoneFixture::requestRoomCall(QStringLiteral("900"), OutgoingCallSource::chatRoom);
            PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        }
        // The selected prefix goes in front by the default route, 184900, but not over the
        // extension, where 900 is sent as it is.
        QCOMPARE(callCommands(), QStringList{command});
        f.callEvent("CALLING");
        f.callEvent("CONFIRMED");
        // The call is connected and lasts 75 seconds, so that the missing entry cannot be
        // explained by a call that was never answered.
        PhoneFixture::advance(75 * 1000);
        f.callEvent("ENDED");
        PhoneFixture::advance(CallLifecycle::endResetMs);

        f.connectedCall(QStringLiteral("0399998888"));
        f.callEvent("ENDED");
        PhoneFixture::advance(CallLifecycle::endResetMs);
        // Waits for the entry of the later call. When that one is written, an entry for the
        // earlier call would have to be there as well, so the list can be compared as final.
        QTRY_VERIFY(!PhoneFixture::history().isEmpty()
                    && PhoneFixture::history().first().number() == QStringLiteral("0399998888"));
        QStringList numbers;
        for (const CallHistoryEntry &entry : PhoneFixture::history()) {
            numbers << entry.number();
        }
        QCOMPARE(numbers, history);
    }

    // A pickup with no extension stored goes out by the default route. It fetches a parked call,
    // so it opens no banner and is not kept as a dialled number.
    void aParkPickupDialsTheSlotWithoutBannerOrHistory()
    {
        registeredPhone();
        OutgoingCallOptions park;
        park.isParkPickup = true;
        OutgoingCallRequest::request(QStringLiteral("701"), QStringLiteral("パーク"), OutgoingCallSource::parkPickup,
                                     park);
        PhoneFixture::settle();
        QCOMPARE(callCommands(), QStringList{"call:701"});
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(PhoneFixture::history().isEmpty());
    }

    // ---- the call --------------------------------------------------------------------------

    void anOutgoingCallEndedByTheFarEndAndByTheUser()
    {
        registeredPhone();
        f.dial(QStringLiteral("0312345678"));
        // The banner is there right after dialling, before the agent has reported anything, and is
        // marked as not yet connected.
        QCOMPARE(RoomCallUiState::notifier().value()->connected, false);
        f.callEvent("CALLING");
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), QStringLiteral("発信中..."));
        QVERIFY(ActiveCallSignal::active().value());
        f.callEvent("RINGING");
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), QStringLiteral("呼出中"));
        f.callEvent("CONFIRMED");
        // Time starts at CONFIRMED, not at dialling: 75 seconds give 01:15 on the card and 75 in
        // the banner, which are fed separately.
        PhoneFixture::advance(75 * 1000);
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), QStringLiteral("通話中 01:15"));
        QCOMPARE(RoomCallUiState::notifier().value()->elapsedSeconds, 75);
        QCOMPARE(RoomCallUiState::notifier().value()->connected, true);
        f.callEvent("ENDED");
        QCOMPARE(f.view.lastMessage(), QStringLiteral("相手が通話を終了しました"));
        QVERIFY(!RoomCallUiState::notifier().value());
        // After the far end has hung up, the card stays in the ended state until the reset wait is
        // over. The banner and the number in the field go at once.
        QCOMPARE(f.logic->call().state(), CallState::ended);
        QCOMPARE(f.logic->dialPad().dialString(), QString());
        PhoneFixture::advance(CallLifecycle::endResetMs);
        QCOMPARE(f.logic->call().state(), CallState::none);
        QTRY_COMPARE(PhoneFixture::history().first().durationSec(), std::optional<int>(75));
        QCOMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::remote));

        f.view.messages.clear();
        f.connectedCall(QStringLiteral("0312345678"));
        PhoneFixture::advance(3000);
        TestEnv::await(f.logic->handleHangup());
        // The user's own hang-up returns to no call immediately. The ENDED that arrives later must
        // then stay silent and must not turn the entry into one ended by the far end.
        QCOMPARE(f.logic->call().state(), CallState::none);
        f.callEvent("ENDED");
        QVERIFY(f.view.messages.isEmpty());
        QTRY_COMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        QCOMPARE(PhoneFixture::history().first().durationSec(), std::optional<int>(3));
        // The second call to the same number is counted into the newest entry, which shows the
        // newer duration of 3 seconds and a count of 2.
        QCOMPARE(PhoneFixture::history().first().count(), 2);
    }

    // An answered call that the user did not hang up says what ended it: the far end's hang-up,
    // the agent for lack of audio, or the user's transfer; the last two ended on this side.
    void theEndOfAnAnsweredCallSaysWhatEndedIt_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("userHungUp");
        QTest::addColumn<QString>("message"); // "" = none
        QTest::addColumn<CallEndedBy>("endedBy");
        // An empty reason stands for the far end hanging up. The last row sends the same empty
        // reason after a local hang-up, so the earlier hang-up has to outweigh it.
        QTest::newRow("the far end hung up") << "" << false << "相手が通話を終了しました" << CallEndedBy::remote;
        QTest::newRow("no audio arrived")
            << SipEndReason::mediaLost << false << "音声が届かないため通話を終了しました" << CallEndedBy::local;
        QTest::newRow("transferred") << SipEndReason::transferred << false << "通話を転送しました"
                                     << CallEndedBy::local;
        QTest::newRow("the user hung up") << "" << true << "" << CallEndedBy::local;
    }
    void theEndOfAnAnsweredCallSaysWhatEndedIt()
    {
        QFETCH(QString, reason);
        QFETCH(bool, userHungUp);
        QFETCH(QString, message);
        QFETCH(CallEndedBy, endedBy);
        registeredPhone();
        f.connectedCall(QStringLiteral("0312345678"));
        PhoneFixture::advance(3000);
        if (userHungUp) {
            TestEnv::await(f.logic->handleHangup());
        }
        // Cleared right before the event, so that the comparison covers the whole list: one
        // message for an end the user did not cause, none for the user's own.
        f.view.messages.clear();
        f.callEvent("ENDED", reason);
        QCOMPARE(f.view.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QTRY_COMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(endedBy));
        QCOMPARE(PhoneFixture::history().first().durationSec(), std::optional<int>(3));
    }

    // The call card's timer counts minutes past the hour, without hours; the call history writes
    // the same call's length with its hours.
    void theCallTimerCountsMinutesPastAnHour_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("historyText");
        QTest::newRow("59:59") << 3599 << "通話中 59:59"
                               << "59:59";
        // 3600 / 60 gives 60 full minutes, so the card reads 60:00 where the history has 1:00:00.
        // With 6000 seconds it is 100:00 against 1:40:00.
        QTest::newRow("an hour") << 3600 << "通話中 60:00"
                                 << "1:00:00";
        QTest::newRow("an hour and a second") << 3601 << "通話中 60:01"
                                              << "1:00:01";
        QTest::newRow("6000 s") << 6000 << "通話中 100:00"
                                << "1:40:00";
    }
    void theCallTimerCountsMinutesPastAnHour()
    {
        QFETCH(int, seconds);
        QFETCH(QString, label);
        QFETCH(QString, historyText);
        registeredPhone();
        f.connectedCall();
        PhoneFixture::advance(seconds * 1000LL);
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), label);
        QCOMPARE(RoomCallUiState::notifier().value()->elapsedSeconds, seconds);
        f.callEvent("ENDED");
        QTRY_COMPARE(PhoneFixture::history().first().durationSec(), std::optional<int>(seconds));
        QCOMPARE(formatCallDuration(PhoneFixture::history().first().durationSec()),
                 std::optional<QString>(historyText));
    }

    // Back in the foreground during a call: the system's call screen is asked for its entries,
    // which this desktop cannot read, and says so in the log.
    void resumeDuringACallAsksTheSystemCallScreen()
    {
        registeredPhone();
        f.connectedCall();
        AppLifecycle::instance().emitResumedForTests();
        PhoneFixture::settle();
        QVERIFY(PhoneFixture::logged(
            "lifecycle resumed: 通話中に前面へ戻った state=CallState.confirmed (fernio_hub#5360)"));
        // Polled, because the system's call screen is asked asynchronously and its line can come
        // after the one about the return to the foreground.
        QTRY_VERIFY(
            PhoneFixture::logged("CallKitService: OS 側の通話を読めない (fernio_hub#5360) reason=resumed-in-call"));
    }

    void aCallThatFailsBeforeConfirmedWritesNoDuration()
    {
        registeredPhone();
        // This first call runs for 90 seconds on purpose: a duration left over from it would turn
        // up in the entry of the failed call that follows.
        f.connectedCall(QStringLiteral("201"));
        PhoneFixture::advance(90 * 1000);
        f.callEvent("ENDED");
        PhoneFixture::advance(CallLifecycle::endResetMs);
        f.dial(QStringLiteral("202"));
        f.callEvent("CALLING");
        f.callEvent("FAILED", "Not Found");
        QCOMPARE(f.view.lastMessage(), QStringLiteral("宛先が見つかりません"));
        PhoneFixture::settle();
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.first().number(), QStringLiteral("202"));
        // No value rather than 0 seconds: the call to 202 never reached CONFIRMED, so there is
        // nothing to measure.
        QCOMPARE(rows.first().durationSec(), std::nullopt);
    }

    void failedCallTexts_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        // How a failure reads depends on the direction and on whether the call was answered. An
        // outgoing reason is translated, one already in Japanese is passed through, and an empty
        // one shows nothing. An incoming call that fails unanswered counts as missed whatever the
        // reason, but once it was answered its reason is shown again.
        QTest::newRow("outgoing busy") << false << false << "Busy Here"
                                       << "相手が通話中です";
        QTest::newRow("incoming missed") << true << false << "Request Terminated"
                                         << "不在着信";
        QTest::newRow("outgoing no reason") << false << false << ""
                                            << "";
        QTest::newRow("outgoing Japanese") << false << false << "サーバ障害"
                                           << "サーバ障害";
        QTest::newRow("answered incoming whose audio failed") << true << true << "音声を開始できませんでした"
                                                              << "音声を開始できませんでした";
    }
    void failedCallTexts()
    {
        QFETCH(bool, incoming);
        QFETCH(bool, answered);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        registeredPhone();
        if (incoming) {
            f.incoming(QStringLiteral("<sip:201@pbx>"));
            if (answered) {
                TestEnv::await(f.logic->handleAnswer());
                f.callEvent("CONFIRMED");
            }
        } else {
            f.dial(QStringLiteral("0312345678"));
            f.callEvent("CALLING");
        }
        // Answering or dialling may have shown something already. Clearing here ties the last
        // message to the failure, and the row without a reason can expect an empty one.
        f.view.messages.clear();
        f.callEvent("FAILED", reason);
        QCOMPARE(f.view.lastMessage(), text);
    }

    // Follows a call that is never answered from the first ring to its entry in the history.
    // Toast, ringtone, banner and state are set together when it rings and have to be taken back
    // together when it is declined.
    void anIncomingCallRingsIsDeclinedAndRecorded()
    {
        registeredPhone();
        connect(f.channel.get(), &FakeSipChannel::invoked, f.channel.get(),
                [this](const QString &method) { f.alerts << "sip:" + method; });
        f.incoming(QStringLiteral("\"Taro\" <sip:201@pbx>"));
        QCOMPARE(f.logic->call().state(), CallState::ringing);
        QVERIFY(f.logic->call().ringsInApp());
        QCOMPARE(IncomingCallUiState::notifier().value()->from, QStringLiteral("\"Taro\" <sip:201@pbx>"));
        QVERIFY(f.alerts.contains(QStringLiteral("toast:1001:着信/Taro")));
        QVERIFY(f.alerts.contains(QStringLiteral("ringtone:play")));
        QCOMPARE(f.logic->presenter().callButtons().kind, CallButtonsKind::ringing);
        // Keys are ignored while it rings.
        QVERIFY(!f.logic->handleKeyEvent({Qt::Key_5, QStringLiteral("5")}));
        // Return must not act as the call button here, or a stray key press would answer the
        // caller or dial while the phone rings.
        QVERIFY(!f.logic->handleKeyEvent({Qt::Key_Return, QStringLiteral("\r")}));
        QCOMPARE(f.logic->dialPad().dialString(), QString());

        IncomingCallUiState::declineAction()();
        PhoneFixture::settle();
        QCOMPARE(callCommands(), QStringList{"hangup"});
        QVERIFY(!IncomingCallUiState::notifier().value());
        QVERIFY(f.alerts.contains(QStringLiteral("ringtone:stop")));
        QVERIFY(f.alerts.contains(QStringLiteral("toast-remove:1001")));
        // Declining returns the phone to no call at once. The ENDED below is then late news, and
        // the history must still hold a single entry afterwards.
        QCOMPARE(f.logic->call().state(), CallState::none);
        f.callEvent("ENDED");
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.size(), 1);
        // The number is taken from the user part of the From header, so "Taro" at 201 is recorded
        // as 201. A declined call has no duration.
        QCOMPARE(rows.first().number(), QStringLiteral("201"));
        QCOMPARE(rows.first().direction(), CallDirection::incoming);
        QCOMPARE(rows.first().durationSec(), std::nullopt);
    }

    // The order matters to the caller: the answer has to reach the agent before the phone spends
    // time on stopping the ringtone. The second half checks that a refused answer leaves nothing
    // of the call behind.
    void answeringGoesOutBeforeTheRingtoneStopsAndAFailedAnswerClearsTheCall()
    {
        registeredPhone();
        // Writes the channel's commands into the same list as the ringtone and the toasts, so
        // their relative order can be read from the positions.
        connect(f.channel.get(), &FakeSipChannel::invoked, f.channel.get(),
                [this](const QString &method) { f.alerts << "sip:" + method; });
        f.incoming(QStringLiteral("<sip:201@pbx>"));
        f.alerts.clear();
        TestEnv::await(f.logic->handleAnswer());
        QCOMPARE(f.alerts.value(0), QStringLiteral("sip:answer"));
        // An index above 0 asks for two things at once: the stop is in the list at all, since a
        // missing entry gives -1, and it comes after the answer at position 0.
        QVERIFY(f.alerts.indexOf(QStringLiteral("ringtone:stop")) > 0);
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), QStringLiteral("接続中..."));
        f.callEvent("CONFIRMED");
        // The header carries no display name, so the number stands in for it on the card.
        QCOMPARE(f.logic->presenter().activeCallCardName(), QStringLiteral("201"));
        f.callEvent("ENDED");
        PhoneFixture::advance(CallLifecycle::endResetMs);

        f.channel->fail(QStringLiteral("answer"), QStringLiteral("ANSWER_FAILED"), QStringLiteral("no call"));
        f.incoming(QStringLiteral("\"Hanako\" <sip:202@pbx>"));
        TestEnv::await(f.logic->handleAnswer());
        QVERIFY(f.view.lastMessage().startsWith(QStringLiteral("応答に失敗しました: ")));
        QCOMPARE(f.logic->call().state(), CallState::none);
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(!ActiveCallSignal::active().value());
        // The next call does not carry the previous caller's name.
        f.dial(QStringLiteral("0312345678"));
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, QStringLiteral("0312345678"));
    }

    void theRingingLogStopsAfterSixtySeconds()
    {
        registeredPhone();
        f.incoming(QStringLiteral("<sip:201@pbx>"));
        // The log line is repeated every two seconds while the phone rings. The one at 60 seconds
        // is still written and the limit applies to what comes after.
        PhoneFixture::advance(60 * 1000);
        QVERIFY(PhoneFixture::logged("着信中: 経過=60 秒 via=- state=CallState.ringing"));
        QVERIFY(!PhoneFixture::logged("生存ログを打ち切る"));
        // The step to 62 seconds writes the closing line in place of another count. The ten
        // further seconds show that the timer has really stopped.
        PhoneFixture::advance(2000);
        QVERIFY(PhoneFixture::logged("着信中: 生存ログを打ち切る（60 秒を超えた）"));
        QVERIFY(!PhoneFixture::logged("着信中: 経過=62"));
        PhoneFixture::advance(10 * 1000);
        QVERIFY(!PhoneFixture::logged("着信中: 経過=64"));
    }

    // The 2 s return to no call belongs to the call that ended.
    void aCallPlacedWithinTwoSecondsOfAnEndIsNotReset()
    {
        registeredPhone();
        f.connectedCall(QStringLiteral("201"));
        f.callEvent("ENDED");
        // The first call's reset is now pending with part of its wait gone. The new call starts
        // inside that window.
        PhoneFixture::advance(500);
        f.dial(QStringLiteral("202"));
        f.callEvent("CALLING");
        // The full wait passes from here, so the moment of the old reset lies well behind. Were it
        // not tied to its own call, the state would be none and the hang-up button would be gone
        // in the middle of dialling.
        PhoneFixture::advance(CallLifecycle::endResetMs);
        QCOMPARE(f.logic->call().state(), CallState::calling);
        QCOMPARE(f.logic->presenter().callButtons().kind, CallButtonsKind::hangUp);
    }

    // One call at a time: a second caller does not disturb the call and is kept as missed.
    void aSecondIncomingCallDuringACallIsRecordedAsMissed()
    {
        registeredPhone();
        f.connectedCall(QStringLiteral("0312345678"));
        PhoneFixture::advance(5000);
        // The second caller is recorded without ringing: the state stays confirmed, and there is
        // neither a banner nor a ringtone.
        f.incoming(QStringLiteral("\"Jiro\" <sip:305@pbx>"));
        QCOMPARE(f.logic->call().state(), CallState::confirmed);
        QVERIFY(!f.logic->call().ringsInApp());
        QVERIFY(!IncomingCallUiState::notifier().value());
        QVERIFY(!f.alerts.contains(QStringLiteral("ringtone:play")));
        f.callEvent("ENDED");
        PhoneFixture::settle();
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.size(), 2);
        // The newest entry is first, and the second caller came later than the call he
        // interrupted. The ENDED still belongs to the first call, whose 5 seconds are kept.
        QCOMPARE(rows[0].number(), QStringLiteral("305"));
        QCOMPARE(rows[0].direction(), CallDirection::incoming);
        QCOMPARE(rows[1].number(), QStringLiteral("0312345678"));
        QCOMPARE(rows[1].durationSec(), std::optional<int>(5));
    }

    // A caller the agent already turned away busy never rings, whatever the screen shows.
    void aCallerTheAgentTurnedAwayBusyNeverRings()
    {
        registeredPhone();
        // The last argument marks the caller as already turned away by the agent. The phone is
        // idle here, so nothing but this mark can keep it from ringing.
        f.push(SipEventMaps::incomingCall(QStringLiteral("<sip:305@pbx>"), {}, true));
        QCOMPARE(f.logic->call().state(), CallState::none);
        QVERIFY(!IncomingCallUiState::notifier().value());
        PhoneFixture::settle();
        QCOMPARE(PhoneFixture::history().size(), 1);
        QCOMPARE(PhoneFixture::history().first().direction(), CallDirection::incoming);
    }

    // ---- in-call controls ------------------------------------------------------------------

    void transferPromptOutcomes_data()
    {
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("message");
        // The call is put on hold before the user is asked for a number, so each row starts with
        // setHold:true. Where no transfer comes about, the hold has to be taken back, or the other
        // party would be left waiting.
        QTest::newRow("cancelled") << std::optional<QString>() << QStringList{"setHold:true", "setHold:false"} << "";
        QTest::newRow("blanks") << std::optional<QString>("   ") << QStringList{"setHold:true", "setHold:false"} << "";
        // The blanks around the number are removed before it is sent. The call stays on hold here,
        // because the transfer is under way.
        QTest::newRow("trimmed") << std::optional<QString>("  201 ") << QStringList{"setHold:true", "transfer:201"}
                                 << "201 へ転送しています…";
        // The destination is checked before anything is sent, so no transfer command appears.
        // Unlike an empty answer, this is told to the user.
        QTest::newRow("no dial string") << std::optional<QString>("201@evil.example")
                                        << QStringList{"setHold:true", "setHold:false"}
                                        << "転送に失敗しました: " + invalidDialStringMessage();
    }
    void transferPromptOutcomes()
    {
        QFETCH(std::optional<QString>, typed);
        QFETCH(QStringList, commands);
        QFETCH(QString, message);
        registeredPhone();
        f.connectedCall();
        f.channel->clearInvocations();
        f.view.transferAnswer = typed;
        TestEnv::await(f.logic->controls().transfer());
        QCOMPARE(callCommands(), commands);
        QCOMPARE(f.view.lastMessage(), message);
        QCOMPARE(f.view.transferPrompts, 1);
    }

    void parkWhileOnHoldEndsTheCallAsHungUpByTheUser()
    {
        // The park button is expected with this variant, while the phone itself is made in the SIP
        // flavour.
        AppVariant::setCurrentForTests(AppVariantId::chat);
        registeredPhone(true);
        f.connectedCall(QStringLiteral("0312345678"));
        QVERIFY(f.logic->presenter().callButtons().showPark);
        TestEnv::await(f.logic->controls().toggleHold());
        QVERIFY(f.logic->call().isOnHold());
        QCOMPARE(f.logic->presenter().activeCallCardLabel(), QStringLiteral("保留中 00:00"));
        f.channel->clearInvocations();
        TestEnv::await(f.logic->controls().park());
        // Parking is a transfer to 700 followed by a hang-up. The call is already on hold, so no
        // second setHold goes out.
        QCOMPARE(callCommands(), (QStringList{"transfer:700", "hangup"}));
        QCOMPARE(f.view.messages.value(0), QStringLiteral("パーク保留しました"));
        f.callEvent("ENDED");
        // The end after parking counts as the user's own hang-up: the parking message remains the
        // only one, and the entry is marked as ended locally.
        QCOMPARE(f.view.messages.size(), 1);
        QTRY_COMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
    }

    // The transfer's answer comes after the phone logic has gone: the call is left as the agent
    // holds it, and nothing of the gone logic is touched.
    void aTransferAnsweredAfterTheLogicHasGoneChangesNothing()
    {
        registeredPhone();
        f.connectedCall();
        f.view.transferAnswer = QStringLiteral("201");
        const int ticket = f.channel->hold(QStringLiteral("transfer"));
        f.channel->clearInvocations();
        // Started without waiting for it, because the channel is holding back the answer and the
        // task could not finish yet.
        fireAndForget(TASK_LABEL(InCallControls::transfer), f.logic->controls().transfer());
        PhoneFixture::settle();
        QCOMPARE(callCommands(), (QStringList{"setHold:true", "transfer:201"}));
        // The logic is destroyed while the transfer is still waiting for its answer. Whatever runs
        // on after the answer has to notice this before it uses a member.
        f.logic.reset();
        f.channel->releaseWithError(ticket, QStringLiteral("TRANSFER_FAILED"), QStringLiteral("refused"));
        PhoneFixture::settle();
        // With the logic alive, a refused transfer would take the hold back. Here the list must
        // not grow by a setHold:false.
        QCOMPARE(callCommands(), (QStringList{"setHold:true", "transfer:201"}));
    }

    void aFailedTransferStatusResumesTheCall()
    {
        registeredPhone();
        f.connectedCall();
        TestEnv::await(f.logic->controls().toggleHold());
        f.channel->clearInvocations();
        // A report of progress leaves the call on hold. Only the one flagged true, with the
        // failing status 486, resumes it and names the status in the message.
        f.push(FakeSipChannel::transferEvent(180, false));
        QCOMPARE(callCommands(), QStringList{});
        f.push(FakeSipChannel::transferEvent(486, true));
        QCOMPARE(callCommands(), QStringList{"setHold:false"});
        QCOMPARE(f.view.lastMessage(), QStringLiteral("転送に失敗しました (486)"));
        QVERIFY(!f.logic->call().isOnHold());
    }

    void controlFailures_data()
    {
        QTest::addColumn<QString>("action"); // hold, transfer, park, dtmf
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("onHoldAfter");
        // Each row names the user's action and the channel method that fails in it. The two need
        // not be the same: a transfer or a parking can already fail at the hold that precedes it,
        // and then has a log line and a message of its own.
        QTest::newRow("hold") << "hold"
                              << "setHold"
                              << "toggle hold failed: "
                              << "保留の切り替えに失敗しました: " << false;
        QTest::newRow("hold before transfer") << "transfer"
                                              << "setHold"
                                              << "hold before transfer failed: "
                                              << "保留に失敗しました: " << false;
        // Here the hold succeeded and only the transfer was refused, so the expected "not on hold"
        // means that the phone has taken the hold back by itself.
        QTest::newRow("transfer") << "transfer"
                                  << "transfer"
                                  << "transfer failed: "
                                  << "転送に失敗しました: " << false;
        QTest::newRow("hold before park") << "park"
                                          << "setHold"
                                          << "hold before park failed: "
                                          << "保留に失敗しました: " << false;
        QTest::newRow("park") << "park"
                              << "transfer"
                              << "park failed: "
                              << "パーク保留に失敗しました: " << false;
        QTest::newRow("dtmf") << "dtmf"
                              << "sendDtmf"
                              << "sendDtmf failed: "
                              << "DTMF 送信に失敗しました: " << false;
    }
    void controlFailures()
    {
        QFETCH(QString, action);
        QFETCH(QString, failing);
        QFETCH(QString, logLine);
        QFETCH(QString, message);
        QFETCH(bool, onHoldAfter);
        registeredPhone();
        f.connectedCall();
        f.view.transferAnswer = QStringLiteral("201");
        // One cause for all rows, so the message always ends in the same sentence about the
        // timeout and the rows only have to give its beginning.
        f.channel->fail(failing, QStringLiteral("X"), QStringLiteral("ETIMEDOUT"));
        if (action == "hold") {
            TestEnv::await(f.logic->controls().toggleHold());
        } else if (action == "transfer") {
            TestEnv::await(f.logic->controls().transfer());
        } else if (action == "park") {
            TestEnv::await(f.logic->controls().park());
        } else {
            // A key press hands back no task to wait for, so the test lets the pending work run
            // out instead.
            f.logic->onDialKeyPressed(QStringLiteral("5"));
            PhoneFixture::settle();
        }
        QVERIFY(PhoneFixture::logged(logLine));
        QCOMPARE(f.view.lastMessage(),
                 message + QStringLiteral("サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください"));
        QCOMPARE(f.logic->call().isOnHold(), onHoldAfter);
        // A control that failed must leave the conversation itself untouched.
        QCOMPARE(f.logic->call().state(), CallState::confirmed);
    }

    // During a call the pad's keys and the typed ones are sent as DTMF digits, "+" as well; the
    // SIP agent refuses "+" (no tone stands for it), and the phone says so as it does for any DTMF
    // it could not send. The dialled number stays as it was.
    void dtmfDigitsAndPlus()
    {
        registeredPhone();
        f.connectedCall();
        f.channel->clearInvocations();
        f.logic->onDialKeyPressed(QStringLiteral("0"));
        QVERIFY(f.logic->handleKeyEvent({Qt::Key_NumberSign, QStringLiteral("#")}));
        // Prepared after the first two keys, since the refusal is meant for the plus. The 0 came
        // from the pad and the # from the keyboard, and both take the same way to the agent.
        f.channel->fail(QStringLiteral("sendDtmf"), QStringLiteral("INVALID_DTMF"),
                        QStringLiteral("sendDtmf: DTMF で送れない文字です: +"));
        QVERIFY(f.logic->handleKeyEvent({Qt::Key_Plus, QStringLiteral("+")}));
        PhoneFixture::settle();
        // The plus is in the list as well: the phone does not filter it but leaves the refusal to
        // the agent.
        QCOMPARE(callCommands(), (QStringList{"dtmf:0", "dtmf:#", "dtmf:+"}));
        QVERIFY(PhoneFixture::logged(QStringLiteral("sendDtmf failed: ")));
        QVERIFY2(f.view.lastMessage().startsWith(QStringLiteral("DTMF 送信に失敗しました: ")),
                 qPrintable(f.view.lastMessage()));
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("0312345678"));
        QCOMPARE(f.logic->call().state(), CallState::confirmed);
    }

    // What the SIP stack logs enters the debug log without digest answers, media keys or line
    // breaks.
    void sipLogLinesAreSanitised_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("present");
        QTest::newRow("digest answer")
            << "REGISTER sip:pbx SIP/2.0\r\nAuthorization: Digest username=\"201\", realm=\"pbx\", "
               "nonce=\"abc\", response=\"0123456789abcdef\"\r\nCSeq: 2 REGISTER"
            << QStringList{"0123456789abcdef", "nonce=\"abc\"", "\r", "\n"}
            << QStringList{"Authorization: Digest ***", "CSeq: 2 REGISTER"};
        QTest::newRow("proxy challenge answer")
            << "Proxy-Authorization: Digest response=\"feedface\"" << QStringList{"feedface"}
            << QStringList{"Proxy-Authorization: Digest ***"};
        // The text to look for is just the beginning of the key, so even a partly masked key would
        // fail the test. The name of the suite in front of it has to stay readable.
        QTest::newRow("srtp key") << "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                     "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc2VuZGFzc2U=|2^20|1:32"
                                  << QStringList{"WVNfX19zZW1jdGwg"}
                                  << QStringList{"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***"};
        QTest::newRow("plain line") << "call: OK" << QStringList{} << QStringList{"call: OK"};
    }
    void sipLogLinesAreSanitised()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, present);
        const QString out = SipEventLog::sanitizedLine(line);
        for (const QString &a : absent) {
            QVERIFY2(!out.contains(a), qPrintable(out));
        }
        for (const QString &p : present) {
            QVERIFY2(out.contains(p), qPrintable(out));
        }
        // 2000 characters and the ellipsis that marks the cut make 2001 at most.
        QVERIFY(SipEventLog::sanitizedLine(QString(5000, QLatin1Char('x'))).size() <= 2001);
        registeredPhone();
        f.push(FakeSipChannel::logEvent(line));
        // The same line is now sent through the whole phone: what arrives in the log must contain
        // exactly the sanitised text from above, and the first secret of the row must not be found
        // there.
        QVERIFY(PhoneFixture::logged(out));
        if (!absent.isEmpty()) {
            QVERIFY(!PhoneFixture::logged(absent.first()));
        }
        // The keep-alive is dropped on this path too, so a long registration does not fill the
        // log.
        f.push(FakeSipChannel::logEvent(QStringLiteral("OPTIONS/cseq=42 keep-alive")));
        QVERIFY(!PhoneFixture::logged(QStringLiteral("OPTIONS/cseq=42")));
    }

    void autofocusTurningOnAsksForTheFocus()
    {
        registeredPhone();
        // Starting the phone may already have asked for the focus, so the test counts from the
        // present value.
        const int before = f.view.focusRequests;
        f.logic->setAutofocus(true);
        QCOMPARE(f.view.focusRequests, before + 1);
        // Setting the same value again must not ask once more: the request belongs to the change
        // from off to on.
        f.logic->setAutofocus(true);
        QCOMPARE(f.view.focusRequests, before + 1);
    }
};

APP_TEST(TestSipHomeCalls);

#include "test_sip_home_calls.moc"
