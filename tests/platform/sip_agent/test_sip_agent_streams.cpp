#include "agent_harness.h"
#include "sip_datagram_probe.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"
#include "sip_peers/sipp_peer.h"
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

    // Sends a request to kamailio from the peer's socket (kamailio relays it to 1001 over the
    // connection the agent registered on) and waits for its final answer; "" when none came.
    // Datagrams of other Call-IDs that come meanwhile go to others.
    QByteArray relayed(QUdpSocket &peer, const QByteArray &request, int timeoutMs = 5000,
                       QList<QByteArray> *others = nullptr)
    {
        const QByteArray callId = Datagrams::header(request, "Call-ID");
        peer.writeDatagram(request, QHostAddress::LocalHost, static_cast<quint16>(m_kamailio.port()));
        QByteArray answer;
        SipPeers::waitUntil(
            [&] {
                while (peer.hasPendingDatagrams()) {
                    QByteArray d(static_cast<int>(peer.pendingDatagramSize()), 0);
                    peer.readDatagram(d.data(), d.size());
                    if (Datagrams::header(d, "Call-ID") == callId && !d.startsWith("SIP/2.0 1")) {
                        answer = d;
                    } else if (others) {
                        others->append(d);
                    }
                }
                return !answer.isEmpty();
            },
            timeoutMs);
        return answer;
    }

    // The registrar calls 1001 on the agent's connection; the agent answers and the call connects.
    void connectACallFromTheRegistrar(const QString &callId)
    {
        const int from = static_cast<int>(m_agent->events().size());
        const QByteArray invite = Datagrams::inviteWithDisplayName(routeFromRegistrar(callId), 5);
        m_registrar->send(invite);
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}, 10000, from));
        AGENT_DO(m_agent, QStringLiteral("answer"));
        const QByteArray ok = m_registrar->waitFor(callId.toUtf8(), "SIP/2.0 200");
        QVERIFY(!ok.isEmpty());
        m_registrar->send(Datagrams::ack(invite, ok));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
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
            const QByteArray answer = relayed(peer, invite);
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
        m_registrar->send(endless + QByteArray(33000, 's'));
        QVERIFY(!m_registrar->waitFor("endless", "SIP/2.0 513").isEmpty());
        QVERIFY(logged(QStringLiteral("の接続を閉じました: ヘッダーが 32768 バイトを超えても終わりません")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QCOMPARE(m_agent->agentProcess().processId(), pid);
        // The agent registers again, over a new connection.
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_registrar->registers() > registered && m_registrar->connections() == 2; }, 10000));
    }

    void takesWhatTheRegistrarRelays_data() { streamTransports(); }
    // What the SIP grammar allows and kamailio relays as it came, over the connection the agent
    // registered on: a zero-padded Content-Length is read as its number; the connection stays and
    // takes what follows.
    void takesWhatTheRegistrarRelays()
    {
        QFETCH(QString, transport);
        const bool tls = transport == QLatin1String("tls");
        QVERIFY2(registerAt(transport, tls ? m_kamailio.tlsPort() : m_kamailio.port()), qPrintable(m_agent->dump()));
        const int registrations = m_agent->registrationStates().size();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const Datagrams::Route route{QStringLiteral("sip:1001@127.0.0.1:%1").arg(m_kamailio.port()), peer.localPort(),
                                     transport + QStringLiteral("-padded")};
        const QByteArray padded =
            QByteArray(Datagrams::options(route))
                .replace("Content-Length: 0\r\n\r\n",
                         "Content-Type: text/plain\r\nContent-Length: 0000000000005\r\n\r\nhello");
        const QByteArray answer = relayed(peer, padded);
        QVERIFY2(answer.startsWith("SIP/2.0 200"), answer.constData());
        for (const char *next : {"-after", "-after2"}) {
            Datagrams::Route after = route;
            after.callId = transport + QLatin1String(next);
            QVERIFY(relayed(peer, Datagrams::options(after)).startsWith("SIP/2.0 200"));
        }
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("SIP 受信:")));
        QCOMPARE(m_agent->registrationStates().size(), registrations);
    }

    void answersNoCopiedLineEnd_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("id"); // of its own: kamailio takes a request again as a retransmission
        QTest::addColumn<QByteArray>("injected");
        for (const QString &transport : {QStringLiteral("tcp"), QStringLiteral("tls")}) {
            QTest::addRow("%s, an LF in the Call-ID", qPrintable(transport))
                << transport << transport + QStringLiteral("-lf") << QByteArray("\nX-A: b");
            QTest::addRow("%s, a CR in the Call-ID", qPrintable(transport))
                << transport << transport + QStringLiteral("-cr") << QByteArray("\rX-A: b");
        }
    }
    // A request kamailio relays with a line end inside its Call-ID is refused, but not answered:
    // the answer would copy the line end, and with it headers the agent never meant to write.
    void answersNoCopiedLineEnd()
    {
        QFETCH(QString, transport);
        QFETCH(QString, id);
        QFETCH(QByteArray, injected);
        const bool tls = transport == QLatin1String("tls");
        QVERIFY2(registerAt(transport, tls ? m_kamailio.tlsPort() : m_kamailio.port()), qPrintable(m_agent->dump()));
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const Datagrams::Route route{QStringLiteral("sip:1001@127.0.0.1:%1").arg(m_kamailio.port()), peer.localPort(),
                                     id};
        const QByteArray request = QByteArray(Datagrams::options(route))
                                       .replace("Call-ID: " + id.toUtf8(), "Call-ID: " + id.toUtf8() + injected);
        peer.writeDatagram(request, QHostAddress::LocalHost, static_cast<quint16>(m_kamailio.port()));
        QVERIFY(logged(QStringLiteral("のメッセージを拒否しました: ヘッダーに制御文字があります（応答なし）")));
        Datagrams::Route after = route;
        after.callId = id + QStringLiteral("-after");
        // The answer to the next request on the connection comes after any to the refused one.
        QList<QByteArray> others;
        QVERIFY(relayed(peer, Datagrams::options(after), 5000, &others).startsWith("SIP/2.0 200"));
        for (const QByteArray &d : others) {
            QVERIFY2(!d.startsWith("SIP/2.0 400") && !d.contains("X-A"), d.constData());
        }
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("の接続を閉じました")));
    }

    void registersBesideOtherDevices_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("udp") << QStringLiteral("udp");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("tls") << QStringLiteral("tls");
    }
    // The shared address many devices use: ten other devices are bound to 1001 (SIPp registers
    // them, with their instances, as devices do) and kamailio lists every binding in one Contact
    // line of its 200 OK (some 1,400 bytes): the account registers.
    void registersBesideOtherDevices()
    {
        QFETCH(QString, transport);
        SipPeers::SippPeer devices;
        QVERIFY(devices.startClient(m_dir.path() + QStringLiteral("/devices-") + transport,
                                    QStringLiteral("uac_register_device"), QStringLiteral("1001"), m_kamailio.port(),
                                    10,
                                    {QStringLiteral("-au"), QStringLiteral("1001"), QStringLiteral("-ap"),
                                     QStringLiteral("pw1001"), QStringLiteral("-r"), QStringLiteral("50")}));
        QVERIFY2(devices.waitForExit(30000) && devices.exitCode() == 0, qPrintable(devices.log()));
        QVERIFY(m_kamailio.bindings(QStringLiteral("1001")).count >= 10);
        const bool tls = transport == QLatin1String("tls");
        QVERIFY2(registerAt(transport, tls ? m_kamailio.tlsPort() : m_kamailio.port()), qPrintable(m_agent->dump()));
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("SIP 受信:")));
        QVERIFY(m_kamailio.bindings(QStringLiteral("1001")).count >= 11);
    }

    void closesAStreamOfAHugeLength_data() { streamTransports(); }
    // A head announcing more than is ever skipped is answered 513 and its connection closed; the
    // agent registers again over a new one, and the next call on it connects. One over the
    // message's bound but within what is skipped only costs its own body.
    void closesAStreamOfAHugeLength()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        const qint64 pid = m_agent->agentProcess().processId();
        QByteArray skipped = Datagrams::options(routeFromRegistrar(QStringLiteral("skipped")));
        skipped.replace("Content-Length: 0\r\n\r\n", "Content-Length: 100000\r\n\r\n" + QByteArray(100000, 'x'));
        m_registrar->send(skipped + Datagrams::options(routeFromRegistrar(QStringLiteral("next"))));
        QVERIFY(!m_registrar->waitFor("skipped", "SIP/2.0 513").isEmpty());
        QVERIFY(!m_registrar->waitFor("next", "SIP/2.0 200").isEmpty());
        QCOMPARE(m_registrar->closedConnections(), 0);

        const int registered = m_registrar->registers();
        QByteArray huge = Datagrams::options(routeFromRegistrar(QStringLiteral("huge")));
        huge.replace("Content-Length: 0\r\n\r\n", "Content-Length: 999999999999\r\n\r\nhello");
        m_registrar->send(huge);
        QVERIFY(!m_registrar->waitFor("huge", "SIP/2.0 513 Message Too Large").isEmpty());
        QVERIFY(logged(QStringLiteral("の接続を閉じました: 大きすぎます")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_registrar->registers() > registered && m_registrar->connections() == 2; }, 10000));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->isConnected(); }, 5000));
        connectACallFromTheRegistrar(QStringLiteral("call-after"));
        QCOMPARE(m_agent->agentProcess().processId(), pid);
    }

    void takesKeepAlivesAtOnce_data() { streamTransports(); }
    // Line ends between messages (RFC 5626's keep-alives and their answers) never hold back what
    // follows them, however many came; a run that never ends is a stream that cannot be framed.
    void takesKeepAlivesAtOnce()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        m_registrar->send(QByteArray("\r\n").repeated(60 * 1024)
                          + Datagrams::options(routeFromRegistrar(QStringLiteral("after-a-run"))));
        QVERIFY(!m_registrar->waitFor("after-a-run", "SIP/2.0 200").isEmpty());
        m_registrar->send("\r\n\r\n");
        m_registrar->send("\r\n" + Datagrams::options(routeFromRegistrar(QStringLiteral("after-a-ping"))));
        QVERIFY(!m_registrar->waitFor("after-a-ping", "SIP/2.0 200").isEmpty());
        QCOMPARE(m_registrar->closedConnections(), 0);

        const int registered = m_registrar->registers();
        m_registrar->send(QByteArray("\r\n").repeated(512 * 1024));
        QVERIFY(
            logged(QStringLiteral("の接続を閉じました: メッセージのない改行が 131072 バイトを超えました（応答なし）")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_registrar->registers() > registered && m_registrar->connections() == 2; }, 10000));
    }

    void closesAStreamWithoutLength_data() { streamTransports(); }
    // Every message on a stream carries its Content-Length (RFC 3261 18.3): without it its body
    // would be read as the start of the next message. Answered 400, and the connection closed.
    void closesAStreamWithoutLength()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        const int registered = m_registrar->registers();
        QByteArray unframed = Datagrams::options(routeFromRegistrar(QStringLiteral("no-length")));
        unframed.replace("Content-Length: 0\r\n\r\n", "Content-Type: text/plain\r\n\r\nhello");
        m_registrar->send(unframed + Datagrams::options(routeFromRegistrar(QStringLiteral("behind"))));
        QVERIFY(!m_registrar->waitFor("no-length", "SIP/2.0 400 Bad Request").isEmpty());
        QVERIFY(
            logged(QStringLiteral("の接続を閉じました: ストリームで Content-Length がありません（400 を返しました）")));
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->closedConnections() == 1; }, 5000));
        QVERIFY(SipPeers::waitUntil(
            [&] { return m_registrar->registers() > registered && m_registrar->connections() == 2; }, 10000));
        QVERIFY(m_registrar->waitFor("behind", "SIP/2.0", 0).isEmpty());
    }

    void keepsAnswersWholeForASlowReader_data() { streamTransports(); }
    // A peer that stops reading while it sends requests the agent refuses and requests the stack
    // answers: what the agent writes waits on its side; once the peer reads again, every answer
    // comes, whole, each of the guard's between two of the stack's messages.
    void keepsAnswersWholeForASlowReader()
    {
        QFETCH(QString, transport);
        QVERIFY2(registerAtStreamRegistrar(transport), qPrintable(m_agent->dump()));
        const int before = static_cast<int>(m_registrar->messages().size());
        m_registrar->pauseReading();
        constexpr int pairs = 600;
        for (int i = 0; i < pairs; ++i) {
            const QByteArray refused =
                Datagrams::inviteWithMultipartWithoutBoundary(routeFromRegistrar(QStringLiteral("refused-%1").arg(i)));
            m_registrar->send(refused + Datagrams::options(routeFromRegistrar(QStringLiteral("taken-%1").arg(i))));
        }
        // What the agent writes backs up: more than the paused side holds waits on the agent's.
        QVERIFY(SipPeers::waitUntil([&] { return m_registrar->unreadBytes() >= 4096; }, 30000));
        m_registrar->resumeReading();
        auto answered = [&](const QByteArray &prefix, const QByteArray &status) {
            int n = 0;
            for (qsizetype i = before; i < m_registrar->messages().size(); ++i) {
                const QByteArray &m = m_registrar->messages().at(i);
                if (m.startsWith(status) && Datagrams::header(m, "Call-ID").startsWith(prefix)) {
                    ++n;
                }
            }
            return n;
        };
        QVERIFY2(SipPeers::waitUntil(
                     [&] {
                         return answered("refused-", "SIP/2.0 400 Bad Request\r\n") == pairs
                                && answered("taken-", "SIP/2.0 200") == pairs;
                     },
                     30000),
                 qPrintable(QStringLiteral("400: %1, 200: %2 of %3")
                                .arg(answered("refused-", "SIP/2.0 400 Bad Request\r\n"))
                                .arg(answered("taken-", "SIP/2.0 200"))
                                .arg(pairs)));
        // Nothing but those (and no piece of one inside another).
        for (qsizetype i = before; i < m_registrar->messages().size(); ++i) {
            const QByteArray &m = m_registrar->messages().at(i);
            QVERIFY2(m.startsWith("SIP/2.0 400 Bad Request\r\n") || m.startsWith("SIP/2.0 200")
                         || m.startsWith("REGISTER ") || m.startsWith("OPTIONS "),
                     m.left(200).constData());
            QCOMPARE(m.count("\r\n\r\n"), 1);
        }
        QCOMPARE(m_registrar->closedConnections(), 0);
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
