#include "agent_harness.h"
#include "sip_datagram_probe.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"
#include "sip_peers/stream_registrar.h"
#include "sip_peers/test_certificates.h"
#include "test_env.h"
#include "test_registry.h"

#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace Datagrams = SipPeers::SipDatagrams;
using SipPeers::StreamRegistrar;

namespace {
const QString kType = QStringLiteral("type");
const QString kState = QStringLiteral("state");
QVariantMap callState(const QString &state) { return {{kType, QStringLiteral("callState")}, {kState, state}}; }

// The rows of a test function on both stream transports.
void streamTransports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("tls") << QStringLiteral("tls");
}

// The requests no peer may end the agent with: what the stack's parser crashed on. Their
// Call-IDs start with the route's (one transaction of the registrar is never taken for another's).
QList<QByteArray> hostileInvites(Datagrams::Route route)
{
    const QString prefix = route.callId;
    route.callId = prefix + QStringLiteral("long-name");
    const QByteArray longName = Datagrams::inviteWithDisplayName(route, 1100);
    route.callId = prefix + QStringLiteral("multipart");
    return {longName, Datagrams::inviteWithMultipartWithoutBoundary(route)};
}
} // namespace

// SIP over TCP and TLS (with the server's certificate verified) through the real agent, in its
// own process: what the agent refuses on UDP it refuses per message on a stream, whether the
// message comes relayed by the registrar over the account's own connection or straight from the
// server at the other end of it, during a call; a stream that cannot be framed is closed; and the
// agent opens no listening port for a stream.
class SipAgentStreamTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    SipPeers::TestCertificates m_ca;
    SipPeers::KamailioPeer m_kamailio;
    SipPeers::BaresipPeer m_bob; // 2001 over UDP, answers by itself
    std::unique_ptr<AgentHarness> m_agent;
    std::unique_ptr<StreamRegistrar> m_registrar;
    int m_case = 0;

    void makeAgent()
    {
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.rootCaPath = m_ca.caPath;
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        o.iterateIntervalMs = 10;
        m_agent = std::make_unique<AgentHarness>(o);
    }

    // 1001 registered over that transport at host:port (TLS verified: the host is "localhost").
    bool registerAt(const QString &transport, int port)
    {
        const QString host =
            transport == QLatin1String("tls") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        return !m_agent->invokeError(QStringLiteral("initialize"), AgentHarness::initArgs(host, port, transport))
               && !m_agent->invokeError(QStringLiteral("register"),
                                        AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"),
                                                                   QStringLiteral("127.0.0.1")))
               && m_agent->waitRegistration(QStringLiteral("REGISTERED"));
    }

    // A registrar of the test on TCP or TLS that 1001 registers at.
    bool registerAtStreamRegistrar(const QString &transport)
    {
        m_registrar = std::make_unique<StreamRegistrar>();
        const bool tls = transport == QLatin1String("tls");
        return m_registrar->listen(tls ? m_ca.serverCertPath : QString(), tls ? m_ca.serverKeyPath : QString())
               && registerAt(transport, m_registrar->port());
    }

    Datagrams::Route routeFromRegistrar(const QString &callId) const
    {
        return {QStringLiteral("sip:1001@127.0.0.1"), m_registrar->port(), callId, m_registrar->transport()};
    }

    // The agent's log line of a refusal by the stream guard.
    bool logged(const QString &fragment)
    {
        return SipPeers::waitUntil([&] { return m_agent->loggedContaining(fragment); }, 5000);
    }

    // The agent is the one that started, and its call goes on.
    void checkAgentAndCallStayed(qint64 pid)
    {
        QCOMPARE(m_agent->agentProcess().processId(), pid);
        QCOMPARE(m_agent->agentProcess().starts(), 1);
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(true));
        QVERIFY2(!m_agent->callStates().contains(QStringLiteral("ENDED")), qPrintable(m_agent->dump()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ca = SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("ca"));
        QVERIFY(!m_ca.caPath.isEmpty());
        SipPeers::KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("2001"), QStringLiteral("pw2001")}};
        k.tls = true;
        k.tlsCertificate = m_ca.serverCert();
        k.tlsKey = m_ca.serverKey();
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
        SipPeers::BaresipPeer::Options b;
        b.user = QStringLiteral("2001");
        b.password = QStringLiteral("pw2001");
        b.registrarPort = m_kamailio.port();
        QVERIFY2(m_bob.start(m_dir.path() + QStringLiteral("/baresip"), b), qPrintable(m_bob.log()));
    }

    void init()
    {
        TestEnv::reset();
        makeAgent();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "agent events:\n" << m_agent->dump();
            qInfo().noquote() << "kamailio log (tail):\n" << m_kamailio.log().right(4000);
            if (m_registrar) {
                qInfo().noquote() << "registrar saw:\n" << m_registrar->messages().join("\n----\n").right(4000);
            }
        }
        m_agent.reset();
        m_registrar.reset();
    }

    void cleanupTestCase()
    {
        m_bob.stop();
        m_kamailio.stop();
    }

    void refusesWhatTheRegistrarRelays_data() { streamTransports(); }
    // During a call to baresip, a peer sends each hostile INVITE to 1001 through kamailio, which
    // relays it over the connection the agent registered on: the agent answers 400 (kamailio
    // hands the answer back) and goes on.
    void refusesWhatTheRegistrarRelays()
    {
        QFETCH(QString, transport);
        const bool tls = transport == QLatin1String("tls");
        QVERIFY2(registerAt(transport, tls ? m_kamailio.tlsPort() : m_kamailio.port()), qPrintable(m_agent->dump()));
        AGENT_DO(m_agent, QStringLiteral("call"), QVariantMap{{QStringLiteral("destination"), QStringLiteral("2001")}});
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED"))));
        const qint64 pid = m_agent->agentProcess().processId();

        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const Datagrams::Route route{QStringLiteral("sip:1001@127.0.0.1:%1").arg(m_kamailio.port()), peer.localPort(),
                                     transport + QLatin1Char('-')};
        for (const QByteArray &invite : hostileInvites(route)) {
            const QByteArray callId = Datagrams::header(invite, "Call-ID");
            peer.writeDatagram(invite, QHostAddress::LocalHost, static_cast<quint16>(m_kamailio.port()));
            QByteArray answer;
            QVERIFY2(SipPeers::waitUntil(
                         [&] {
                             while (peer.hasPendingDatagrams()) {
                                 QByteArray d(static_cast<int>(peer.pendingDatagramSize()), 0);
                                 peer.readDatagram(d.data(), d.size());
                                 if (Datagrams::header(d, "Call-ID") == callId && !d.startsWith("SIP/2.0 100")) {
                                     answer = d;
                                 }
                             }
                             return !answer.isEmpty();
                         },
                         5000),
                     callId.constData());
            QVERIFY2(answer.startsWith("SIP/2.0 400 Bad Request"), answer.constData());
        }
        const QString from = QStringLiteral("SIP 受信: 127.0.0.1:%1 からの %2 のメッセージを拒否しました: ")
                                 .arg(tls ? m_kamailio.tlsPort() : m_kamailio.port())
                                 .arg(transport.toUpper());
        QVERIFY(logged(from + QStringLiteral("長すぎるヘッダー行があります")));
        QVERIFY(logged(from + QStringLiteral("multipart の本文に boundary がありません（400 を返しました）")));
        QVERIFY(m_agent->eventsOfType(QStringLiteral("incomingCall")).isEmpty());
        checkAgentAndCallStayed(pid);
        AGENT_DO(m_agent, QStringLiteral("hangup"));
    }

    void refusesWhatTheServerSends_data() { streamTransports(); }
    // The server at the other end of the account's connection calls, and during the call sends
    // the hostile INVITEs, then what the SIP grammar allows (RFC 4475's unusual method), then an
    // INVITE of a negative length: each refused one is answered on the connection; the unusual
    // one reaches the stack, which answers it; the stream of the negative length cannot be
    // framed and is closed.
    void refusesWhatTheServerSends()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        const QByteArray invite = Datagrams::inviteWithDisplayName(routeFromRegistrar(QStringLiteral("call")), 5);
        m_registrar->send(invite);
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}));
        AGENT_DO(m_agent, QStringLiteral("answer"));
        const QByteArray ok = m_registrar->waitFor("call", "SIP/2.0 200");
        QVERIFY(!ok.isEmpty());
        m_registrar->send(Datagrams::ack(invite, ok));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED"))));
        const qint64 pid = m_agent->agentProcess().processId();

        for (const QByteArray &hostile : hostileInvites(routeFromRegistrar({}))) {
            m_registrar->send(hostile);
            const QByteArray callId = Datagrams::header(hostile, "Call-ID");
            QVERIFY2(!m_registrar->waitFor(callId, "SIP/2.0 400 Bad Request").isEmpty(), callId.constData());
        }
        const QString from =
            QStringLiteral("SIP 受信: 127.0.0.1:%1 からの %2 の").arg(m_registrar->port()).arg(transport.toUpper());
        QVERIFY(logged(from + QStringLiteral("メッセージを拒否しました: 長すぎるヘッダー行があります")));
        QVERIFY(logged(from + QStringLiteral("メッセージを拒否しました: multipart の本文に boundary がありません")));

        m_registrar->send(
            Datagrams::withoutEscapedNul(Datagrams::unusualMethod(routeFromRegistrar(QStringLiteral("intmeth")))));
        const QByteArray unusual = m_registrar->waitFor("intmeth", "SIP/2.0 ");
        QVERIFY2(!unusual.isEmpty() && !unusual.startsWith("SIP/2.0 400 Bad Request"), unusual.constData());
        m_registrar->send(Datagrams::options(routeFromRegistrar(QStringLiteral("after"))));
        QVERIFY(!m_registrar->waitFor("after", "SIP/2.0 200").isEmpty());
        QVERIFY(m_agent->eventsOfType(QStringLiteral("incomingCall")).size() == 1);

        QByteArray negative = Datagrams::inviteWithDisplayName(routeFromRegistrar(QStringLiteral("negative")), 5);
        negative.replace(QByteArray("Content-Length: ") + Datagrams::header(negative, "Content-Length"),
                         "Content-Length: -999");
        m_registrar->send(negative);
        QVERIFY(!m_registrar->waitFor("negative", "SIP/2.0 400 Bad Request").isEmpty());
        QVERIFY(logged(from + QStringLiteral("接続を閉じました: Content-Length が読めません（400 を返しました）")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QCOMPARE(m_agent->eventsOfType(QStringLiteral("incomingCall")).size(), 1);
        checkAgentAndCallStayed(pid);
    }

    void closesAStreamThatCannotBeFramed_data() { streamTransports(); }
    // A head that does not end within the bound: answered from what came, and the connection
    // closed; the agent connects again for its registration.
    void closesAStreamThatCannotBeFramed()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        const qint64 pid = m_agent->agentProcess().processId();
        const int registered = m_registrar->registers();
        QByteArray endless = Datagrams::options(routeFromRegistrar(QStringLiteral("endless")));
        endless.replace("Content-Length: 0\r\n\r\n", "Subject: ");
        m_registrar->send(endless + QByteArray(9000, 's'));
        QVERIFY(!m_registrar->waitFor("endless", "SIP/2.0 513").isEmpty());
        QVERIFY(logged(QStringLiteral("の接続を閉じました: ヘッダーが 8192 バイトを超えても終わりません")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QCOMPARE(m_agent->agentProcess().processId(), pid);
        // The agent registers again, over a new connection.
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_registrar->registers() > registered && m_registrar->connections() == 2; }, 10000));
    }

    void listensOnNoStreamPort_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("udp") << QStringLiteral("udp");
        QTest::newRow("tcp") << QStringLiteral("tcp");
    }
    // A registered account needs no listening port for a stream: over UDP none is of use, over
    // TCP its requests come over the connection it registered on; and UDP is not bound for an
    // account that does not use it.
    void listensOnNoStreamPort()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAt(transport, m_kamailio.port()), qPrintable(m_agent->dump()));
        const qint64 pid = m_agent->agentProcess().processId();
        QCOMPARE(SipDatagramProbe::tcpListeningPortsOf(pid), QList<int>());
        // Over UDP the account's requests come to the stack's UDP port; a TCP account has none.
        QCOMPARE(SipDatagramProbe::findStackPort(pid) != 0, transport == QLatin1String("udp"));
    }

    // The UDP port opens with the first account that uses UDP, on a running stack too; the
    // account registered over TCP before it stays registered (again).
    void opensUdpForTheFirstAccountThatUsesIt()
    {
        QVERIFY2(registerAt(QStringLiteral("tcp"), m_kamailio.port()), qPrintable(m_agent->dump()));
        const qint64 pid = m_agent->agentProcess().processId();
        QCOMPARE(SipDatagramProbe::findStackPort(pid), 0);
        AGENT_DO(m_agent, QStringLiteral("registerAccount"),
                 AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("2001"),
                                                   QStringLiteral("pw2001"), QStringLiteral("127.0.0.1"),
                                                   m_kamailio.port(), QStringLiteral("udp"), false));
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED"), QStringLiteral("org")));
        QVERIFY(m_agent->loggedContaining(QStringLiteral("UDP のポートを開きます")));
        QVERIFY(SipDatagramProbe::findStackPort(pid) != 0);
        QCOMPARE(SipDatagramProbe::tcpListeningPortsOf(pid), QList<int>());
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_agent->registrationStates().endsWith(QStringLiteral("REGISTERED")); }, 10000));
    }
};

APP_TEST(SipAgentStreamTest);
#include "test_sip_agent_streams.moc"
