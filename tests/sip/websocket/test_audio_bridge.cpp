/*
 * Tests the bridge that carries call audio between a sound device and a media channel, using a
 * fake device and a fake media server. Captured samples go from the device through the bridge, are
 * encoded as u-law, cut into frames and sent; received bytes are decoded and played. Each test
 * first scripts and connects the channel, then builds a bridge on it, because the bridge takes
 * format and frame size from the server's start message. The hub, channel and device are made anew
 * for each test, and the bridge is a local that ends before them.
 */
#include "fake_audio_device.h"
#include "fake_hub/fake_call_hub.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "sip/websocket/audio_bridge.h"
#include "sip/websocket/media_channel.h"
#include "sip/websocket/ulaw.h"

#include <QTest>

#include <cmath>
#include <memory>

namespace {
bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }

// A batch of equal samples, as the device would deliver it in one capture.
QVector<float> batch(int n, float value = 0.25f) { return QVector<float>(n, value); }
} // namespace

class TestAudioBridge : public QObject {
    Q_OBJECT
private:
    // The order matters: the call side is built on the hub, and the channel gets its address from
    // the call side. cleanup releases them from the channel down to the hub.
    std::unique_ptr<FakeHub> m_hub;
    std::unique_ptr<FakeCallHub> m_calls;
    std::unique_ptr<MediaChannel> m_channel;
    std::unique_ptr<FakeAudioDevice> m_devicePtr;

    // The script is stored before connecting so that it is in place when the server handles leg
    // m1. On return the connection attempt has finished, and a bridge can be started.
    void connectWith(const FakeMediaServer::Script &script)
    {
        m_calls->media().script(QStringLiteral("m1"), script);
        m_channel = std::make_unique<MediaChannel>(QStringLiteral("m1"), QStringLiteral("media.example"),
                                                   m_calls->mediaUrlBuilder());
        TestEnv::await(m_channel->connect());
    }
    FakeAudioDevice &device() { return *m_devicePtr; }
    // The server's side of the connection. It records what the bridge sent and lets a test send
    // bytes of its own.
    FakeMediaServer::Leg *leg() const { return m_calls->media().leg(QStringLiteral("m1")); }

private slots:
    void init()
    {
        TestEnv::reset();
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_calls = std::make_unique<FakeCallHub>(*m_hub, QStringLiteral("tok-1"));
        m_devicePtr = std::make_unique<FakeAudioDevice>();
    }
    void cleanup()
    {
        // The channel exists only after connectWith, so a run that ended earlier has none to
        // close. Closing it while the server still exists lets the connection finish in order.
        if (m_channel) {
            TestEnv::await(m_channel->close());
        }
        m_channel.reset();
        m_calls.reset();
        m_hub.reset();
        m_devicePtr.reset();
    }

    // Frame size 160, batches of 100 samples: frames go out with batches 2, 4 and 5, each exactly
    // 160 bytes, and what is short of a frame waits (80 bytes after batch 4, 20 after batch 5).
    void framesOutgoingAudioExactly()
    {
        // Without the tone nothing is received, so the totals logged at the end are exact.
        FakeMediaServer::Script script;
        script.sendTone = false;
        connectWith(script);
        AudioBridge bridge(device(), *m_channel);
        TestEnv::await(bridge.start());
        QVERIFY(device().isStarted());
        // u-law uses one byte per sample. Batch 2 makes 200 bytes: one frame of 160 goes out and
        // 40 wait. Batch 3 raises that to 140, batch 4 to 240, which sends a second frame and
        // leaves 80, and batch 5 to 180, which leaves 20.
        const QList<qint64> sentAfter{0, 160, 160, 320, 480};
        const QList<qsizetype> pendingAfter{100, 40, 140, 80, 20};
        for (int i = 0; i < 5; ++i) {
            // Each batch has its own level, from 0.1 to 0.5, so swapped or repeated audio would
            // show in the byte comparison below.
            device().capture(batch(100, 0.1f * static_cast<float>(i + 1)));
            QCOMPARE(bridge.sentBytes(), sentAfter[i]);
            QCOMPARE(bridge.pendingBytes(), pendingAfter[i]);
        }
        // The bridge's counters change at once, but the frames reach the server over a socket, so
        // this has to wait.
        QTRY_COMPARE(leg()->framesReceived, 3);
        QCOMPARE(leg()->frameSizesReceived, (QList<int>{160, 160, 160}));
        // The bytes are the encoded samples in capture order.
        QByteArray expected;
        for (int i = 0; i < 5; ++i) {
            expected += Ulaw::encodeFloat32(batch(100, 0.1f * static_cast<float>(i + 1)));
        }
        // Of the 500 encoded bytes the last 20 never filled a frame, so only the first 480 are
        // expected.
        QCOMPARE(leg()->audioReceived, expected.left(480));
        TestEnv::await(bridge.stop());
        QVERIFY(logged(QStringLiteral("AudioBridge: 止めた 送信=480B 受信=0B")));
        QVERIFY(!device().isStarted());
    }

