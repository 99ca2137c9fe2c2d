#include "agent_harness.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/media_check.h"
#include "sip_peers/sipp_peer.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/sip_channel_contract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using SipPeers::BaresipPeer;
using SipPeers::KamailioPeer;
using SipPeers::RtpPeer;
using SipPeers::SdpAudio;
using SipPeers::SippPeer;

namespace {
const QString kType = QStringLiteral("type");
const QString kState = QStringLiteral("state");

QVariantMap callState(const QString &state) { return {{kType, QStringLiteral("callState")}, {kState, state}}; }

// "RMS amplitude" and "Rough frequency" of a WAV file as sox measures them.
struct AudioStat {
    double rms = 0;
    double frequency = 0;
    double seconds = 0;
};
AudioStat measure(const QString &wav)
{
    QProcess sox;
    sox.setProcessChannelMode(QProcess::MergedChannels);
    sox.start(QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("stat")});
    sox.waitForFinished(20000);
    const QString out = QString::fromUtf8(sox.readAll());
    AudioStat s;
    auto value = [&](const QString &label) {
        const QRegularExpression re(label + QStringLiteral(":\\s+([-0-9.]+)"));
        return re.match(out).captured(1).toDouble();
    };
    s.rms = value(QStringLiteral("RMS\\s+amplitude"));
    s.frequency = value(QStringLiteral("Rough\\s+frequency"));
    s.seconds = value(QStringLiteral("Length \\(seconds\\)"));
    return s;
}

// How often the thread of this process with that name has gone to sleep so far (its voluntary
// context switches): each time, something had to wake it again. -1 when there is none.
qint64 threadWakeUps(const QString &name)
{
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLatin1(comm.readAll()).trimmed() != name) {
            continue;
        }
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return -1;
}
} // namespace

