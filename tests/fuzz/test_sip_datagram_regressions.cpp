#include "sip_peers/agent_process.h"
#include "test_env.h"
#include "test_registry.h"

#include "sip_datagram_probe.h"

#include "platform/sip_agent_process.h"
#include "platform/sip_channel_contract.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Every input of fuzz/regressions/ goes as one UDP datagram to a started SIP stack, the agent in
// its own process as the application runs it: a crash of the SIP library ends that process, and
// is a failure of this test instead of the end of the test runner.
class TestSipDatagramRegressions : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<SipAgentProcess> m_agent;
    std::unique_ptr<SipDatagramProbe> m_probe;
    qint64 m_pid = 0;

    // The agent's stack started (without an account it takes requests as it does with one), and
    // the probe pointed at its SIP port; again after a restart, which leaves the stack unstarted.
    bool ensureStack()
    {
        if (m_probe && m_agent->processId() == m_pid) {
            return true;
        }
        m_probe.reset();
        TestEnv::await(m_agent->invoke(methodName(SipPlainCommand::warmUpAudio)), 15000);
        m_pid = m_agent->processId();
        const int port = SipDatagramProbe::findStackPort(m_pid);
        if (port > 0) {
            m_probe = std::make_unique<SipDatagramProbe>(port);
        }
        return m_probe != nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_agent = std::make_unique<SipAgentProcess>(
            SipPeers::agentProcessOptions(SipPeers::loopbackAgent(m_dir.path() + QStringLiteral("/agent"))));
        SipStackSettings s;
        s.serverHost = QStringLiteral("127.0.0.1");
        s.serverPort = 9;
        s.userAgent = QStringLiteral("FernioSIP/regressions");
        s.codecs = {QStringLiteral("PCMU/8000")};
        TestEnv::await(m_agent->invoke(SipStackSettings::method, s.toArguments()), 15000);
    }

    void init() { QVERIFY(ensureStack()); }

    void cleanupTestCase()
    {
        m_probe.reset();
        m_agent.reset();
    }

    void theAgentTakesEveryRegression_data()
    {
        QTest::addColumn<QString>("file");
        const QDir dir(QStringLiteral(APP_SOURCE_ROOT "/fuzz/regressions"));
        for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(file)) << dir.filePath(file);
        }
    }
    void theAgentTakesEveryRegression()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(m_probe->sendAndProbe(f.readAll()), "the SIP agent answers no more");
        QCOMPARE(m_agent->processId(), m_pid);
        // A call an INVITE started is declined before the next input.
        TestEnv::await(m_agent->invoke(methodName(SipPlainCommand::hangup)), 15000);
    }
};

APP_TEST(TestSipDatagramRegressions);
#include "test_sip_datagram_regressions.moc"
