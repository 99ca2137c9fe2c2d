/*
 * Drives the phone screen through its buttons and checks each result from several sides: the
 * screen, the call state in the logic, the history, and what the far ends report. The registrar
 * and the peers start once and serve all cases, while every case gets its own agent and session. A
 * case first calls showPhone, which builds engine, logic and screen on a stored account, and then
 * waits for registration before it calls. Because the peers outlive a case, their event counts
 * keep growing, so the cases compare against a count taken just before the action. The teardown
 * takes the phone apart while its agent is still installed.
 */
#include "phone/phone_fixture.h"
#include "phone/phone_test_support.h"
#include "sip_peers/agent_process.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/media_check.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sipp_peer.h"
#include "test_registry.h"

#include "core/brand/app_variant.h"
#include "phone/home/sip_home_screen.h"
#include "phone/phone_dialogs.h"
#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"

#include "core/log/debug_logger.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>

#include <sys/types.h>

using SipPeers::BaresipPeer;
using SipPeers::KamailioPeer;
using SipPeers::SippPeer;

// The phone screen driven as a user would, through the real liblinphone agent (in its own process,
// as the application runs it), kamailio and
// baresip or SIPp on 127.0.0.1: registration, a call typed on the pad, hold, DTMF, hang-up
// into the history, blind transfer and park, incoming calls answered and declined, a wrong
// password diagnosed.
class TestPhoneEndToEnd : public QObject {
    Q_OBJECT
private:
    // Declared first and so destroyed last: the peers and the agents keep their working folders
    // beneath it.
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    BaresipPeer m_bob;
    BaresipPeer m_carol;
    SippPeer m_parkSlot;
    // Nobody signed in, the hub a closed port on loopback.
    std::optional<TestSession> m_session;
    // The agent is owned here while SipChannel is given a plain pointer to it, so the channel has
    // to be cleared before this object is replaced or reset.
    std::unique_ptr<SipAgentProcess> m_agent;
    std::unique_ptr<PhoneEngine> m_engine;
    std::unique_ptr<SipHomeLogic> m_logic;
    std::unique_ptr<LayerHost> m_host;
    // Guarded pointer to a screen made without a parent and pushed on the host's navigator; it
    // turns null once the screen is deleted.
    QPointer<SIPHomeScreen> m_screen;
    FakeNetworkReachability m_reachability;
    // Shared log of the recording sound player and notifier, in entries such as "ringtone:play".
    QStringList m_alerts;
    int m_case = 0;
    // The far end's audio as the agent of this case played it.
    QString m_farEnd;

    // The agent the phone talks to, as the application starts it.
    void useAgent(const SipAgentOptions &options)
    {
        // The assignment below destroys the previous agent. Clearing the channel first keeps it
        // from pointing at a dead object in between.
        SipChannel::setInstance(nullptr);
        m_farEnd = options.fileAudioOutput;
        m_agent = std::make_unique<SipAgentProcess>(SipPeers::agentProcessOptions(options));
        SipChannel::setInstance(m_agent.get());
    }
    // The folder follows m_case, so the third case works in agent-3. A second call within one case
    // gives the same folder, which is what a case swapping in its own agent gets.
    SipAgentOptions agentOptions() const
    {
        return SipPeers::loopbackAgent(m_dir.path() + QStringLiteral("/agent-%1").arg(m_case));
    }

    // The call's audio flows both ways through baresip: the agent's tone arrives there; once the
    // call is over, baresip's is in the agent's recording of the far end.
    static bool audioReaches(BaresipPeer &peer) { return !peer.waitForReceivedAudio(8000, 15000).isEmpty(); }
    // The two helpers report in opposite ways: for the peer a non-empty result means success, here
    // an empty one does.
    bool farEndWasHeard() const { return SipPeers::waitForRecordedSound(m_farEnd).isEmpty(); }

