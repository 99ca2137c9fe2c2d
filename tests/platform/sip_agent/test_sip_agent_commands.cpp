/*
 * Drives a SIP agent through a harness with no SIP peer on the other side and checks what it
 * answers, logs, starts and writes. Each test, and each row of a data-driven one, begins with a
 * fresh environment and agent from init(); some tests then replace that agent with one set up
 * differently. Commands go in by method name with a variant map, as an application would send
 * them, and come back as a value or as an error text that is compared whole or in part. The
 * address watch is the exception: it is tested alone, with scripted look-ups in place of the real
 * network.
 */
#include "agent_harness.h"
#include "platform/sip_agent/sip_agent_address_watch.h"
#include "sip_peers/peer_process.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// QTest carries data columns through Qt's meta-type system, so the element type of the "lookUps"
// column is declared here. The macro specialises a Qt template and therefore has to stand outside
// any namespace.
Q_DECLARE_METATYPE(SipAgentAddressWatch::Addresses)

namespace {
// The map is taken by value, so the caller's base map stays intact and can serve for many rows. An
// invalid QVariant removes the key instead of storing an empty value, which makes a missing
// argument expressible too.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    if (value.isValid()) {
        map.insert(key, value);
    } else {
        map.remove(key);
    }
    return map;
}

int threadCount()
{
    // Linux keeps one directory per thread of the calling process here. Threads of another process
    // are not counted, so an agent's threads show up only when it runs inside the test process.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QSet<QString> filesUnder(const QString &root)
{
    QSet<QString> out;
    // Hidden files are included so that dot files and dot folders count as well. Directories
    // themselves are not listed: an empty new folder goes unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out.insert(it.next());
    }
    return out;
}
} // namespace

// The agent's answers that need no SIP peer: argument checks, commands without a stack, the
// choice of audio, codecs the stack lacks, and where its files go.
class SipAgentCommandTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AgentHarness> m_agent;
    // Goes up with each options() call and is not reset between tests, so two agents of one run do
    // not share a folder: the first gets agent-1, the next agent-2.
    int m_case = 0;

    LinphoneSipAgent::Options options(LinphoneSipAgent::AudioMode audio = LinphoneSipAgent::AudioMode::automatic)
    {
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = audio;
        return o;
    }
    // A set of arguments that "initialize" accepts; the refusal rows change one entry of it at a
    // time, so the error can only come from that entry.
    static QVariantMap initMap() { return AgentHarness::initArgs(QStringLiteral("127.0.0.1"), 5060); }

