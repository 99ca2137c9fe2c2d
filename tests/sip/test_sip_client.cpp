/*
 * Checks SipClient, which turns method calls into channel commands: the arguments sent, the lines
 * logged, how errors come back and how the event stream is shared. Commands pass through
 * ContractSipChannel, which decodes them with the agent's decodeSipCommand before the fake records
 * and answers them, so both sides must agree on every key. One table in commands() feeds the test
 * that all commands are read correctly and the test that a misspelt key is noticed. The installed
 * channel, the initialised flag and the stream are shared between SipClient objects, so they are
 * reset around each test.
 */
#include "fake_sip_channel.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "sip/sip_client.h"
#include "sip/utils/sip_reason.h"

#include <QTest>

#include <functional>
#include <memory>

using ClientCall = std::function<QCoro::Task<>(SipClient &)>;
// Qt Test keeps table cells as QVariant, which needs these declarations for types it does not
// know. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ClientCall)
Q_DECLARE_METATYPE(SipCommand)

namespace {

// The fake, with a way to see how many listeners its event channel has.
class CountingSipChannel : public FakeSipChannel {
public:
    // receivers() is protected in QObject, so counting takes a subclass. The signal text must
    // match the declared signature, or the count is zero.
    int eventListeners() const { return receivers(SIGNAL(event(QVariantMap))); }
};

// A channel that reads every command the way the agent reads it, with the agent's own decoding
// and argument checks, and keeps what it read. A key the client spells differently from the agent
// fails here: the decoding refuses a missing key, and an optional one that went astray makes the
// decoded command differ from what the client was asked to send.
class ContractSipChannel : public CountingSipChannel {
public:
    // Grows by one for each command that passes the decoding; a refused one throws before it is
    // added.
    QList<SipCommand> decoded;

    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments) override
    {
        // Comes before the call below because that one moves the arguments away. This function is
        // no coroutine, so a refusal is thrown right here and the fake does not record the
        // command.
        decoded.append(decodeSipCommand(method, arguments));
        return FakeSipChannel::invoke(method, std::move(arguments));
    }
};

// The values differ from one another, so two swapped fields would show up in the decoded command.
SipStackSettings stack()
{
    SipStackSettings s;
    s.serverHost = QStringLiteral("pbx.example");
    s.serverPort = 5080;
    s.transport = TransportType::tcp;
    s.allowBadCert = false;
    s.userAgent = QStringLiteral("FernioSIP/1.0 (Linux; sip)");
    s.codecs = QStringList{QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")};
    s.dtmfMode = QStringLiteral("rfc2833");
    return s;
}

// The log line does not mention allowBadCert, so only the decoded command shows whether true
// arrives as true.
SipStackSettings secureStack()
{
    SipStackSettings s = stack();
    s.allowBadCert = true;
    s.transport = TransportType::tls;
    return s;
}

// The two accounts differ only in the last field. An absent media encryption must stay absent,
// while "mandatory" must arrive as given.
const SipRegistration activeAccount{"201", "s3cr3t", "example.jp", "山田", "crlf", 30, std::nullopt};
const SipRegistration encryptedAccount{"201", "s3cr3t", "example.jp", "山田", "crlf", 30, QStringLiteral("mandatory")};

// Domain and server host differ here, org.example and pbx.org, so mixing them up cannot go
// unnoticed.
OrgAccountRegistration orgAccount()
{
    return OrgAccountRegistration{"org1",
                                  "300",
                                  "pw",
                                  "org.example",
                                  "pbx.org",
                                  5061,
                                  TransportType::tls,
                                  true,
                                  "Org",
                                  "options",
                                  15,
                                  QStringLiteral("optional")};
}

// The lines are not filtered, so a test that compares the whole list also fails when anything
// extra is logged.
QStringList logged() { return DebugLogger::instance().recentForTests(); }

} // namespace

