/*
 * Drives hold, transfer, park and DTMF on an already connected call against a scripted channel,
 * then checks the commands sent, the resulting phase and what the user was told. One table feeds
 * one test body, which loads the row's answers, runs the action, lets pending work finish and
 * compares. Transfer and park share a shape: hold first unless already held, then transfer, and
 * resume if that is refused. A separate test covers a hold answer that arrives after the call has
 * ended.
 */
#include "phone/phone_parts.h"
#include "test_registry.h"

#include "base/task_util.h"

#include <QTest>

using Phase = CallSession::Phase;

// Qt Test stores column values by metatype, so the phase and the optional string are declared
// before they serve as columns.
Q_DECLARE_METATYPE(CallSession::Phase)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The humanised form of the ETIMEDOUT every refusal below gives.
const QString timedOut = QStringLiteral("サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください");

} // namespace

// The controls of a connected call: what each sends, what the call's hold state is afterwards
// (moved only when the transport took the change), and what the user is told.
class TestInCallControls : public QObject {
    Q_OBJECT
private:
    PartsFixture f;

private slots:
    // Qt Test runs this before every data row, not once per function, so a row that ends held or
    // idle cannot affect the next one.
    void init()
    {
        f.setUp();
        f.parts->connected();
    }
    // Runs after a failed comparison too, since QCOMPARE only returns from the test function.
    void cleanup() { f.tearDown(); }