private slots:
    void init()
    {
        // The environment is reset before the agent is built, so the agent starts in the clean
        // one.
        TestEnv::reset();
        m_agent = std::make_unique<AgentHarness>(options());
    }
    void cleanup()
    {
        // The dump has to come before the reset below, which destroys the harness it is read from.
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << m_agent->dump();
        }
        m_agent.reset();
    }

    void refusesBadArguments_data()
    {
        QTest::addColumn<QString>("method");
        // A QVariant rather than a map, so that a row can tell "no arguments at all" (invalid)
        // from a map.
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("expected");
        const QVariantMap i = initMap();
        QTest::newRow("initialize without arguments")
            << "initialize" << QVariant() << "NativeChannelError(INVALID_ARGUMENTS, initialize: arguments missing)";
        // The text "5060" is refused although it would convert to a number: the type itself is
        // checked.
        QTest::newRow("port as text")
            << "initialize" << QVariant(with(i, "serverPort", "5060"))
            << "NativeChannelError(INVALID_ARGUMENTS, initialize: \"serverPort\" must be a integer)";
        QTest::newRow("unknown transport") << "initialize" << QVariant(with(i, "transport", "sctp"))
                                           << "NativeChannelError(UNSUPPORTED_TRANSPORT, Unsupported transport: sctp)";
        // Transport names are matched case-sensitively.
        QTest::newRow("upper-case transport")
            << "initialize" << QVariant(with(i, "transport", "UDP"))
            << "NativeChannelError(UNSUPPORTED_TRANSPORT, Unsupported transport: UDP)";
        // A line break in a SIP header value would let the rest of the text stand as a header of
        // its own.
        QTest::newRow("User-Agent with a line break")
            << "initialize" << QVariant(with(i, "userAgent", "FernioSIP\r\nX-Evil: 1"))
            << "NativeChannelError(INVALID_ARGUMENTS, initialize: \"userAgent\" must be a text without control "
               "characters)";
        QTest::newRow("host with a path") << "initialize" << QVariant(with(i, "serverHost", "pbx.example/x"))
                                          << "NativeChannelError(INVALID_ARGUMENTS, initialize: invalid server host)";
        QTest::newRow("unknown DTMF mode")
            << "initialize" << QVariant(with(i, "dtmfMode", "flash"))
            << "NativeChannelError(INVALID_ARGUMENTS, initialize: unknown DTMF mode flash)";
        // No "initialize" precedes this row, yet the expected error is about the argument and not
        // NOT_INITIALIZED: "register" checks its arguments before it asks for the stack. The
        // "register before initialize" row has good arguments and so reaches the second check.
        QTest::newRow("unknown media encryption")
            << "register" << QVariant(with(AgentHarness::registerArgs("1001", "pw"), "mediaEncryption", "zrtp"))
            << "NativeChannelError(INVALID_ARGUMENTS, register: unknown media encryption zrtp)";
        QTest::newRow("codecs not a list")
            << "initialize" << QVariant(with(i, "codecs", 3))
            << "NativeChannelError(INVALID_ARGUMENTS, initialize: \"codecs\" must be a list of texts)";
        QTest::newRow("register before initialize")
            << "register" << QVariant(AgentHarness::registerArgs("1001", "pw"))
            << "NativeChannelError(NOT_INITIALIZED, register: SIP stack is not initialized)";
        QTest::newRow("unknown method") << "park" << QVariant()
                                        << "NativeChannelError(notImplemented, method not implemented: park)";
        QTest::newRow("plus as DTMF") << "sendDtmf" << QVariant(QVariantMap{{"digit", "+"}})
                                      << "NativeChannelError(INVALID_DTMF, sendDtmf: DTMF で送れない文字です: +)";
        // One command carries exactly one character; "12" is not split into two tones.
        QTest::newRow("two DTMF digits") << "sendDtmf" << QVariant(QVariantMap{{"digit", "12"}})
                                         << "NativeChannelError(INVALID_DTMF, sendDtmf: DTMF で送れない文字です: 12)";
        QTest::newRow("call to a URI") << "call" << QVariant(QVariantMap{{"destination", "100@evil.example"}})
                                       << "NativeChannelError(INVALID_DESTINATION, call: "
                                          "宛先に使えない文字が含まれています（数字、*、#、+ のみ）)";
        // Without a stack this still reports the missing call, not the missing initialization.
        QTest::newRow("answer without a call")
            << "answer" << QVariant() << "NativeChannelError(NO_CALL, answer: no ringing call)";
    }
    void refusesBadArguments()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, expected);
        std::optional<QVariantMap> args;
        if (arguments.isValid()) {
            args = arguments.toMap();
        }
        // The destination row is about the characters of the number, so the agent is initialized
        // first; the other rows run on the untouched agent.
        if (method == QLatin1String("call")) {
            AGENT_DO(m_agent, QStringLiteral("initialize"), initMap());
        }
        // A command that wrongly succeeds gives no error text; the placeholder makes that visible
        // in the failure message.
        QCOMPARE(m_agent->invokeError(method, args).value_or(QStringLiteral("(no error)")), expected);
    }

    // Without a stack, what has nothing to act on answers quietly.
    void quietWithoutAStack()
    {
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        for (const QString &m : {QStringLiteral("hangup"), QStringLiteral("unregister"), QStringLiteral("dispose")}) {
            // An empty optional means the command finished without an error.
            QCOMPARE(m_agent->invokeError(m), std::nullopt);
        }
        QCOMPARE(m_agent->invokeError(QStringLiteral("unregisterAccount"),
                                      QVariantMap{{QStringLiteral("accountId"), QStringLiteral("x")}}),
                 std::nullopt);
        QVERIFY(m_agent->events().isEmpty());
    }

    // A start without an account costs nothing: what the application may send before an account
    // is set up (questions, an unregistration of nothing, a hang-up, a dispose) creates no SIP
    // stack and no thread; the first account's "initialize" starts the thread, its registration
    // (or an audio warm-up) creates the stack.
    void startWithoutAnAccountCreatesNoStack()
    {
        // The baseline for both comparisons below; it must be taken before the in-process agent
        // exists.
        const int threadsBefore = threadCount();
        // The agent runs in the test process here, so that its counters can be read directly and
        // its threads appear in threadCount().
        m_agent = std::make_unique<AgentHarness>(options(), AgentHarness::Where::testProcess);
        LinphoneSipAgent &agent = m_agent->inProcessAgent();
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        AGENT_DO(m_agent, QStringLiteral("unregister"));
        AGENT_DO(m_agent, QStringLiteral("unregisterAccount"), QVariantMap{{"accountId", "org"}});
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        // "call" and "register" must fail at this point, and the counters below show that a
        // refused command creates nothing either.
        QVERIFY(m_agent->invokeError(QStringLiteral("call"), QVariantMap{{"destination", "100"}}));
        AGENT_DO(m_agent, QStringLiteral("dispose"));
        QVERIFY(m_agent->invokeError(QStringLiteral("register"), AgentHarness::registerArgs("1001", "pw")));
        QCOMPARE(agent.counters().stacksCreated, 0);
        QVERIFY(!agent.counters().threadStarted);
        QCOMPARE(threadCount(), threadsBefore);

        AGENT_DO(m_agent, QStringLiteral("initialize"), initMap());
        QCOMPARE(agent.counters().stacksCreated, 0);
        QVERIFY(agent.counters().threadStarted);
        // Only "more than before" is asked for, since the exact number of threads is not the
        // point.
        QVERIFY(threadCount() > threadsBefore);
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        QCOMPARE(agent.counters().stacksCreated, 1);
    }

    // The stack hears of an address change from the agent's watch (its own five-second poll is
    // off): only a real change reaches it, a new address as a loss and a return of the network.
    void addressChangesReachTheStack_data()
    {
        using A = SipAgentAddressWatch::Addresses;
        QTest::addColumn<QList<A>>("lookUps");
        // The reachability values expected after the first look-up, in order: false for a loss,
        // true for a return.
        QTest::addColumn<QList<bool>>("told");
        const A v4{QStringLiteral("192.168.1.20"), {}};
        const A other{QStringLiteral("10.0.0.7"), {}};
        const A both{QStringLiteral("192.168.1.20"), QStringLiteral("2001:db8::20")};
        const A none;
        QTest::newRow("unchanged") << QList<A>{v4, v4, v4} << QList<bool>{};
        QTest::newRow("another address") << QList<A>{v4, other} << QList<bool>{false, true};
        // The first empty look-up reports the loss (false), the second is no change and reports
        // nothing, and the return of the address gives true.
        QTest::newRow("network gone, then back") << QList<A>{v4, none, none, v4} << QList<bool>{false, true};
        // The IPv4 address stays the same; an added IPv6 address alone counts as a change.
        QTest::newRow("an IPv6 address beside") << QList<A>{v4, both} << QList<bool>{false, true};
        // There was no address to lose, so only the return is reported, without a false before it.
        QTest::newRow("started without network") << QList<A>{none, other} << QList<bool>{true};
    }
    void addressChangesReachTheStack()
    {
        QFETCH(QList<SipAgentAddressWatch::Addresses>, lookUps);
        QFETCH(QList<bool>, told);
        int next = 0;
        QList<bool> applied;
        // The look-up hands out the row's entries one by one. value() gives empty addresses past
        // the end of the list instead of failing.
        SipAgentAddressWatch watch([&](bool reachable) { applied << reachable; },
                                   [&] { return lookUps.value(next++); });
        // The first look-up is where the watch starts from.
        watch.check();
        // Drops whatever the first check reported, so that "told" describes changes only.
        applied.clear();
        // The loop moves on only because check() calls the look-up, which advances the index.
        while (next < lookUps.size()) {
            watch.check();
        }
        QCOMPARE(applied, told);
    }

    // Commands finish in the order they arrived, whatever each one does.
    void commandsRunInOrder()
    {
        QStringList finished;
        // The coroutine reaches "finished" through the lambda's capture, so both the list and the
        // lambda must outlive the tasks. The task and the name are parameters by value and live in
        // the coroutine itself.
        auto track = [&finished](QCoro::Task<QVariant> t, QString name) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                // A failed command still counts as finished and keeps its place in the order,
                // marked as an error.
                name += QStringLiteral(" (error)");
            }
            finished << name;
        };
        SipChannel &a = m_agent->agent();
        // The five commands are issued back to back without waiting for any result, so the order
        // of the finished list comes from the agent.
        auto t1 = track(a.invoke(QStringLiteral("initialize"), initMap()), QStringLiteral("initialize"));
        auto t2 = track(a.invoke(QStringLiteral("warmUpAudio")), QStringLiteral("warmUpAudio"));
        auto t3 = track(a.invoke(QStringLiteral("answer")), QStringLiteral("answer"));
        auto t4 = track(a.invoke(QStringLiteral("dispose")), QStringLiteral("dispose"));
        // The same command as the second one, but it must fail: that shows "dispose" took effect
        // in between, and not before the earlier warm-up.
        auto t5 = track(a.invoke(QStringLiteral("warmUpAudio")), QStringLiteral("warmUpAudio"));
        QVERIFY(SipPeers::waitUntil([&] { return finished.size() == 5; }, 15000));
        QCOMPARE(finished, (QStringList{QStringLiteral("initialize"), QStringLiteral("warmUpAudio"),
                                        QStringLiteral("answer (error)"), QStringLiteral("dispose"),
                                        QStringLiteral("warmUpAudio (error)")}));
    }

    // A codec the stack lacks is skipped with a log line; the rest keep their order.
    void skipsCodecsTheStackLacks()
    {
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 with(initMap(), QStringLiteral("codecs"),
                      QStringList{QStringLiteral("iLBC/8000"), QStringLiteral("PCMU/8000")}));
        // The warm-up creates the stack, and only then can the codec list be compared with what
        // the stack offers.
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        QVERIFY(
            m_agent->loggedContaining(QStringLiteral("codec iLBC/8000 is not available in this SIP stack: skipped")));
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("codec PCMU/8000")));
    }

    // With no sound device the agent does not turn to file audio (a call would be silent both
    // ways): the warm-up of the application's automatic mode only says what it found (a call then
    // says what is missing); told to use devices it refuses with a microphone text that the
    // diagnosis rules recognise.
    void noFileAudioWithoutDevices()
    {
        AGENT_DO(m_agent, QStringLiteral("initialize"), initMap());
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        // The agent's own log decides whether the machine suits this test; with a capture device
        // present the rest would prove nothing.
        if (!m_agent->loggedContaining(QStringLiteral("audio: devices capture=(none)"))) {
            QSKIP("this machine has sound devices");
        }
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("audio: files")));

        // A second agent with its own folder, now told to use devices: the warm-up that passed
        // above has to fail.
        m_agent = std::make_unique<AgentHarness>(options(LinphoneSipAgent::AudioMode::devices));
        AGENT_DO(m_agent, QStringLiteral("initialize"), initMap());
        const auto error = m_agent->invokeError(QStringLiteral("warmUpAudio"));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("microphone")) && error->contains(QStringLiteral("audio device")),
                 qPrintable(*error));
    }

    // Everything the agent writes stays in its own folder under the application's data folder.
    void writesNothingOutsideItsFolder()
    {
        const QString home = TestEnv::homeDir();
        const QSet<QString> before = filesUnder(home);
        // Built by hand instead of with options(), because the folder must stay unset for the
        // agent to choose its default one.
        LinphoneSipAgent::Options o;
        o.bindAddress = QStringLiteral("127.0.0.1");
        m_agent = std::make_unique<AgentHarness>(o);
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sip");
        AGENT_DO(m_agent, QStringLiteral("initialize"), initMap());
        // The password is a distinctive text, so that it can be searched for in the written files
        // below.
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("secret-pw")));
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        AGENT_DO(m_agent, QStringLiteral("dispose"));
        // Only files that are new since the first listing remain.
        const QSet<QString> added = filesUnder(home) - before;
        // Without a single new file the loop below would pass without checking anything.
        QVERIFY(!added.isEmpty());
        for (const QString &f : added) {
            // The added slash keeps a neighbouring folder whose name merely begins the same way,
            // such as "sip-old", from passing.
            QVERIFY2(f.startsWith(folder + QLatin1Char('/')), qPrintable(f));
            QFile file(f);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // On failure the message names the file, not its content.
            QVERIFY2(!file.readAll().contains("secret-pw"), qPrintable(f));
        }
    }
};

// Q_OBJECT is used in a .cpp file, so the generated .moc file is included below, after the class
// it refers to.
APP_TEST(SipAgentCommandTest);
#include "test_sip_agent_commands.moc"
