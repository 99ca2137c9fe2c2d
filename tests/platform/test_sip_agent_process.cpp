#include "sip_peers/agent_process.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sipp_peer.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "platform/preferences.h"
#include "platform/sip_agent_process.h"
#include "platform/sip_channel_contract.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

namespace {

QVariantMap initArgs(int port)
{
    SipStackSettings s;
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverPort = port;
    s.userAgent = QStringLiteral("FernioSIP/1.0.0 (Linux; sip)");
    s.codecs = {QStringLiteral("PCMU/8000")};
    return s.toArguments();
}

QVariantMap registerArgs()
{
    return SipRegistration{QStringLiteral("1001"),
                           QStringLiteral("pw"),
                           QStringLiteral("127.0.0.1"),
                           QStringLiteral("Agent"),
                           QStringLiteral("crlf"),
                           30,
                           std::nullopt}
        .toArguments();
}

QVariantMap orgArgs(int port)
{
    OrgAccountRegistration r;
    r.accountId = QStringLiteral("org");
    r.username = QStringLiteral("1002");
    r.password = QStringLiteral("pw");
    r.domain = QStringLiteral("127.0.0.1");
    r.serverHost = QStringLiteral("127.0.0.1");
    r.serverPort = port;
    r.keepAliveMethod = QStringLiteral("crlf");
    r.keepAliveInterval = 30;
    return r.toArguments();
}

bool matches(const QVariantMap &event, const QVariantMap &match)
{
    for (auto it = match.cbegin(); it != match.cend(); ++it) {
        if (event.value(it.key()) != it.value()) {
            return false;
        }
    }
    return true;
}

} // namespace

