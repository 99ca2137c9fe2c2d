#include "agent_harness.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"
#include "sip_peers/sipp_peer.h"
#include "sip_peers/stream_registrar.h"
#include "sip_peers/udp_nat_relay.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_agent_keep_alive.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>

using SipPeers::KamailioPeer;
using SipPeers::SippPeer;
using SipPeers::UdpNatRelay;
namespace Datagrams = SipPeers::SipDatagrams;

namespace {

const QString kType = QStringLiteral("type");

bool isOptions(const QByteArray &d) { return d.startsWith("OPTIONS "); }
bool isStunRequest(const QByteArray &d)
{
    return d.size() == 20 && d.startsWith(QByteArray::fromHex("000100002112a442"));
}
bool isStunSuccess(const QByteArray &d) { return d.size() > 20 && d.startsWith(QByteArray::fromHex("0101")); }
bool isCrlf(const QByteArray &d) { return d == "\r\n\r\n"; }
bool isRegister(const QByteArray &d) { return d.startsWith("REGISTER "); }
bool answersOptions(const QByteArray &d)
{
    return d.startsWith("SIP/2.0 200") && Datagrams::header(d, "CSeq").endsWith(" OPTIONS");
}
bool answersRegister(const QByteArray &d, int status)
{
    return d.startsWith("SIP/2.0 " + QByteArray::number(status)) && Datagrams::header(d, "CSeq").endsWith(" REGISTER");
}

int countOf(const QList<QByteArray> &datagrams, bool (*kind)(const QByteArray &))
{
    return static_cast<int>(std::count_if(datagrams.cbegin(), datagrams.cend(), kind));
}

} // namespace

