#include "agent_harness.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/sound_server.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/sip_channel_contract.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using SipPeers::BaresipPeer;
using SipPeers::KamailioPeer;
using SipPeers::SoundServer;

namespace {
const QString kType = QStringLiteral("type");
const QString kState = QStringLiteral("state");
QVariantMap callState(const QString &state) { return {{kType, QStringLiteral("callState")}, {kState, state}}; }

bool sox(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sox"), arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A sine of that frequency and peak amplitude, mono 16-bit, long enough for every case.
bool writeTone(const QString &path, int rate, int frequency, double amplitude)
{
    return sox({QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                QStringLiteral("120"), QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
                QString::number(amplitude)});
}

// What sox says of a recording: its RMS level (full scale 1) and rough frequency.
struct Level {
    double rms = 0;
    double frequency = 0;
};
Level measure(const QString &wav)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("stat")});
    p.waitForFinished(20000);
    const QString out = QString::fromUtf8(p.readAll());
    auto value = [&](const QString &label) {
        return QRegularExpression(label + QStringLiteral(":\\s+([-0-9.]+)")).match(out).captured(1).toDouble();
    };
    return {value(QStringLiteral("RMS\\s+amplitude")), value(QStringLiteral("Rough\\s+frequency"))};
}

constexpr int rate = 8000;
} // namespace