// The agent in a process of its own behind SipChannel, and its supervision, against the agent
// executable of this build (no SIP peer: the server it registers with never answers).
class TestSipAgentProcess : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<SipAgentProcess> m_agent;
    QList<QVariantMap> m_events;
    int m_case = 0;
    // A UDP port nobody answers on: registrations stay in progress.
    int m_silentPort = 0;

    void makeAgent(SipAgentProcess::Options options)
    {
        m_agent = std::make_unique<SipAgentProcess>(std::move(options));
        connect(m_agent.get(), &SipChannel::event, this, [this](const QVariantMap &e) { m_events.append(e); });
    }
    SipAgentProcess::Options options()
    {
        return SipPeers::agentProcessOptions(
            SipPeers::loopbackAgent(m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case)));
    }
    QVariant invoke(const QString &method, std::optional<QVariantMap> args = std::nullopt)
    {
        return TestEnv::await(m_agent->invoke(method, std::move(args)), 15000);
    }
    std::optional<QString> invokeError(const QString &method, std::optional<QVariantMap> args = std::nullopt)
    {
        return TestEnv::awaitError(m_agent->invoke(method, std::move(args)), 15000);
    }
    int count(const QVariantMap &match) const
    {
        return static_cast<int>(
            std::count_if(m_events.cbegin(), m_events.cend(), [&](const QVariantMap &e) { return matches(e, match); }));
    }
    bool waitCount(const QVariantMap &match, int atLeast, int timeoutMs = 15000)
    {
        return SipPeers::waitUntil([&] { return count(match) >= atLeast; }, timeoutMs);
    }
    bool logged(const QString &fragment) const
    {
        return std::any_of(m_events.cbegin(), m_events.cend(), [&](const QVariantMap &e) {
            return e.value(SipEventKey::type) == SipEventType::log
                   && e.value(SipEventKey::message).toString().contains(fragment);
        });
    }
    QString dump() const
    {
        QStringList out;
        for (const QVariantMap &e : m_events) {
            QStringList fields;
            for (auto it = e.cbegin(); it != e.cend(); ++it) {
                fields << it.key() + QLatin1Char('=') + it.value().toString();
            }
            out << fields.join(QLatin1Char(' '));
        }
        return out.join(QLatin1Char('\n'));
    }
    // initialize and register, the registration left in progress.
    void registerActive()
    {
        QVERIFY(!invokeError(QStringLiteral("initialize"), initArgs(m_silentPort)));
        QVERIFY(!invokeError(QStringLiteral("register"), registerArgs()));
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, 1));
    }
    static const QVariantMap &stoppedFailure()
    {
        static const QVariantMap m{{SipEventKey::type, SipEventType::registrationState},
                                   {SipEventKey::state, SipStateText::failed},
                                   {SipEventKey::reason, SipAgentProcess::stoppedText()}};
        return m;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_silentPort = SipPeers::freePort();
    }
    void init()
    {
        TestEnv::reset();
        m_events.clear();
    }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "events:\n" << dump();
        }
        m_agent.reset();
        Clock::useRealTime();
    }

    // What the agent answers comes back as it was given: the error's code and message, a
    // missing argument map apart from an empty one, a value's type (a port as text is refused,
    // so it did not arrive as a number), and an event before the answer of the command it
    // came from.
    void passesTheContractThrough()
    {
        makeAgent(options());
        QVERIFY(!invokeError(QStringLiteral("initialize"), initArgs(m_silentPort)));
        QVERIFY(m_agent->processId() > 0);
        QCOMPARE(invokeError(QStringLiteral("register")),
                 QStringLiteral("NativeChannelError(INVALID_ARGUMENTS, register: arguments missing)"));
        QCOMPARE(invokeError(QStringLiteral("register"), QVariantMap()),
                 QStringLiteral("NativeChannelError(INVALID_ARGUMENTS, register: \"username\" must be a text)"));
        QVariantMap textPort = initArgs(m_silentPort);
        textPort.insert(QStringLiteral("serverPort"), QString::number(m_silentPort));
        QCOMPARE(invokeError(QStringLiteral("initialize"), textPort),
                 QStringLiteral("NativeChannelError(INVALID_ARGUMENTS, initialize: \"serverPort\" must be a integer)"));
        QCOMPARE(invokeError(QStringLiteral("park")),
                 QStringLiteral("NativeChannelError(notImplemented, method not implemented: park)"));
        const QVariant active = invoke(QStringLiteral("hasActiveCall"));
        QCOMPARE(active.typeId(), QMetaType::Bool);
        QCOMPARE(active, QVariant(false));

        const int before = m_events.size();
        QVERIFY(!invokeError(QStringLiteral("warmUpAudio")));
        QVERIFY2(logged(QStringLiteral("audio: files (chosen)")), qPrintable(dump()));
        QVERIFY(m_events.size() > before);
        QCOMPARE(m_agent->starts(), 1);
    }

    // A start without an account starts no agent: what the application may send before one is
    // set up is answered as the agent would answer it; the first "initialize" starts it.
    void startWithoutAnAccountStartsNoAgent()
    {
        makeAgent(options());
        QCOMPARE(invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        QVERIFY(!invokeError(QStringLiteral("unregister")));
        QVERIFY(!invokeError(QStringLiteral("unregisterAccount"), QVariantMap{{"accountId", "org"}}));
        QVERIFY(!invokeError(QStringLiteral("hangup")));
        QVERIFY(!invokeError(QStringLiteral("dispose")));
        QCOMPARE(invokeError(QStringLiteral("unregisterAccount")),
                 QStringLiteral("NativeChannelError(INVALID_ARGUMENTS, unregisterAccount: arguments missing)"));
        QCOMPARE(m_agent->starts(), 0);
        QCOMPARE(m_agent->processId(), 0);
        QVERIFY(!invokeError(QStringLiteral("initialize"), initArgs(m_silentPort)));
        QCOMPARE(m_agent->starts(), 1);
    }

    // However the agent ends, the command it was running fails with a channel error, each
    // account it had registered fails with the reason the screens show, the exit is logged with
    // its signal, and a new agent gets the settings and the registrations again.
    void anAgentThatEndsIsReplacedAndGivenItsAccountsAgain_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("logged");
        QTest::newRow("killed") << int(SIGKILL) << "シグナル 9 (SIGKILL)";
        QTest::newRow("segmentation fault") << int(SIGSEGV) << "シグナル 11 (SIGSEGV)";
        QTest::newRow("aborted") << int(SIGABRT) << "シグナル 6 (SIGABRT)";
    }
    void anAgentThatEndsIsReplacedAndGivenItsAccountsAgain()
    {
        QFETCH(int, signal);
        QFETCH(QString, logged);
        makeAgent(options());
        registerActive();
        QVERIFY(!invokeError(QStringLiteral("registerAccount"), orgArgs(m_silentPort)));
        const qint64 first = m_agent->processId();
        // A command on its way when the agent goes: held back by stopping the agent first.
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
        auto pending = m_agent->invoke(QStringLiteral("hasActiveCall"));
        QCOMPARE(::kill(static_cast<pid_t>(first), signal), 0);
        if (signal != SIGKILL) {
            ::kill(static_cast<pid_t>(first), SIGCONT);
        }
        const auto error = TestEnv::awaitError(std::move(pending), 15000);
        QCOMPARE(error, QStringLiteral("NativeChannelError(AGENT_STOPPED, hasActiveCall: ")
                            + SipAgentProcess::stoppedText() + QLatin1Char(')'));
        QVERIFY(waitCount(stoppedFailure(), 1));
        QVariantMap orgFailure = stoppedFailure();
        orgFailure.insert(SipEventKey::accountId, QStringLiteral("org"));
        QVERIFY(waitCount(orgFailure, 1));
        QVERIFY2(SipPeers::waitUntil([&] { return this->logged(logged); }, 10000), qPrintable(dump()));

        // The new agent registers both accounts again.
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, 2));
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}, {SipEventKey::accountId, "org"}}, 2));
        QCOMPARE(m_agent->starts(), 2);
        QVERIFY(m_agent->processId() > 0 && m_agent->processId() != first);
        QCOMPARE(invoke(QStringLiteral("hasActiveCall")), QVariant(false));
    }

    // An agent that stops answering is ended after the bound per command and replaced.
    void anAgentThatStopsAnsweringIsReplaced()
    {
        Clock::useVirtualTime();
        SipAgentProcess::Options o = options();
        o.commandTimeoutMs = 1500;
        makeAgent(o);
        registerActive();
        const qint64 first = m_agent->processId();
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
        auto pending = m_agent->invoke(QStringLiteral("hasActiveCall"));
        Clock::advance(1499);
        QCOMPARE(count(stoppedFailure()), 0);
        Clock::advance(1);
        QCOMPARE(count(stoppedFailure()), 1);
        const auto error = TestEnv::awaitError(std::move(pending), 15000);
        QVERIFY2(error && error->startsWith(QStringLiteral("NativeChannelError(AGENT_STOPPED, hasActiveCall: ")),
                 qPrintable(error.value_or(QString())));
        Clock::advance(o.restartDelaysMs.value(0));
        QVERIFY2(SipPeers::waitUntil(
                     [&] { return logged(QStringLiteral("\"hasActiveCall\" に 1500 ms 応答しません")); }, 5000),
                 qPrintable(dump()));
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, 2));
        QVERIFY(m_agent->processId() != first);
    }

    // Restarts wait longer each time within a minute and stop after the limit: the accounts then
    // fail with the text that says so, and the channel says it has stopped. Until the user's
    // action, what comes is answered without an agent and none is started; the user's action
    // starts it again with its settings and registrations, and the limit counts afresh.
    void restartsBackOffAndStopAtTheLimit()
    {
        Clock::useVirtualTime();
        SipAgentProcess::Options o = options();
        o.restartDelaysMs = {100, 700};
        o.restartsPerMinute = 2;
        makeAgent(o);
        QList<bool> stoppedChanges;
        connect(m_agent.get(), &SipChannel::agentStoppedChanged, this,
                [&stoppedChanges](bool stopped) { stoppedChanges.append(stopped); });
        registerActive();
        for (const int delay : {100, 700}) {
            const qint64 pid = m_agent->processId();
            const int starts = m_agent->starts();
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
            QVERIFY(waitCount(stoppedFailure(), starts));
            Clock::advance(delay - 1);
            QCOMPARE(m_agent->starts(), starts);
            Clock::advance(1);
            QCOMPARE(m_agent->starts(), starts + 1);
            QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, starts + 1));
        }
        QCOMPARE(::kill(static_cast<pid_t>(m_agent->processId()), SIGKILL), 0);
        QVariantMap gaveUp = stoppedFailure();
        gaveUp.insert(SipEventKey::reason, SipAgentProcess::gaveUpText());
        QVERIFY(waitCount(gaveUp, 1));
        QVERIFY(logged(QStringLiteral("自動の再起動を止めました")));
        QCOMPARE(m_agent->starts(), 3);
        QCOMPARE(m_agent->processId(), 0);

        QVERIFY(m_agent->agentStopped());
        QCOMPARE(stoppedChanges, QList<bool>{true});

        // Automatic traffic starts nothing: the status query is answered, a registration (of the
        // automatic connection after a sync) and an org account's fail at once.
        QCOMPARE(invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        const QString gaveUpError =
            QStringLiteral("NativeChannelError(AGENT_STOPPED, %1: ") + SipAgentProcess::gaveUpText() + QLatin1Char(')');
        QCOMPARE(invokeError(QStringLiteral("initialize"), initArgs(m_silentPort)),
                 gaveUpError.arg(QStringLiteral("initialize")));
        QCOMPARE(invokeError(QStringLiteral("register"), registerArgs()), gaveUpError.arg(QStringLiteral("register")));
        QCOMPARE(invokeError(QStringLiteral("registerAccount"), orgArgs(m_silentPort)),
                 gaveUpError.arg(QStringLiteral("registerAccount")));
        QCOMPARE(
            invokeError(QStringLiteral("call"), QVariantMap{{QStringLiteral("destination"), QStringLiteral("100")}}),
            gaveUpError.arg(QStringLiteral("call")));
        TestEnv::drainEvents();
        QCOMPARE(m_agent->starts(), 3);
        QCOMPARE(m_agent->processId(), 0);
        QVERIFY(m_agent->agentStopped());

        // The user's action starts it again, with a fresh minute of restarts, and it is given what
        // the last agent had accepted (the registration that stood before, not those refused).
        m_agent->restartByUser();
        QCOMPARE(stoppedChanges, (QList<bool>{true, false}));
        QVERIFY(!m_agent->agentStopped());
        QCOMPARE(m_agent->starts(), 4);
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, 4));
        m_agent->restartByUser();
        QCOMPARE(m_agent->starts(), 4);
        QCOMPARE(::kill(static_cast<pid_t>(m_agent->processId()), SIGKILL), 0);
        QVERIFY(SipPeers::waitUntil([&] { return m_agent->processId() == 0; }, 10000));
        Clock::advance(100);
        QCOMPARE(m_agent->starts(), 5);
        QCOMPARE(stoppedChanges, (QList<bool>{true, false}));
    }

    // An agent that never answers the commands it starts with (a stand-in that starts the real
    // agent only from its nth start on, and before that never answers) is killed at each bound
    // and restarted, and with the product's bounds (fewer than the limit of restarts a minute)
    // still stops after the limit in a row: the accounts fail with the text that says so and
    // the channel says it has stopped. One that gets going again makes the earlier restarts
    // count for a minute only.
    void anAgentThatNeverGetsGoingStopsAtTheLimit_data()
    {
        QTest::addColumn<int>("goingFrom"); // the start from which the real agent runs; 0: never
        QTest::addColumn<bool>("stops");
        QTest::newRow("never answers") << 0 << true;
        QTest::newRow("gets going at the last start before the limit") << 5 << false;
    }
    void anAgentThatNeverGetsGoingStopsAtTheLimit()
    {
        QFETCH(int, goingFrom);
        QFETCH(bool, stops);
        Clock::useVirtualTime();
        SipAgentProcess::Options o = options();
        const QString standIn = m_dir.path() + QStringLiteral("/stand-in-%1").arg(m_case);
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "n=$(( $(cat \"$0.count\" 2>/dev/null || echo 0) + 1 ))\n"
                                    "echo $n > \"$0.count\"\n"
                                    "[ %1 -gt 0 ] && [ $n -ge %1 ] && exec \"%2\" \"$@\"\n"
                                    "exec sleep 600\n")
                         .arg(goingFrom)
                         .arg(o.program)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        o.program = standIn;
        o.exitGraceMs = 100;
        const SipAgentProcess::Options product;
        QCOMPARE(o.commandTimeoutMs, product.commandTimeoutMs);
        QCOMPARE(o.restartDelaysMs, product.restartDelaysMs);
        QCOMPARE(o.restartsPerMinute, product.restartsPerMinute);
        makeAgent(o);
        QList<bool> stoppedChanges;
        connect(m_agent.get(), &SipChannel::agentStoppedChanged, this,
                [&stoppedChanges](bool stopped) { stoppedChanges.append(stopped); });
        auto initialize = m_agent->invoke(QStringLiteral("initialize"), initArgs(m_silentPort));
        auto registration = m_agent->invoke(QStringLiteral("register"), registerArgs());
        // How often the stand-in has run: time moves on only once it has, so that it is not
        // killed before it counts itself.
        const auto ran = [&standIn] {
            return SipPeers::readFile(standIn + QStringLiteral(".count")).trimmed().toInt();
        };
        const int limit = o.restartsPerMinute + 1;
        for (int start = 1; start <= limit; ++start) {
            QCOMPARE(m_agent->starts(), start);
            if (start == goingFrom) {
                break;
            }
            QVERIFY(SipPeers::waitUntil([&] { return ran() == start; }, 10000));
            Clock::advance(o.commandTimeoutMs - 1);
            QVERIFY(m_agent->processId() > 0);
            Clock::advance(1);
            QCOMPARE(m_agent->processId(), 0);
            if (start == 1) {
                QVERIFY(TestEnv::awaitError(std::move(initialize), 1000));
                QVERIFY(TestEnv::awaitError(std::move(registration), 1000));
            }
            // The next start, after its back-off.
            for (int waited = 0; start < limit && m_agent->starts() == start && waited < 60000; waited += 100) {
                Clock::advance(100);
            }
        }
        QCOMPARE(m_agent->agentStopped(), stops);
        if (stops) {
            QCOMPARE(m_agent->starts(), limit);
            QCOMPARE(stoppedChanges, QList<bool>{true});
            QVariantMap gaveUp = stoppedFailure();
            gaveUp.insert(SipEventKey::reason, SipAgentProcess::gaveUpText());
            QCOMPARE(count(gaveUp), 1);
            QVERIFY2(logged(QStringLiteral("起動を終えないまま 5 回続けて停止したため、自動の再起動を止めました")),
                     qPrintable(dump()));
            Clock::advance(10 * 60000);
            QCOMPARE(m_agent->starts(), limit);
            return;
        }
        // The real agent registers what it was given, and once it ends later on it is restarted.
        QVERIFY(waitCount({{SipEventKey::state, SipStateText::registering}}, 1));
        Clock::advance(2 * 60000);
        const int starts = m_agent->starts();
        QCOMPARE(::kill(static_cast<pid_t>(m_agent->processId()), SIGKILL), 0);
        QVERIFY(SipPeers::waitUntil([&] { return m_agent->processId() == 0; }, 10000));
        QVERIFY(!m_agent->agentStopped());
        Clock::advance(o.restartDelaysMs.value(0));
        QCOMPARE(m_agent->starts(), starts + 1);
        QVERIFY(stoppedChanges.isEmpty());
    }

    // After the limit, the user's restart gives the new agent what the last one had accepted,
    // without what the application let go of meanwhile (an org account it unregistered), and the
    // call the user placed goes out. Against SIPp as registrar and callee.
    void aUserRestartRegistersAgainAndTheCallGoesOut()
    {
        SipPeers::SippPeer server;
        QVERIFY(server.startServer(m_dir.path() + QStringLiteral("/sipp-user-restart"),
                                   QStringLiteral("uas_register_answer"), 0, 20));
        SipAgentProcess::Options o = options();
        o.restartDelaysMs = {100};
        o.restartsPerMinute = 1;
        makeAgent(o);
        const QVariantMap registered{{SipEventKey::type, SipEventType::registrationState},
                                     {SipEventKey::state, SipStateText::registered}};
        const QVariantMap orgRegistering{{SipEventKey::state, SipStateText::registering},
                                         {SipEventKey::accountId, QStringLiteral("org")}};
        QVERIFY(!invokeError(QStringLiteral("initialize"), initArgs(server.port())));
        QVERIFY(!invokeError(QStringLiteral("register"), registerArgs()));
        QVERIFY(!invokeError(QStringLiteral("registerAccount"), orgArgs(m_silentPort)));
        QVERIFY(waitCount(registered, 1));
        for (int kill = 1; kill <= 2; ++kill) {
            QCOMPARE(::kill(static_cast<pid_t>(m_agent->processId()), SIGKILL), 0);
            QVERIFY(kill == 1 ? waitCount(registered, 2) && waitCount(orgRegistering, 2)
                              : SipPeers::waitUntil([&] { return m_agent->agentStopped(); }, 10000));
        }
        QCOMPARE(invokeError(QStringLiteral("unregisterAccount"), QVariantMap{{"accountId", "org"}}),
                 QStringLiteral("NativeChannelError(AGENT_STOPPED, unregisterAccount: ") + SipAgentProcess::gaveUpText()
                     + QLatin1Char(')'));

        m_agent->restartByUser();
        QVERIFY(waitCount(registered, 3));
        QCOMPARE(count(orgRegistering), 2);
        QVERIFY(
            !invokeError(QStringLiteral("call"), QVariantMap{{QStringLiteral("destination"), QStringLiteral("5000")}}));
        QVERIFY(waitCount({{SipEventKey::type, SipEventType::callState}, {SipEventKey::state, SipStateText::confirmed}},
                          1));
        QVERIFY(!invokeError(QStringLiteral("hangup")));
        QVERIFY(
            waitCount({{SipEventKey::type, SipEventType::callState}, {SipEventKey::state, SipStateText::ended}}, 1));
    }

    // A registration the agent had been given but not answered when it ended is the account the
    // user chose last: the new agent registers that one, not the one before it.
    void aRegistrationUnansweredWhenTheAgentEndsIsReplayed()
    {
        SipPeers::SippPeer registrar;
        QVERIFY(registrar.startServer(m_dir.path() + QStringLiteral("/sipp-replay"), QStringLiteral("uas_register")));
        makeAgent(options());
        registerActive();
        const qint64 first = m_agent->processId();
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
        auto initialize = m_agent->invoke(QStringLiteral("initialize"), initArgs(registrar.port()));
        auto registration = m_agent->invoke(QStringLiteral("register"), registerArgs());
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGKILL), 0);
        QVERIFY(TestEnv::awaitError(std::move(initialize), 15000));
        QVERIFY(TestEnv::awaitError(std::move(registration), 15000));
        QVERIFY(waitCount(
            {{SipEventKey::type, SipEventType::registrationState}, {SipEventKey::state, SipStateText::registered}}, 1));
        QCOMPARE(m_agent->starts(), 2);
    }

    // An agent that cannot be started fails the command, and the next one the same way; it is not
    // retried by itself meanwhile.
    void aMissingAgentFailsTheCommand()
    {
        SipAgentProcess::Options o = options();
        o.program = m_dir.path() + QStringLiteral("/no-such-agent");
        makeAgent(o);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto error = invokeError(QStringLiteral("initialize"), initArgs(m_silentPort));
            QVERIFY2(error
                         && error->startsWith(QStringLiteral("NativeChannelError(UNAVAILABLE, initialize: SIP "
                                                             "エージェントを起動できませんでした: ")),
                     qPrintable(error.value_or(QString())));
        }
        QVERIFY(logged(QStringLiteral("SIP エージェントを起動できませんでした")));
        QCOMPARE(m_agent->starts(), 0);
        QCOMPARE(m_agent->processId(), 0);
    }

    // The instance id is made once and kept: every agent of this installation has the same one.
    void keepsOneInstanceId()
    {
        const QString first = SipAgentProcess::storedInstanceId();
        QVERIFY(!QUuid::fromString(first).isNull());
        QCOMPARE(SipAgentProcess::storedInstanceId(), first);
        QCOMPARE(Preferences::instance().getString(SipAgentProcess::instanceIdKey), first);
        Preferences::instance().setString(SipAgentProcess::instanceIdKey, QStringLiteral("\"><sip:evil>"));
        const QString replaced = SipAgentProcess::storedInstanceId();
        QVERIFY(!QUuid::fromString(replaced).isNull());
        QVERIFY(replaced != first);
    }

    // The agent's options cross its command line unchanged; a value that is not theirs is refused.
    void agentOptionsCrossTheCommandLine()
    {
        SipAgentOptions o;
        o.folder = QStringLiteral("/tmp/a b");
        o.rootCaPath = QStringLiteral("/etc/ca.pem");
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.iterateIntervalMs = 5;
        o.audioMode = SipAgentOptions::AudioMode::devices;
        o.fileAudioInput = QStringLiteral("/tmp/in.wav");
        o.fileAudioOutput = QStringLiteral("/tmp/out.wav");
        o.registrationExpires = 60;
        o.noAudioTimeoutSeconds = 4;
        o.instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString error;
        QCOMPARE(SipAgentOptions::fromArguments(o.toArguments(), &error), std::optional<SipAgentOptions>(o));
        for (const QStringList &bad :
             {QStringList{QStringLiteral("--instance-id"), QStringLiteral("x\r\nVia: evil")},
              QStringList{QStringLiteral("--audio"), QStringLiteral("speaker")},
              QStringList{QStringLiteral("--no-audio-timeout"), QStringLiteral("0")},
              QStringList{QStringLiteral("--unknown"), QStringLiteral("1")}, QStringList{QStringLiteral("--folder")}}) {
            QVERIFY2(!SipAgentOptions::fromArguments(bad, &error), qPrintable(bad.join(' ')));
        }
    }
};

APP_TEST(TestSipAgentProcess);
#include "test_sip_agent_process.moc"