// Calls through the channel against kamailio, baresip and SIPp.
class SipAgentCallTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    BaresipPeer m_bob;    // 2001, answers by itself
    BaresipPeer m_carol;  // 2002, the transfer target
    BaresipPeer m_secure; // 2003, SRTP mandatory
    std::unique_ptr<SippPeer> m_sipp;
    // Both answer 486 to every call for the whole file, holding their ports from the start.
    SippPeer m_busy;    // "3000" leads here
    SippPeer m_default; // numbers no one registered lead here
    int m_busyPort = 0;
    int m_defaultPort = 0;
    // "4100" leads here: the SIPp callee of a media case.
    int m_mediaPort = 0;
    QString m_tone;
    std::unique_ptr<AgentHarness> m_agent;
    int m_case = 0;

    // The folder of the agent of this case.
    QString agentFolder() const { return m_dir.path() + QStringLiteral("/agent-%1").arg(m_case); }
    // The far end's audio as the agent of this case played it (file audio).
    QString farEndRecording() const { return agentFolder() + QStringLiteral("/far-end.wav"); }

    std::unique_ptr<AgentHarness> makeAgent(AgentHarness::Where where = AgentHarness::Where::agentProcess,
                                            int noAudioTimeoutSeconds = 30)
    {
        LinphoneSipAgent::Options o;
        o.noAudioTimeoutSeconds = noAudioTimeoutSeconds;
        ++m_case;
        o.folder = agentFolder();
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        o.fileAudioInput = m_tone;
        o.fileAudioOutput = farEndRecording();
        o.iterateIntervalMs = 10;
        return std::make_unique<AgentHarness>(o, where);
    }

    // Initializes with the given changes to the usual settings and registers 1001 with the given
    // changes to its registration.
    bool registerAgent(const QVariantMap &initChanges = {}, const QVariantMap &registerChanges = {})
    {
        QVariantMap init = AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port());
        for (auto it = initChanges.cbegin(); it != initChanges.cend(); ++it) {
            init.insert(it.key(), it.value());
        }
        QVariantMap reg = AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001"));
        for (auto it = registerChanges.cbegin(); it != registerChanges.cend(); ++it) {
            reg.insert(it.key(), it.value());
        }
        const int registered = m_agent->registrationStates().count(QStringLiteral("REGISTERED"));
        if (m_agent->invokeError(QStringLiteral("initialize"), init)
            || m_agent->invokeError(QStringLiteral("register"), reg)) {
            return false;
        }
        return m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, registered);
    }

    // Registers 1002 as the org account "org" with the given SRTP policy.
    bool registerOrgAccount(const QString &mediaEncryption)
    {
        QVariantMap org = AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1002"),
                                                            QStringLiteral("pw1002"), QStringLiteral("127.0.0.1"),
                                                            m_kamailio.port(), QStringLiteral("udp"), false);
        org.insert(QStringLiteral("mediaEncryption"), mediaEncryption);
        if (m_agent->invokeError(QStringLiteral("registerAccount"), org)) {
            return false;
        }
        return m_agent
            ->waitEvent({{kState, QStringLiteral("REGISTERED")}, {QStringLiteral("accountId"), QStringLiteral("org")}})
            .has_value();
    }

    QVariantMap dial(const QString &destination) { return {{QStringLiteral("destination"), destination}}; }

    bool callAndConfirm(const QString &destination)
    {
        const int from = m_agent->events().size();
        if (const auto e = m_agent->invokeError(QStringLiteral("call"), dial(destination))) {
            qWarning("call failed: %s", qPrintable(*e));
            return false;
        }
        return m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from).has_value();
    }

    bool hangUpAndEnd()
    {
        const int from = m_agent->events().size();
        if (const auto e = m_agent->invokeError(QStringLiteral("hangup"))) {
            qWarning("hangup failed: %s", qPrintable(*e));
            return false;
        }
        return m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from).has_value();
    }

    // Each state once, in this order.
    void checkOutgoingStates(const QStringList &expected)
    {
        QStringList states = m_agent->callStates();
        states.removeAll(QStringLiteral("RINGING"));
        QCOMPARE(states, expected);
        QVERIFY(m_agent->callStates().count(QStringLiteral("RINGING")) <= 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.path() + QStringLiteral("/tone-1000.wav");
        QProcess sox;
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                   QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), m_tone, QStringLiteral("synth"),
                   QStringLiteral("5"), QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                   QStringLiteral("0.5")});
        QVERIFY(sox.waitForFinished(20000) && sox.exitCode() == 0);

        m_busyPort = SipPeers::freePort();
        m_defaultPort = SipPeers::freePort();
        m_mediaPort = SipPeers::freePort();
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("1002"), QStringLiteral("pw1002")},
                   {QStringLiteral("2001"), QStringLiteral("pw2001")},
                   {QStringLiteral("2002"), QStringLiteral("pw2002")},
                   {QStringLiteral("2003"), QStringLiteral("pw2003")}};
        k.routes = {{QStringLiteral("3000"), QStringLiteral("sip:127.0.0.1:%1").arg(m_busyPort)},
                    {QStringLiteral("4100"), QStringLiteral("sip:127.0.0.1:%1").arg(m_mediaPort)}};
        k.defaultRoute = QStringLiteral("sip:127.0.0.1:%1").arg(m_defaultPort);
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));

        auto startBob = [&](BaresipPeer &peer, const QString &user, const QString &enc) {
            BaresipPeer::Options b;
            b.user = user;
            b.password = QStringLiteral("pw") + user;
            b.registrarPort = m_kamailio.port();
            b.mediaEncryption = enc;
            return peer.start(m_dir.path() + QStringLiteral("/baresip-") + user, b);
        };
        QVERIFY(m_busy.startServer(m_dir.path() + QStringLiteral("/sipp-busy"), QStringLiteral("uas_busy"), m_busyPort,
                                   1000));
        QVERIFY(m_default.startServer(m_dir.path() + QStringLiteral("/sipp-default"), QStringLiteral("uas_busy"),
                                      m_defaultPort, 1000));
        QVERIFY2(startBob(m_bob, QStringLiteral("2001"), {}), qPrintable(m_bob.log()));
        QVERIFY2(startBob(m_carol, QStringLiteral("2002"), {}), qPrintable(m_carol.log()));
        QVERIFY2(startBob(m_secure, QStringLiteral("2003"), QStringLiteral("srtp-mand")), qPrintable(m_secure.log()));
    }

    void init()
    {
        TestEnv::reset();
        m_agent = makeAgent();
        QVERIFY(registerAgent());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "agent events:\n" << m_agent->dump();
            qInfo().noquote() << "kamailio log (tail):\n" << m_kamailio.log().right(4000);
            qInfo().noquote() << "baresip 2001 log (tail):\n" << m_bob.log().right(3000);
            if (m_sipp) {
                qInfo().noquote() << "SIPp:\n" << m_sipp->log().right(3000) << m_sipp->messages().right(3000);
            }
            qInfo().noquote() << "SIPp busy (3000):\n" << m_busy.log().right(1500) << m_busy.messages().right(1500);
            qInfo().noquote() << "SIPp default route:\n"
                              << m_default.log().right(1500) << m_default.messages().right(3000);
        }
        m_agent.reset();
        m_sipp.reset();
    }

    void cleanupTestCase()
    {
        m_bob.stop();
        m_carol.stop();
        m_secure.stop();
        m_busy.stop();
        m_default.stop();
        m_kamailio.stop();
    }

    // A call to baresip is confirmed once and ends once; the far end saw it come and go.
    void callIsConfirmedAndEnded()
    {
        const int closedBefore = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(true));
        QVERIFY(hangUpAndEnd());
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closedBefore + 1));
        QVERIFY(SipPeers::waitUntil([&] { return m_agent->invoke(QStringLiteral("hasActiveCall")) == QVariant(false); },
                                    5000));
        checkOutgoingStates({QStringLiteral("CALLING"), QStringLiteral("CONFIRMED"), QStringLiteral("ENDED")});
        // Calls are plain or SRTP: the agent keeps no ZRTP cache, whose opening wrote to the disk
        // before the first INVITE.
        QVERIFY(QFileInfo::exists(agentFolder()));
        QVERIFY(!QFileInfo::exists(agentFolder() + QStringLiteral("/zrtp-secrets.db")));
    }

    // A hang-up at either end ends the call without a reason: the phone tells the user the far
    // end ended it only then.
    void aHangUpAtEitherEndEndsWithoutAReason()
    {
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        QVERIFY(hangUpAndEnd());
        QCOMPARE(m_agent->eventsOfType(QStringLiteral("callState")).last().value(QStringLiteral("reason")).toString(),
                 QString());
        const int closed = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        const int from = m_agent->events().size();
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        m_bob.command(QStringLiteral("hangup"));
        const auto ended = m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from);
        QVERIFY(ended);
        QCOMPARE(ended->value(QStringLiteral("reason")).toString(), QString());
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closed + 1));
    }

    // Once a call is over, the agent's thread sleeps as it did before the call, although the
    // call's INVITE transactions stand for another 32 s to absorb a retransmitted answer: at
    // rest it wakes about once in 30 s (the keep-alive). A transaction that kept its 500 ms
    // retransmission timer running woke it twice a second per INVITE (two per call: the one
    // answered 407 and the one with credentials). The agent runs in this process, so that its
    // loop can be seen to have gone idle before the count starts.
    void quietAfterTheCall_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("end");
        QTest::newRow("answered and hung up") << QStringLiteral("2001") << QStringLiteral("ENDED");
        QTest::newRow("refused busy") << QStringLiteral("3000") << QStringLiteral("FAILED");
    }
    void quietAfterTheCall()
    {
        QFETCH(QString, destination);
        QFETCH(QString, end);
        m_agent.reset();
        m_agent = makeAgent(AgentHarness::Where::testProcess);
        QVERIFY(registerAgent());
        LinphoneSipAgent &agent = m_agent->inProcessAgent();
        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("call"), dial(destination));
        if (end == QLatin1String("ENDED")) {
            QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
            AGENT_DO(m_agent, QStringLiteral("hangup"));
        }
        QVERIFY(m_agent->waitEvent(callState(end), 10000, from));
        // The loop stays quick for a moment after the last callback; from its first long sleep
        // on, only the stack's timers and sockets wake it.
        QVERIFY(
            SipPeers::waitUntil([&] { return agent.counters().lastSleepMs == LinphoneSipAgent::idleSleepMs(); }, 5000));
        const qint64 before = threadWakeUps(QStringLiteral("sip-agent"));
        QVERIFY(before >= 0);
        // Generous: two running timers reach it in 2.5 s.
        const qint64 many = 10;
        const bool woken =
            SipPeers::waitUntil([&] { return threadWakeUps(QStringLiteral("sip-agent")) - before >= many; }, 4000);
        QVERIFY2(!woken, qPrintable(QStringLiteral("the agent's thread woke %1 times within 4 s after the call")
                                        .arg(threadWakeUps(QStringLiteral("sip-agent")) - before)));
    }

    // Hold and resume re-offer the media to the far end; no call state is sent for them.
    void holdAndResume()
    {
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        const int offers = m_bob.countEvents(QStringLiteral("CALL_REMOTE_SDP"));
        AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), true}});
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_REMOTE_SDP"), 10000, offers + 1));
        AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), false}});
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_REMOTE_SDP"), 10000, offers + 2));
        QVERIFY(hangUpAndEnd());
        checkOutgoingStates({QStringLiteral("CALLING"), QStringLiteral("CONFIRMED"), QStringLiteral("ENDED")});
    }

    void dtmfReachesTheFarEnd_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("RFC 2833") << QStringLiteral("rfc2833");
        QTest::newRow("SIP INFO") << QStringLiteral("sipInfo");
    }
    void dtmfReachesTheFarEnd()
    {
        QFETCH(QString, mode);
        m_agent = makeAgent();
        QVERIFY(registerAgent({{QStringLiteral("dtmfMode"), mode}}));
        const int before = m_bob.countEvents(QStringLiteral("CALL_DTMF_START"));
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        AGENT_DO(m_agent, QStringLiteral("sendDtmf"), QVariantMap{{QStringLiteral("digit"), QStringLiteral("5")}});
        const auto first = m_bob.waitForEvent(QStringLiteral("CALL_DTMF_START"), 10000, before + 1);
        QVERIFY(first);
        QCOMPARE(first->value(QStringLiteral("param")).toString(), QStringLiteral("5"));
        AGENT_DO(m_agent, QStringLiteral("sendDtmf"), QVariantMap{{QStringLiteral("digit"), QStringLiteral("#")}});
        const auto second = m_bob.waitForEvent(QStringLiteral("CALL_DTMF_START"), 10000, before + 2);
        QVERIFY(second);
        QCOMPARE(second->value(QStringLiteral("param")).toString(), QStringLiteral("#"));
        const auto error = m_agent->invokeError(QStringLiteral("sendDtmf"),
                                                QVariantMap{{QStringLiteral("digit"), QStringLiteral("+")}});
        QVERIFY(error && error->contains(QStringLiteral("INVALID_DTMF")));
        QVERIFY(hangUpAndEnd());
    }

    // A blind transfer reports its progress and the transferred call then ends.
    void blindTransfer()
    {
        const int carolCalls = m_carol.countEvents(QStringLiteral("CALL_ESTABLISHED"));
        const int carolClosed = m_carol.countEvents(QStringLiteral("CALL_CLOSED"));
        const int bobClosed = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), true}});
        AGENT_DO(m_agent, QStringLiteral("transfer"), dial(QStringLiteral("2002")));
        const auto done =
            m_agent->waitEvent({{kType, QStringLiteral("transferStatus")}, {QStringLiteral("final"), true}}, 15000);
        QVERIFY(done);
        QCOMPARE(done->value(QStringLiteral("code")).toInt(), 200);
        QVERIFY(m_carol.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 10000, carolCalls + 1));
        const auto ended = m_agent->waitEvent(callState(QStringLiteral("ENDED")), 15000);
        QVERIFY(ended);
        // The phone says the call was transferred, not that the far end ended it.
        QCOMPARE(ended->value(QStringLiteral("reason")).toString(), SipEndReason::transferred);
        for (const QVariantMap &e : m_agent->eventsOfType(QStringLiteral("transferStatus"))) {
            QVERIFY(e.value(QStringLiteral("code")).toInt() >= 100);
        }
        checkOutgoingStates({QStringLiteral("CALLING"), QStringLiteral("CONFIRMED"), QStringLiteral("ENDED")});
        // The call between the two peers ends before the next test calls 2001 again: both
        // the agent's call and the transferred one are closed at 2001.
        m_carol.command(QStringLiteral("hangup"));
        QVERIFY(m_carol.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, carolClosed + 1));
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, bobClosed + 2));
    }

    // A transfer the target refuses ends with a final status of 300 or more; the call stays.
    void failedTransfer()
    {
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), true}});
        AGENT_DO(m_agent, QStringLiteral("transfer"), dial(QStringLiteral("3000")));
        const auto done =
            m_agent->waitEvent({{kType, QStringLiteral("transferStatus")}, {QStringLiteral("final"), true}}, 15000);
        QVERIFY(done);
        QVERIFY2(done->value(QStringLiteral("code")).toInt() >= 300, qPrintable(m_agent->dump()));
        AGENT_DO(m_agent, QStringLiteral("setHold"), QVariantMap{{QStringLiteral("hold"), false}});
        QVERIFY(m_agent->callStates().endsWith(QStringLiteral("CONFIRMED")));
        QVERIFY(hangUpAndEnd());
    }

    // 486 gives "FAILED" with the bare reason phrase; the request carries the User-Agent text
    // as given.
    void busyHere()
    {
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("3000")));
        const auto failed = m_agent->waitEvent(callState(QStringLiteral("FAILED")));
        QVERIFY(failed);
        QCOMPARE(failed->value(QStringLiteral("reason")).toString(), QStringLiteral("Busy Here"));
        checkOutgoingStates({QStringLiteral("CALLING"), QStringLiteral("FAILED")});
        QVERIFY(m_busy.messages().contains(QStringLiteral("User-Agent: FernioSIP/1.0.0 (Linux; sip)\r\n"))
                || m_busy.messages().contains(QStringLiteral("User-Agent: FernioSIP/1.0.0 (Linux; sip)\n")));
    }

    // The dial string is only ever the escaped user part of the Request-URI.
    void dialStringIsEscapedUserPart()
    {
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("*842#0312345678")));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("FAILED"))));
        QVERIFY2(m_default.messages().contains(QStringLiteral("INVITE sip:*842%230312345678@127.0.0.1")),
                 qPrintable(m_default.messages().left(1500)));
    }

    // Another program cannot take the agent's SIP port by binding it with SO_REUSEADDR (the kernel
    // hands out such a port even for a bind to port 0, and the socket bound last would receive
    // every answer meant for the agent): the bind is refused and the answers keep coming.
    void sipPortIsTheAgentsOwn()
    {
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("3000")));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("FAILED"))));
        // kamailio notes the port the INVITE came from in the agent's Via.
        const auto vias = QRegularExpression(QStringLiteral(";rport=(\\d+)")).globalMatch(m_busy.messages());
        int port = 0;
        for (auto it = vias; it.hasNext();) {
            port = it.next().captured(1).toInt();
        }
        QVERIFY(port > 0);
        QUdpSocket taker;
        QVERIFY(!taker.bind(QHostAddress::LocalHost, static_cast<quint16>(port),
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));

        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("3000")));
        const auto failed = m_agent->waitEvent(callState(QStringLiteral("FAILED")), 10000, from);
        QVERIFY(failed);
        QCOMPARE(failed->value(QStringLiteral("reason")).toString(), QStringLiteral("Busy Here"));
    }

    void refusesWhatIsNoDialString_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("another domain") << QStringLiteral("100@evil.example");
        QTest::newRow("URI parameters") << QStringLiteral("100;transport=tcp?X-H=v");
        QTest::newRow("a SIP URI") << QStringLiteral("sip:100@127.0.0.1");
        QTest::newRow("blank inside") << QStringLiteral("12 34");
        QTest::newRow("empty") << QString();
    }
    void refusesWhatIsNoDialString()
    {
        QFETCH(QString, destination);
        for (const QString &method : {QStringLiteral("call"), QStringLiteral("transfer")}) {
            const auto error = m_agent->invokeError(method, dial(destination));
            QVERIFY2(error && error->contains(QStringLiteral("INVALID_DESTINATION")),
                     qPrintable(error.value_or(QString())));
        }
        TestEnv::drainEvents();
        QVERIFY(m_agent->callStates().isEmpty());
    }

    // A call placed with an account id leaves through that account.
    void callLeavesThroughTheWantedAccount()
    {
        AGENT_DO(m_agent, QStringLiteral("registerAccount"),
                 AgentHarness::registerAccountArgs(QStringLiteral("org"), QStringLiteral("1002"),
                                                   QStringLiteral("pw1002"), QStringLiteral("127.0.0.1"),
                                                   m_kamailio.port(), QStringLiteral("udp"), false));
        QVERIFY(m_agent->waitEvent(
            {{kState, QStringLiteral("REGISTERED")}, {QStringLiteral("accountId"), QStringLiteral("org")}}));
        const int before = m_bob.countEvents(QStringLiteral("CALL_ESTABLISHED"));
        AGENT_DO(m_agent, QStringLiteral("call"),
                 QVariantMap{{QStringLiteral("destination"), QStringLiteral("2001")},
                             {QStringLiteral("accountId"), QStringLiteral("org")}});
        const auto confirmed = m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")));
        QVERIFY(confirmed);
        QCOMPARE(confirmed->value(QStringLiteral("accountId")).toString(), QStringLiteral("org"));
        const auto incoming = m_bob.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 5000, before + 1);
        QVERIFY(incoming);
        QVERIFY2(incoming->value(QStringLiteral("peeruri")).toString().contains(QStringLiteral("1002@")),
                 qPrintable(incoming->value(QStringLiteral("peeruri")).toString()));
        QVERIFY(hangUpAndEnd());

        // Counted before the command: on a loaded machine CONFIRMED may be delivered together
        // with the command's answer.
        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("2001")));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
        const auto second = m_bob.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 5000, before + 2);
        QVERIFY(second && second->value(QStringLiteral("peeruri")).toString().contains(QStringLiteral("1001@")));
        QVERIFY(hangUpAndEnd());
    }

    // An incoming call is announced once, without calling or ringing states; answering confirms
    // it and hanging up ends it.
    void incomingCallAnswered()
    {
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-in"), QStringLiteral("uac_answered"),
                                    QStringLiteral("1001"), m_kamailio.port()));
        const auto incoming = m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}});
        QVERIFY(incoming);
        const QString from = incoming->value(QStringLiteral("from")).toString();
        QVERIFY2(from.contains(QStringLiteral("\"SIPp Caller\"")) && from.contains(QStringLiteral("sip:0312345678@")),
                 qPrintable(from));
        QVERIFY(!incoming->contains(QStringLiteral("accountId")));
        AGENT_DO(m_agent, QStringLiteral("answer"));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED"))));
        QVERIFY(hangUpAndEnd());
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);
        QCOMPARE(m_agent->callStates(), (QStringList{QStringLiteral("CONFIRMED"), QStringLiteral("ENDED")}));
        QCOMPARE(m_agent->eventsOfType(QStringLiteral("incomingCall")).size(), 1);
    }

    void incomingCallDeclined()
    {
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-decline"), QStringLiteral("uac_declined"),
                                    QStringLiteral("1001"), m_kamailio.port()));
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}));
        QVERIFY(hangUpAndEnd());
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);
        QCOMPARE(m_agent->callStates(), QStringList{QStringLiteral("ENDED")});
    }

    // The caller gives up while it rings: a missed call fails with a reason.
    void incomingCallCancelled()
    {
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-cancel"), QStringLiteral("uac_cancel"),
                                    QStringLiteral("1001"), m_kamailio.port()));
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}));
        const auto failed = m_agent->waitEvent(callState(QStringLiteral("FAILED")));
        QVERIFY(failed);
        QVERIFY(!failed->value(QStringLiteral("reason")).toString().isEmpty());
        QCOMPARE(m_agent->callStates(), QStringList{QStringLiteral("FAILED")});
    }

    // What the agent plays as its microphone arrives at baresip as sound, not silence; and
    // baresip's tone is what the agent plays as the far end.
    void audioArrivesAtThePeer()
    {
        // Set aside, an earlier call's dump cannot pass for this call's (nor hide it by its name).
        m_bob.setAsideAudioFiles();
        const int closedBefore = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        QVERIFY(callAndConfirm(QStringLiteral("2001")));
        const QString dump = m_bob.waitForReceivedAudio(8000 * 2 * 2, 15000);
        QVERIFY(!dump.isEmpty());
        QVERIFY(hangUpAndEnd());
        // The recording is complete (its header written) once 2001 has closed this call.
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closedBefore + 1));
        const AudioStat stat = measure(dump);
        QVERIFY2(stat.rms > 0.05, qPrintable(QStringLiteral("rms %1").arg(stat.rms)));
        QVERIFY2(qAbs(stat.frequency - 1000) < 150, qPrintable(QStringLiteral("frequency %1").arg(stat.frequency)));
        const QString notHeard = SipPeers::waitForRecordedSound(farEndRecording());
        QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    }

    // Mandatory SRTP: a call to a peer that offers SRTP is confirmed and encrypted; a peer
    // without SRTP cannot be reached.
    void mandatorySrtp()
    {
        m_agent = makeAgent();
        QVERIFY(registerAgent({}, {{QStringLiteral("mediaEncryption"), QStringLiteral("mandatory")}}));
        QVERIFY(callAndConfirm(QStringLiteral("2003")));
        QVERIFY(SipPeers::waitUntil([&] { return m_agent->loggedContaining(QStringLiteral("media encryption: SRTP")); },
                                    5000));
        QVERIFY(hangUpAndEnd());

        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("2001")));
        const auto failed = m_agent->waitEvent(callState(QStringLiteral("FAILED")), 10000, from);
        QVERIFY2(failed, qPrintable(m_agent->dump()));
        QVERIFY(m_agent->indexOf(callState(QStringLiteral("CONFIRMED")), from) < 0);
    }

    // Encryption when the far end asks for it: the call goes out with plain audio, which a peer
    // without SRTP answers at the first INVITE; a peer that refuses plain audio is called once
    // more with SRTP required, and one that refuses both is not called a third time. The screen
    // sees one call either way.
    void encryptionOnRequestOffersPlainAudioFirst_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("codecs");
        QTest::addColumn<int>("invites");
        QTest::addColumn<QString>("encryption"); // the log's word once media flows; empty: the call fails
        const QStringList g711{QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")};
        QTest::newRow("peer without SRTP") << "2001" << g711 << 1 << "off";
        QTest::newRow("peer requiring SRTP") << "2003" << g711 << 2 << "SRTP";
        // baresip has no speex: it refuses both offers.
        QTest::newRow("peer refusing both") << "2001" << QStringList{QStringLiteral("speex/8000")} << 2 << "";
    }
    void encryptionOnRequestOffersPlainAudioFirst()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, codecs);
        QFETCH(int, invites);
        QFETCH(QString, encryption);
        m_agent = makeAgent();
        QVERIFY(registerAgent({{QStringLiteral("codecs"), codecs}},
                              {{QStringLiteral("mediaEncryption"), QStringLiteral("optional")}}));
        const int before = m_kamailio.inviteCallIds(user).size();
        const int from = m_agent->events().size();
        AGENT_DO(m_agent, QStringLiteral("call"), dial(user));
        if (encryption.isEmpty()) {
            QVERIFY2(m_agent->waitEvent(callState(QStringLiteral("FAILED")), 10000, from), qPrintable(m_agent->dump()));
            QVERIFY(
                SipPeers::waitUntil([&] { return !m_agent->invoke(QStringLiteral("hasActiveCall")).toBool(); }, 5000));
            QCOMPARE(m_agent->callStates(), (QStringList{QStringLiteral("CALLING"), QStringLiteral("FAILED")}));
        } else {
            QVERIFY2(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from),
                     qPrintable(m_agent->dump()));
            const QString logged = QStringLiteral("media encryption: ") + encryption;
            QVERIFY2(SipPeers::waitUntil([&] { return m_agent->loggedContaining(logged); }, 5000),
                     qPrintable(m_agent->dump()));
            QVERIFY(hangUpAndEnd());
            checkOutgoingStates({QStringLiteral("CALLING"), QStringLiteral("CONFIRMED"), QStringLiteral("ENDED")});
        }
        QVERIFY(SipPeers::waitUntil([&] { return m_kamailio.inviteCallIds(user).size() >= before + invites; }, 5000));
        QCOMPARE(m_kamailio.inviteCallIds(user).size() - before, invites);
    }

    // The account a call goes out on decides its SRTP: with one account requiring it and the
    // other not, a call to baresip without SRTP fails through the first and connects through the
    // second, whichever of the two is the active account.
    void mediaEncryptionFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("activePolicy");
        QTest::addColumn<QString>("orgPolicy");
        QTest::addColumn<bool>("viaOrg");
        QTest::addColumn<bool>("connects");
        QTest::newRow("plain active account") << "none"
                                              << "mandatory" << false << true;
        QTest::newRow("encrypted org account") << "none"
                                               << "mandatory" << true << false;
        QTest::newRow("encrypted active account") << "mandatory"
                                                  << "none" << false << false;
        QTest::newRow("plain org account") << "mandatory"
                                           << "none" << true << true;
    }
    void mediaEncryptionFollowsTheAccount()
    {
        QFETCH(QString, activePolicy);
        QFETCH(QString, orgPolicy);
        QFETCH(bool, viaOrg);
        QFETCH(bool, connects);
        m_agent = makeAgent();
        QVERIFY(registerAgent({}, {{QStringLiteral("mediaEncryption"), activePolicy}}));
        QVERIFY(registerOrgAccount(orgPolicy));
        const int from = m_agent->events().size();
        QVariantMap call = dial(QStringLiteral("2001"));
        if (viaOrg) {
            call.insert(QStringLiteral("accountId"), QStringLiteral("org"));
        }
        AGENT_DO(m_agent, QStringLiteral("call"), call);
        const QString end = connects ? QStringLiteral("CONFIRMED") : QStringLiteral("FAILED");
        QVERIFY2(m_agent->waitEvent(callState(end), 10000, from), qPrintable(m_agent->dump()));
        if (connects) {
            QVERIFY(m_agent->loggedContaining(QStringLiteral("media encryption: off"))
                    || SipPeers::waitUntil(
                        [&] { return m_agent->loggedContaining(QStringLiteral("media encryption: off")); }, 5000));
            QVERIFY(hangUpAndEnd());
        } else {
            QVERIFY(m_agent->indexOf(callState(QStringLiteral("CONFIRMED")), from) < 0);
        }
    }

    // An incoming call without SRTP to an account that requires it rings, and answering it is
    // refused: the caller hears 488; the same call to the account that does not require it is
    // answered.
    void incomingCallWithoutSrtpFollowsTheAccount()
    {
        m_agent = makeAgent();
        QVERIFY(registerAgent({}, {{QStringLiteral("mediaEncryption"), QStringLiteral("none")}}));
        QVERIFY(registerOrgAccount(QStringLiteral("mandatory")));
        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-srtp-org"), QStringLiteral("uac_refused_488"),
                                    QStringLiteral("1002"), m_kamailio.port()));
        const auto toOrg = m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}});
        QVERIFY(toOrg);
        QCOMPARE(toOrg->value(QStringLiteral("accountId")).toString(), QStringLiteral("org"));
        const auto refusal = m_agent->invokeError(QStringLiteral("answer"));
        QVERIFY2(refusal && refusal->contains(QStringLiteral("MEDIA_ENCRYPTION")),
                 qPrintable(refusal.value_or(QStringLiteral("answered"))));
        QVERIFY(m_sipp->waitForExit(15000));
        QCOMPARE(m_sipp->exitCode(), 0);
        QVERIFY(
            m_agent->loggedContaining(QStringLiteral("着信に応答できません: このアカウントは音声の暗号化が必須です")));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("ENDED"))));

        m_sipp = std::make_unique<SippPeer>();
        QVERIFY(m_sipp->startClient(m_dir.path() + QStringLiteral("/sipp-srtp-active"), QStringLiteral("uac_answered"),
                                    QStringLiteral("1001"), m_kamailio.port()));
        const int from = m_agent->events().size();
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}, 10000, from));
        AGENT_DO(m_agent, QStringLiteral("answer"));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
        QVERIFY(hangUpAndEnd());
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);
    }

    // Every call the agent answers or places carries audio both ways in the profile both ends
    // take, under each media policy of the account: the answer's SDP has an audio port and sends
    // and receives, RTP from the agent arrives at the peer (authenticated under SRTP) and the
    // peer's tone is what the agent plays. The peer is SIPp with an RTP peer beside it: a caller
    // with each kind of offer, or a callee that takes plain audio only, RTP/SAVP only, or either
    // in the offer's own profile. A call that cannot carry audio under the policy is refused:
    // answering it fails and the caller hears 488; placing it fails.
    void audioFlowsBothWaysUnderEachPolicy_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("outcome"); // "RTP", "SRTP", "refused"
        const QString none = QStringLiteral("none");
        const QString optional = QStringLiteral("optional");
        const QString mandatory = QStringLiteral("mandatory");
        struct Peer {
            bool incoming;
            const char *scenario;
            const char *name;
        };
        const Peer plainCaller{true, "uac_media_plain", "in, plain offer"};
        const Peer savpCaller{true, "uac_media_savp", "in, RTP/SAVP offer"};
        const Peer keyedCaller{true, "uac_media_avp_crypto", "in, RTP/AVP offer with a crypto line"};
        const Peer plainCallee{false, "uas_media_plain", "out, callee of plain audio only"};
        const Peer savpCallee{false, "uas_media_savp", "out, callee of RTP/SAVP only"};
        const Peer eitherCallee{false, "uas_media_srtp_on_request", "out, callee of either profile"};
        const struct {
            Peer peer;
            QString policy;
            const char *outcome;
        } rows[] = {
            {plainCaller, none, "RTP"},
            {plainCaller, optional, "RTP"},
            {plainCaller, mandatory, "refused"},
            {savpCaller, none, "refused"},
            {savpCaller, optional, "SRTP"},
            {savpCaller, mandatory, "SRTP"},
            {keyedCaller, none, "RTP"},
            // SRTP on RTP/AVP: the stack cannot answer it with SRTP, and its caller takes plain
            // audio too.
            {keyedCaller, optional, "RTP"},
            {keyedCaller, mandatory, "refused"},
            {plainCallee, none, "RTP"},
            {plainCallee, optional, "RTP"},
            {plainCallee, mandatory, "refused"},
            {savpCallee, none, "refused"},
            // Refused plain audio, then placed again with SRTP.
            {savpCallee, optional, "SRTP"},
            {savpCallee, mandatory, "SRTP"},
            {eitherCallee, none, "RTP"},
            {eitherCallee, optional, "RTP"},
            {eitherCallee, mandatory, "SRTP"},
        };
        for (const auto &r : rows) {
            QTest::addRow("%s, %s", r.peer.name, qPrintable(r.policy))
                << r.peer.incoming << QString::fromLatin1(r.peer.scenario) << r.policy
                << QString::fromLatin1(r.outcome);
        }
    }
    void audioFlowsBothWaysUnderEachPolicy()
    {
        QFETCH(bool, incoming);
        QFETCH(QString, scenario);
        QFETCH(QString, policy);
        QFETCH(QString, outcome);
        m_agent.reset();
        m_agent = makeAgent();
        QVERIFY(registerAgent({}, {{QStringLiteral("mediaEncryption"), policy}}));
        RtpPeer media;
        QVERIFY(media.open());
        m_sipp = std::make_unique<SippPeer>();
        const QString folder = m_dir.path() + QStringLiteral("/sipp-media-%1").arg(m_case);
        const int from = m_agent->events().size();
        if (incoming) {
            QVERIFY(
                m_sipp->startClient(folder, scenario, QStringLiteral("1001"), m_kamailio.port(), 1, media.sippKeys()));
            QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}, 10000, from));
            const auto refusal = m_agent->invokeError(QStringLiteral("answer"));
            if (outcome == QLatin1String("refused")) {
                QVERIFY2(refusal && refusal->contains(QStringLiteral("MEDIA_ENCRYPTION")),
                         qPrintable(refusal.value_or(QStringLiteral("answered"))));
                // The caller heard 488 and acknowledged it; the call is over without a failure
                // of its own (the refused answer told it).
                QVERIFY(m_sipp->waitForExit(15000));
                QCOMPARE(m_sipp->exitCode(), 0);
                QVERIFY(m_sipp->messages().contains(QStringLiteral("SIP/2.0 488 Not acceptable here"),
                                                    Qt::CaseInsensitive));
                QVERIFY(m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from));
                QCOMPARE(m_agent->indexOf(callState(QStringLiteral("CONFIRMED")), from), -1);
                QCOMPARE(m_agent->indexOf(callState(QStringLiteral("FAILED")), from), -1);
                return;
            }
            QVERIFY2(!refusal, qPrintable(refusal.value_or(QString())));
        } else {
            QVERIFY(m_sipp->startServer(folder, scenario, m_mediaPort, 2, media.sippKeys()));
            AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("4100")));
            if (outcome == QLatin1String("refused")) {
                QVERIFY(m_agent->waitEvent(callState(QStringLiteral("FAILED")), 10000, from));
                QCOMPARE(m_agent->indexOf(callState(QStringLiteral("CONFIRMED")), from), -1);
                return;
            }
        }
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
        // The offer is the caller's INVITE, the answer the callee's 200, as SIPp saw them.
        QString offered;
        QString answered;
        QVERIFY(SipPeers::waitUntil(
            [&] {
                offered = m_sipp->lastBody(incoming, QStringLiteral("INVITE"), QStringLiteral("INVITE"));
                answered = m_sipp->lastBody(!incoming, QStringLiteral("SIP/2.0 200"), QStringLiteral("INVITE"));
                return !offered.isEmpty() && !answered.isEmpty();
            },
            5000));
        const SdpAudio offer = SdpAudio::read(offered);
        const SdpAudio answer = SdpAudio::read(answered);
        QVERIFY2(offer.sendsAndReceives(), qPrintable(offer.describe()));
        QVERIFY2(answer.sendsAndReceives(),
                 qPrintable(offer.describe() + QStringLiteral(" answered ") + answer.describe()));
        QCOMPARE(answer.profile, offer.profile);
        const bool srtp = outcome == QLatin1String("SRTP");
        QCOMPARE(answer.encrypted(), srtp);
        const SdpAudio &agentSide = incoming ? answer : offer;
        QVERIFY(media.start(agentSide, incoming ? offer : answer));
        QCOMPARE(media.encrypted(), srtp);
        const QString notSent = SipPeers::waitForRtp(media);
        QVERIFY2(notSent.isEmpty(), qPrintable(notSent));
        QVERIFY(m_agent->loggedContaining(QStringLiteral("media encryption: ")
                                          + (srtp ? QStringLiteral("SRTP") : QStringLiteral("off"))));
        QVERIFY(hangUpAndEnd());
        media.stop();
        const QString notHeard = SipPeers::waitForRecordedSound(farEndRecording());
        QVERIFY2(notHeard.isEmpty(), qPrintable(notHeard));
    }

    // A call whose audio does not start is not kept as a working call: the agent ends it as one
    // without audio (the reason the phone tells the user), says why in its log, and the far end
    // gets the BYE. The callee declines the stream (port 0: the stack gives the call up), or
    // leaves it inactive until the no-audio time-out (2 s here).
    void aCallWhoseAudioDoesNotStartEndsAsWithoutAudio_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("why");
        QTest::newRow("declined by the callee")
            << QStringLiteral("uas_media_declined") << QStringLiteral("音声が始まる前に通話が打ち切られました");
        QTest::newRow("inactive at the callee")
            << QStringLiteral("uas_media_inactive")
            << QStringLiteral("接続から 2 秒たっても音声が始まりません（音声の向きが inactive のままです）");
    }
    void aCallWhoseAudioDoesNotStartEndsAsWithoutAudio()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, why);
        m_agent.reset();
        m_agent = makeAgent(AgentHarness::Where::agentProcess, 2);
        QVERIFY(registerAgent({}, {{QStringLiteral("mediaEncryption"), QStringLiteral("optional")}}));
        RtpPeer media;
        QVERIFY(media.open());
        m_sipp = std::make_unique<SippPeer>();
        const QString folder = m_dir.path() + QStringLiteral("/sipp-no-audio-%1").arg(m_case);
        const int from = m_agent->events().size();
        QVERIFY(m_sipp->startServer(folder, scenario, m_mediaPort, 1, media.sippKeys()));
        AGENT_DO(m_agent, QStringLiteral("call"), dial(QStringLiteral("4100")));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
        const auto ended = m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from);
        QVERIFY2(ended, qPrintable(m_agent->dump()));
        QCOMPARE(ended->value(QStringLiteral("reason")).toString(), SipEndReason::mediaLost);
        QVERIFY2(m_agent->loggedContaining(QStringLiteral("通話に音声がないため終了します: ") + why),
                 qPrintable(m_agent->dump()));
        QVERIFY(m_sipp->waitForExit(10000));
        QCOMPARE(m_sipp->exitCode(), 0);
        QVERIFY(SipPeers::waitUntil([&] { return !m_agent->invoke(QStringLiteral("hasActiveCall")).toBool(); }, 5000));
    }
};

APP_TEST(SipAgentCallTest);
#include "test_sip_agent_calls.moc"
