/*
 * Drives a SIP agent through its command channel and checks how it registers, refreshes, fails and
 * unregisters, judging by the events it sends, its log and what the registrar saw. One kamailio
 * serves the whole run, while init() gives every test row a fresh agent and cleanup() destroys it.
 * Tests needing another root CA, expiry or clock replace that agent before sending "initialize",
 * which comes before any account is registered. Because kamailio's log keeps growing across tests,
 * checks that count its lines first take a count or an offset and look only at what was added
 * since.
 */
#include "agent_harness.h"
#include "sip_datagram_probe.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/sipp_peer.h"
#include "sip_peers/stream_registrar.h"
#include "sip_peers/test_certificates.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <mutex>

using SipPeers::KamailioPeer;
using SipPeers::SippPeer;

// Registration against a real kamailio (UDP, TCP, TLS) through the channel.
class SipAgentRegistrationTest : public QObject {
    Q_OBJECT

private:
    // Holds the certificates, the kamailio folder and the agents' folders. Being declared first,
    // it is destroyed last, after the agent and the server that use files in it.
    QTemporaryDir m_dir;
    // Shared by all tests, so its users and its log carry over from one test to the next.
    KamailioPeer m_kamailio;
    SipPeers::TestCertificates m_ca;    // signed kamailio's certificate
    SipPeers::TestCertificates m_other; // an authority kamailio's certificate does not verify against
    std::unique_ptr<AgentHarness> m_agent;
    // Counter behind the numbered folder names. It is raised before use, so two agents made within
    // one test, as when a test replaces the one from init(), still get separate folders.
    int m_case = 0;

    // Builds an agent that trusts only the given root CA file. The default expiry of 3600 seconds
    // is far longer than any wait in these tests; tests that want to see refreshes pass 2 instead.
    // Passing a clock also moves the agent into the test process.
    std::unique_ptr<AgentHarness> makeAgent(const QString &rootCa, int expires = 3600,
                                            std::function<qint64()> clock = {})
    {
        LinphoneSipAgent::Options o;
        // The clock is moved away here, so the choice of process below has to look at o.clockMs
        // and not at the parameter.
        o.clockMs = std::move(clock);
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.rootCaPath = rootCa;
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        o.registrationExpires = expires;
        // A driven clock works only inside this process.
        return std::make_unique<AgentHarness>(o, o.clockMs ? AgentHarness::Where::testProcess
                                                           : AgentHarness::Where::agentProcess);
    }