    // The id "a1" has to match the one showPhone passes to the store next to the account. Only the
    // password and the encryption differ between cases; DTMF mode and the two codecs are fixed, so
    // every call negotiates from the same short list.
    SipAccount account(const QString &password, MediaEncryption encryption = MediaEncryption::autoMode) const
    {
        return TestAccounts::withFields(TestAccounts::make(QStringLiteral("a1"),
                                                           QStringLiteral("127.0.0.1:%1").arg(m_kamailio.port()),
                                                           QStringLiteral("sip:1001@127.0.0.1")),
                                        [&](SipAccountFields &f) {
                                            f.password = password;
                                            f.dtmfMode = DtmfMode::rfc2833;
                                            f.codecs = {QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")};
                                            f.mediaEncryption = encryption;
                                        });
    }

    // The account is stored before the engine and the logic are built. Each layer holds a plain
    // pointer to the one below, screen to logic and logic to engine, so they must be taken down in
    // the reverse order, as cleanup does. Each case calls this once.
    void showPhone(const QString &password, SipHomeLogic::Settings settings = {},
                   MediaEncryption encryption = MediaEncryption::autoMode)
    {
        PhoneFixture::store({account(password, encryption)}, QStringLiteral("a1"));
        m_engine = std::make_unique<PhoneEngine>();
        SipHomeLogicDependencies deps;
        deps.engine = m_engine.get();
        deps.reachability = &m_reachability;
        m_logic = std::make_unique<SipHomeLogic>(deps);
        m_host = std::make_unique<LayerHost>();
        m_host->resize(420, 820);
        m_screen = new SIPHomeScreen(std::move(settings), nullptr, m_logic.get());
        m_host->navigator()->push(m_screen, QStringLiteral("home"));
        m_host->show();
    }

    // Gives false after 20 s instead of failing, so the caller can add its own message. It looks
    // at the chip as it is now: after a lost registration, first wait for the chip to change, or
    // the old text satisfies it at once.
    bool registered()
    {
        return SipPeers::waitUntil([&] { return m_screen->chipText() == QStringLiteral("登録済"); }, 20000);
    }

    // A row can be there before its call is over, so the presence of an end reason is what counts.
    // Only the first row is looked at, which is the newest one.
    static bool historyClosed()
    {
        const auto rows = PhoneFixture::history();
        return !rows.isEmpty() && rows.first().endedBy().has_value();
    }

    // A SIPp caller that offers plain audio (as PBXs and desk phones do), carried by media.
    bool callIn(SippPeer &caller, SipPeers::RtpPeer &media, const QString &folder)
    {
        // The media socket is opened first because the scenario is started with keys taken from
        // it. If opening fails, the caller is not started at all.
        return media.open()
               && caller.startClient(m_dir.path() + QLatin1Char('/') + folder, QStringLiteral("uac_media_plain"),
                                     QStringLiteral("1001"), m_kamailio.port(), 1, media.sippKeys());
    }

    void typeAndCall(const QString &number)
    {
        for (const QChar c : number) {
            m_screen->dialKey(QString(c))->click();
        }
        // QCOMPARE returns from this helper only. On a mismatch the call button is not pressed and
        // the test is marked failed, while the calling case runs on to its next check.
        QCOMPARE(m_screen->numberText(), number);
        m_screen->callButton()->click();
    }

private slots:
    // The order follows the ports: the park slot's port goes into kamailio's route for "700", and
    // kamailio's port goes into the options of both baresip peers. The slot runs for the whole
    // class, so its message trace holds the calls of earlier cases too.
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(m_dir.isValid());
        // The park slot "700" is a SIPp server that answers every call parked there.
        const int parkPort = SipPeers::freePort();
        QVERIFY(m_parkSlot.startServer(m_dir.path() + QStringLiteral("/sipp-park"), QStringLiteral("uas_answer"),
                                       parkPort, 100));
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("2001"), QStringLiteral("pw2001")},
                   {QStringLiteral("2002"), QStringLiteral("pw2002")}};
        k.routes = {{QStringLiteral("700"), QStringLiteral("sip:127.0.0.1:%1").arg(parkPort)}};
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
        auto startPeer = [&](BaresipPeer &peer, const QString &user) {
            BaresipPeer::Options b;
            b.user = user;
            // Derived by the same pattern as the user table above: user 2001 signs in with pw2001.
            // A new peer needs its entry there in that form.
            b.password = QStringLiteral("pw") + user;
            b.registrarPort = m_kamailio.port();
            return peer.start(m_dir.path() + QStringLiteral("/baresip-") + user, b);
        };
        QVERIFY2(startPeer(m_bob, QStringLiteral("2001")), qPrintable(m_bob.log()));
        QVERIFY2(startPeer(m_carol, QStringLiteral("2002")), qPrintable(m_carol.log()));
    }

    // Puts the process-wide services back to a fresh state before the agent of this case is
    // installed. Ringtone and notification backends are replaced by recorders, so nothing sounds
    // and the cases can check what would have.
    void init()
    {
        TestEnv::reset();
        m_session.emplace();
        CallControlService::resetForTests();
        SipClient::resetForTests();
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        resetCallUiStateForTests();
        RingtonePlayer::setPlayerForTests(std::make_unique<RecordingSoundPlayer>(&m_alerts));
        LocalNotificationService::setBackendForTests(std::make_unique<RecordingNotifier>(&m_alerts));
        // Raised before agentOptions reads it, so that this case does not share a folder with the
        // previous agent.
        ++m_case;
        useAgent(agentOptions());
        // The peer lives across cases. Audio it recorded earlier has to be out of the way, or
        // audioReaches could be satisfied by a former call.
        m_bob.setAsideAudioFiles();
        // Cleared last, so that anything the set-up itself reported is not taken for an alert of
        // the case.
        m_alerts.clear();
    }

    void cleanup()
    {
        // Logs are printed before the teardown, so their tails end with the failing case and not
        // with its clean-up.
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "kamailio log (tail):\n" << m_kamailio.log().right(3000);
            qInfo().noquote() << "baresip log (tail):\n" << m_bob.log().right(3000);
        }
        // Reverse of showPhone: the host with the screen goes first, then the logic it reads, then
        // the engine the logic uses. A case that never reached showPhone resets null pointers,
        // which does nothing.
        m_host.reset();
        m_logic.reset();
        m_engine.reset();
        // Pending registration work and the client's disposal still need an agent to talk to, so
        // both are awaited before the channel is cleared and the process object destroyed.
        TestEnv::await(registrationChain().drain(), 30000);
        TestEnv::await(SipClient().dispose(), 15000);
        SipChannel::setInstance(nullptr);
        m_agent.reset();
        RingtonePlayer::resetForTests();
        LocalNotificationService::resetForTests();
        m_session.reset();
        // The park case switches the variant for the whole process; undone here, so that it also
        // happens when that case fails halfway.
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // Reverse of the start order, so the registrar is still there while the peers shut down.
    void cleanupTestCase()
    {
        m_parkSlot.stop();
        m_carol.stop();
        m_bob.stop();
        m_kamailio.stop();
    }

    // One call taken through its whole life. Each step is confirmed at baresip as well as on the
    // screen, since the phone's own state would not show whether the message went out.
    void aCallTypedOnThePadIsAnsweredHeldSentDigitsAndHungUp()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY2(registered(), qPrintable(m_screen->chipText()));
        QVERIFY(m_kamailio.log().contains("REGISTER ok user=1001"));

        // The wait asks for the event with a given number. If baresip has reported three
        // established calls so far, established is 3 and the wait is over at the fourth.
        const int established = m_bob.countEvents(QStringLiteral("CALL_ESTABLISHED"));
        typeAndCall(QStringLiteral("2001"));
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 15000, established + 1));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(m_screen->activeCallCard()->isVisible());
        QCOMPARE(m_screen->cardName(), QStringLiteral("2001"));
        // Waiting for the second second on the card also gives the call the length that the
        // history check of at least 2 s relies on.
        QTRY_COMPARE_WITH_TIMEOUT(m_screen->cardLabel(), QStringLiteral("通話中 00:02"), 5000);
        QVERIFY(audioReaches(m_bob));

        // Holding and resuming each send baresip a new session description, so the count must go
        // up by one on the first press and by two after the second.
        const int offers = m_bob.countEvents(QStringLiteral("CALL_REMOTE_SDP"));
        m_screen->holdButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_logic->call().isOnHold(), 10000);
        QVERIFY(m_screen->cardLabel().startsWith(QStringLiteral("保留中 ")));
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_REMOTE_SDP"), 10000, offers + 1));
        m_screen->holdButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_logic->call().isOnHold(), 10000);
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_REMOTE_SDP"), 10000, offers + 2));

        // While a call is up, the pad keys send tones instead of adding to a number. The event's
        // parameter tells which digit arrived, so a wrong tone is caught as well as a missing one.
        const int digits = m_bob.countEvents(QStringLiteral("CALL_DTMF_START"));
        m_screen->dialKey(QStringLiteral("5"))->click();
        const auto five = m_bob.waitForEvent(QStringLiteral("CALL_DTMF_START"), 10000, digits + 1);
        QVERIFY(five);
        QCOMPARE(five->value(QStringLiteral("param")).toString(), QStringLiteral("5"));
        m_screen->dialKey(QStringLiteral("#"))->click();
        const auto hash = m_bob.waitForEvent(QStringLiteral("CALL_DTMF_START"), 10000, digits + 2);
        QVERIFY(hash);
        QCOMPARE(hash->value(QStringLiteral("param")).toString(), QStringLiteral("#"));
        // "+" typed during the call goes to the agent as a DTMF digit; no tone stands for it, so
        // the agent refuses it, the phone says the DTMF could not be sent and the call goes on.
        QTest::keyClick(m_screen, Qt::Key_Plus, Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(DebugLogger::instance().loggedForTests(QStringLiteral("sendDtmf failed: ")), 10000);
        QTRY_VERIFY2(PhoneTest::currentMessage().startsWith(QStringLiteral("DTMF 送信に失敗しました: ")),
                     qPrintable(PhoneTest::currentMessage()));
        // Still the "5" and the "#" alone: the refused "+" left no tone at the far end.
        QCOMPARE(m_bob.countEvents(QStringLiteral("CALL_DTMF_START")), digits + 2);
        QCOMPARE(m_logic->call().state(), CallState::confirmed);

        const int closed = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        m_screen->inCallHangUpButton()->click();
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closed + 1));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 10000);
        // The history entry is completed separately from the call state, so a finished call does
        // not yet mean a finished row.
        QTRY_VERIFY_WITH_TIMEOUT(historyClosed(), 5000);
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().number(), QStringLiteral("2001"));
        QCOMPARE(rows.first().direction(), CallDirection::outgoing);
        QCOMPARE(rows.first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        QVERIFY(rows.first().durationSec().value_or(0) >= 2);
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(farEndWasHeard());
    }

    // The transfer prompt of the screen sends the call on: the called peer follows the REFER to
    // the typed target, and the call ends here as hung up by the user, saying it was transferred.
    void aCallIsTransferredToTheTypedTarget()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        // Taken before the first call, as the transferred call is the one new call the third party
        // should see.
        const int carolCalls = m_carol.countEvents(QStringLiteral("CALL_ESTABLISHED"));
        typeAndCall(QStringLiteral("2001"));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(audioReaches(m_bob));
        QVERIFY(m_screen->transferButton()->isVisible());
        m_screen->transferButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_host->findChild<TextInputDialog *>(), 10000);
        auto *prompt = m_host->findChild<TextInputDialog *>();
        // The call is already on hold while the prompt is open, before any target has been typed.
        QVERIFY(m_logic->call().isOnHold());
        // The blanks are deliberate: the call still has to reach 2002, so the target must be
        // stripped of them on the way.
        prompt->lineEdit()->setText(QStringLiteral(" 2002 "));
        prompt->button(TextInputDialog::acceptIndex)->click();
        QVERIFY2(m_carol.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 15000, carolCalls + 1),
                 qPrintable(m_carol.log().right(2000)));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(historyClosed(), 5000);
        QCOMPARE(PhoneFixture::history().first().number(), QStringLiteral("2001"));
        QCOMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        QVERIFY(PhoneFixture::logged(QStringLiteral("reason=Call transferred → 通話を転送しました")));
        // The end of the transferred call must not be told as the other party hanging up.
        QVERIFY(!PhoneFixture::logged(QStringLiteral("→ 相手が通話を終了しました")));
        // After the transfer the two peers talk to each other and the phone has no part in it.
        // Both are told to hang up, so that the next case does not meet them in a call.
        m_carol.command(QStringLiteral("hangup"));
        m_bob.command(QStringLiteral("hangup"));
    }

    // A peer that answers and sends no audio (the SIPp slot "700"): the agent ends the call after
    // its no-audio time-out (3 s here; 30 s, the stack's own, by default), the far end gets the
    // BYE, and the screen says that no audio arrived instead of blaming the far end.
    void aCallWithoutAudioIsEndedAndSaysSo()
    {
        SipAgentOptions options = agentOptions();
        options.noAudioTimeoutSeconds = 3;
        // Replaces the agent that init installed. This has to come before showPhone, which starts
        // the registration through whatever agent is in place.
        useAgent(options);
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        // The trace is cumulative, so the BYE of this call shows as a rise over this count and not
        // as the mere presence of one.
        const int byes = m_parkSlot.messages().count(QStringLiteral("BYE sip:"));
        typeAndCall(QStringLiteral("700"));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        const QString said = QStringLiteral("音声が届かないため通話を終了しました");
        // The message is null until one is shown, hence the check before its text is read on every
        // poll.
        QTRY_VERIFY_WITH_TIMEOUT(AppMessage::current() && AppMessage::current()->message() == said, 15000);
        QVERIFY(PhoneFixture::logged(QStringLiteral("reason=Media lost → ") + said));
        QTRY_VERIFY_WITH_TIMEOUT(m_parkSlot.messages().count(QStringLiteral("BYE sip:")) > byes, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(historyClosed(), 5000);
        QCOMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
    }

    // In the chat build the park button sends the call to the park slot "700" and hangs up.
    void aCallIsParkedInTheChatBuild()
    {
        // Set before the screen and its logic are built, so that they come up as the chat variant.
        AppVariant::setCurrentForTests(AppVariantId::chat);
        SipHomeLogic::Settings settings;
        settings.sipFlavorOverride = true;
        showPhone(QStringLiteral("pw1001"), settings);
        QVERIFY(registered());
        typeAndCall(QStringLiteral("2001"));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(audioReaches(m_bob));
        QVERIFY(m_screen->parkButton()->isVisible());
        m_screen->parkButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_parkSlot.messages().contains(QStringLiteral("INVITE sip:700@")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(historyClosed(), 5000);
        QCOMPARE(PhoneFixture::history().first().endedBy(), std::optional<CallEndedBy>(CallEndedBy::local));
        // The parked call goes on between baresip and the slot without the phone, so it is ended
        // from baresip's side.
        m_bob.command(QStringLiteral("hangup"));
    }

    // A second caller during a call hears busy; the call goes on and the caller is kept as missed.
    void aSecondCallerDuringACallHearsBusyAndIsKeptAsMissed()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        typeAndCall(QStringLiteral("2001"));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(audioReaches(m_bob));
        SippPeer caller;
        // The scenario carries the expectation: SIPp exits with 0 when the replies it got match
        // its script. No media is set up, since this caller is never answered.
        QVERIFY(caller.startClient(m_dir.path() + QStringLiteral("/sipp-busy"), QStringLiteral("uac_busy"),
                                   QStringLiteral("1001"), m_kamailio.port()));
        QVERIFY(caller.waitForExit(15000));
        QVERIFY2(caller.exitCode() == 0, qPrintable(caller.log()));
        // The running call is untouched and the second caller neither rings in the app nor starts
        // the ringtone.
        QCOMPARE(m_logic->call().state(), CallState::confirmed);
        QVERIFY(!m_logic->call().ringsInApp());
        QVERIFY(!m_alerts.contains(QStringLiteral("ringtone:play")));
        QTRY_COMPARE_WITH_TIMEOUT(m_screen->cardLabel(), QStringLiteral("通話中 00:01"), 5000);
        m_screen->inCallHangUpButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(PhoneFixture::history().size() == 2, 10000);
        const auto rows = PhoneFixture::history();
        // Newest first: the refused caller came in during the call and so stands above the
        // outgoing call that began earlier.
        QCOMPARE(rows[0].number(), QStringLiteral("0312345678"));
        QCOMPARE(rows[0].direction(), CallDirection::incoming);
        QCOMPARE(rows[1].number(), QStringLiteral("2001"));
        QVERIFY(rows[1].durationSec().value_or(0) >= 1);
    }

    // A caller's plain offer (what PBXs and desk phones send) is answered with audio both ways:
    // the account's encryption is "auto", which takes the offer as it comes.
    void anIncomingCallRingsAndIsAnswered()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        SipPeers::RtpPeer media;
        SippPeer caller;
        // The caller stays in its scenario while the case goes on, so ringing, answering and audio
        // are all checked on one live call.
        QVERIFY(callIn(caller, media, QStringLiteral("sipp-in")));
        QTRY_VERIFY_WITH_TIMEOUT(m_logic->call().ringsInApp(), 15000);
        QVERIFY(m_screen->answerButton()->isVisible());
        // Three places have to agree that a call is ringing: the screen's button, the ringtone and
        // the shared incoming-call state.
        QVERIFY(m_alerts.contains(QStringLiteral("ringtone:play")));
        QVERIFY(IncomingCallUiState::notifier().value());
        m_screen->answerButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(m_alerts.contains(QStringLiteral("ringtone:stop")));
        QCOMPARE(m_screen->cardName(), QStringLiteral("SIPp Caller"));
        // Taken from the 200 the caller received, so this is the answer as it went over the wire,
        // not the phone's own view of it.
        const auto answer =
            SipPeers::SdpAudio::read(caller.lastBody(false, QStringLiteral("SIP/2.0 200"), QStringLiteral("INVITE")));
        QVERIFY2(answer.sendsAndReceives(), qPrintable(answer.describe()));
        // The stream can start only now, because it needs both halves of the negotiation: the
        // phone's answer and the caller's own offer, read back from the INVITE it sent.
        QVERIFY(media.start(answer, SipPeers::SdpAudio::read(
                                        caller.lastBody(true, QStringLiteral("INVITE"), QStringLiteral("INVITE")))));
        // Checked before the hang-up, while the agent still has a call to send audio on. An empty
        // text means that the audio came.
        const QString notSent = SipPeers::waitForRtp(media);
        QVERIFY2(notSent.isEmpty(), qPrintable(notSent));
        m_screen->inCallHangUpButton()->click();
        QVERIFY(caller.waitForExit(15000));
        QCOMPARE(caller.exitCode(), 0);
        QVERIFY(farEndWasHeard());
        QTRY_VERIFY_WITH_TIMEOUT(historyClosed(), 5000);
        QCOMPARE(PhoneFixture::history().first().number(), QStringLiteral("0312345678"));
        QCOMPARE(PhoneFixture::history().first().direction(), CallDirection::incoming);
    }

    // An account that requires encrypted audio cannot take a plain offer: the call rings, the
    // answer fails as one the user sees, and the caller hears 488.
    void aPlainCallToAnAccountRequiringEncryptionCannotBeAnswered()
    {
        // The one difference from the answered call is the account's encryption; caller, offer and
        // media are the same.
        showPhone(QStringLiteral("pw1001"), {}, MediaEncryption::required);
        QVERIFY(registered());
        SipPeers::RtpPeer media;
        SippPeer caller;
        QVERIFY(callIn(caller, media, QStringLiteral("sipp-plain")));
        QTRY_VERIFY_WITH_TIMEOUT(m_logic->call().ringsInApp(), 15000);
        m_screen->answerButton()->click();
        const QString said = QStringLiteral("応答に失敗しました: 接続失敗");
        QTRY_VERIFY_WITH_TIMEOUT(AppMessage::current() && AppMessage::current()->message() == said, 10000);
        // The call must also end properly for the caller: exit code 0 says its scenario got the
        // refusal it was written for.
        QVERIFY(caller.waitForExit(15000));
        QCOMPARE(caller.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 10000);
        QVERIFY(!m_screen->activeCallCard()->isVisible());
        // The text shown to the user is general; the log has to keep the precise cause.
        QVERIFY(PhoneFixture::logged(QStringLiteral("answer failed: NativeChannelError(MEDIA_ENCRYPTION")));
        QCOMPARE(PhoneFixture::history().first().direction(), CallDirection::incoming);
    }

    // Declining is checked at both ends: the caller's scenario must finish as scripted, and the
    // phone must drop the call and its incoming-call state.
    void anIncomingCallIsDeclined()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        SippPeer caller;
        QVERIFY(caller.startClient(m_dir.path() + QStringLiteral("/sipp-decline"), QStringLiteral("uac_declined"),
                                   QStringLiteral("1001"), m_kamailio.port()));
        QTRY_VERIFY_WITH_TIMEOUT(m_logic->call().ringsInApp(), 15000);
        m_screen->declineButton()->click();
        QVERIFY(caller.waitForExit(15000));
        QCOMPARE(caller.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 10000);
        QVERIFY(!IncomingCallUiState::notifier().value());
        // No duration at all, rather than zero, marks a call that was never answered.
        QCOMPARE(PhoneFixture::history().first().durationSec(), std::nullopt);
    }

    // The one case that does not wait for registration: the chip has to settle on the
    // authentication failure, which then offers the diagnosis sheet. The sheet is read by the
    // object names of its labels, so renaming those in the screen breaks this case.
    void aWrongPasswordShowsTheDiagnosisChecks()
    {
        showPhone(QStringLiteral("wrong"));
        QTRY_COMPARE_WITH_TIMEOUT(m_screen->chipText(), QStringLiteral("認証失敗"), 20000);
        QVERIFY(m_screen->diagnosisButton()->isVisible());
        m_screen->diagnosisButton()->click();
        TestEnv::drainEvents();
        auto *sheet = m_host->findChild<ConnectionDiagnosisSheet *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<PlainLabel *>(QStringLiteral("diagnosisTitle"))->text(),
                 QStringLiteral("認証に失敗しました"));
        QStringList checks;
        for (auto *label : sheet->findChildren<PlainLabel *>(QStringLiteral("diagnosisCheck"))) {
            checks << label->text();
        }
        // The whole list is compared, order included: for a refused password the sheet names the
        // user name and the password and nothing else.
        QCOMPARE(checks, (QStringList{QStringLiteral("・ ユーザー名"), QStringLiteral("・ パスワード")}));
        Screenshots::save(m_host.get(), QStringLiteral("phone_e2e_wrong_password"));
    }

    // The agent's process is killed in the middle of a call: the call ends with the reason on the
    // screen, the status row shows the failed registration, the exit and its signal are in the
    // debug log, and a new agent registers again with one binding at the registrar.
    void killingTheAgentMidCallEndsTheCallAndRegistersAgain()
    {
        showPhone(QStringLiteral("pw1001"));
        QVERIFY(registered());
        // The reconnecting text may show only briefly, so the chip is recorded on every change
        // instead of being polled. Repeats in a row are dropped, since the logic also reports
        // changes that leave the chip as it was.
        QStringList chips;
        connect(m_logic.get(), &SipHomeLogic::changed, this, [&] {
            if (chips.isEmpty() || chips.last() != m_screen->chipText()) {
                chips << m_screen->chipText();
            }
        });
        typeAndCall(QStringLiteral("2001"));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        // Kept for later: the new agent must have a different pid, and the log entry must name
        // this one.
        const qint64 pid = m_agent->processId();
        // SIGKILL cannot be caught, so the agent has no chance to hang up or to unregister.
        // Everything that follows has to come from the phone noticing the exit.
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

        // The state is failed, not none as after an ordinary hang-up.
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::failed, 10000);
        QVERIFY(!m_screen->activeCallCard()->isVisible());
        QVERIFY(AppMessage::current());
        QCOMPARE(AppMessage::current()->message(), SipAgentProcess::stoppedText());
        // Must come before the wait for registration: the chip read as registered before the kill,
        // and that old text would pass at once.
        QTRY_VERIFY_WITH_TIMEOUT(chips.contains(QStringLiteral("SIP 再接続中")), 10000);
        QVERIFY2(registered(), qPrintable(chips.join(QStringLiteral(", "))));
        QVERIFY(m_agent->processId() != pid);
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("SIP エージェント（pid %1）が終了しました: シグナル 9 (SIGKILL)").arg(pid)));
        // The killed agent left its binding behind without unregistering. A count of two would
        // mean that calls are still sent to the dead one as well.
        QTRY_COMPARE_WITH_TIMEOUT(m_kamailio.bindings(QStringLiteral("1001")).count, 1, 5000);
        Screenshots::save(m_host.get(), QStringLiteral("phone_e2e_agent_killed"));
        // No BYE came from the killed agent, so baresip still holds its side of the call and has
        // to be freed for the next one.
        m_bob.command(QStringLiteral("hangup"));

        // The phone works on: a new call through the new agent, with audio.
        m_bob.setAsideAudioFiles();
        // The recording of the first call is removed, and baresip's files are set aside above, so
        // that both audio checks below can be met only by the new call.
        QFile::remove(m_farEnd);
        const int established = m_bob.countEvents(QStringLiteral("CALL_ESTABLISHED"));
        typeAndCall(QStringLiteral("2001"));
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 15000, established + 1));
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::confirmed, 15000);
        QVERIFY(audioReaches(m_bob));
        m_screen->inCallHangUpButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_logic->call().state(), CallState::none, 10000);
        QVERIFY(farEndWasHeard());
    }
};

APP_TEST(TestPhoneEndToEnd);

#include "test_phone_e2e.moc"