    // The hub's tone arrives decoded: a 400 Hz sine of amplitude 0.5 at 8 kHz.
    void playsReceivedAudioDecoded()
    {
        connectWith(FakeMediaServer::Script{});
        AudioBridge bridge(device(), *m_channel);
        TestEnv::await(bridge.start());
        // Waits for at least 0.2 s of audio. More may arrive meanwhile, so the checks below use
        // just the first 1600 samples.
        QTRY_VERIFY(device().playedSampleCount() >= 1600);
        const QVector<float> played = device().playedSamples();
        // The tone comes in whole frames of 160 bytes, so the count must be a multiple of that.
        QCOMPARE(bridge.receivedBytes() % 160, 0);
        double sumSquares = 0.0;
        int crossings = 0;
        for (int i = 0; i < 1600; ++i) {
            sumSquares += played[i] * played[i];
            // Counts sign changes between neighbours; the first sample has none before it.
            if (i > 0 && (played[i - 1] < 0.0f) != (played[i] < 0.0f)) {
                ++crossings;
            }
        }
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The tolerance leaves
        // room for the rounding of u-law.
        const double rms = std::sqrt(sumSquares / 1600.0);
        QVERIFY2(std::abs(rms - 0.5 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(rms)));
        // 1600 samples are 0.2 s: 80 periods, two sign changes each.
        QVERIFY2(std::abs(crossings - 160) <= 2, qPrintable(QString::number(crossings)));
        TestEnv::await(bridge.stop());
    }

    void emptyFrameIsNotPlayed()
    {
        FakeMediaServer::Script script;
        script.sendTone = false;
        connectWith(script);
        AudioBridge bridge(device(), *m_channel);
        TestEnv::await(bridge.start());
        // The empty frame is sent first on the same connection. As messages arrive in order, it
        // has already been handled once the second one is played, so a single batch proves that it
        // was skipped.
        leg()->connection->sendBinary(QByteArray());
        leg()->connection->sendBinary(QByteArray(3, static_cast<char>(0xFF)));
        QTRY_COMPARE(device().playedBatches().size(), 1);
        // Received audio need not fill a frame: three bytes are played as three samples.
        QCOMPARE(device().playedBatches().first().size(), 3);
        QCOMPARE(bridge.receivedBytes(), 3);
        TestEnv::await(bridge.stop());
    }

