/*
 * Checks the fake SIP channel by itself, so that tests built on it can rely on how it answers.
 * Each test makes its own fake, so no script or call record carries over. A test sets up answers,
 * invokes methods through TestEnv::await or a coroutine, then compares the results with what the
 * fake recorded or emitted. Signal spies have to be attached before the step that emits, since
 * they only see later emissions.
 */
#include "fake_sip_channel.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/sip_agent_process.h"

#include <QSignalSpy>
#include <QtTest>

// The scriptable SIP channel that tests above the agent use.
class FakeSipChannelTest : public QObject {
    Q_OBJECT

private slots:
    void recordsArgumentsAndTheirAbsence()
    {
        FakeSipChannel fake;
        TestEnv::await(fake.invoke(QStringLiteral("hangup")));
        TestEnv::await(
            fake.invoke(QStringLiteral("call"), QVariantMap{{QStringLiteral("destination"), QStringLiteral("100")}}));
        // An empty map still counts as arguments, unlike the bare hangup call above; the
        // hasArguments checks below depend on that difference.
        TestEnv::await(fake.invoke(QStringLiteral("register"), QVariantMap{}));
        QCOMPARE(fake.methods(),
                 (QStringList{QStringLiteral("hangup"), QStringLiteral("call"), QStringLiteral("register")}));
        QVERIFY(!fake.last(QStringLiteral("hangup")).hasArguments());
        QVERIFY(fake.last(QStringLiteral("register")).hasArguments());
        QCOMPARE(fake.last(QStringLiteral("call")).arg(QStringLiteral("destination")).toString(),
                 QStringLiteral("100"));
        QCOMPARE(fake.count(QStringLiteral("call")), 1);
        // Asking for a method that was never invoked yields a record with an empty name, so
        // compare the name or the count before trusting such a record.
        QCOMPARE(fake.last(QStringLiteral("answer")).method, QString());
    }