// The keep-alive of a UDP account on the wire, and a phone behind a router that stays reachable:
// the agent (in its own process, as the application runs it) registers with kamailio through a
// relay that stands in for the router, kamailio keeping each binding where its REGISTER came
// from, as a hosted PBX does.
class SipAgentKeepAliveTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    std::unique_ptr<AgentHarness> m_agent;
    std::unique_ptr<SippPeer> m_sipp;
    int m_case = 0;
    // One instance for every agent of these tests, as the application keeps one: a registration
    // replaces the binding an earlier agent left (through a relay that is gone), which would
    // otherwise hold a call until its branch timed out.
    const QString m_instance = QUuid::createUuid().toString(QUuid::WithoutBraces);

    void makeAgent()
    {
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        o.instanceId = m_instance;
        m_agent = std::make_unique<AgentHarness>(o);
    }

    static QVariantMap keptAlive(QVariantMap args, const QString &method, int seconds)
    {
        args.insert(QStringLiteral("keepAliveMethod"), method);
        args.insert(QStringLiteral("keepAliveInterval"), seconds);
        return args;
    }

    // A call from a SIPp caller through kamailio to the active account (1001) rings the agent; the
    // agent declines it.
    void callRings(const QString &name)
    {
        const int from = m_agent->events().size();
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-") + name, QStringLiteral("uac_declined"),
                                    QStringLiteral("1001"), m_kamailio.port()));
        QVERIFY2(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}, 10000, from), qPrintable(name));
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        KamailioPeer::Options k;
        for (const char *user : {"1001", "1002", "1003", "1004"}) {
            k.users.insert(QLatin1String(user), QStringLiteral("pw") + QLatin1String(user));
        }
        k.natHelper = true;
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
    }

    void init()
    {
        TestEnv::reset();
        makeAgent();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            const QString sipp = m_sipp ? m_sipp->log().right(3000) + m_sipp->messages().right(3000) : QString();
            qInfo().noquote() << "agent events:\n"
                              << m_agent->dump() << "\nkamailio log (tail):\n"
                              << m_kamailio.log().right(6000) << "\nSIPp:\n"
                              << sipp;
        }
        m_sipp.reset();
        m_agent.reset();
    }

    void cleanupTestCase() { m_kamailio.stop(); }

    // Each UDP account sends what its method names, at its own period, to its registrar from the
    // stack's socket: an OPTIONS that the registrar answers, a STUN binding request that it
    // answers, a double CRLF, and with "none" nothing. Four accounts of one agent, each through a
    // relay of its own that sees what leaves; the answers never reach the stack as refused
    // datagrams.
    void eachMethodOnTheWire()
    {
        const QStringList methods{QStringLiteral("options"), QStringLiteral("stun"), QStringLiteral("crlf"),
                                  QStringLiteral("none")};
        std::vector<std::unique_ptr<UdpNatRelay>> relays;
        for (int i = 0; i < methods.size(); ++i) {
            relays.push_back(std::make_unique<UdpNatRelay>());
            QVERIFY(relays.back()->start(m_kamailio.port()));
        }
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), relays[0]->port()));
        AGENT_DO(
            m_agent, QStringLiteral("register"),
            keptAlive(AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")), methods[0], 1));
        for (int i = 1; i < methods.size(); ++i) {
            const QString user = QString::number(1001 + i);
            AGENT_DO(m_agent, QStringLiteral("registerAccount"),
                     keptAlive(AgentHarness::registerAccountArgs(methods[i], user, QStringLiteral("pw") + user,
                                                                 QStringLiteral("127.0.0.1"), relays[i]->port(),
                                                                 QStringLiteral("udp"), false),
                               methods[i], 1));
        }
        QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED")), qPrintable(m_agent->dump()));
        for (int i = 1; i < methods.size(); ++i) {
            QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED"), methods[i]), qPrintable(methods[i]));
        }
        const UdpNatRelay &options = *relays[0];
        const UdpNatRelay &stun = *relays[1];
        const UdpNatRelay &crlf = *relays[2];
        const UdpNatRelay &none = *relays[3];
        // Three of each, answered where the method is answered; meanwhile the "none" account's
        // relay sees nothing leave after its registration.
        QVERIFY2(SipPeers::waitUntil(
                     [&] {
                         return countOf(options.passed(false), answersOptions) >= 3
                                && countOf(stun.passed(false), isStunSuccess) >= 3
                                && countOf(crlf.passed(true), isCrlf) >= 3;
                     },
                     15000),
                 qPrintable(QStringLiteral("OPTIONS answered %1, STUN answered %2, CRLF %3")
                                .arg(countOf(options.passed(false), answersOptions))
                                .arg(countOf(stun.passed(false), isStunSuccess))
                                .arg(countOf(crlf.passed(true), isCrlf))));

        const QList<QByteArray> sent = options.passed(true);
        const auto first = std::find_if(sent.cbegin(), sent.cend(), isOptions);
        QVERIFY(first != sent.cend());
        const QByteArray request = *first;
        QCOMPARE(Datagrams::firstLine(request), QByteArray("OPTIONS sip:127.0.0.1 SIP/2.0"));
        QVERIFY2(Datagrams::header(request, "From").startsWith("<sip:1001@127.0.0.1>;tag="), request.constData());
        QCOMPARE(Datagrams::header(request, "To"), QByteArray("<sip:1001@127.0.0.1>"));
        QVERIFY2(Datagrams::header(request, "Via").startsWith("SIP/2.0/UDP 127.0.0.1:")
                     && Datagrams::header(request, "Via").endsWith(";rport"),
                 request.constData());

        // Nothing else goes out as a keep-alive: each relay sees its own kind only, and the
        // requests of the account's registration.
        for (const UdpNatRelay *relay : {&options, &stun, &crlf, &none}) {
            for (const QByteArray &d : relay->passed(true)) {
                const bool own = relay == &options ? isOptions(d)
                                 : relay == &stun  ? isStunRequest(d)
                                 : relay == &crlf  ? isCrlf(d)
                                                   : false;
                QVERIFY2(own || isRegister(d), d.toHex().left(80).constData());
            }
        }
        QVERIFY2(!m_agent->loggedContaining(QStringLiteral("データグラムを拒否しました")), qPrintable(m_agent->dump()));
    }

    // A TCP connection carries only what the stack writes: its double CRLF, at the stack's period,
    // whatever the method, and the log says so where the method names another request.
    void connectionCarriesCrlf_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("said");
        QTest::newRow("OPTIONS")
            << "options"
            << "キープアライブ: アクティブアカウントは TCP の接続に OPTIONS を送れないため、CRLF を送ります";
        QTest::newRow("STUN")
            << "stun"
            << "キープアライブ: アクティブアカウントは TCP の接続に STUN を送れないため、CRLF を送ります";
        QTest::newRow("CRLF") << "crlf"
                              << "";
    }
    void connectionCarriesCrlf()
    {
        QFETCH(QString, method);
        QFETCH(QString, said);
        SipPeers::StreamRegistrar registrar;
        QVERIFY(registrar.listen());
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), registrar.port(), QStringLiteral("tcp")));
        AGENT_DO(m_agent, QStringLiteral("register"),
                 keptAlive(AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw")), method, 1));
        QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED")), qPrintable(m_agent->dump()));
        QVERIFY2(SipPeers::waitUntil([&] { return registrar.keepAlives() >= 2; }, 10000),
                 qPrintable(QString::number(registrar.keepAlives())));
        for (const QByteArray &m : registrar.messages()) {
            QVERIFY2(isRegister(m), m.constData());
        }
        QVERIFY2(said.isEmpty() || m_agent->loggedContaining(said), qPrintable(m_agent->dump()));
    }

    // The router maps the agent's socket anew (the relay's outer port changes, the old one
    // forwarding nothing more, as when a conntrack entry expired or the public address changed):
    // the registrar's binding points where nothing arrives. The next keep-alive's answer shows
    // the new address, the account registers again from it at once, and a call rings again:
    // within two keep-alive periods of the change and the registration's own exchange, where
    // before nothing was sent until the registration's expiry (an hour).
    void ringsAgainAfterTheRouterMapsAnew_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("OPTIONS") << QStringLiteral("options");
        QTest::newRow("STUN") << QStringLiteral("stun");
    }
    void ringsAgainAfterTheRouterMapsAnew()
    {
        QFETCH(QString, method);
        constexpr int period = 1;
        UdpNatRelay router;
        QVERIFY(router.start(m_kamailio.port()));
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), router.port()));
        AGENT_DO(
            m_agent, QStringLiteral("register"),
            keptAlive(AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")), method, period));
        QVERIFY2(m_agent->waitRegistration(QStringLiteral("REGISTERED")), qPrintable(m_agent->dump()));
        callRings(QStringLiteral("before"));

        const int before = router.outerPort();
        router.switchOuterPort();
        const int after = router.outerPort();
        QVERIFY(after != before);
        // Calls ring once kamailio has accepted a REGISTER that came through the new mapping.
        QVERIFY2(SipPeers::waitUntil(
                     [&] {
                         const QList<QByteArray> back = router.passed(false, after);
                         return countOf(router.passed(true, after), isRegister) > 0
                                && std::any_of(back.cbegin(), back.cend(),
                                               [](const QByteArray &d) { return answersRegister(d, 200); });
                     },
                     (2 * period + 3) * 1000),
                 qPrintable(QStringLiteral("REGISTERs through the new mapping: %1")
                                .arg(countOf(router.passed(true, after), isRegister))));
        // The log line may come after the registration it led to.
        QVERIFY2(SipPeers::waitUntil(
                     [&] { return m_agent->loggedContaining(QStringLiteral(":%1 に変わりました").arg(after)); }, 5000),
                 qPrintable(m_agent->dump()));
        callRings(QStringLiteral("after"));
        // The screen never saw the registration waver.
        QCOMPARE(m_agent->registrationStates(),
                 (QStringList{QStringLiteral("REGISTERING"), QStringLiteral("REGISTERED")}));
    }

    // The mapped address of a STUN answer, as kamailio and other servers write it.
    void stunMappedAddress_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("mapped");
        const QByteArray head = QByteArray::fromHex("2112a442") + QByteArray(12, '\x07');
        // 198.51.100.7:40001 masked with the cookie.
        const QByteArray xorV4 = QByteArray::fromHex("00200008"
                                                     "0001"
                                                     "bd53"
                                                     "e721c045");
        QTest::newRow("XOR-MAPPED-ADDRESS") << QByteArray::fromHex("0101000c") + head + xorV4 << "198.51.100.7:40001";
        QTest::newRow("MAPPED-ADDRESS") << QByteArray::fromHex("0101000c") + head
                                               + QByteArray::fromHex("00010008"
                                                                     "0001"
                                                                     "9c41"
                                                                     "c6336407")
                                        << "198.51.100.7:40001";
        QTest::newRow("length that is not the datagram's") << QByteArray::fromHex("01010010") + head + xorV4 << "";
        QTest::newRow("another transaction")
            << QByteArray::fromHex("0101000c") + QByteArray::fromHex("2112a442") + QByteArray(12, '\x08') + xorV4 << "";
        QTest::newRow("an attribute past the end") << QByteArray::fromHex("0101000c") + head
                                                          + QByteArray::fromHex("00200010"
                                                                                "0001"
                                                                                "bd53"
                                                                                "e721c045")
                                                   << "";
    }
    void stunMappedAddress()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, mapped);
        QCOMPARE(SipAgentKeepAlive::stunMappedAddress(answer, QByteArray(12, '\x07')).value_or(QString()), mapped);
    }

    // The answered method, read off an answer's CSeq before the agent parses it, as servers
    // write the header.
    void cseqMethod_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("method");
        const QByteArray head = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n";
        const QByteArray allow = "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REGISTER\r\n";
        QTest::newRow("REGISTER") << head + "CSeq: 20 REGISTER\r\n\r\n" << QByteArray("REGISTER");
        QTest::newRow("lower case, space before the colon") << head + "cseq :  7   OPTIONS\r\n\r\n"
                                                            << QByteArray("OPTIONS");
        QTest::newRow("bare line feeds") << QByteArray("SIP/2.0 200 OK\nCSeq: 3 REGISTER\n\n")
                                         << QByteArray("REGISTER");
        QTest::newRow("a call's answer naming both in its Allow") << head + allow + "CSeq: 2 INVITE\r\n\r\n"
                                                                  << QByteArray("INVITE");
        QTest::newRow("in the body only") << head + "Content-Length: 17\r\n\r\nCSeq: 1 REGISTER" << QByteArray();
        QTest::newRow("no method") << head + "CSeq: 4\r\n\r\n" << QByteArray();
    }
    void cseqMethod()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, method);
        QCOMPARE(SipAgentKeepAlive::cseqMethod(message), method);
    }
};

APP_TEST(SipAgentKeepAliveTest);
#include "test_sip_agent_keep_alive.moc"