class TestSipClient : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ContractSipChannel> m_fake;
    // One client serves all the tests although each installs a new channel, so it has to look up
    // the current channel when it is used.
    SipClient m_client;

    // Deliberately not a slot, since Qt Test would run it as a test. Each row holds the call to
    // make, the command the agent should read and the first log line. The calls take the client as
    // a parameter, so rows can be built without one.
    void commands()
    {
        QTest::addColumn<ClientCall>("command");
        QTest::addColumn<SipCommand>("expected");
        QTest::addColumn<QString>("startLine");
        QTest::newRow("initialize") << ClientCall([](SipClient &c) { return c.initialize(stack()); })
                                    << SipCommand(stack())
                                    << "initialize: host=pbx.example port=5080 transport=tcp ua=FernioSIP/1.0 (Linux; "
                                       "sip) codecs=[PCMU/8000, PCMA/8000] dtmf=rfc2833";
        QTest::newRow("initialize for TLS")
            << ClientCall([](SipClient &c) { return c.initialize(secureStack()); }) << SipCommand(secureStack())
            << "initialize: host=pbx.example port=5080 transport=tls ua=FernioSIP/1.0 (Linux; sip) "
               "codecs=[PCMU/8000, PCMA/8000] dtmf=rfc2833";
        QTest::newRow("register") << ClientCall([](SipClient &c) { return c.registerActive(activeAccount); })
                                  << SipCommand(activeAccount)
                                  << "register: username=201 domain=example.jp displayName=山田 keepAlive=crlf/30";
        // Same log line as the row before: media encryption is sent but not logged.
        QTest::newRow("register with media encryption")
            << ClientCall([](SipClient &c) { return c.registerActive(encryptedAccount); })
            << SipCommand(encryptedAccount)
            << "register: username=201 domain=example.jp displayName=山田 keepAlive=crlf/30";
        QTest::newRow("registerAccount") << ClientCall([](SipClient &c) { return c.registerAccount(orgAccount()); })
                                         << SipCommand(orgAccount())
                                         << "registerAccount: accountId=org1 username=300 domain=org.example "
                                            "host=pbx.org port=5061 transport=tls keepAlive=options/15";
        QTest::newRow("unregisterAccount")
            << ClientCall([](SipClient &c) { return c.unregisterAccount("org1"); })
            << SipCommand(OrgAccountUnregistration{"org1"}) << "unregisterAccount: accountId=org1";
        QTest::newRow("unregister") << ClientCall([](SipClient &c) { return c.unregister(); })
                                    << SipCommand(SipPlainCommand::unregister) << "unregister";
        // The log says accountId=null, but the key itself is not sent, which the decoded
        // std::nullopt stands for.
        QTest::newRow("call without account")
            << ClientCall([](SipClient &c) { return c.call("100"); }) << SipCommand(SipCallRequest{"100", std::nullopt})
            << "call: destination=100 accountId=null";
        QTest::newRow("call with account") << ClientCall([](SipClient &c) { return c.call("*842#0312345678", "org1"); })
                                           << SipCommand(SipCallRequest{"*842#0312345678", QStringLiteral("org1")})
                                           << "call: destination=*842#0312345678 accountId=org1";
        QTest::newRow("answer") << ClientCall([](SipClient &c) { return c.answer(); })
                                << SipCommand(SipPlainCommand::answer) << "answer";
        QTest::newRow("hangup") << ClientCall([](SipClient &c) { return c.hangup(); })
                                << SipCommand(SipPlainCommand::hangup) << "hangup";
        QTest::newRow("transfer") << ClientCall([](SipClient &c) { return c.transfer("+81312345678"); })
                                  << SipCommand(SipTransferRequest{"+81312345678"})
                                  << "transfer: destination=+81312345678";
        // Hold and resume are one command with a flag, so both values get a row.
        QTest::newRow("hold") << ClientCall([](SipClient &c) { return c.setHold(true); })
                              << SipCommand(SipHoldRequest{true}) << "setHold: true";
        QTest::newRow("resume") << ClientCall([](SipClient &c) { return c.setHold(false); })
                                << SipCommand(SipHoldRequest{false}) << "setHold: false";
        QTest::newRow("dtmf") << ClientCall([](SipClient &c) { return c.sendDtmf("#"); })
                              << SipCommand(SipDtmfRequest{"#"}) << "sendDtmf: #";
        QTest::newRow("warmUpAudio") << ClientCall([](SipClient &c) { return c.warmUpAudio(); })
                                     << SipCommand(SipPlainCommand::warmUpAudio) << "warmUpAudio";
        QTest::newRow("dispose") << ClientCall([](SipClient &c) { return c.dispose(); })
                                 << SipCommand(SipPlainCommand::dispose) << "dispose";
    }