// The agent's audio on a sound server of the test's own (PulseAudio with a virtual microphone that
// plays a 1 kHz tone and a virtual speaker the test records), against baresip through kamailio:
// baresip plays a 440 Hz tone and keeps what it receives. The audio is checked where it arrives:
// the seconds of audio baresip decoded from the agent's packets and their level, and the level of
// what the speaker played.
class SipAgentSoundTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    BaresipPeer m_bob; // 2001, answers by itself
    QString m_microphoneTone;
    std::unique_ptr<AgentHarness> m_agent;
    std::unique_ptr<SoundServer> m_server;
    int m_case = 0;

    QString path(const QString &name) const { return m_dir.path() + QStringLiteral("/%1-%2").arg(m_case).arg(name); }

    // The agent as the application runs it: the machine's devices, no file audio.
    void startAgent()
    {
        LinphoneSipAgent::Options o;
        o.folder = path(QStringLiteral("agent"));
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::automatic;
        o.iterateIntervalMs = 10;
        m_agent = std::make_unique<AgentHarness>(o);
    }

    bool registerAgent()
    {
        const int registered = m_agent->registrationStates().count(QStringLiteral("REGISTERED"));
        if (m_agent->invokeError(QStringLiteral("initialize"),
                                 AgentHarness::initArgs(QStringLiteral("127.0.0.1"), m_kamailio.port()))
            || m_agent->invokeError(QStringLiteral("register"),
                                    AgentHarness::registerArgs(QStringLiteral("1001"), QStringLiteral("pw1001")))) {
            return false;
        }
        return m_agent->waitRegistration(QStringLiteral("REGISTERED"), {}, registered);
    }

    bool startServer(bool microphone = true)
    {
        SoundServer::Options o;
        o.microphone = microphone;
        if (!m_server->start(o)) {
            qWarning().noquote() << "sound server did not start:\n" << m_server->log();
            return false;
        }
        return !microphone || m_server->playIntoMicrophone(m_microphoneTone);
    }

    std::optional<QString> dial()
    {
        return m_agent->invokeError(QStringLiteral("call"),
                                    QVariantMap{{QStringLiteral("destination"), QStringLiteral("2001")}});
    }

    // The file baresip writes the call's received audio into, once it holds that many seconds.
    QString uplinkOf(double seconds)
    {
        QString found;
        SipPeers::waitUntil(
            [&] {
                for (const QString &f : m_bob.receivedAudioFiles()) {
                    if (QFileInfo(f).size() > qint64(seconds * rate * 2)) {
                        found = f;
                        return true;
                    }
                }
                return false;
            },
            20000);
        return found;
    }

    // Places a call to baresip and checks its audio both ways: baresip decodes a second and a half
    // of the microphone's tone at its level from the agent's packets, and the speaker plays the
    // far end's tone.
    void callWithAudioBothWays()
    {
        m_bob.setAsideAudioFiles();
        const int closedBefore = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        const int from = m_agent->events().size();
        const QString speaker = path(QStringLiteral("speaker.wav"));
        QVERIFY(m_server->recordSpeaker(speaker));
        const auto refused = dial();
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED")), 10000, from));
        const QString uplink = uplinkOf(2.5);
        QVERIFY2(!uplink.isEmpty(), "baresip decoded no audio of the agent's");
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from));
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closedBefore + 1));
        m_server->stopRecording();

        // The microphone's 1 kHz tone at -13.5 dBFS (RMS 0.21) reaches the far end, not silence.
        // (Its level there is the echo canceller's: a steady tone comes out about 8 dB lower.)
        const Level up = measure(uplink);
        QVERIFY2(up.rms > 0.05 && std::abs(up.frequency - 1000) < 150,
                 qPrintable(QStringLiteral("uplink rms %1, %2 Hz").arg(up.rms).arg(up.frequency)));
        // The speaker plays the far end's 440 Hz.
        const Level down = measure(speaker);
        QVERIFY2(down.rms > 0.05 && std::abs(down.frequency - 440) < 60,
                 qPrintable(QStringLiteral("speaker rms %1, %2 Hz").arg(down.rms).arg(down.frequency)));
    }

    // The agent is the one it started with: it never crashed (and was never restarted).
    void checkAgentAlive()
    {
        QCOMPARE(m_agent->agentProcess().starts(), 1);
        QCOMPARE(m_agent->invoke(QStringLiteral("hasActiveCall")), QVariant(false));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_microphoneTone = m_dir.path() + QStringLiteral("/microphone-1000.wav");
        QVERIFY(writeTone(m_microphoneTone, 48000, 1000, 0.3));
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("2001"), QStringLiteral("pw2001")}};
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
        BaresipPeer::Options b;
        b.user = QStringLiteral("2001");
        b.password = QStringLiteral("pw2001");
        b.registrarPort = m_kamailio.port();
        b.sourceWav = m_dir.path() + QStringLiteral("/far-440.wav");
        QVERIFY(writeTone(b.sourceWav, rate, 440, 0.3));
        QVERIFY2(m_bob.start(m_dir.path() + QStringLiteral("/baresip"), b), qPrintable(m_bob.log()));
    }

    void init()
    {
        TestEnv::reset();
        ++m_case;
        m_server = std::make_unique<SoundServer>(path(QStringLiteral("sound")));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            if (m_agent) {
                qInfo().noquote() << "agent events:\n" << m_agent->dump();
            }
            qInfo().noquote() << "sound server:\n" << m_server->log().right(3000) << m_server->streams();
            qInfo().noquote() << "baresip (tail):\n" << m_bob.log().right(3000);
        }
        m_agent.reset();
        m_server.reset();
    }

    void cleanupTestCase()
    {
        m_bob.stop();
        m_kamailio.stop();
    }

    // An agent that started (and registered) before the sound server uses it once it is there:
    // the autostarted client at login, or any restart of the agent.
    void aSoundServerThatStartsLateIsUsed()
    {
        startAgent();
        QVERIFY(registerAgent());
        QVERIFY(startServer());
        callWithAudioBothWays();
    }

    // The sound server dies during a call. Whether the user hangs up at once or waits, the agent
    // does not crash: the call ends (without the user, as a call without audio, which the
    // application tells), the far end is told, and once the server is back the next call has its
    // audio again.
    void aSoundServerThatDiesEndsTheCallWithoutACrash_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("the user hangs up at once") << true;
        QTest::newRow("the user waits") << false;
    }
    void aSoundServerThatDiesEndsTheCallWithoutACrash()
    {
        QFETCH(bool, hangUp);
        QVERIFY(startServer());
        startAgent();
        QVERIFY(registerAgent());
        m_bob.setAsideAudioFiles();
        const int closedBefore = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        QVERIFY(!dial());
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("CONFIRMED"))));
        QVERIFY2(!uplinkOf(1).isEmpty(), "baresip decoded no audio of the agent's");

        m_server->kill();
        if (hangUp) {
            AGENT_DO(m_agent, QStringLiteral("hangup"));
        }
        const auto ended = m_agent->waitEvent(callState(QStringLiteral("ENDED")));
        QVERIFY(ended);
        if (!hangUp) {
            QCOMPARE(ended->value(QStringLiteral("reason")).toString(), SipEndReason::mediaLost);
        }
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closedBefore + 1));
        QCOMPARE(m_agent->callStates().count(QStringLiteral("ENDED")), 1);
        checkAgentAlive();

        QVERIFY(startServer());
        callWithAudioBothWays();
        checkAgentAlive();
    }

    // With a speaker and no microphone, a call is refused with the text the application opens the
    // microphone dialog for, and nothing goes out; so is answering a call. A microphone plugged
    // in (here: the server started again with one) is used by the next call.
    void aCallWithoutMicrophoneIsRefused()
    {
        QVERIFY(startServer(false));
        startAgent();
        QVERIFY(registerAgent());
        const int incomingBefore = m_bob.countEvents(QStringLiteral("CALL_INCOMING"));
        const auto refused = dial();
        QVERIFY(refused);
        QVERIFY2(refused->contains(QStringLiteral("AUDIO_DEVICE"))
                     && refused->contains(QStringLiteral("no microphone")),
                 qPrintable(*refused));
        QVERIFY(m_agent->callStates().isEmpty());

        const int from = m_agent->events().size();
        const int closedBefore = m_bob.countEvents(QStringLiteral("CALL_CLOSED"));
        m_bob.command(QStringLiteral("dial"), QStringLiteral("sip:1001@127.0.0.1:%1").arg(m_kamailio.port()));
        QVERIFY(m_agent->waitEvent({{kType, QStringLiteral("incomingCall")}}, 10000, from));
        const auto notAnswered = m_agent->invokeError(QStringLiteral("answer"));
        QVERIFY(notAnswered);
        QVERIFY2(notAnswered->contains(QStringLiteral("no microphone")), qPrintable(*notAnswered));
        AGENT_DO(m_agent, QStringLiteral("hangup"));
        QVERIFY(m_agent->waitEvent(callState(QStringLiteral("ENDED")), 10000, from));
        QCOMPARE(m_bob.countEvents(QStringLiteral("CALL_INCOMING")), incomingBefore);
        QVERIFY(m_bob.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000, closedBefore + 1));

        m_server->stop();
        QVERIFY(startServer());
        callWithAudioBothWays();
    }
};

APP_TEST(SipAgentSoundTest);
#include "test_sip_agent_sound.moc"
