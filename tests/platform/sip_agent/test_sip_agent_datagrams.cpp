#include "agent_harness.h"
#include "sip_datagram_probe.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"
#include "test_env.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace Datagrams = SipPeers::SipDatagrams;

namespace {

// A registrar on a UDP socket of the test: every REGISTER gets its 200 at once; what else comes
// (the stack's keep-alives) is kept with the time it came.
class UdpRegistrar : public QObject {
public:
    UdpRegistrar()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] { read(); });
        m_clock.start();
    }
    int port() const { return m_socket.localPort(); }
    const QList<qint64> &keepAlivesAt() const { return m_keepAlivesAt; }
    int registers() const { return m_registers; }

private:
    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            QByteArray d(static_cast<int>(m_socket.pendingDatagramSize()), 0);
            QHostAddress from;
            quint16 fromPort = 0;
            m_socket.readDatagram(d.data(), d.size(), &from, &fromPort);
            if (d.trimmed().isEmpty()) {
                m_keepAlivesAt << m_clock.elapsed();
                continue;
            }
            if (!d.startsWith("REGISTER ")) {
                continue;
            }
            ++m_registers;
            QByteArray ok = "SIP/2.0 200 OK\r\nVia: " + Datagrams::header(d, "Via")
                            + "\r\nFrom: " + Datagrams::header(d, "From") + "\r\nTo: " + Datagrams::header(d, "To")
                            + ";tag=registrar\r\nCall-ID: " + Datagrams::header(d, "Call-ID") + "\r\nCSeq: "
                            + Datagrams::header(d, "CSeq") + "\r\nContact: " + Datagrams::header(d, "Contact")
                            + ";expires=3600\r\nContent-Length: 0\r\n\r\n";
            m_socket.writeDatagram(ok, from, fromPort);
        }
    }

    QUdpSocket m_socket;
    QElapsedTimer m_clock;
    QList<qint64> m_keepAlivesAt;
    int m_registers = 0;
};

} // namespace