    // Scripted answers are used up one per call in the order they were added, and the default
    // applies once they run out. Here three hasActiveCall calls give true, then error E, then
    // false, although the default was set last.
    void answersFromItsScriptThenTheDefault()
    {
        FakeSipChannel fake;
        fake.respond(QStringLiteral("hasActiveCall"), true)
            .fail(QStringLiteral("hasActiveCall"), QStringLiteral("E"), QStringLiteral("boom"));
        fake.setDefault(QStringLiteral("hasActiveCall"), false);
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("hasActiveCall"))), QVariant(true));
        QCOMPARE(TestEnv::awaitError(fake.invoke(QStringLiteral("hasActiveCall"))),
                 std::optional<QString>(QStringLiteral("NativeChannelError(E, boom)")));
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("hasActiveCall"))), QVariant(false));
        // With neither a script nor a default, the call succeeds with an invalid QVariant.
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("dispose"))), QVariant());
        fake.setDefaultError(QStringLiteral("dispose"), QStringLiteral("X"), QStringLiteral("no"));
        QVERIFY(TestEnv::awaitError(fake.invoke(QStringLiteral("dispose"))));
    }

    // A held answer holds only its own caller until the test releases it.
    void holdsAnAnswerUntilReleased()
    {
        FakeSipChannel fake;
        const int first = fake.hold(QStringLiteral("initialize"));
        const int second = fake.hold(QStringLiteral("initialize"));
        QStringList done;
        // The lambda captures by reference, and its captures live in the closure, so run, fake and
        // done must outlive every suspended call. The name is taken by value, which keeps it in
        // the coroutine frame across the wait.
        auto run = [&](QString name) -> QCoro::Task<> {
            try {
                const QVariant v = co_await fake.invoke(QStringLiteral("initialize"), QVariantMap{});
                done << name + QLatin1Char('=') + v.toString();
            } catch (const NativeChannelError &e) {
                done << name + QStringLiteral(" failed ") + e.code();
            }
        };
        auto a = run(QStringLiteral("a"));
        auto b = run(QStringLiteral("b"));
        // Two holds meet three calls: a waits on first, b on second, and c finds no hold left, so
        // it finishes at once with an empty value and logs "c=".
        auto c = run(QStringLiteral("c"));
        QCOMPARE(fake.heldCount(), 2);
        QCOMPARE(done, QStringList{QStringLiteral("c=")});
        // Releasing in reverse order shows that each id reaches its own caller. The callers resume
        // inside the release calls, as the list is compared without running an event loop in
        // between.
        fake.releaseWithError(second, QStringLiteral("E2"), QStringLiteral("late"));
        fake.release(first, QStringLiteral("ok"));
        QCOMPARE(done, (QStringList{QStringLiteral("c="), QStringLiteral("b failed E2"), QStringLiteral("a=ok")}));
        QCOMPARE(fake.heldCount(), 0);
    }

    // Stopped, it answers as the real channel does, whatever was scripted; a user's restart
    // announces the change and lets the script answer again.
    void answersAsAStoppedAgentUntilTheUserRestartsIt()
    {
        FakeSipChannel fake;
        QSignalSpy changes(&fake, &SipChannel::agentStoppedChanged);
        fake.respond(QStringLiteral("hasActiveCall"), true).respond(QStringLiteral("register"), QStringLiteral("ok"));
        fake.setAgentStopped(true);
        // The stopped answer overrides the scripted true without using it up; the same call after
        // the restart still gets true.
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("hasActiveCall"))), QVariant(false));
        QCOMPARE(TestEnv::awaitError(fake.invoke(QStringLiteral("register"), QVariantMap{})),
                 std::optional<QString>(QStringLiteral("NativeChannelError(AGENT_STOPPED, register: ")
                                        + SipAgentProcess::gaveUpText() + QStringLiteral(")")));
        // A call refused while stopped is still recorded.
        QCOMPARE(fake.count(QStringLiteral("register")), 1);
        fake.restartByUser();
        QCOMPARE(fake.userRestarts(), 1);
        QVERIFY(!fake.agentStopped());
        // One change comes from stopping and one from the restart; index 1 below is the restart,
        // carrying false.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0), QVariant(false));
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("hasActiveCall"))), QVariant(true));
        QCOMPARE(TestEnv::await(fake.invoke(QStringLiteral("register"), QVariantMap{})),
                 QVariant(QStringLiteral("ok")));
    }

    void pushesEventsAndStreamErrors()
    {
        FakeSipChannel fake;
        QSignalSpy events(&fake, &SipChannel::event);
        QSignalSpy errors(&fake, &SipChannel::eventError);
        fake.pushEvent(FakeSipChannel::registrationEvent(QStringLiteral("FAILED"), QStringLiteral("Unauthorized"), 401,
                                                         0, QStringLiteral("org")));
        fake.pushEvent(FakeSipChannel::callEvent(QStringLiteral("CONFIRMED")));
        fake.pushEventError(QStringLiteral("bad map"));
        QCOMPARE(events.size(), 2);
        const QVariantMap reg = events.at(0).at(0).toMap();
        QCOMPARE(reg.value(QStringLiteral("type")).toString(), QStringLiteral("registrationState"));
        QCOMPARE(reg.value(QStringLiteral("code")).toInt(), 401);
        QCOMPARE(reg.value(QStringLiteral("accountId")).toString(), QStringLiteral("org"));
        // The key is left out altogether when no account is given. Reading its value would give an
        // empty string either way, so the test uses contains.
        QVERIFY(!FakeSipChannel::registrationEvent(QStringLiteral("REGISTERED")).contains(QStringLiteral("accountId")));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(FakeSipChannel::transferEvent(486, true).value(QStringLiteral("final")), QVariant(true));
        QCOMPARE(
            FakeSipChannel::incomingCallEvent(QStringLiteral("<sip:1@x>")).value(QStringLiteral("from")).toString(),
            QStringLiteral("<sip:1@x>"));
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this source file
// rather than in a header.
APP_TEST(FakeSipChannelTest);
#include "test_fake_sip_channel.moc"