    // TLS goes by name because the agent checks the server's certificate against the host it was
    // given; the other transports use the plain loopback address. The same value must go into
    // "initialize" and into the register arguments.
    QString hostFor(const QString &transport) const
    {
        return transport == QLatin1String("tls") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    }
    // UDP and TCP share one port number on kamailio; TLS has its own.
    int portFor(const QString &transport) const
    {
        return transport == QLatin1String("tls") ? m_kamailio.tlsPort() : m_kamailio.port();
    }

private slots:
    // Runs once, before any test. The certificates have to exist before kamailio starts, since its
    // TLS options take the certificate and key from m_ca. If a check here fails, QtTest does not
    // run the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ca = SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("ca"));
        m_other = SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("other"));
        // An empty caPath is how a failed certificate creation shows itself.
        QVERIFY(!m_ca.caPath.isEmpty() && !m_other.caPath.isEmpty());
        KamailioPeer::Options k;
        // The only accounts the server knows. The tests use 1001 mostly for the active account,
        // 1002 where REGISTERs are counted in the log, and 1003 for a second account beside 1001.
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("1002"), QStringLiteral("pw1002")},
                   {QStringLiteral("1003"), QStringLiteral("pw1003")}};
        k.tls = true;
        k.tlsCertificate = m_ca.serverCert();
        k.tlsKey = m_ca.serverKey();
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
    }

    // Runs before each row of each test. A test that assigns m_agent again has its new agent built
    // before this one is destroyed, so for a moment both exist.
    void init()
    {
        TestEnv::reset();
        m_agent = makeAgent(m_ca.caPath);
    }

    // Runs after each row, also after a failed one. The diagnostics must be printed before the
    // reset, because the events are kept by the harness that the reset destroys.
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "agent events:\n" << m_agent->dump();
            // Only the last 6000 characters, since the log covers every test run so far; a shorter
            // log is printed whole.
            qInfo().noquote() << "kamailio log (tail):\n" << m_kamailio.log().right(6000);
        }
        m_agent.reset();
    }

    void cleanupTestCase() { m_kamailio.stop(); }

    void registersAndUnregisters_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("udp") << QStringLiteral("udp");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("tls, certificate verified") << QStringLiteral("tls");
    }
    // Walks one account through its whole life and compares the complete list of states at the
    // end, so an extra or repeated state fails the test just as a missing one does.
    void registersAndUnregisters()
    {
        QFETCH(QString, transport);
        const QString host = hostFor(transport);
        AGENT_DO(m_agent, QStringLiteral("initialize"), AgentHarness::initArgs(host, portFor(transport), transport));
        // The command itself answers with an empty value. Whether the registration succeeded is
        // told later, by an event, which is why the test goes on to wait for one.
        QCOMPARE(m_agent->invoke(QStringLiteral("register"),
                                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"), host)),
                 QVariant());
        const auto registered = m_agent->waitEvent({{QStringLiteral("type"), QStringLiteral("registrationState")},
                                                    {QStringLiteral("state"), QStringLiteral("REGISTERED")}});
        QVERIFY2(registered, qPrintable(m_agent->dump()));
        QCOMPARE(registered->value(QStringLiteral("code")).toInt(), 200);
        // Events of the active account carry no accountId; those of an account added with
        // "registerAccount" do. Listeners tell the two apart by this key.
        QVERIFY(!registered->contains(QStringLiteral("accountId")));
        QVERIFY(m_kamailio.log().contains(QStringLiteral("REGISTER ok user=1001 ua=[FernioSIP/1.0.0 (Linux; sip)]")));

        AGENT_DO(m_agent, QStringLiteral("unregister"));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("UNREGISTERED")}}));
        QCOMPARE(m_agent->registrationStates(),
                 (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED"),
                              QStringLiteral("UNREGISTERING"), QStringLiteral("UNREGISTERED")}));
    }

    // The code column is the SIP status when the registrar answered, such as 401 for a wrong
    // password, and 0 when the failure came before any SIP answer: a refused TCP connection or a
    // TLS handshake that was given up. The reason text then tells these two apart.
    void failedRegistration_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("deadPort");
        QTest::addColumn<bool>("untrustedCa");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reasonFragment");
        QTest::newRow("wrong password") << "udp"
                                        << "wrong" << false << false << 401 << "Unauthorized";
        QTest::newRow("dead TCP port") << "tcp"
                                       << "pw1001" << true << false << 0 << "Connection refused";
        QTest::newRow("TLS certificate that does not verify") << "tls"
                                                              << "pw1001" << false << true << 0 << "TLS certificate";
    }
    // Each row spoils exactly one thing, the password, the port or the trusted authority, and
    // leaves the rest valid, so the reported code and reason can be pinned to that one cause.
    void failedRegistration()
    {
        QFETCH(QString, transport);
        QFETCH(QString, password);
        QFETCH(bool, deadPort);
        QFETCH(bool, untrustedCa);
        QFETCH(int, code);
        QFETCH(QString, reasonFragment);
        if (untrustedCa) {
            // The root CA is fixed when an agent is made, so distrusting kamailio's certificate
            // takes a new agent, and it must be in place before "initialize".
            m_agent = makeAgent(m_other.caPath);
        }
        const QString host = hostFor(transport);
        // A port that was just found free has no listener, so the connection attempt is refused.
        const int port = deadPort ? SipPeers::freePort() : portFor(transport);
        AGENT_DO(m_agent, QStringLiteral("initialize"), AgentHarness::initArgs(host, port, transport));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), password, host));
        const auto failed = m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("FAILED")}}, 20000);
        QVERIFY2(failed, qPrintable(m_agent->dump()));
        QCOMPARE(failed->value(QStringLiteral("code")).toInt(), code);
        QVERIFY2(failed->value(QStringLiteral("reason")).toString().contains(reasonFragment),
                 qPrintable(failed->value(QStringLiteral("reason")).toString()));
        // Looks at the whole history, so a registration that succeeded briefly before failing is
        // caught too.
        QVERIFY(!m_agent->registrationStates().contains(QStringLiteral("REGISTERED")));
    }

    // A TLS server given by its IP address verifies when its certificate names that address
    // (as an iPAddress subjectAltName), and fails as before when it names only a DNS name or
    // another address.
    void tlsServerGivenByItsAddress_data()
    {
        QTest::addColumn<QString>("subjectAltName");
        QTest::addColumn<bool>("registers");
        QTest::newRow("names the address") << "DNS:localhost,IP:127.0.0.1" << true;
        QTest::newRow("names only a DNS name") << "DNS:localhost" << false;
        QTest::newRow("names another address") << "DNS:localhost,IP:127.0.0.2" << false;
    }
    void tlsServerGivenByItsAddress()
    {
        QFETCH(QString, subjectAltName);
        QFETCH(bool, registers);
        // The row's tag goes into the file name, which keeps the rows from overwriting each
        // other's certificates in the shared folder.
        const SipPeers::TestCertificates certificates = SipPeers::TestCertificates::make(
            m_dir.path(), QStringLiteral("names-%1").arg(QTest::currentDataTag()), subjectAltName);
        QVERIFY(!certificates.caPath.isEmpty());
        SipPeers::StreamRegistrar server;
        QVERIFY(server.listen(certificates.serverCertPath, certificates.serverKeyPath));
        const QString address = QStringLiteral("127.0.0.1");
        // The agent trusts the very authority that signed this server's certificate. The chain is
        // therefore good in all three rows and only the names in the certificate decide the
        // result.
        m_agent = makeAgent(certificates.caPath);
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(address, server.port(), QStringLiteral("tls")));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"), address));
        if (registers) {
            QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED")), qPrintable(m_agent->dump()));
            // Confirms from the server's side that the REGISTER arrived over the verified
            // connection.
            QVERIFY(server.registers() > 0);
            return;
        }
        const auto failed = m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("FAILED")}}, 20000);
        QVERIFY2(failed, qPrintable(m_agent->dump()));
        QVERIFY2(failed->value(QStringLiteral("reason")).toString().contains(QStringLiteral("TLS certificate")),
                 qPrintable(failed->value(QStringLiteral("reason")).toString()));
        // A server that failed verification must not have received even one REGISTER: the check
        // comes before anything is sent over the connection.
        QCOMPARE(server.registers(), 0);
    }

    // An account on UDP added beside one on TCP opens the UDP port without touching the TCP
    // transport: the TCP account's connection (which would carry its calls) stays open and it
    // does not register again.
    void aUdpAccountLeavesTheTcpConnectionAsItIs()
    {
        SipPeers::StreamRegistrar tcp;
        // Listening without a certificate and key gives plain TCP here, whereas the TLS test above
        // passes both. This registrar is used in place of kamailio because it counts opened and
        // closed connections.
        QVERIFY(tcp.listen());
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), tcp.port(), QStringLiteral("tcp")));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")));
        QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED")), qPrintable(m_agent->dump()));
        // The second account goes to kamailio over UDP while the first stays on the other
        // registrar, so whatever happens at the TCP server concerns the first account alone.
        AGENT_DO(m_agent, QStringLiteral("registerAccount"),
                 AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1002"),
                                                   QStringLiteral("pw1002"), QStringLiteral("127.0.0.1"),
                                                   m_kamailio.port(), QStringLiteral("udp"), false));
        QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED"), QStringLiteral("org")),
                 qPrintable(m_agent->dump()));
        // The log line saying that the UDP port is being opened. It shows that the port was opened
        // for this account and was not there from the start.
        QVERIFY(m_agent->loggedContaining(QStringLiteral("UDP のポートを開きます")));
        // What comes to the new port passes the agent's check as on a port bound at the start.
        const int udpPort = SipDatagramProbe::findStackPort(m_agent->agentProcess().processId());
        QVERIFY(udpPort > 0);
        QUdpSocket peer;
        // Port 0 lets the system choose one. The probe needs a bound socket because its own port
        // is written into the Via header below.
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        // A complete OPTIONS request whose Content-Length agrees with its body of 9000 bytes. With
        // the headers the datagram is larger than 9000 bytes, and its size is what the agent is
        // expected to refuse it for.
        const QByteArray big =
            "OPTIONS sip:1002@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(peer.localPort())
            + ";branch=z9hG4bKbig\r\nFrom: <sip:t@127.0.0.1>;tag=1\r\nTo: <sip:1002@127.0.0.1>\r\n"
              "Call-ID: big\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 9000\r\n\r\n"
            + QByteArray(9000, 'x');
        peer.writeDatagram(big, QHostAddress::LocalHost, static_cast<quint16>(udpPort));
        QVERIFY2(SipPeers::waitUntil(
                     [&] {
                         // The agent's log says that a datagram was refused for being too large.
                         // Only the end of the line is matched, since the sender's address stands
                         // before it.
                         return m_agent->loggedContaining(
                             QStringLiteral("からのデータグラムを拒否しました: 大きすぎます"));
                     },
                     5000),
                 qPrintable(m_agent->dump()));
        // The TCP account's un-REGISTER at the server: what the agent did to the connection before
        // it has come through.
        AGENT_DO(m_agent, QStringLiteral("unregister"));
        // In SIP, removing a registration is a REGISTER with an expiry of 0, so this header is
        // what tells it from the first REGISTER on the same connection. The surrounding line
        // breaks keep a value that merely begins with 0 from matching.
        const auto unregistered = [&] {
            return std::any_of(tcp.messages().cbegin(), tcp.messages().cend(), [](const QByteArray &m) {
                return m.startsWith("REGISTER ") && m.contains("\r\nExpires: 0\r\n");
            });
        };
        QVERIFY2(SipPeers::waitUntil(unregistered, 10000), qPrintable(m_agent->dump()));
        // One connection over the whole test and none closed: the first REGISTER and the removal
        // travelled over the same one.
        QCOMPARE(tcp.connections(), 1);
        QCOMPARE(tcp.closedConnections(), 0);
    }

    // A refresh of a standing registration shows no "registering" in between.
    void refreshIsNotShownAsRegistering()
    {
        // With an expiry of 2 seconds the refreshes come quickly enough for two of them to fit
        // into the 10 second wait below.
        m_agent = makeAgent(m_ca.caPath, 2);
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port()));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1002"), QStringLiteral("pw1002")));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")}}));
        // The space after the number keeps longer user names from matching. Earlier tests may have
        // left such lines, so only the growth counts: with 3 lines now, the wait below ends at 5.
        const int before = m_kamailio.log().count(QStringLiteral("REGISTER ok user=1002 "));
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_kamailio.log().count(QStringLiteral("REGISTER ok user=1002 ")) >= before + 2; }, 10000));
        // Events still queued must be taken in before the comparison, or an unwanted REGISTERING
        // could arrive unseen after it.
        TestEnv::drainEvents();
        QCOMPARE(m_agent->registrationStates(),
                 (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED")}));
    }

    // "register" (or "registerAccount") with the request of a registration that stands refreshes
    // it: the registrar sees a REGISTER of the same registration (its Call-ID), and its answer is
    // announced as after a registration; nothing is torn down. A request that differs, in the
    // User-Agent of "initialize" or in the account, registers anew.
    void theSameRequestRefreshesTheRegistration_data()
    {
        QTest::addColumn<QString>("accountId"); // empty: the active account
        QTest::addColumn<QString>("change");    // "", "userAgent" or "displayName"
        QTest::newRow("active account, same request") << ""
                                                      << "";
        QTest::newRow("active account, another User-Agent") << ""
                                                            << "userAgent";
        QTest::newRow("active account, another display name") << ""
                                                              << "displayName";
        QTest::newRow("org account, same request") << "org"
                                                   << "";
        QTest::newRow("org account, another User-Agent") << "org"
                                                         << "userAgent";
    }
    // Sends "initialize" and the register command twice, the second time with or without a change,
    // and tells a refresh from a new registration in two ways: by the states announced and by the
    // Call-IDs kamailio accepted.
    void theSameRequestRefreshesTheRegistration()
    {
        QFETCH(QString, accountId);
        QFETCH(QString, change);
        // Marks where this row begins in the log, because kamailio has accepted REGISTERs of user
        // 1002 in other rows and tests too.
        const qsizetype logFrom = m_kamailio.log().size();
        QVariantMap init = AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port());
        const QString method = accountId.isEmpty() ? QStringLiteral("register") : QStringLiteral("registerAccount");
        QVariantMap request = accountId.isEmpty()
                                  ? AgentHarness::registerArgs(QStringLiteral("1002"), QStringLiteral("pw1002"))
                                  : AgentHarness::registerAccountArgs(
                                      accountId, QStringLiteral("1002"), QStringLiteral("pw1002"),
                                      QStringLiteral("127.0.0.1"), m_kamailio.port(), QStringLiteral("udp"), false);
        AGENT_DO(m_agent, QStringLiteral("initialize"), init);
        AGENT_DO(m_agent, method, request);
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED"), accountId));
        // The first REGISTER has to be in the log before the second command goes out, so that
        // first() below is surely the original registration.
        QVERIFY(SipPeers::waitUntil(
            [&] { return !m_kamailio.acceptedRegisters(QStringLiteral("1002"), logFrom).isEmpty(); }, 5000));

        // The User-Agent belongs to "initialize" and the display name to the account's own
        // request, so each change goes into a different map. Both commands are then repeated in
        // every row, changed or not.
        if (change == QLatin1String("userAgent")) {
            init.insert(QStringLiteral("userAgent"), QStringLiteral("FernioSIP-Kiosk/1.0.0"));
        } else if (change == QLatin1String("displayName")) {
            request.insert(QStringLiteral("displayName"), QStringLiteral("受付"));
        }
        AGENT_DO(m_agent, QStringLiteral("initialize"), init);
        AGENT_DO(m_agent, method, request);
        // The 1 skips one match and so waits for the second REGISTERED; without it, the event of
        // the first registration would end the wait at once.
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED"), accountId, 1));
        const bool kept = change.isEmpty();
        // A kept registration adds only another REGISTERED. A new one passes through REGISTERING
        // again, yet no UNREGISTERED is announced in either case.
        QCOMPARE(m_agent->registrationStates(accountId),
                 kept ? (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED"),
                                     QStringLiteral("REGISTERED")})
                      : (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED"),
                                     QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED")}));
        QSet<QString> callIds;
        const auto accepted = [&] { return m_kamailio.acceptedRegisters(QStringLiteral("1002"), logFrom); };
        if (kept) {
            // Two accepted REGISTERs are needed before the Call-IDs can be compared; with only
            // one, the set below would hold a single ID whatever the agent did.
            QVERIFY(SipPeers::waitUntil([&] { return accepted().size() >= 2; }, 5000));
        } else {
            // The new registration, with the User-Agent asked for.
            QVERIFY(SipPeers::waitUntil(
                [&] {
                    // The first and last entries are compared because a count of two alone does
                    // not show that the new registration has arrived.
                    const auto registers = accepted();
                    return registers.size() >= 2 && registers.last().callId != registers.first().callId;
                },
                5000));
            QCOMPARE(accepted().last().userAgent, init.value(QStringLiteral("userAgent")).toString());
        }
        for (const auto &r : accepted()) {
            callIds.insert(r.callId);
        }
        // The set drops duplicates: Call-IDs A, A leave one entry, so the registration was
        // refreshed, while A, B leave two, so it was made anew.
        QCOMPARE(callIds.size(), kept ? 1 : 2);
    }

    // The active account and a second one at once; "initialize" again keeps the second.
    void twoAccountsAtOnce()
    {
        const QVariantMap init = AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port());
        AGENT_DO(m_agent, QStringLiteral("initialize"), init);
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")));
        // The second account uses another user and TCP, and its events carry the accountId "org",
        // so its states can be followed apart from the active account's.
        AGENT_DO(m_agent, QStringLiteral("registerAccount"),
                 AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1003"),
                                                   QStringLiteral("pw1003"), QStringLiteral("127.0.0.1"),
                                                   m_kamailio.port(), QStringLiteral("tcp"), false));
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED")));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")},
                                    {QStringLiteral("accountId"), QStringLiteral("org")}}));

        AGENT_DO(m_agent, QStringLiteral("initialize"), init);
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")));
        // Again waits for the second REGISTERED of the active account, so the repeated
        // "initialize" and "register" have taken full effect before the other account is looked
        // at.
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, 1));
        // Still only its original two states: the repeated "initialize" neither removed the second
        // account nor registered it again.
        QCOMPARE(m_agent->registrationStates(QStringLiteral("org")),
                 (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED")}));

        AGENT_DO(m_agent, QStringLiteral("unregisterAccount"),
                 QVariantMap{{QStringLiteral("accountId"), QStringLiteral("org")}});
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("UNREGISTERED")},
                                    {QStringLiteral("accountId"), QStringLiteral("org")}}));
        // Skips the two states checked above and leaves only what the removal added.
        QCOMPARE(m_agent->registrationStates(QStringLiteral("org")).mid(2),
                 (QStringList{QStringLiteral("UNREGISTERING"), QStringLiteral("UNREGISTERED")}));
        // Removing one account must not show up as an unregistration of the other.
        QVERIFY(!m_agent->registrationStates().contains(QStringLiteral("UNREGISTERED")));
    }

    // allowBadCert of one account never relaxes another: the stack verifies unless every TLS
    // account allows a bad certificate.
    void certificatePolicyIsPerAccount_data()
    {
        QTest::addColumn<bool>("activeTls");
        QTest::addColumn<bool>("orgFirst");
        QTest::addColumn<QString>("activeState");
        QTest::addColumn<QString>("orgState");
        // Here the active account does not use TLS, so the only TLS account is the relaxed one and
        // its bad certificate is accepted. In the other rows a strict TLS account stands beside
        // it, and the stack then verifies for both, so the relaxed account fails as well.
        QTest::newRow("only the relaxed account uses TLS") << false << false << "REGISTERED"
                                                           << "REGISTERED";
        QTest::newRow("strict active account, relaxed second") << true << false << "FAILED"
                                                               << "FAILED";
        QTest::newRow("relaxed second first, then a strict active account") << true << true << "FAILED"
                                                                            << "FAILED";
    }
    void certificatePolicyIsPerAccount()
    {
        QFETCH(bool, activeTls);
        QFETCH(bool, orgFirst);
        QFETCH(QString, activeState);
        QFETCH(QString, orgState);
        // The agent trusts the other authority, so kamailio's certificate never verifies in this
        // test. A TLS account can register only while verification is relaxed.
        m_agent = makeAgent(m_other.caPath);
        // The final true allows a bad certificate for this account; the false in the active
        // account's arguments below does not.
        const QVariantMap org = AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1003"),
                                                                  QStringLiteral("pw1003"), QStringLiteral("localhost"),
                                                                  m_kamailio.tlsPort(), QStringLiteral("tls"), true);
        const QVariantMap init = activeTls ? AgentHarness::initArgs(QStringLiteral("localhost"), m_kamailio.tlsPort(),
                                                                    QStringLiteral("tls"), false)
                                           : AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port());
        // The account's domain has to follow the host given to "initialize": by name for TLS, by
        // address otherwise.
        const QString domain = activeTls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        // The relaxed account is first brought to REGISTERED while it is the only one on TLS. The
        // strict account that follows must then turn verification on again, which takes the
        // relaxed one from REGISTERED to FAILED.
        if (orgFirst) {
            AGENT_DO(m_agent, QStringLiteral("initialize"),
                     AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port()));
            AGENT_DO(m_agent, QStringLiteral("registerAccount"), org);
            QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")},
                                        {QStringLiteral("accountId"), QStringLiteral("org")}}));
            AGENT_DO(m_agent, QStringLiteral("initialize"), init);
            AGENT_DO(m_agent, QStringLiteral("register"),
                     AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"), domain));
        } else {
            AGENT_DO(m_agent, QStringLiteral("initialize"), init);
            AGENT_DO(m_agent, QStringLiteral("register"),
                     AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"), domain));
            AGENT_DO(m_agent, QStringLiteral("registerAccount"), org);
        }
        // An empty accountId means the active account, and the 0 skips no match.
        QVERIFY2(m_agent->waitRegistration(activeState, {}, 0, 20000), qPrintable(m_agent->dump()));
        // Waits on the latest state and not on any occurrence of it, because in the row with the
        // relaxed account first an earlier REGISTERED is already in the list.
        QVERIFY2(SipPeers::waitUntil(
                     [&] {
                         return m_agent->registrationStates(QStringLiteral("org")).value(-1) == orgState
                                || m_agent->registrationStates(QStringLiteral("org")).endsWith(orgState);
                     },
                     20000),
                 qPrintable(m_agent->dump()));
        // The active account must never have shown the opposite outcome, not even for a moment:
        // where FAILED is expected no REGISTERED may appear, and the other way round.
        QVERIFY(!m_agent->registrationStates().contains(
            activeState == QLatin1String("FAILED") ? QStringLiteral("REGISTERED") : QStringLiteral("FAILED")));
    }

    // The period of the stack's own keep-alive, on TCP and TLS connections, is one for the whole
    // stack: the registration that starts the stack decides it, and a later TCP or TLS account
    // asking for another one is told so in the log. A UDP account's keep-alive is the agent's own,
    // at the account's period.
    void keepAliveRuleIsStated_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("orgFirst");
        // The line logged when the stack starts, naming the period and the account that set it.
        // The next column is the line about the second account, and the last one is text that must
        // not be logged.
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("stated");
        QTest::addColumn<QString>("absent");
        // The part of the message that says an account's interval is not used for TCP and TLS
        // connections. For UDP it must be missing, since there the account's own interval does
        // apply.
        const QString notUsed = QStringLiteral("は TCP / TLS の接続には使われません");
        QTest::newRow("TCP, active account first")
            << "tcp" << false
            << "キープアライブ: TCP / TLS の接続では SIP スタック全体で 20 "
               "秒ごと（スタックを開始したアクティブアカウントの設定）"
            << "キープアライブ: 組織アカウント org の間隔 15 秒は TCP / TLS の接続には使われません（SIP スタック全体で "
               "20 "
               "秒、アクティブアカウントの設定。SIP スタックを作り直すと反映されます）"
            << "";
        // With the order reversed the second account starts the stack, so its 15 seconds hold for
        // all and the active account's 20 are reported as not used.
        QTest::newRow("TCP, org account first")
            << "tcp" << true
            << "キープアライブ: TCP / TLS の接続では SIP スタック全体で 15 秒ごと（スタックを開始した組織アカウント "
               "org の設定）"
            << "キープアライブ: アクティブアカウントの間隔 20 秒は TCP / TLS の接続には使われません（SIP "
               "スタック全体で 15 "
               "秒、組織アカウント org の設定。SIP スタックを作り直すと反映されます）"
            << "";
        QTest::newRow("UDP, each account its own") << "udp" << false
                                                   << "キープアライブ: TCP / TLS の接続では SIP スタック全体で 20 "
                                                      "秒ごと（スタックを開始したアクティブアカウントの設定）"
                                                   << "に CRLF を 15 秒ごとに送ります（UDP）" << notUsed;
    }
    void keepAliveRuleIsStated()
    {
        QFETCH(QString, transport);
        QFETCH(bool, orgFirst);
        QFETCH(QString, started);
        QFETCH(QString, stated);
        QFETCH(QString, absent);
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port(), transport));
        QVariantMap active = AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"));
        // The intervals differ on purpose, 20 here and 15 for the second account, so the number in
        // a log line tells whose setting it is.
        active.insert(QStringLiteral("keepAliveInterval"), 20);
        QVariantMap org =
            AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1003"), QStringLiteral("pw1003"),
                                              QStringLiteral("127.0.0.1"), m_kamailio.port(), transport, false);
        org.insert(QStringLiteral("keepAliveInterval"), 15);
        // "initialize" alone does not decide the period; the first registration does, so the order
        // of these two commands is what the rows vary.
        if (orgFirst) {
            AGENT_DO(m_agent, QStringLiteral("registerAccount"), org);
            AGENT_DO(m_agent, QStringLiteral("register"), active);
        } else {
            AGENT_DO(m_agent, QStringLiteral("register"), active);
            AGENT_DO(m_agent, QStringLiteral("registerAccount"), org);
        }
        // Checked without waiting: the line has to be in the log by the time both commands have
        // returned.
        QVERIFY2(m_agent->loggedContaining(started), qPrintable(m_agent->dump()));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")},
                                    {QStringLiteral("accountId"), QStringLiteral("org")}}));
        // A UDP account says so once its registrar has answered.
        QVERIFY2(SipPeers::waitUntil([&] { return m_agent->loggedContaining(stated); }, 5000),
                 qPrintable(m_agent->dump()));
        // Checked last, when the second account's own line has been logged, so a wrong message had
        // its chance to appear. Rows with no such text skip the check.
        QVERIFY2(absent.isEmpty() || !m_agent->loggedContaining(absent), qPrintable(m_agent->dump()));
    }

    // A listener that throws on an event sent from the agent's timer is reported and dropped:
    // the process goes on, the other listeners get that event and the later ones.
    void throwingListenerIsReportedAndDropped()
    {
        int thrown = 0;
        // Throws for one state only, so the other events pass through this listener normally. The
        // harness listens to the same signal and must still record the REGISTERED event waited for
        // below.
        QObject::connect(&m_agent->agent(), &SipChannel::event, &m_agent->agent(), [&](const QVariantMap &e) {
            if (e.value(QStringLiteral("state")) == QLatin1String("REGISTERED")) {
                ++thrown;
                throw std::runtime_error("listener failed");
            }
        });
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port()));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")}}));
        QVERIFY(SipPeers::waitUntil(
            [&] {
                // The message says the exception was dropped and work goes on, followed by the
                // type of the event being handled.
                return m_agent->loggedContaining(
                    QStringLiteral("SIP イベントの処理で例外が発生しました（破棄して続行）: registrationState: "));
            },
            5000));
        // The event was handed to this listener once and not delivered again after the exception.
        QCOMPARE(thrown, 1);
        AGENT_DO(m_agent, QStringLiteral("unregister"));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("UNREGISTERED")}}));
    }

    // With a driven clock: right after a registration the agent stays quick (it lets the stack
    // sleep a millisecond at a time); once its own clock says the activity is over, an idle
    // registered agent leaves every wake-up to the stack's own next due timer and sockets, and
    // the registration refreshes the stack does by itself cost one or two turns, not a tick every
    // few milliseconds.
    void idleRegisteredAgentWaitsForTheStacksTimers()
    {
        // Read on the agent's thread; it outlives this function (the agent goes in cleanup()).
        struct DrivenClock {
            // Guards both numbers: the test changes step while the agent's thread reads the clock.
            std::mutex mutex;
            qint64 now = 0;
            qint64 step = 0;
        };
        // The clock below copies this pointer, so the state lives as long as the agent holds the
        // clock.
        auto driven = std::make_shared<DrivenClock>();
        // Every reading first moves the time on by step and then returns it. With step 0 the time
        // stays put; with step 1000 successive readings give 1000, 2000, 3000 milliseconds and so
        // on.
        auto clock = [driven] {
            std::lock_guard lock(driven->mutex);
            driven->now += driven->step;
            return driven->now;
        };
        m_agent = makeAgent(m_ca.caPath, 2, clock);
        // Available because a driven clock puts the agent in this process; the counters read below
        // need that direct access.
        LinphoneSipAgent &agent = m_agent->inProcessAgent();
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port()));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 AgentHarness::registerArgs(QStringLiteral("1002"), QStringLiteral("pw1002")));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")}}));
        // The clock stands still: still quick.
        const qint64 sleeps = agent.counters().sleeps;
        // Six more sleeps or better must have happened, so the agent is seen at work before the
        // length of its sleep is judged.
        QVERIFY(SipPeers::waitUntil([&] { return agent.counters().sleeps > sleeps + 5; }, 5000));
        QCOMPARE(agent.counters().lastSleepMs, 1);
        // No sleep so far was an idle one, which a frozen clock must guarantee: the activity of
        // the registration never gets older.
        QCOMPARE(agent.counters().idleSleeps, 0);

        // The clock moves a second at every reading: the quick window is over at once.
        {
            std::lock_guard lock(driven->mutex);
            driven->step = 1000;
        }
        // The change of step takes effect at the agent's next reading, so the switch to the idle
        // sleep length is waited for and not assumed.
        QVERIFY(
            SipPeers::waitUntil([&] { return agent.counters().lastSleepMs == LinphoneSipAgent::idleSleepMs(); }, 5000));
        // Taken only once the agent is idle, so that the many short turns of the quick phase do
        // not count against the limit below.
        const qint64 turns = agent.counters().turns;
        const int accepted = m_kamailio.log().count(QStringLiteral("REGISTER ok user=1002 "));
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_kamailio.log().count(QStringLiteral("REGISTER ok user=1002 ")) >= accepted + 2; }, 10000));
        TestEnv::drainEvents();
        // Ten leaves room for a few turns per refresh, but not for a tick: at one every 20 ms, a
        // single second would already take 50.
        QVERIFY2(agent.counters().turns - turns <= 10,
                 qPrintable(QStringLiteral("%1 turns for two refreshes").arg(agent.counters().turns - turns)));
        QCOMPARE(agent.counters().lastSleepMs, LinphoneSipAgent::idleSleepMs());
    }

    // A command is on the wire at once, and the answer is taken at once: a registrar (SIPp)
    // sees the REGISTER within a few milliseconds of the command, and REGISTERED follows its
    // 200 within a few more (a 20 ms timer tick would put either well above). The best of three
    // rounds, each beside the time a command takes to reach the SIP thread and come back measured
    // just before it (the machine's own hand-off time, long on a loaded machine), so that the
    // load does not decide: the few milliseconds are beyond that.
    void registerIsOnTheWireWithoutATick()
    {
        constexpr int rounds = 3;
        SippPeer registrar;
        // The SIPp server is told to serve as many registrations as there are rounds and then
        // finish, which is what waitForExit() below relies on. It shares the folder counter with
        // the agents, so its folder is new as well.
        QVERIFY(registrar.startServer(m_dir.path() + QStringLiteral("/sipp-registrar-%1").arg(++m_case),
                                      QStringLiteral("uas_register"), 0, rounds));
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), registrar.port()));
        // The stack runs already, as it does for every registration after the first.
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        TestEnv::drainEvents();
        // Filled by the listener below in order of arrival. Each round waits for its own entry, so
        // index i belongs to round i.
        QList<double> registeredAt;
        QObject::connect(&m_agent->agent(), &SipChannel::event, &m_agent->agent(), [&](const QVariantMap &e) {
            if (e.value(QStringLiteral("state")) == QLatin1String("REGISTERED")) {
                registeredAt << static_cast<double>(QDateTime::currentMSecsSinceEpoch());
            }
        });
        QList<double> sentAt;
        QList<double> handOff;
        for (int i = 0; i < rounds; ++i) {
            // Times a command that does no registration work. This is the cost of going to the SIP
            // thread and back, taken just before the round so that it reflects the load at that
            // moment.
            const double asked = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
            m_agent->invoke(QStringLiteral("hasActiveCall"));
            handOff << static_cast<double>(QDateTime::currentMSecsSinceEpoch()) - asked;
            // Read only after the timed command has returned, so its duration is not part of the
            // interval that starts here.
            sentAt << static_cast<double>(QDateTime::currentMSecsSinceEpoch());
            // Each round asks for a registration that differs (the same one again would be kept).
            QVariantMap request = AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"));
            request.insert(QStringLiteral("displayName"), QStringLiteral("Agent 1001 round %1").arg(i));
            AGENT_DO(m_agent, QStringLiteral("register"), request);
            QVERIFY(SipPeers::waitUntil([&] { return registeredAt.size() > i; }, 5000));
        }
        // The trace is read once SIPp has ended, when all its messages have been written.
        QVERIFY(registrar.waitForExit(5000));
        QList<double> received;
        QList<double> answered;
        for (const SipPeers::SippTracedMessage &m : registrar.tracedMessages()) {
            // Sent and received are seen from the registrar: the REGISTER is what it received, the
            // 200 is what it sent.
            if (!m.sent && m.firstLine.startsWith(QLatin1String("REGISTER"))) {
                received << m.atMs;
            } else if (m.sent && m.firstLine.startsWith(QLatin1String("SIP/2.0 200"))) {
                answered << m.atMs;
            }
        }
        // The loop below indexes both lists up to rounds, so a missing message has to stop the
        // test here, with the SIPp trace as the explanation.
        QVERIFY2(received.size() >= rounds && answered.size() >= rounds, qPrintable(registrar.messages()));
        // Starting values larger than any real interval, so the first round always replaces them.
        double onTheWire = 1e9;
        double taken = 1e9;
        for (int i = 0; i < rounds; ++i) {
            // For example, a command sent at 1000 with a hand-off of 3 ms and a REGISTER received
            // at 1007 gives 1007 - 1000 - 3 = 4 ms. The result may be negative when the hand-off
            // measured was longer than the real one.
            onTheWire = qMin(onTheWire, received[i] - sentAt[i] - handOff[i]);
            taken = qMin(taken, registeredAt[i] - answered[i] - handOff[i]);
        }
        QStringList handOffs;
        for (double h : handOff) {
            handOffs << QString::number(h);
        }
        const QString handOffText = handOffs.join(QStringLiteral(", ")) + QStringLiteral(" ms");
        // Wall clocks of the same machine; 1 ms for their different rounding.
        QVERIFY2(onTheWire < 10, qPrintable(QStringLiteral("REGISTER %1 ms after the command beyond the hand-off (%2)")
                                                .arg(onTheWire)
                                                .arg(handOffText)));
        QVERIFY2(
            taken < 10,
            qPrintable(
                QStringLiteral("REGISTERED %1 ms after the 200 beyond the hand-off (%2)").arg(taken).arg(handOffText)));
    }

    // Commands run in order of arrival: a "dispose" sent before a new "initialize" never tears
    // down the stack that "initialize" creates.
    void disposeBeforeInitializeKeepsTheNewStack()
    {
        const QVariantMap init = AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port());
        AGENT_DO(m_agent, QStringLiteral("initialize"), init);
        QStringList finished;
        // Records the name of a command when its task finishes. The task and the name are taken by
        // value, so they live in the coroutine for as long as it is suspended. An exception is
        // turned into a marked name, which makes the comparison below fail and show which command
        // broke.
        auto track = [&finished](QCoro::Task<QVariant> t, QString name) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                name += QStringLiteral(" (error)");
            }
            finished << name;
        };
        SipChannel &agent = m_agent->agent();
        // All four commands are sent without waiting for one another; that is what puts "dispose"
        // and "initialize" in the queue together. The tasks are kept in variables so that they
        // stay alive until they finish.
        auto a = track(agent.invoke(QStringLiteral("dispose")), QStringLiteral("dispose"));
        auto b = track(agent.invoke(QStringLiteral("initialize"), init), QStringLiteral("initialize"));
        auto c = track(agent.invoke(QStringLiteral("register"),
                                    AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"))),
                       QStringLiteral("register"));
        auto d = track(agent.invoke(QStringLiteral("hasActiveCall")), QStringLiteral("hasActiveCall"));
        QVERIFY(SipPeers::waitUntil([&] { return finished.size() == 4; }, 10000));
        // Completion order must equal sending order, and no name may carry the error mark.
        QCOMPARE(finished, (QStringList{QStringLiteral("dispose"), QStringLiteral("initialize"),
                                        QStringLiteral("register"), QStringLiteral("hasActiveCall")}));
        // The registration completes on the stack made by the second "initialize", which it could
        // not do had the earlier "dispose" taken that stack down.
        QVERIFY2(m_agent->waitEvent({{QStringLiteral("state"), QStringLiteral("REGISTERED")}}),
                 qPrintable(m_agent->dump()));
    }
};

// The class declares Q_OBJECT in a .cpp file, so the .moc include after it has to stay: without it
// the test slots have no meta-object code.
APP_TEST(SipAgentRegistrationTest);
#include "test_sip_agent_registration.moc"
