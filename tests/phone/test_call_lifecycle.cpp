/*
 * Drives a call through its lifecycle with Qt Test data rows and checks what the rest of the phone
 * sees of it. Each case puts a call in place through the fixture, then plays the user's side
 * (answer, decline, hang-up) and the transport's side (reports of a call state with a reason). It
 * then reads back the session's phase, the commands sent, the messages shown, the alerts and the
 * history rows. The incoming-call notifier, the active-call signal and the history are reached
 * through static functions, so the fixture is set up and torn down around each row. Time passes
 * only where a case advances it.
 */
#include "phone/phone_parts.h"
#include "test_registry.h"

#include "base/text_forms.h"
#include "platform/sip_channel_contract.h"

#include <QTest>

using Phase = CallSession::Phase;

// Qt Test keeps the data columns as QVariant, so addColumn and QFETCH need these enums declared as
// metatypes. The declarations stay outside the class, at global scope, as the macro requires.
Q_DECLARE_METATYPE(CallSession::Phase)
Q_DECLARE_METATYPE(CallState)

// The course of a call once it exists, as the lifecycle runs it: a call ringing in with its
// alerts, the answer, the decline and the hang-up, the end with what it says and what the call
// history keeps of it, and the return to no call.
class TestCallLifecycle : public QObject {
    Q_OBJECT
private:
    // One fixture object serves all slots of the class; setUp() and tearDown() renew its contents,
    // so nothing may be carried from one row to the next.
    PartsFixture f;
    const QString caller = PhoneParts::caller;

private slots:
    // Qt Test calls this before each data row, not just once per function. The cases rely on the
    // registration being reported before a call rings in or is dialled.
    void init()
    {
        f.setUp();
        f.parts->registered();
    }
    void cleanup() { f.tearDown(); }

    // A call rings in the application (toast, ringtone, overlay) and is recorded at once; every
    // way out of the ringing takes the alerts down.
    void aCallRingsInUntilItIsAnsweredDeclinedOrGivenUp_data()
    {
        // Picks the branch taken once the call rings; the other columns are what that branch must
        // leave behind.
        QTest::addColumn<QString>("finish");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("message"); // "" = none
        QTest::newRow("answered") << "answer" << QStringList{"answer"} << Phase::confirmed << "";
        // A decline reaches idle without a report from the transport, unlike the two rows below,
        // where a report sets the phase.
        QTest::newRow("declined") << "decline" << QStringList{"hangup"} << Phase::idle << "";
        QTest::newRow("the caller gave up") << "failed" << QStringList{} << Phase::failed << "不在着信";
        QTest::newRow("ended unanswered") << "ended" << QStringList{} << Phase::ended << "";
    }
    void aCallRingsInUntilItIsAnsweredDeclinedOrGivenUp()
    {
        QFETCH(QString, finish);
        QFETCH(QStringList, sent);
        QFETCH(Phase, phase);
        QFETCH(QString, message);
        f.parts->ringIn(caller);
        QCOMPARE(f.parts->call.phase(), Phase::ringingIn);
        QCOMPARE(f.parts->call.direction(), CallDirection::incoming);
        QCOMPARE(f.parts->call.incomingFrom(), caller);
        QCOMPARE(f.parts->call.historyNumber(), QStringLiteral("0399998888"));
        QCOMPARE(IncomingCallUiState::notifier().value()->from, caller);
        QVERIFY(f.env.alerts.contains(QStringLiteral("ringtone:play")));
        QVERIFY(f.env.alerts.contains(QStringLiteral("toast:1001:着信/佐藤")));
        QVERIFY(!ActiveCallSignal::active().value());
        // The history row exists while the call still rings. The same count at the end of the test
        // shows that answering or ending fills in this row and adds no second one.
        QCOMPARE(PhoneFixture::history().size(), 1);
        QCOMPARE(PhoneFixture::history().first().direction(), CallDirection::incoming);

        if (finish == QLatin1String("answer")) {
            // The first pair of parentheses fetches the action kept in the shared UI state, the
            // second runs it, as the overlay's button would. Nothing is awaited here, so settle()
            // has to let the work finish before the commands are read.
            IncomingCallUiState::answerAction()();
            PhoneFixture::settle();
            // The answer alone leaves the call in answering; this report is what brings the row to
            // confirmed.
            f.parts->report(CallState::confirmed);
        } else if (finish == QLatin1String("decline")) {
            IncomingCallUiState::declineAction()();
            PhoneFixture::settle();
        } else {
            // The reason matters as much as the state: failed with "Request Terminated" while
            // ringing in is told as a missed call, ended with no reason is told as nothing.
            f.parts->report(finish == QLatin1String("failed") ? CallState::failed : CallState::ended,
                            finish == QLatin1String("failed") ? QStringLiteral("Request Terminated") : QString());
        }
        // For the two rows ended by the transport the list is empty: no hang-up goes out for a
        // call that is already over.
        QCOMPARE(f.commands(), sent);
        QCOMPARE(f.parts->call.phase(), phase);
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QVERIFY(!IncomingCallUiState::notifier().value());
        QVERIFY(f.env.alerts.contains(QStringLiteral("ringtone:stop")));
        QVERIFY(f.env.alerts.contains(QStringLiteral("toast-remove:1001")));
        QCOMPARE(ActiveCallSignal::active().value(), phase == Phase::confirmed);
        QCOMPARE(PhoneFixture::history().size(), 1);
    }

