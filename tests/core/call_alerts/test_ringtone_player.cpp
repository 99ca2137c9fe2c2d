/*
 * Tests the ringtone's start and stop against a fake player, mainly when one is called before the
 * other has finished. The service is static, so init() installs a fresh fake and cleanup() resets
 * the service. Tests for overlaps hold play() at a gate, queue further calls without awaiting
 * them, open the gate and then await them all. What counts at the end is that the last request
 * wins, and that isPlaying() agrees with whether the fake sounds.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/one_shot.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/log/debug_logger.h"
#include "platform/audio_devices.h"
#include "platform/looping_sound_player.h"

#include <QFile>
#include <QTest>

namespace {
// A player that records what it was asked, knows whether it sounds, and can hold or fail.
class FakePlayer : public LoopingSoundPlayer {
public:
    // Filled on entry, so a play that is held or fails is counted too.
    QStringList calls;
    // The outcome rather than the request: true once a play has completed, false after a stop that
    // succeeded.
    bool sounding = false;
    bool looping = false;
    bool holdPlay = false;
    bool failPlay = false;
    bool failStop = false;
    std::shared_ptr<OneShotEvent> playGate = std::make_shared<OneShotEvent>();

    QCoro::Task<> stop() override
    {
        calls << "stop";
        // A failing stop leaves the sound on, as a lost device might, so the service's flag and
        // the fake can differ.
        if (failStop) {
            throw AppException("device gone");
        }
        sounding = false;
        co_return;
    }
    void setLooping(bool l) override
    {
        calls << (l ? "loop" : "once");
        looping = l;
    }
    QCoro::Task<> play(const QUrl &source) override
    {
        calls << "play:" + source.toString();
        if (holdPlay) {
            // An own reference keeps the event alive while this coroutine is suspended on it.
            auto gate = playGate;
            co_await *gate;
        }
        if (failPlay) {
            throw AppException("no audio output device");
        }
        // Set after the gate, so a stop carried out during the hold would be undone here. The
        // tests can therefore tell a service that waits for the start from one that stops too
        // early.
        sounding = true;
    }
};
} // namespace

class TestRingtonePlayer : public QObject {
    Q_OBJECT

    FakePlayer *m_fake = nullptr;

private slots:
    void init()
    {
        TestEnv::reset();
        auto fake = std::make_unique<FakePlayer>();
        m_fake = fake.get();
        RingtonePlayer::setPlayerForTests(std::move(fake));
    }
    void cleanup()
    {
        RingtonePlayer::resetForTests();
        // Clears the override set by realPlayerWithoutAudioOutput, which would otherwise hold for
        // later tests.
        AudioDevices::setAudioOutputForTests(std::nullopt);
    }

    void startLoopsTheAssetOnce()
    {
        // QFile names the resource with ":/", while the player receives it as a "qrc:/" URL; both
        // mean the same file.
        QVERIFY(QFile::exists(":/sounds/ringtone.wav"));
        TestEnv::await(RingtonePlayer::start());
        // The order matters: any old sound is stopped and looping is set before play, so the tone
        // repeats from the start.
        QCOMPARE(m_fake->calls, (QStringList{"stop", "loop", "play:qrc:/sounds/ringtone.wav"}));
        QVERIFY(RingtonePlayer::isPlaying());
        QVERIFY(m_fake->sounding);
        // Already playing: the sound is not restarted.
        TestEnv::await(RingtonePlayer::start());
        // Still the three entries from the first start.
        QCOMPARE(m_fake->calls.size(), 3);
        TestEnv::await(RingtonePlayer::stop());
        QCOMPARE(m_fake->calls.last(), QString("stop"));
        QVERIFY(!RingtonePlayer::isPlaying());
        QVERIFY(!m_fake->sounding);
    }

    void stopWhenIdleLeavesThePlayerAlone()
    {
        TestEnv::await(RingtonePlayer::stop());
        QVERIFY(m_fake->calls.isEmpty());
    }

    void playingFlagOnlyOnceStarted()
    {
        m_fake->holdPlay = true;
        auto start = RingtonePlayer::start();
        TestEnv::drainEvents();
        // The flag must wait for play() to complete; set on request, it would claim a sound that
        // may yet fail.
        QVERIFY(!RingtonePlayer::isPlaying());
        // A second start while the first is under way starts nothing more.
        TestEnv::await(RingtonePlayer::start());
        // The second start has returned by now, before the gate opens, so it doesn't wait for the
        // first.
        m_fake->playGate->fire();
        TestEnv::await(std::move(start));
        QVERIFY(RingtonePlayer::isPlaying());
        QCOMPARE(m_fake->calls.filter("play:").size(), 1);
    }

    // The call is answered while the ringtone is still starting: it must not ring on.
    void stopDuringStartWins()
    {
        m_fake->holdPlay = true;
        auto start = RingtonePlayer::start();
        TestEnv::drainEvents();
        // Left pending: the stop may have to wait for the held start, and awaiting it here would
        // keep the gate from ever opening.
        auto stop = RingtonePlayer::stop();
        TestEnv::drainEvents();
        QVERIFY(!RingtonePlayer::isPlaying());
        m_fake->playGate->fire();
        TestEnv::await(std::move(start));
        TestEnv::await(std::move(stop));
        QVERIFY(!m_fake->sounding);
        QVERIFY(!RingtonePlayer::isPlaying());
        // The stop reached the player after the play, the only order in which the fake ends up
        // silent.
        QCOMPARE(m_fake->calls.last(), QString("stop"));
        // The next call rings again.
        m_fake->holdPlay = false;
        TestEnv::await(RingtonePlayer::start());
        QVERIFY(m_fake->sounding);
        QVERIFY(RingtonePlayer::isPlaying());
    }

    void stopBeforeThePlayerIsReachedSkipsTheStart()
    {
        m_fake->holdPlay = true;
        auto first = RingtonePlayer::start();
        TestEnv::drainEvents();
        auto stop1 = RingtonePlayer::stop();
        // Second call: start, and its stop, both before the first play has started.
        auto second = RingtonePlayer::start();
        // Queued now are stop, start and stop, all behind the held play. When the second start
        // gets its turn it has already been cancelled, so it must not reach the player: one
        // "play:" entry in total.
        auto stop2 = RingtonePlayer::stop();
        m_fake->playGate->fire();
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(stop1));
        TestEnv::await(std::move(second));
        TestEnv::await(std::move(stop2));
        QCOMPARE(m_fake->calls.filter("play:").size(), 1);
        QVERIFY(!m_fake->sounding);
        QVERIFY(!RingtonePlayer::isPlaying());
    }

    void restartAfterStopDuringStartRings()
    {
        m_fake->holdPlay = true;
        auto first = RingtonePlayer::start();
        TestEnv::drainEvents();
        // The last request is the start that follows, so the sound must be on at the end. A stop
        // that cancelled later starts too would leave the call silent.
        auto stop = RingtonePlayer::stop();
        auto second = RingtonePlayer::start();
        // Cleared before the gate opens: the first play has already read the flag, and the second
        // will then not be held.
        m_fake->holdPlay = false;
        m_fake->playGate->fire();
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(stop));
        TestEnv::await(std::move(second));
        QVERIFY(m_fake->sounding);
        QVERIFY(m_fake->looping);
        QVERIFY(RingtonePlayer::isPlaying());
    }

    void failedStartIsTriedAgain()
    {
        m_fake->failPlay = true;
        QTest::ignoreMessage(QtWarningMsg,
                             "RingtonePlayer.start FAILED (着信音が鳴らない可能性): Exception: no audio output device");
        TestEnv::await(RingtonePlayer::start());
        // The flag stays false after a failure; otherwise the next start would take the tone for
        // playing and do nothing.
        QVERIFY(!RingtonePlayer::isPlaying());
        m_fake->failPlay = false;
        TestEnv::await(RingtonePlayer::start());
        QVERIFY(RingtonePlayer::isPlaying());
        // Both attempts reached the player, since the failed one is recorded as well.
        QCOMPARE(m_fake->calls.filter("play:").size(), 2);
        QVERIFY(DebugLogger::instance().recentForTests().isEmpty()); // console only
    }

    void failedStopStillClearsTheFlag()
    {
        TestEnv::await(RingtonePlayer::start());
        m_fake->failStop = true;
        QTest::ignoreMessage(QtWarningMsg, "RingtonePlayer.stop failed: Exception: device gone");
        TestEnv::await(RingtonePlayer::stop());
        // Cleared although the player refused. A flag left on would make each later start look
        // like a repeat, and no further call would ring.
        QVERIFY(!RingtonePlayer::isPlaying());
    }

    // The platform's player on a machine without audio output takes the failure path.
    void realPlayerWithoutAudioOutput()
    {
        RingtonePlayer::resetForTests();
        // false stands for a machine without an output device, whatever the real one has.
        AudioDevices::setAudioOutputForTests(false);
        QTest::ignoreMessage(QtWarningMsg,
                             "RingtonePlayer.start FAILED (着信音が鳴らない可能性): Exception: no audio output device");
        TestEnv::await(RingtonePlayer::start(), 3000);
        QVERIFY(!RingtonePlayer::isPlaying());
        TestEnv::await(RingtonePlayer::stop()); // nothing to stop, nothing printed
    }
};

APP_TEST(TestRingtonePlayer);

#include "test_ringtone_player.moc"