    // Each value's type must match its column exactly, which is why the prompt answers are built
    // as std::optional<QString> and not passed as plain strings.
    void eachControl_data()
    {
        QTest::addColumn<QString>("action"); // hold, transfer, park, dtmf:<key>
        QTest::addColumn<bool>("fromHeld");
        QTest::addColumn<std::optional<QString>>("typed"); // the transfer prompt's answer
        // An empty script leaves the channel on its default answers, which the rows without one
        // rely on to succeed.
        QTest::addColumn<QStringList>("script");           // method=ok|fail, in the order asked
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("message"); // "" = none
        const std::optional<QString> none;
        const std::optional<QString> to201(QStringLiteral("201"));
        const QString transferring = QStringLiteral("201 へ転送しています…");

        QTest::newRow("hold") << "hold" << false << none << QStringList{} << QStringList{"setHold:true"} << Phase::held
                              << "";
        QTest::newRow("resume") << "hold" << true << none << QStringList{} << QStringList{"setHold:false"}
                                << Phase::confirmed << "";
        // A refused change leaves the phase where it was: confirmed here, held in the next row.
        QTest::newRow("hold refused") << "hold" << false << none << QStringList{"setHold=fail"}
                                      << QStringList{"setHold:true"} << Phase::confirmed
                                      << "保留の切り替えに失敗しました: " + timedOut;
        QTest::newRow("resume refused") << "hold" << true << none << QStringList{"setHold=fail"}
                                        << QStringList{"setHold:false"} << Phase::held
                                        << "保留の切り替えに失敗しました: " + timedOut;

        // The answer "  201 " goes out as transfer:201, and the message shows the trimmed number
        // as well. An accepted transfer leaves the call held.
        QTest::newRow("transfer, trimmed")
            << "transfer" << false << std::optional<QString>("  201 ") << QStringList{}
            << QStringList{"setHold:true", "transfer:201"} << Phase::held << transferring;
        QTest::newRow("transfer while on hold") << "transfer" << true << to201 << QStringList{}
                                                << QStringList{"transfer:201"} << Phase::held << transferring;
        // The hold has been sent by the time the prompt is cancelled, so it has to be undone with
        // setHold:false. An answer of blanks alone takes the same path.
        QTest::newRow("transfer cancelled") << "transfer" << false << none << QStringList{}
                                            << QStringList{"setHold:true", "setHold:false"} << Phase::confirmed << "";
        QTest::newRow("transfer to blanks") << "transfer" << false << std::optional<QString>("   ") << QStringList{}
                                            << QStringList{"setHold:true", "setHold:false"} << Phase::confirmed << "";
        QTest::newRow("transfer refused") << "transfer" << false << to201 << QStringList{"transfer=fail"}
                                          << QStringList{"setHold:true", "transfer:201", "setHold:false"}
                                          << Phase::confirmed << "転送に失敗しました: " + timedOut;
        // Answers are used up per method: the first setHold gets ok, the second, which is the
        // resume, gets fail. The call therefore stays held, and only the transfer's failure is
        // told.
        QTest::newRow("transfer refused, and the resume too")
            << "transfer" << false << to201 << QStringList{"setHold=ok", "transfer=fail", "setHold=fail"}
            << QStringList{"setHold:true", "transfer:201", "setHold:false"} << Phase::held
            << "転送に失敗しました: " + timedOut;
        // Without the hold nothing further is sent, and the call stays confirmed.
        QTest::newRow("the hold before a transfer refused")
            << "transfer" << false << to201 << QStringList{"setHold=fail"} << QStringList{"setHold:true"}
            << Phase::confirmed << "保留に失敗しました: " + timedOut;

        // Park is a transfer to 700 followed by a hangup, which is sent only once the transfer is
        // accepted.
        QTest::newRow("park") << "park" << false << none << QStringList{}
                              << QStringList{"setHold:true", "transfer:700", "hangup"} << Phase::idle
                              << "パーク保留しました";
        QTest::newRow("park while on hold")
            << "park" << true << none << QStringList{} << QStringList{"transfer:700", "hangup"} << Phase::idle
            << "パーク保留しました";
        QTest::newRow("park refused") << "park" << false << none << QStringList{"transfer=fail"}
                                      << QStringList{"setHold:true", "transfer:700", "setHold:false"}
                                      << Phase::confirmed << "パーク保留に失敗しました: " + timedOut;
        QTest::newRow("the hold before a park refused")
            << "park" << false << none << QStringList{"setHold=fail"} << QStringList{"setHold:true"} << Phase::confirmed
            << "保留に失敗しました: " + timedOut;

        QTest::newRow("a DTMF digit") << "dtmf:5" << false << none << QStringList{} << QStringList{"dtmf:5"}
                                      << Phase::confirmed << "";
        QTest::newRow("a DTMF star") << "dtmf:*" << false << none << QStringList{} << QStringList{"dtmf:*"}
                                     << Phase::confirmed << "";
        QTest::newRow("a plus is sent as a DTMF digit")
            << "dtmf:+" << false << none << QStringList{} << QStringList{"dtmf:+"} << Phase::confirmed << "";
        QTest::newRow("a DTMF digit refused")
            << "dtmf:5" << false << none << QStringList{"sendDtmf=fail"} << QStringList{"dtmf:5"} << Phase::confirmed
            << "DTMF 送信に失敗しました: " + timedOut;
    }
    void eachControl()
    {
        QFETCH(QString, action);
        QFETCH(bool, fromHeld);
        QFETCH(std::optional<QString>, typed);
        QFETCH(QStringList, script);
        QFETCH(QStringList, sent);
        QFETCH(Phase, phase);
        QFETCH(QString, message);
        // Reaches the held state through the real toggle. This must come before the script is
        // loaded, or the toggle would use up the row's first setHold answer.
        if (fromHeld) {
            TestEnv::await(f.parts->controls.toggleHold());
            QCOMPARE(f.parts->call.phase(), Phase::held);
        }
        // Drops the setup's own setHold:true, so that the sent column lists only what the action
        // under test caused.
        f.env.channel->clearInvocations();
        // "setHold=fail" splits at the equals sign into the method setHold and a failure; any
        // other ending queues a success.
        for (const QString &step : script) {
            const QString method = step.section(QLatin1Char('='), 0, 0);
            if (step.endsWith(QLatin1String("=fail"))) {
                f.env.channel->fail(method, QStringLiteral("X"), QStringLiteral("ETIMEDOUT"));
            } else {
                f.env.channel->respond(method);
            }
        }
        f.env.view.transferAnswer = typed;

        if (action == QLatin1String("hold")) {
            TestEnv::await(f.parts->controls.toggleHold());
        } else if (action == QLatin1String("transfer")) {
            TestEnv::await(f.parts->controls.transfer());
        } else if (action == QLatin1String("park")) {
            TestEnv::await(f.parts->controls.park());
        } else {
            // Takes everything after the first colon, so "dtmf:*" sends "*". Unlike the other
            // controls this one is not awaited, so its result arrives only during the settle
            // below.
            f.parts->controls.sendDtmf(action.section(QLatin1Char(':'), 1));
        }
        PhoneFixture::settle();
        QCOMPARE(f.commands(), sent);
        QCOMPARE(f.parts->call.phase(), phase);
        // The whole list is compared, so an extra message fails the row, and an empty column means
        // no message at all.
        QCOMPARE(f.env.view.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        // A transfer prompts once the call is on hold, never before.
        const bool onHoldFirst = fromHeld || script.value(0) != QLatin1String("setHold=fail");
        QCOMPARE(f.env.view.transferPrompts, action == QLatin1String("transfer") && onHoldFirst ? 1 : 0);
        // A park ends the call as the user's hang-up: nothing tells the far end ended it.
        QCOMPARE(f.parts->call.userHungUp(), phase == Phase::idle);
    }

    // The transport takes a hold after the call has ended: the call stays ended, not held.
    void aHoldTakenAfterTheEndLeavesTheEnd()
    {
        // Here hold means keeping back the channel's answer to setHold until the ticket is
        // released.
        const int ticket = f.env.channel->hold(QStringLiteral("setHold"));
        // Awaiting the toggle here would never finish, because its answer is released only further
        // down. The settle that follows gets the request out before the end is reported.
        fireAndForget(TASK_LABEL(InCallControls::toggleHold), f.parts->controls.toggleHold());
        PhoneFixture::settle();
        f.parts->report(CallState::ended);
        f.env.channel->release(ticket);
        PhoneFixture::settle();
        QCOMPARE(f.parts->call.phase(), Phase::ended);
        QVERIFY(!f.parts->call.isOnHold());
        // The late answer must not disturb the reset either: the call stays ended until this delay
        // has passed, then goes idle.
        PhoneFixture::advance(CallLifecycle::endResetMs);
        QCOMPARE(f.parts->call.phase(), Phase::idle);
    }
};

APP_TEST(TestInCallControls);

#include "test_in_call_controls.moc"