    // Each row gives a start message the bridge must refuse, with the error the caller receives
    // and the line written to the log.
    void refusesWhatItCannotCarry_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("frameSize");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("another format") << "alaw" << 160 << "未対応の音声形式: alaw"
                                        << "AudioBridge: 対応していない形式 format=alaw（音声を再生しない）";
        QTest::newRow("frame size 0") << "ulaw" << 0 << "フレームの大きさが不正: 0"
                                      << "AudioBridge: フレームの大きさが不正 size=0（音声を再生しない）";
        QTest::newRow("negative frame size") << "ulaw" << -5 << "フレームの大きさが不正: -5"
                                             << "AudioBridge: フレームの大きさが不正 size=-5（音声を再生しない）";
    }
    void refusesWhatItCannotCarry()
    {
        QFETCH(QString, format);
        QFETCH(int, frameSize);
        QFETCH(QString, error);
        QFETCH(QString, line);
        FakeMediaServer::Script script;
        script.format = format;
        script.frameSize = frameSize;
        script.sendTone = false;
        connectWith(script);
        AudioBridge bridge(device(), *m_channel);
        // start fails through its result, so the error text is fetched instead of the call being
        // awaited as a success.
        const auto thrown = TestEnv::awaitError(bridge.start());
        QVERIFY(thrown);
        QVERIFY2(thrown->contains(error), qPrintable(*thrown));
        QVERIFY(logged(line));
        // The refusal comes before the device is opened, so the microphone is not taken for a call
        // that cannot carry audio.
        QCOMPARE(device().startCalls(), 0);
        QVERIFY(!bridge.isRunning());
    }

    void deviceFailuresAreLoggedWithTheirCode()
    {
        FakeMediaServer::Script script;
        script.sendTone = false;
        connectWith(script);
        // Only the next start fails, so the second bridge can start on the same device and
        // channel.
        device().failStarts(1, QStringLiteral("input_failed"), QStringLiteral("マイクを開けません"));
        AudioBridge first(device(), *m_channel);
        QVERIFY(TestEnv::awaitError(first.start()));
        QVERIFY(logged(QStringLiteral("AudioLoopback: 開始できない code=input_failed message=マイクを開けません")));

        AudioBridge second(device(), *m_channel);
        TestEnv::await(second.start());
        QVERIFY(logged(QStringLiteral("AudioLoopback: 開始した")));
        // A failed playback is logged and does not end the bridge, which is still stopped normally
        // below.
        device().failPlays(true);
        leg()->connection->sendBinary(QByteArray(160, static_cast<char>(0xFF)));
        QTRY_VERIFY(logged(QStringLiteral("AudioLoopback: 再生できない")));
        // Even if the device cannot be stopped, stop completes and the bridge no longer counts as
        // running.
        device().failStops(true);
        TestEnv::await(second.stop());
        QVERIFY(logged(QStringLiteral("AudioLoopback: 止められない")));
        QVERIFY(!second.isRunning());
    }

    void stoppingABridgeThatNeverStartedDoesNothing()
    {
        FakeMediaServer::Script script;
        script.sendTone = false;
        connectWith(script);
        // Lines logged while connecting would spoil the check for an empty log, so they are
        // cleared first.
        DebugLogger::instance().clearRecentForTests();
        AudioBridge bridge(device(), *m_channel);
        TestEnv::await(bridge.stop());
        QCOMPARE(device().stopCalls(), 0);
        QVERIFY(DebugLogger::instance().recentForTests().isEmpty());
    }

    // A second MEDIA_START with another frame size does not change the running bridge.
    void keepsTheFrameSizeItStartedWith()
    {
        FakeMediaServer::Script script;
        script.sendTone = false;
        connectWith(script);
        AudioBridge bridge(device(), *m_channel);
        TestEnv::await(bridge.start());
        m_calls->media().sendText(QStringLiteral("m1"),
                                  "MEDIA_START connection_id:m1 format:ulaw optimal_frame_size:80 ptime:10");
        // Waits until the channel has taken in the new size. Capturing earlier would not show
        // whether the bridge ignores it.
        QTRY_COMPARE(m_channel->start()->optimalFrameSize, 80);
        device().capture(batch(160));
        QCOMPARE(bridge.sentBytes(), 160);
        // Two frames of 80 would also add up to 160 bytes sent, so this is the comparison that
        // tells the sizes apart.
        QCOMPARE(bridge.frameSize(), 160);
        TestEnv::await(bridge.stop());
    }
};
APP_TEST(TestAudioBridge);

#include "test_audio_bridge.moc"
