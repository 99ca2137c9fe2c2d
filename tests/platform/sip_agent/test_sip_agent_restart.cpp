#include "agent_harness.h"
#include "sip_peers/agent_process.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/sipp_peer.h"
#include "sip_peers/test_certificates.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_dialog_ender.h"
#include "platform/sip_channel_contract.h"

#include <QSignalSpy>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <linphone++/linphone.hh>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

using SipPeers::KamailioPeer;
using SipPeers::SippPeer;

namespace {
const QString kType = QStringLiteral("type");
const QString kState = QStringLiteral("state");
QVariantMap callState(const QString &state) { return {{kType, SipEventType::callState}, {kState, state}}; }
} // namespace

// A call whose agent ends while it is up (killed, or crashed by a signal), against real peers: the
// far end hears the end from the agent that replaces it, directly and through kamailio, over each
// transport, for a call in either direction; and a dialog that has ended is never ended again.
class SipAgentRestartTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    SipPeers::TestCertificates m_ca;
    int m_answerPort = 0; // "5000" leads here
    std::unique_ptr<AgentHarness> m_agent;
    std::unique_ptr<SippPeer> m_sipp;
    int m_case = 0;

    LinphoneSipAgent::Options agentOptions()
    {
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.rootCaPath = m_ca.caPath;
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        return o;
    }
    std::unique_ptr<AgentHarness> makeAgent() { return std::make_unique<AgentHarness>(agentOptions()); }
    QString folder(const QString &name) { return m_dir.path() + QStringLiteral("/%1-%2").arg(name).arg(m_case); }

    // initialize and register 1001 at host:port over the transport.
    bool registerAt(const QString &host, int port, const QString &transport)
    {
        const int before = m_agent->registrationStates().count(QStringLiteral("REGISTERED"));
        if (m_agent->invokeError(QStringLiteral("initialize"), AgentHarness::initArgs(host, port, transport))
            || m_agent->invokeError(
                QStringLiteral("register"),
                AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"), host))) {
            return false;
        }
        return m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, before);
    }
    bool registerAtKamailio(const QString &transport)
    {
        const bool tls = transport == QLatin1String("tls");
        return registerAt(tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"),
                          tls ? m_kamailio.tlsPort() : m_kamailio.port(), transport);
    }
    bool callAndConfirm(const QString &destination)
    {
        const int from = m_agent->events().size();
        if (const auto e =
                m_agent->invokeError(QStringLiteral("call"), {{{QStringLiteral("destination"), destination}}})) {
            qWarning("call failed: %s", qPrintable(*e));
            return false;
        }
        return m_agent->waitEvent(callState(SipStateText::confirmed), 10000, from).has_value();
    }
    SipAgentProcess &supervisor() { return m_agent->agentProcess(); }
    // Ends the running agent with the signal and waits until the next one has registered.
    bool endAgent(int signal)
    {
        const int starts = supervisor().starts();
        const int registered = m_agent->registrationStates().count(QStringLiteral("REGISTERED"));
        if (::kill(static_cast<pid_t>(supervisor().processId()), signal) != 0) {
            return false;
        }
        return SipPeers::waitUntil([&] { return supervisor().starts() > starts; }, 10000)
               && m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, registered, 15000);
    }
    // The call history file an agent of an earlier version kept in folder, with that many calls
    // in it, as the stack writes them.
    static bool storeCallHistory(const QString &folder, int calls)
    {
        // Its files in that folder, and no media plugins: the one the system installs brings Qt 5
        // into the process.
        const std::string dir = (folder + QLatin1Char('/')).toStdString();
        QDir().mkpath(folder + QStringLiteral("/media-plugins"));
        auto factory = linphone::Factory::get();
        factory->setConfigDir(dir);
        factory->setDataDir(dir);
        factory->setDownloadDir(dir);
        factory->setMspluginsDir(dir + "media-plugins/");
        auto config = factory->createConfigFromString("");
        config->setString("storage", "uri", "null");
        config->setString("storage", "zrtp_secrets_db_uri", "null");
        config->setString("storage", "call_logs_db_uri", (folder + QStringLiteral("/call-history.db")).toStdString());
        config->setString("sip", "bind_address", "127.0.0.1");
        config->setInt("sip", "sip_random_port", 0);
        auto core = factory->createCoreWithConfig(config, nullptr);
        core->enableAutoIterate(false);
        core->setUseFiles(true);
        if (core->start() != linphone::Status(0)) {
            return false;
        }
        const auto from = factory->createAddress("sip:1001@127.0.0.1");
        const auto to = factory->createAddress("sip:5000@127.0.0.1");
        for (int i = 0; i < calls; ++i) {
            core->createCallLog(from, to, linphone::Call::Dir::Outgoing, 60, 1700000000 + i * 600, 1700000005 + i * 600,
                                linphone::Call::Status::Success, false, 4.5f);
        }
        const bool stored = core->getCallLogs().size() >= static_cast<size_t>(calls);
        core->stop();
        return stored && QFileInfo(folder + QStringLiteral("/call-history.db")).size() > 0;
    }
    int byesReceived() const
    {
        int n = 0;
        for (const auto &m : m_sipp->tracedMessages()) {
            n += !m.sent && m.firstLine.startsWith(QLatin1String("BYE ")) ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ca = SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("ca"));
        QVERIFY(!m_ca.caPath.isEmpty());
        m_answerPort = SipPeers::freePort();
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")}};
        k.routes = {{QStringLiteral("5000"), QStringLiteral("sip:127.0.0.1:%1").arg(m_answerPort)}};
        k.tls = true;
        k.tlsCertificate = m_ca.serverCert();
        k.tlsKey = m_ca.serverKey();
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
    }
    void init() { TestEnv::reset(); }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            if (m_agent) {
                qInfo().noquote() << "agent events:\n" << m_agent->dump();
            }
            if (m_sipp) {
                qInfo().noquote() << "SIPp:\n" << m_sipp->log().right(3000) << m_sipp->messages().right(6000);
            }
            qInfo().noquote() << "kamailio:\n" << m_kamailio.log().right(3000);
        }
        m_agent.reset();
        m_sipp.reset();
    }
    void cleanupTestCase() { m_kamailio.stop(); }

    // The agent ends during a call: the screens hear that the call failed with the stopped text,
    // and the agent that replaces it sends a BYE within the call's dialog, which the far end
    // answers; the supervisor then forgets the dialog. Through kamailio (over the account's UDP,
    // TCP and TLS; outgoing and incoming; a BYE the far end challenges is sent again with the
    // account's credentials) and straight to a far end that is the account's own server.
    void theFarEndHearsTheEndOfACallWhoseAgentEnded_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("answer"); // the far end's final answer to the BYE that counts
        QTest::newRow("outgoing through kamailio, UDP, killed") << "uas_answer"
                                                                << "udp" << int(SIGKILL) << 200;
        QTest::newRow("outgoing through kamailio, UDP, segmentation fault") << "uas_answer"
                                                                            << "udp" << int(SIGSEGV) << 200;
        QTest::newRow("outgoing through kamailio, TCP, killed") << "uas_answer"
                                                                << "tcp" << int(SIGKILL) << 200;
        QTest::newRow("outgoing through kamailio, TLS, aborted") << "uas_answer"
                                                                 << "tls" << int(SIGABRT) << 200;
        QTest::newRow("incoming through kamailio, UDP, killed") << "uac_answered"
                                                                << "udp" << int(SIGKILL) << 200;
        QTest::newRow("outgoing through kamailio, held, killed") << "uas_answer_held"
                                                                 << "udp" << int(SIGKILL) << 200;
        QTest::newRow("outgoing, BYE challenged") << "uas_answer_challenged_bye"
                                                  << "udp" << int(SIGKILL) << 200;
        QTest::newRow("outgoing to the account's own server, killed") << "uas_register_answer"
                                                                      << "udp" << int(SIGKILL) << 200;
    }
    void theFarEndHearsTheEndOfACallWhoseAgentEnded()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, transport);
        QFETCH(int, signal);
        QFETCH(int, answer);
        m_agent = makeAgent();
        m_sipp = std::make_unique<SippPeer>();
        const bool incoming = scenario == QLatin1String("uac_answered");
        const bool direct = scenario == QLatin1String("uas_register_answer");
        if (direct) {
            QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp")), scenario, 0, 10));
            QVERIFY(registerAt(QStringLiteral("127.0.0.1"), m_sipp->port(), transport));
        } else {
            QVERIFY(registerAtKamailio(transport));
        }
        if (incoming) {
            QVERIFY(m_sipp->startClient(folder(QStringLiteral("sipp")), scenario, QStringLiteral("1001"),
                                        m_kamailio.port()));
            QVERIFY(m_agent->waitEvent({{kType, SipEventType::incomingCall}}));
            AGENT_DO(m_agent, QStringLiteral("answer"));
            QVERIFY(m_agent->waitEvent(callState(SipStateText::confirmed)));
        } else {
            if (!direct) {
                QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp")), scenario, m_answerPort));
            }
            QVERIFY(callAndConfirm(QStringLiteral("5000")));
        }
        const bool held = scenario == QLatin1String("uas_answer_held");
        if (held) {
            // A request within the dialog: the BYE must come after it.
            AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), true}});
            // The agent ends once the hold's transaction has ended (its ACK is at the far end):
            // ended sooner, the far end is still waiting for that ACK and takes the BYE as
            // unexpected, whichever agent sends it.
            const auto acksReceived = [&] {
                const QList<SipPeers::SippTracedMessage> traced = m_sipp->tracedMessages();
                return std::count_if(traced.cbegin(), traced.cend(), [](const SipPeers::SippTracedMessage &t) {
                    return !t.sent && t.firstLine.startsWith(QLatin1String("ACK "));
                });
            };
            QVERIFY(SipPeers::waitUntil([&] { return acksReceived() >= 2; }, 10000));
        }
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().size() == 1; }, 5000));
        QCOMPARE(byesReceived(), 0);

        const int from = m_agent->events().size();
        QVERIFY(endAgent(signal));
        const auto failed = m_agent->waitEvent(callState(SipStateText::failed), 1000, from);
        QVERIFY(failed);
        QCOMPARE(failed->value(QStringLiteral("reason")).toString(), SipAgentProcess::stoppedText());

        QVERIFY(SipPeers::waitUntil([&] { return byesReceived() >= 1; }, 10000));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().isEmpty(); }, 10000));
        QVERIFY(m_agent->loggedContaining(QStringLiteral("相手側で終了しました（BYE への応答: %1 ").arg(answer)));
        if (held) {
            // The CSeq numbers SIPp received, in order: INVITE, re-INVITE, then the BYE above both.
            static const QRegularExpression cseq(
                QStringLiteral("message received[^\\n]*\\n\\n(\\w+) [^\\n]*\\n(?:[^\\n]+\\n)*?CSeq: (\\d+) "));
            QList<std::pair<QString, int>> seen;
            for (auto it = cseq.globalMatch(m_sipp->messages()); it.hasNext();) {
                const auto m = it.next();
                if (m.captured(1) != QLatin1String("ACK")) {
                    seen.append({m.captured(1), m.captured(2).toInt()});
                }
            }
            QVERIFY2(seen.size() >= 3 && seen[0].first == QLatin1String("INVITE")
                         && seen[1].first == QLatin1String("INVITE") && seen[2].first == QLatin1String("BYE")
                         && seen[1].second > seen[0].second && seen[2].second > seen[1].second,
                     qPrintable(m_sipp->messages()));
        }
        if (!direct) {
            QVERIFY(m_sipp->waitForExit(10000));
            QCOMPARE(m_sipp->exitCode(), 0);
        }
    }

    // Over TLS the BYE goes only to a server whose certificate verifies as the account's
    // registration verifies it (the same authorities, the server's name), unless the account
    // accepts a bad certificate.
    void aByeOverTlsGoesOnlyToAVerifiedServer_data()
    {
        QTest::addColumn<bool>("rightAuthority");
        QTest::addColumn<bool>("allowBadCert");
        QTest::addColumn<bool>("sent");
        QTest::newRow("verified") << true << false << true;
        QTest::newRow("not verified") << false << false << false;
        QTest::newRow("not verified, the account accepts it") << false << true << true;
    }
    void aByeOverTlsGoesOnlyToAVerifiedServer()
    {
        QFETCH(bool, rightAuthority);
        QFETCH(bool, allowBadCert);
        QFETCH(bool, sent);
        static const SipPeers::TestCertificates other =
            SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("other"));
        QVERIFY(!other.caPath.isEmpty());
        SipDialogEnder ender({rightAuthority ? m_ca.caPath : other.caPath, QStringLiteral("127.0.0.1"), 500, 32000});
        QSignalSpy ended(&ender, &SipDialogEnder::ended);
        SipDialogRecord r;
        r.callId = QStringLiteral("tls-%1").arg(++m_case);
        r.localTag = QStringLiteral("l");
        r.remoteTag = QStringLiteral("r");
        r.localUri = QStringLiteral("sip:1001@localhost");
        r.remoteUri = QStringLiteral("sip:5000@localhost");
        // kamailio itself again, which answers a request within a dialog it has no route for.
        r.remoteTarget = QStringLiteral("sip:5000@127.0.0.1:%1").arg(m_kamailio.port());
        r.routeSet = {QStringLiteral("<sip:127.0.0.1:%1;transport=tls;lr>").arg(m_kamailio.tlsPort())};
        r.localCSeq = 20;
        r.serverHost = QStringLiteral("localhost");
        r.serverPort = m_kamailio.tlsPort();
        r.transport = TransportType::tls;
        r.allowBadCert = allowBadCert;
        ender.end(r);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.first().at(0).toString(), r.key());
        const QString line = ended.first().at(1).toString();
        QVERIFY2(line.contains(QStringLiteral("の応答")) == sent, qPrintable(line));
    }

    // A call whose agent ends at the restart limit is still ended at the far end, the state
    // staying stopped: by an agent started for that alone, which goes once the BYE is answered
    // (the user's restart after it ends nothing again); by that agent carrying on as the new one
    // when the user restarts while its BYE is still on its way; or, when the application goes
    // first, by one started as it goes.
    void theFarEndHearsTheEndOfACallAtTheRestartLimit_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("the user restarts during the BYE") << "restart";
        QTest::newRow("the application goes") << "quit";
    }
    void theFarEndHearsTheEndOfACallAtTheRestartLimit()
    {
        QFETCH(QString, when);
        SipAgentProcess::Options o = SipPeers::agentProcessOptions(agentOptions());
        o.restartsPerMinute = 0;
        // Going at once, the application is gone before an agent for the call would start.
        o.restartDelaysMs = {when == QLatin1String("quit") ? 600000 : 100};
        m_agent = std::make_unique<AgentHarness>(o);
        m_sipp = std::make_unique<SippPeer>();
        const bool restart = when == QLatin1String("restart");
        if (restart) {
            // SIPp is the account's server and the far end: once it is gone the BYE stays
            // unanswered, and its repeats go to no port another test listens on.
            QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp")), QStringLiteral("uas_register_answer"), 0, 10));
            QVERIFY(registerAt(QStringLiteral("127.0.0.1"), m_sipp->port(), QStringLiteral("udp")));
        } else {
            QVERIFY(registerAtKamailio(QStringLiteral("udp")));
            QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp")), QStringLiteral("uas_answer"), m_answerPort));
        }
        QVERIFY(callAndConfirm(QStringLiteral("5000")));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().size() == 1; }, 5000));
        if (restart) {
            m_sipp->stop();
        }
        const int starts = supervisor().starts();
        const int from = m_agent->events().size();
        QCOMPARE(::kill(static_cast<pid_t>(supervisor().processId()), SIGKILL), 0);
        const auto failed = m_agent->waitEvent(callState(SipStateText::failed), 10000, from);
        QVERIFY(failed);
        QCOMPARE(failed->value(QStringLiteral("reason")).toString(), SipAgentProcess::gaveUpText());
        QVERIFY(supervisor().agentStopped());

        if (when == QLatin1String("quit")) {
            m_agent.reset();
            QVERIFY(SipPeers::waitUntil([&] { return byesReceived() == 1; }, 10000));
            QVERIFY(m_sipp->waitForExit(10000));
            QCOMPARE(m_sipp->exitCode(), 0);
            return;
        }
        if (when == QLatin1String("restart")) {
            QVERIFY(SipPeers::waitUntil([&] { return supervisor().starts() == starts + 1; }, 10000));
            QVERIFY(m_agent->waitEvent(
                {{kType, SipEventType::log},
                 {QStringLiteral("message"),
                  QStringLiteral("停止した SIP エージェントの通話を相手側で終了します（BYE を送ります）")}},
                10000, from));
            const qint64 ending = supervisor().processId();
            const int registering = m_agent->registrationStates().count(QStringLiteral("REGISTERING"));
            supervisor().restartByUser();
            QVERIFY(!supervisor().agentStopped());
            // It registers what it is handed (with a server that is gone).
            QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERING"), {}, registering, 15000));
            QCOMPARE(supervisor().processId(), ending);
            QCOMPARE(supervisor().starts(), starts + 1);
            QCOMPARE(supervisor().keptDialogs().size(), 1);
            return;
        }
        QVERIFY(SipPeers::waitUntil([&] { return byesReceived() == 1; }, 10000));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().isEmpty(); }, 10000));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().processId() == 0; }, 10000));
        QVERIFY(m_agent->loggedContaining(QStringLiteral("相手側で終了しました（BYE への応答: 200 ")));
        QVERIFY(supervisor().agentStopped());
        QCOMPARE(supervisor().starts(), starts + 1);
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);

        const int registered = m_agent->registrationStates().count(QStringLiteral("REGISTERED"));
        supervisor().restartByUser();
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, registered, 15000));
        QCOMPARE(supervisor().starts(), starts + 2);
        QCOMPARE(byesReceived(), 1);
    }

    // The agent keeps no call history of the stack's own: the calls it places leave no entry in
    // the stack and no file, and the file that agents before it kept (rows the stack wrote, which
    // a stack that reads it holds) is gone once the stack has started.
    void theAgentKeepsNoCallHistory()
    {
        const LinphoneSipAgent::Options o = agentOptions();
        const QString history = o.folder + QStringLiteral("/call-history.db");
        QVERIFY(storeCallHistory(o.folder, 50));
        m_agent = std::make_unique<AgentHarness>(o, AgentHarness::Where::testProcess);
        QVERIFY(registerAtKamailio(QStringLiteral("udp")));
        QVERIFY(!QFileInfo::exists(history));
        QVERIFY(m_agent->loggedContaining(QStringLiteral("通話履歴ファイル call-history.db を削除しました")));
        for (int call = 0; call < 2; ++call) {
            m_sipp = std::make_unique<SippPeer>();
            QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp-history-%1").arg(call)),
                                        QStringLiteral("uas_answer"), m_answerPort));
            QVERIFY(callAndConfirm(QStringLiteral("5000")));
            const int from = m_agent->events().size();
            AGENT_DO(m_agent, QStringLiteral("hangup"));
            QVERIFY(m_agent->waitEvent(callState(SipStateText::ended), 10000, from));
            QVERIFY(m_sipp->waitForExit(10000));
        }
        // The agent's counters are those of its last command.
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        QCOMPARE(m_agent->inProcessAgent().counters().stackCallLogs, 0);
        QCOMPARE(QDir(o.folder).entryList({QStringLiteral("*.db*")}, QDir::Files), QStringList());
    }

    // A dialog the stack ended itself is not kept, and one the next agent ended is forgotten: a
    // further end of the agent sends no BYE for either.
    void anEndedDialogIsNotEndedAgain()
    {
        m_agent = makeAgent();
        QVERIFY(registerAtKamailio(QStringLiteral("udp")));
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(
            m_sipp->startServer(folder(QStringLiteral("sipp-hung-up")), QStringLiteral("uas_answer"), m_answerPort));
        QVERIFY(callAndConfirm(QStringLiteral("5000")));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().size() == 1; }, 5000));
        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        QVERIFY(m_agent->waitEvent(callState(SipStateText::ended), 10000, from));
        QVERIFY(m_sipp->waitForExit(10000));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().isEmpty(); }, 5000));
        QVERIFY(endAgent(SIGKILL));
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("新しい SIP エージェントが相手側で終了します")));

        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startServer(folder(QStringLiteral("sipp-ended")), QStringLiteral("uas_answer"), m_answerPort));
        QVERIFY(callAndConfirm(QStringLiteral("5000")));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().size() == 1; }, 5000));
        QVERIFY(endAgent(SIGKILL));
        QVERIFY(SipPeers::waitUntil([&] { return supervisor().keptDialogs().isEmpty(); }, 10000));
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(byesReceived(), 1);
        m_agent->clearEvents();
        QVERIFY(endAgent(SIGKILL));
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("新しい SIP エージェントが相手側で終了します")));
    }
};

APP_TEST(SipAgentRestartTest);
#include "test_sip_agent_restart.moc"