private slots:
    void init()
    {
        TestEnv::reset();
        // The client and the flag outlive a test, so whatever the last one initialised has to be
        // forgotten here.
        SipClient::resetForTests();
        m_fake = std::make_unique<ContractSipChannel>();
        SipChannel::setInstance(m_fake.get());
        DebugLogger::instance().clearRecentForTests();
    }
    void cleanup()
    {
        // Uninstalls the channel before the fake is destroyed, so SipChannel is not left with a
        // dangling pointer.
        SipChannel::setInstance(nullptr);
        m_fake.reset();
        SipClient::resetForTests();
    }

    // Each command reaches the agent's argument checks and is read there as exactly what the
    // client was asked to send, with its start and OK lines.
    void commandsPassTheAgentsChecks_data() { commands(); }
    void commandsPassTheAgentsChecks()
    {
        QFETCH(ClientCall, command);
        QFETCH(SipCommand, expected);
        QFETCH(QString, startLine);

        // Waits for the answer, since the OK line is written only after it.
        TestEnv::await(command(m_client));
        QCOMPARE(m_fake->decoded.size(), 1);
        // Compares the complete command, so a value that was dropped or changed fails even when
        // the decoding accepts it.
        QVERIFY(m_fake->decoded.first() == expected);
        const FakeSipInvocation sent = m_fake->invocations().first();
        // Commands without arguments carry none at all, which is not an empty map.
        QCOMPARE(sent.hasArguments(), !std::holds_alternative<SipPlainCommand>(expected));
        // Exactly two lines, and the second one starts with the channel's method name:
        // registerActive() logs "register: OK".
        QCOMPARE(logged(), (QStringList{startLine, sent.method + ": OK"}));
    }

    // What the contract check catches: any one key of a command spelt otherwise on one side
    // either fails the agent's decoding or changes what the agent reads.
    void aKeySpeltOtherwiseIsCaught_data() { commands(); }
    void aKeySpeltOtherwiseIsCaught()
    {
        QFETCH(ClientCall, command);
        QFETCH(SipCommand, expected);
        // The correct command is sent first to obtain the real argument map, which is then damaged
        // one key at a time.
        TestEnv::await(command(m_client));
        const FakeSipInvocation sent = m_fake->invocations().first();
        if (!sent.hasArguments()) {
            // Commands such as "answer" have no keys that could be misspelt.
            QSKIP("no arguments");
        }
        const QVariantMap map = sent.args();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A fresh copy for each key, so exactly one is wrong at a time and the map being
            // iterated stays unchanged.
            QVariantMap misspelt = map;
            misspelt.remove(it.key());
            // The value is kept under a wrong name, "username_" for "username", which is how a
            // difference in spelling between the two sides would look.
            misspelt.insert(it.key() + QStringLiteral("_"), it.value());
            bool caught = false;
            try {
                // An optional key may be missing without an error, so in that case the difference
                // has to show in the decoded command.
                caught = !(decodeSipCommand(sent.method, misspelt) == expected);
            } catch (const NativeChannelError &e) {
                // Only the refusal for bad arguments counts. Any other error code leaves the key
                // marked as not caught.
                caught = e.code() == QLatin1String("INVALID_ARGUMENTS");
            }
            QVERIFY2(caught, qPrintable(sent.method + ": " + it.key()));
        }
    }

    // Without an account id, "call" carries "destination" alone.
    void callWithoutAccountCarriesTheDestinationOnly()
    {
        TestEnv::await(m_client.call("100"));
        // Looks at the keys themselves, because a null accountId in the map could otherwise pass
        // for an absent one.
        QCOMPARE(m_fake->last("call").args().keys(), QStringList{"destination"});
    }

    void failuresAreLoggedAndPassedOnUnchanged_data()
    {
        QTest::addColumn<ClientCall>("command");
        QTest::addColumn<QString>("method");
        QTest::newRow("initialize") << ClientCall([](SipClient &c) { return c.initialize(stack()); }) << "initialize";
        QTest::newRow("register") << ClientCall([](SipClient &c) { return c.registerActive(activeAccount); })
                                  << "register";
        QTest::newRow("call") << ClientCall([](SipClient &c) { return c.call("1"); }) << "call";
        QTest::newRow("answer") << ClientCall([](SipClient &c) { return c.answer(); }) << "answer";
        QTest::newRow("warmUpAudio") << ClientCall([](SipClient &c) { return c.warmUpAudio(); }) << "warmUpAudio";
    }
    void failuresAreLoggedAndPassedOnUnchanged()
    {
        QFETCH(ClientCall, command);
        QFETCH(QString, method);
        // The code is numeric text and the message a bare constant, so any rewording by the client
        // would be visible.
        m_fake->fail(method, "171060", "PJSIP_EUNSUPTRANSPORT");
        try {
            TestEnv::await(command(m_client));
            // Leaves the test at once, so it is reached only when the command wrongly succeeds.
            QFAIL("no error");
        } catch (const NativeChannelError &e) {
            QCOMPARE(e.code(), QStringLiteral("171060"));
            QCOMPARE(e.message(), QStringLiteral("PJSIP_EUNSUPTRANSPORT"));
        }
        // The failure is logged in addition to being thrown, and the OK line must be missing.
        QCOMPARE(logged().last(), method + ": ERROR NativeChannelError(171060, PJSIP_EUNSUPTRANSPORT)");
        QVERIFY(!logged().contains(method + ": OK"));
    }

    // This query does not pass errors on. A failure and an empty answer both count as "no call",
    // so callers need no error handling of their own.
    void hasActiveCall_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QVariant(true) << false << true;
        QTest::newRow("false") << QVariant(false) << false << false;
        QTest::newRow("empty answer") << QVariant() << false << false;
        QTest::newRow("failure") << QVariant() << true << false;
    }
    void hasActiveCall()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, fails);
        QFETCH(bool, expected);
        if (fails) {
            m_fake->fail("hasActiveCall", "MissingPlugin", "not implemented");
        } else {
            m_fake->respond("hasActiveCall", answer);
        }
        QCOMPARE(TestEnv::await(m_client.hasActiveCall()), expected);
        QVERIFY(!m_fake->last("hasActiveCall").hasArguments());
        if (fails) {
            QCOMPARE(logged(), QStringList{"hasActiveCall: ERROR NativeChannelError(MissingPlugin, not implemented) — "
                                           "false として扱う（自動接続は従来どおり）"});
        } else {
            // A successful query writes neither a start line nor an OK line, unlike the commands.
            QCOMPARE(logged(), QStringList());
        }
    }

    void initialisedFlag()
    {
        QVERIFY(!SipClient::isInitialized());
        // A failed initialize leaves the flag false, so the next ensureInitialized tries again.
        m_fake->fail("initialize", "E", "bind failed");
        QVERIFY(TestEnv::awaitError(m_client.ensureInitialized(stack())).has_value());
        QVERIFY(!SipClient::isInitialized());
        TestEnv::await(m_client.ensureInitialized(stack()));
        QVERIFY(SipClient::isInitialized());
        // The failed attempt counts as well: one that failed and one that succeeded.
        QCOMPARE(m_fake->count("initialize"), 2);

        // Initialised: ensureInitialized sends nothing and writes no line.
        DebugLogger::instance().clearRecentForTests();
        // A different object sees the stack as initialised, because the flag is shared by all
        // clients.
        SipClient other;
        TestEnv::await(other.ensureInitialized(stack()));
        QCOMPARE(m_fake->count("initialize"), 2);
        QCOMPARE(logged(), QStringList());

        // dispose clears the flag before it sends, and a failing dispose is dropped.
        m_fake->fail("dispose", "E", "gone");
        // The error ends inside dispose() and is only logged, so shutting down cannot fail for the
        // caller.
        QVERIFY(!TestEnv::awaitError(m_client.dispose()).has_value());
        // The flag is false even though the agent refused, so the next ensureInitialized starts
        // the stack afresh.
        QVERIFY(!SipClient::isInitialized());
        QCOMPARE(logged(), (QStringList{"dispose", "dispose: ERROR NativeChannelError(E, gone)"}));
        TestEnv::await(m_client.ensureInitialized(stack()));
        QCOMPARE(m_fake->count("initialize"), 3);
    }

    // initialize() ignores the flag, which lets a caller send new settings to a running stack.
    // Skipping the command is up to ensureInitialized().
    void initializeAlwaysSendsEvenWhenInitialised()
    {
        TestEnv::await(m_client.initialize(stack()));
        TestEnv::await(m_client.initialize(stack()));
        QCOMPARE(m_fake->count("initialize"), 2);
    }

    void passwordNeverLogged()
    {
        TestEnv::await(m_client.registerActive(SipRegistration{"201", "s3cr3t", "d", "n", "crlf", 30, std::nullopt}));
        TestEnv::await(m_client.registerAccount(OrgAccountRegistration{
            "o", "3", "s3cr3t", "d", "h", 5060, TransportType::udp, false, "n", "none", 0, std::nullopt}));
        // The error path writes a line of its own, so it is checked for the password too.
        m_fake->fail("register", "E", "x");
        TestEnv::awaitError(
            m_client.registerActive(SipRegistration{"201", "s3cr3t", "d", "n", "crlf", 30, std::nullopt}));
        // Without this, an empty log would pass the next check and prove nothing.
        QVERIFY(!logged().isEmpty());
        QVERIFY(!DebugLogger::instance().loggedForTests("s3cr3t"));
    }

    // Digits, "*", "#" and "+" are accepted and nothing else, as the error sentence says. Each row
    // breaks this in its own way, and call() and transfer() share the rule.
    void destinationMustBeADialString_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("transfer");
        QTest::newRow("other host") << "100@other.example" << false;
        QTest::newRow("uri parameters") << "100;transport=tcp" << false;
        // A line break could otherwise end the header and begin another one in the SIP message.
        QTest::newRow("header injection") << "100\r\nX-Evil: 1" << false;
        QTest::newRow("empty") << "" << false;
        // A full URI is refused even if it names the own server; the caller passes the number
        // alone.
        QTest::newRow("sip uri") << "sip:100@pbx" << false;
        QTest::newRow("transfer to a host") << "200@elsewhere" << true;
        QTest::newRow("transfer with spaces") << "03 1234" << true;
    }
    void destinationMustBeADialString()
    {
        QFETCH(QString, destination);
        QFETCH(bool, transfer);
        const QString sentence = QStringLiteral("発信先は数字と「*」「#」「+」だけで指定してください");
        const auto error = TestEnv::awaitError(transfer ? m_client.transfer(destination) : m_client.call(destination));
        QCOMPARE(error, std::optional<QString>(sentence));
        // The check runs before sending, so the channel sees nothing.
        QCOMPARE(m_fake->invocations().size(), 0);
        const QString method = transfer ? "transfer" : "call";
        // Only the error line appears. The start line is missing because the command never
        // started.
        QCOMPARE(logged(), QStringList{method + ": ERROR " + sentence});
        // Shown as it is, whether the screen humanises it or asks for the user-facing text.
        QCOMPARE(humanizeSipReason(*error), sentence);
    }

    void sharedEventStream()
    {
        SipClient first;
        SipClient second;
        QObject listenerA;
        QObject listenerB;
        QStringList seenA;
        QStringList seenB;
        QStringList errorsA;
        first.eventStream().listen(
            &listenerA, [&](const SipEventPtr &e) { seenA << (e->as<CallStateEvent>() ? "call" : "other"); },
            [&](const QString &error) { errorsA << error; });
        second.eventStream().listen(
            &listenerB, [&](const SipEventPtr &e) { seenB << (e->as<CallStateEvent>() ? "call" : "other"); },
            [](const QString &) {});
        // The first request subscribes to the channel and the second reuses that stream, although
        // it comes from another SipClient.
        QCOMPARE(logged(),
                 (QStringList{"eventStream: subscribing on linux", "eventStream: reusing shared stream on linux"}));
        // The agent sees one listener only.
        QCOMPARE(m_fake->eventListeners(), 1);

        m_fake->pushEvent(FakeSipChannel::callEvent("CONFIRMED"));
        // A malformed event is a stream error; the stream goes on.
        m_fake->pushEvent(QVariantMap{{"type", "registrationState"}, {"code", "401"}});
        m_fake->pushEventError("channel hiccup");
        m_fake->pushEvent(FakeSipChannel::registrationEvent("REGISTERED"));
        // Events are delivered during pushEvent, so no waiting is needed. The malformed one
        // reached neither listener, and the one sent after both errors still arrived.
        QCOMPARE(seenA, (QStringList{"call", "other"}));
        QCOMPARE(seenB, (QStringList{"call", "other"}));
        // One error from the malformed event and one sent by the channel itself.
        QCOMPARE(errorsA.size(), 2);
        // The message names the offending key, which makes a bad event traceable.
        QVERIFY(errorsA[0].contains("\"code\""));
        QCOMPARE(errorsA[1], QStringLiteral("channel hiccup"));
    }

    void streamFollowsAReplacedChannel()
    {
        SipClient client;
        QObject listener;
        int events = 0;
        client.eventStream().listen(
            &listener, [&](const SipEventPtr &) { ++events; }, [](const QString &) {});
        auto replacement = std::make_unique<CountingSipChannel>();
        SipChannel::setInstance(replacement.get());
        // The old channel is destroyed while the listener stays subscribed, so the stream must not
        // rely on it any more.
        m_fake.reset();
        // Asks for the stream again after the swap. The listener added earlier does nothing and
        // must still get the next event.
        SipClient().eventStream();
        replacement->pushEvent(FakeSipChannel::logEvent("x"));
        QCOMPARE(events, 1);
        QCOMPARE(replacement->eventListeners(), 1);
        // The replacement is a local object that is gone before cleanup() runs, so it has to be
        // uninstalled here.
        SipChannel::setInstance(nullptr);
    }

    // The agent's stopped state, as the installed channel tells it: read through the client and
    // heard on the shared stream; the user's restart reaches only a stopped agent.
    void theAgentsStoppedStateAndTheUsersRestart()
    {
        QObject listener;
        QList<bool> heard;
        QObject::connect(&m_client.eventStream(), &SipEventStream::agentStoppedChanged, &listener,
                         [&](bool stopped) { heard << stopped; });
        // The agent is not stopped yet, so this request must not reach the channel.
        m_client.restartByUser();
        QCOMPARE(m_fake->userRestarts(), 0);
        m_fake->setAgentStopped(true);
        QVERIFY(m_client.agentStopped());
        m_client.restartByUser();
        QCOMPARE(m_fake->userRestarts(), 1);
        // The restart itself ends the stopped state, which the listener hears as the second value,
        // false.
        QVERIFY(!m_client.agentStopped());
        QCOMPARE(heard, (QList<bool>{true, false}));
        QVERIFY(logged().contains(QStringLiteral("restartByUser: SIP エージェントを起動し直す（ユーザー操作）")));
        // Without a channel the agent does not count as stopped, and the restart below must simply
        // return.
        SipChannel::setInstance(nullptr);
        QVERIFY(!m_client.agentStopped());
        m_client.restartByUser();
    }

    void crashQueriesAnsweredLocally()
    {
        // Called through the interface, the way code that knows only NativeCrashQueries would use
        // the client.
        NativeCrashQueries &queries = m_client;
        QCOMPARE(TestEnv::await(queries.notificationState()), QVariantMap());
        QCOMPARE(TestEnv::await(queries.ongoingChannelResult()), QStringLiteral("unsupported"));
        QCOMPARE(TestEnv::await(queries.processExitReasons()), QVariantList());
        QCOMPARE(TestEnv::await(queries.installJavaCrashHandler("/tmp/x")), false);
        QCOMPARE(TestEnv::await(queries.installNativeCrashHandler("/tmp/x")), false);
        // All five answers are fixed values given by the client, so the agent needs no commands
        // for them.
        QCOMPARE(m_fake->invocations().size(), 0);
        // Only the two install calls leave a line saying that they were skipped; the queries are
        // silent.
        QCOMPARE(logged(), (QStringList{"installJavaCrashHandler: skip（Android 以外は対象外）",
                                        "installNativeCrashHandler: skip（このプラットフォームは未対応）"}));
    }

    void noAgentInstalledIsAnError()
    {
        SipChannel::setInstance(nullptr);
        QVERIFY(TestEnv::awaitError(m_client.answer()).has_value());
        // A missing channel is treated like any other failure of this query, so the answer is
        // false and not an error.
        QCOMPARE(TestEnv::await(m_client.hasActiveCall()), false);
    }
};
APP_TEST(TestSipClient);

#include "test_sip_client.moc"