// What reaches the SIP stack of the agent (in its own process, as the application runs it):
// requests the product never needs are refused before the stack reads them, a MESSAGE is
// answered, and the keep-alive period the log states is the one on the wire.
class SipAgentDatagramTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AgentHarness> m_agent;
    QUdpSocket m_peer;
    int m_agentPort = 0;
    int m_case = 0;

    LinphoneSipAgent::Options options()
    {
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case);
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        return o;
    }

    Datagrams::Route route(const QString &callId) const
    {
        return {QStringLiteral("sip:1001@127.0.0.1"), m_peer.localPort(), callId};
    }

    // The first answer to the request of that Call-ID, "" when none came in time.
    QByteArray answerTo(const QString &callId, int timeoutMs = 5000)
    {
        QByteArray found;
        SipPeers::waitUntil(
            [&] {
                while (m_peer.hasPendingDatagrams()) {
                    QByteArray d(static_cast<int>(m_peer.pendingDatagramSize()), 0);
                    m_peer.readDatagram(d.data(), d.size());
                    if (found.isEmpty() && Datagrams::header(d, "Call-ID") == callId.toUtf8()) {
                        found = d;
                    }
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }

    void send(const QByteArray &datagram)
    {
        m_peer.writeDatagram(datagram, QHostAddress::LocalHost, static_cast<quint16>(m_agentPort));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_peer.bind(QHostAddress::LocalHost, 0));
    }

    // A stack that runs (no account needed for it to take requests), its SIP port found by the
    // OPTIONS it answers.
    void init()
    {
        TestEnv::reset();
        m_agent = std::make_unique<AgentHarness>(options());
        AGENT_DO(m_agent, QStringLiteral("initialize"), AgentHarness::initArgs(QStringLiteral("127.0.0.1"), 9));
        AGENT_DO(m_agent, QStringLiteral("warmUpAudio"));
        m_agentPort = SipDatagramProbe::findStackPort(m_agent->agentProcess().processId());
        QVERIFY(m_agentPort > 0);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << m_agent->dump();
        }
        m_agent.reset();
    }

    // Each is answered as SIP allows, logged with where it came from, and the agent goes on:
    // the same process still answers, and a normal request after it, from the same address, is
    // taken.
    void refusesWhatTheProductNeverNeeds_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("logged");
        // Each with a Call-ID of its own: the answers to one never pass for another's.
        auto r = [this](const char *callId) { return route(QString::fromLatin1(callId)); };
        QTest::newRow("a MESSAGE") << Datagrams::message(r("message")) << QByteArray("SIP/2.0 501 ") << QString();
        const QByteArray longName = Datagrams::inviteWithDisplayName(r("long-name"), 1100);
        const qsizetype fromLine = QByteArray("From: " + Datagrams::header(longName, "From")).size();
        QTest::newRow("a From display name of 1,100 characters")
            << longName << QByteArray("SIP/2.0 400 Bad Request")
            << QStringLiteral("長すぎるヘッダー行があります（%1 バイト、上限 1000 バイト）（400 を返しました）")
                   .arg(fromLine);
        QTest::newRow("multipart without a boundary")
            << Datagrams::inviteWithMultipartWithoutBoundary(r("multipart")) << QByteArray("SIP/2.0 400 Bad Request")
            << QStringLiteral("multipart の本文に boundary がありません（400 を返しました）");
        QByteArray folded = Datagrams::inviteWithDisplayName(r("folded"), 10);
        folded.replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nSubject: " + QByteArray(600, 's') + "\r\n "
                                                   + QByteArray(600, 's') + "\r\n");
        QTest::newRow("a folded header over the bound")
            << folded << QByteArray("SIP/2.0 400 Bad Request") << QStringLiteral("長すぎるヘッダー行があります");
        const QByteArray options = Datagrams::options(r("short-body"));
        QTest::newRow("a body shorter than its Content-Length")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: 40") << QByteArray("SIP/2.0 400 ")
            << QStringLiteral("本文が Content-Length より短くなっています（400 を返しました）");
        QTest::newRow("a head without its end")
            << Datagrams::options(r("open-head")).chopped(2) << QByteArray("SIP/2.0 400 ")
            << QStringLiteral("ヘッダーの終わりがありません（400 を返しました）");
        QTest::newRow("a NUL in the head")
            << QByteArray(Datagrams::message(r("nul")))
                   .replace("Max-Forwards: 70", QByteArray("Max-Forwards: 70\0", 17))
            << QByteArray("SIP/2.0 400 ") << QStringLiteral("ヘッダーに制御文字があります（400 を返しました）");
        // Nothing to answer with: no Call-ID.
        QTest::newRow("a MESSAGE without a Call-ID")
            << QByteArray(Datagrams::message(r("no-call-id"))).replace("Call-ID: no-call-id\r\n", "") << QByteArray()
            << QStringLiteral("必須のヘッダー Call-ID がありません（応答なし）");
        QByteArray big = Datagrams::options(r("big"));
        big.replace("Content-Length: 0\r\n\r\n", "Content-Length: 9000\r\n\r\n" + QByteArray(9000, 'x'));
        QTest::newRow("a datagram over the size bound")
            << big << QByteArray("SIP/2.0 513 Message Too Large")
            << QStringLiteral("大きすぎます（%1 バイト、上限 8192 バイト）").arg(big.size());
    }
    void refusesWhatTheProductNeverNeeds()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, answer);
        QFETCH(QString, logged);
        const qint64 pid = m_agent->agentProcess().processId();
        send(datagram);
        if (!answer.isEmpty()) {
            const QByteArray got = answerTo(QString::fromUtf8(Datagrams::header(datagram, "Call-ID")));
            QVERIFY2(got.startsWith(answer), got.constData());
            QCOMPARE(Datagrams::header(got, "CSeq"), Datagrams::header(datagram, "CSeq"));
        }
        if (!logged.isEmpty()) {
            const QString line =
                QStringLiteral("SIP 受信: 127.0.0.1:%1 からのデータグラムを拒否しました: ").arg(m_peer.localPort());
            QVERIFY2(SipPeers::waitUntil([&] { return m_agent->loggedContaining(line + logged); }, 5000),
                     qPrintable(m_agent->dump()));
        }
        send(Datagrams::options(route(QStringLiteral("after"))));
        QVERIFY(answerTo(QStringLiteral("after")).startsWith("SIP/2.0 200"));
        // The sender's channel stayed whole: a refusal is no failure of the transport.
        QVERIFY2(!m_agent->loggedContaining(QStringLiteral("Receive error")), qPrintable(m_agent->dump()));
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(false));
        QCOMPARE(m_agent->agentProcess().processId(), pid);
        QCOMPARE(m_agent->agentProcess().starts(), 1);
    }

    // What fits the bounds is taken as before: a display name that fits in a header line rings
    // as any call does, a request of 6,000 bytes is answered.
    void takesWhatFitsTheBounds()
    {
        QByteArray large = Datagrams::options(route(QStringLiteral("large")));
        large.replace("Content-Length: 0\r\n\r\n", "Content-Length: 5500\r\n\r\n" + QByteArray(5500, 'x'));
        send(large);
        QVERIFY(answerTo(QStringLiteral("large")).startsWith("SIP/2.0 200"));
        send(Datagrams::inviteWithDisplayName(route(QStringLiteral("ring")), 600));
        QVERIFY(answerTo(QStringLiteral("ring")).startsWith("SIP/2.0 100"));
        QVERIFY(m_agent->waitEvent({{QStringLiteral("type"), QStringLiteral("incomingCall")}}));
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        QVERIFY(!m_agent->loggedContaining(QStringLiteral("データグラムを拒否しました")));
    }

    // What the SIP grammar allows reaches the stack: RFC 4475's request of an unusual method,
    // with control characters escaped in a quoted string, is answered by the stack itself. The
    // stack cannot read an escaped NUL (it would drop the request unanswered): that one is
    // answered for it.
    void takesWhatTheGrammarAllows()
    {
        const QByteArray intmeth = Datagrams::unusualMethod(route(QStringLiteral("intmeth")));
        send(Datagrams::withoutEscapedNul(intmeth));
        const QByteArray answer = answerTo(QStringLiteral("intmeth"));
        QVERIFY2(answer.startsWith("SIP/2.0 405"), answer.constData());
        QVERIFY2(!m_agent->loggedContaining(QStringLiteral("データグラムを拒否しました")), qPrintable(m_agent->dump()));
        send(QByteArray(intmeth).replace("Call-ID: intmeth", "Call-ID: intmeth-nul"));
        QVERIFY(answerTo(QStringLiteral("intmeth-nul")).startsWith("SIP/2.0 400 Bad Request"));
        send(Datagrams::options(route(QStringLiteral("after"))));
        QVERIFY(answerTo(QStringLiteral("after")).startsWith("SIP/2.0 200"));
    }

    // A UDP account's CRLF keep-alives leave at its period, here 2 s (the stack's own default is
    // 30 s): three of them come within 7 s, about 2 s apart.
    void keepAlivesLeaveAtTheAccountsPeriod()
    {
        m_agent.reset();
        UdpRegistrar registrar;
        m_agent = std::make_unique<AgentHarness>(options());
        AGENT_DO(m_agent, QStringLiteral("initialize"),
                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), registrar.port()));
        QVariantMap reg = AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw"));
        reg.insert(QStringLiteral("keepAliveInterval"), 2);
        AGENT_DO(m_agent, QStringLiteral("register"), reg);
        QVERIFY(m_agent->waitRegistration(QStringLiteral("REGISTERED")));
        QVERIFY(m_agent->loggedContaining(
            QStringLiteral("キープアライブ: アクティブアカウントは 127.0.0.1:%1 に CRLF を 2 秒ごとに送ります（UDP）")
                .arg(registrar.port())));
        QVERIFY2(SipPeers::waitUntil([&] { return registrar.keepAlivesAt().size() >= 3; }, 7000),
                 qPrintable(QString::number(registrar.keepAlivesAt().size())));
        const QList<qint64> at = registrar.keepAlivesAt();
        for (int i = 1; i < at.size(); ++i) {
            const qint64 gap = at[i] - at[i - 1];
            QVERIFY2(gap >= 1500 && gap <= 2600, qPrintable(QStringLiteral("%1 ms between keep-alives").arg(gap)));
        }
    }
};

APP_TEST(SipAgentDatagramTest);
#include "test_sip_agent_datagrams.moc"