    // The answer is the user's: the call is being answered until the transport reports it
    // connected. A refused answer leaves no call, and the ringing log stops with it.
    void theAnswer_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("taken") << false;
        QTest::newRow("refused") << true;
    }
    void theAnswer()
    {
        QFETCH(bool, refused);
        f.parts->ringIn(caller);
        if (refused) {
            // The failure has to be set before answer() runs, since the command is sent within
            // that call.
            f.env.channel->fail(QStringLiteral("answer"), QStringLiteral("ANSWER_FAILED"), QStringLiteral("no call"));
        }
        TestEnv::await(f.parts->lifecycle.answer());
        PhoneFixture::settle();
        QCOMPARE(f.commands(), QStringList{"answer"});
        QVERIFY(!IncomingCallUiState::notifier().value());
        // No confirmed report is given in this test, so a taken answer stays in answering, while a
        // refused one drops straight back to idle.
        QCOMPARE(f.parts->call.phase(), refused ? Phase::idle : Phase::answering);
        // The call counts as active from the answer on, before it is connected; during the ringing
        // it did not.
        QCOMPARE(ActiveCallSignal::active().value(), !refused);
        QCOMPARE(f.env.view.messages.size(), refused ? 1 : 0);
        if (refused) {
            // Only the fixed opening is compared, because what follows depends on how the error is
            // worded.
            QVERIFY(f.env.view.lastMessage().startsWith(QStringLiteral("応答に失敗しました: ")));
        }
        // No time was advanced before this, so the line can only come from a log still running
        // after the answer. One interval is enough to show it in the taken row and its absence in
        // the refused one.
        PhoneFixture::advance(CallLifecycle::ringingLogMs);
        QCOMPARE(PhoneFixture::logged(QStringLiteral("着信中: 経過=")), !refused);
    }

    // What the end of a call says and what the history keeps of it: who ended an answered call
    // and how long it was connected; a call never connected keeps no length. The session shows
    // the end, the duration stops, and after the pause there is no call.
    void theEndOfACall_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("userHangsUp");
        QTest::addColumn<CallState>("end");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message"); // "" = none
        QTest::addColumn<QString>("endedBy"); // "" = not known
        QTest::addColumn<int>("duration");    // -1 = none written

        const QString farEnd = QStringLiteral("相手が通話を終了しました");
        QTest::newRow("out, the far end hung up")
            << false << true << false << CallState::ended << "" << farEnd << "remote" << 3;
        // Nobody pressed hang up here, yet the history says local: the reason shows that this side
        // closed the call. An empty reason without a hang-up gives remote, as in the row above.
        QTest::newRow("out, no audio arrived") << false << true << false << CallState::ended << SipEndReason::mediaLost
                                               << "音声が届かないため通話を終了しました"
                                               << "local" << 3;
        QTest::newRow("out, transferred")
            << false << true << false << CallState::ended << SipEndReason::transferred << "通話を転送しました"
            << "local" << 3;
        QTest::newRow("out, the user hung up") << false << true << true << CallState::ended << ""
                                               << ""
                                               << "local" << 3;
        // Never connected, so the duration is -1 and the ender stays empty; the busy reason only
        // shapes the message.
        QTest::newRow("out, busy") << false << false << false << CallState::failed << "Busy Here"
                                   << "相手が通話中です"
                                   << "" << -1;
        QTest::newRow("out, cancelled by the user") << false << false << true << CallState::ended << ""
                                                    << ""
                                                    << "" << -1;
        QTest::newRow("out, ended unanswered") << false << false << false << CallState::ended << ""
                                               << ""
                                               << "" << -1;
        QTest::newRow("in, the far end hung up")
            << true << true << false << CallState::ended << "" << farEnd << "remote" << 3;
        QTest::newRow("in, the user hung up") << true << true << true << CallState::ended << ""
                                              << ""
                                              << "local" << 3;
        QTest::newRow("in, the caller gave up") << true << false << false << CallState::failed << "Request Terminated"
                                                << "不在着信"
                                                << "" << -1;
        // A failure after the answer keeps its 3 seconds but names no ender, so the two history
        // fields do not depend on each other.
        QTest::newRow("in, the audio failed once answered")
            << true << true << false << CallState::failed << "音声を開始できませんでした"
            << "音声を開始できませんでした"
            << "" << 3;
    }
    void theEndOfACall()
    {
        QFETCH(bool, incoming);
        QFETCH(bool, answered);
        QFETCH(bool, userHangsUp);
        QFETCH(CallState, end);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QFETCH(QString, endedBy);
        QFETCH(int, duration);
        if (incoming) {
            f.parts->ringIn(caller);
            if (answered) {
                // answer() comes before the confirmed report below, the order a real incoming call
                // takes.
                TestEnv::await(f.parts->lifecycle.answer());
            }
        } else {
            f.parts->dial(QStringLiteral("0312345678"));
            f.parts->report(CallState::calling);
            f.parts->report(CallState::ringing);
        }
        if (answered) {
            f.parts->report(CallState::confirmed);
            // 3000 ms give three ticks of the duration, which is the 3 expected in the answered
            // rows.
            PhoneFixture::advance(3000);
            QCOMPARE(f.parts->call.seconds(), 3);
        }
        if (userHangsUp) {
            // The hang-up already empties the session's phase; the transport's report follows
            // below and must still be told as the user's own ending, without a message.
            TestEnv::await(f.parts->lifecycle.hangUp());
            PhoneFixture::settle();
        }
        // Drops whatever was shown up to here, so the comparison below sees the end's message
        // alone.
        f.env.view.messages.clear();

        f.parts->report(end, reason);
        QCOMPARE(f.parts->call.phase(), end == CallState::ended ? Phase::ended : Phase::failed);
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        if (end == CallState::ended) {
            const QString logLine = QStringLiteral("call ended: userHungUp=%1 answered=%2 reason=%3 → %4")
                                        .arg(boolText(userHangsUp), boolText(answered), reason,
                                             message.isEmpty() ? QStringLiteral("案内なし") : message);
            QVERIFY2(PhoneFixture::logged(logLine), qPrintable(logLine));
        }
        QVERIFY(!ActiveCallSignal::active().value());
        QVERIFY(f.parts->dialPad.dialString().isEmpty());
        QVERIFY(f.parts->call.historyNumber().isEmpty());
        const QList<CallHistoryEntry> rows = PhoneFixture::history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().direction(), incoming ? CallDirection::incoming : CallDirection::outgoing);
        // Maps -1 to an empty optional: an unanswered call has no duration at all, which is not
        // the same as 0 seconds.
        QCOMPARE(rows.first().durationSec(), duration < 0 ? std::nullopt : std::optional<int>(duration));
        QCOMPARE(rows.first().endedBy() ? valueName(*rows.first().endedBy()) : QString(), endedBy);

        const int seconds = f.parts->call.seconds();
        PhoneFixture::advance(CallLifecycle::endResetMs);
        QCOMPARE(f.parts->call.phase(), Phase::idle);
        // The return to idle keeps the last duration: 3 stays 3 for an answered call, neither
        // counting on nor set back to 0.
        QCOMPARE(f.parts->call.seconds(), seconds);
    }

    // The return to no call after an end is the ended call's: a call that rings in during the
    // pause goes on ringing.
    void aCallRingingInDuringTheEndsPauseIsLeft()
    {
        f.parts->connected();
        f.parts->report(CallState::ended);
        PhoneFixture::advance(CallLifecycle::endResetMs / 2);
        f.parts->ringIn(caller);
        // Half a pause passed before the ringing and a full one passes now, so 1.5 pauses lie
        // behind the end. The ended call's reset falls due in the middle of this step and must
        // leave the new call alone.
        PhoneFixture::advance(CallLifecycle::endResetMs);
        QCOMPARE(f.parts->call.phase(), Phase::ringingIn);
        QCOMPARE(IncomingCallUiState::notifier().value()->from, caller);
        QCOMPARE(f.parts->call.historyNumber(), QStringLiteral("0399998888"));
    }

    // The user's hang-up (or decline) shows no call at once, also when the transport refuses it;
    // the duration stops and the alerts go.
    void theUsersHangUp_data()
    {
        QTest::addColumn<bool>("ringingIn");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logLine");
        // Both cases go through hangUp(); the log tells them apart by the state the call was in
        // when the button was pressed.
        const QString decline = QStringLiteral("アプリ内の着信画面: 拒否を押した state=CallState.ringing");
        const QString hangUp = QStringLiteral("アプリ内の通話画面: 切断を押した state=CallState.confirmed");
        QTest::newRow("declined") << true << false << decline;
        QTest::newRow("declined, refused") << true << true << decline;
        QTest::newRow("hung up") << false << false << hangUp;
        QTest::newRow("hung up, refused") << false << true << hangUp;
    }
    void theUsersHangUp()
    {
        QFETCH(bool, ringingIn);
        QFETCH(bool, refused);
        QFETCH(QString, logLine);
        if (ringingIn) {
            f.parts->ringIn(caller);
        } else {
            f.parts->connected();
            PhoneFixture::advance(2000);
        }
        // Removes the commands sent while the call was set up, so that the list below holds the
        // hang-up alone.
        f.env.channel->clearInvocations();
        if (refused) {
            f.env.channel->fail(QStringLiteral("hangup"), QStringLiteral("HANGUP_FAILED"), QStringLiteral("ETIMEDOUT"));
        }
        const int seconds = f.parts->call.seconds();
        TestEnv::await(f.parts->lifecycle.hangUp());
        PhoneFixture::settle();
        QVERIFY2(PhoneFixture::logged(logLine), qPrintable(logLine));
        QCOMPARE(f.commands(), QStringList{"hangup"});
        // Idle is reached with no report from the transport, in the refused rows too; the refusal
        // only adds the message checked below.
        QCOMPARE(f.parts->call.phase(), Phase::idle);
        QVERIFY(f.parts->call.userHungUp());
        QVERIFY(!IncomingCallUiState::notifier().value());
        // Reads as an implication: the stopped ringtone is required only in the rows where the
        // call was ringing in.
        QVERIFY(!ringingIn || f.env.alerts.contains(QStringLiteral("ringtone:stop")));
        QCOMPARE(f.env.view.messages,
                 refused ? QStringList{"通話の切断に失敗しました: "
                                       "サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください"}
                         : QStringList{});
        // Three further seconds would turn the connected row's 2 into 5 if the duration were still
        // counting.
        PhoneFixture::advance(3000);
        QCOMPARE(f.parts->call.seconds(), seconds);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
APP_TEST(TestCallLifecycle);

#include "test_call_lifecycle.moc"
