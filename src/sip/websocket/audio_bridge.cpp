/*
 * Carries one call's sound between the audio device and the media channel. AudioBridge::start()
 * waits for the channel's start message, checks the format and frame size, starts the device and
 * only then connects the signals. From there captured samples are encoded, cut into fixed frames
 * and sent, while received frames are decoded and played. Both handlers check m_running, which
 * stop() clears before it suspends, and the AudioLoopback helpers put logging around the device
 * calls.
 */
#include "sip/websocket/audio_bridge.h"

#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/audio_device.h"
#include "sip/websocket/media_channel.h"
#include "sip/websocket/ulaw.h"

namespace AudioLoopback {

QCoro::Task<> start(AudioDevice &device)
{
    try {
        co_await device.start();
    } catch (const AudioDeviceError &e) {
        DebugLogger::instance().log(QStringLiteral("AudioLoopback: 開始できない code=") + e.code()
                                        + QStringLiteral(" message=") + e.message(),
                                    e);
        throw;
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AudioLoopback: 開始できない（想定外）"), e);
        throw;
    }
    logLine(QStringLiteral("AudioLoopback: 開始した"));
}

QCoro::Task<> stop(AudioDevice &device)
{
    try {
        co_await device.stop();
    } catch (const AudioDeviceError &e) {
        DebugLogger::instance().log(QStringLiteral("AudioLoopback: 止められない"), e);
        co_return;
    }
    logLine(QStringLiteral("AudioLoopback: 止めた"));
}

void play(AudioDevice &device, const QVector<float> &samples)
{
    try {
        device.play(samples);
    } catch (const std::exception &e) {
        // Received audio reaches this from a signal handler, and Qt does not support exceptions
        // leaving a slot, so the failure ends here.
        DebugLogger::instance().log(QStringLiteral("AudioLoopback: 再生できない"), e);
    }
}

} // namespace AudioLoopback

AudioBridge::AudioBridge(AudioDevice &device, MediaChannel &channel) : m_device(device), m_channel(&channel) {}

AudioBridge::~AudioBridge()
{
    // The handlers capture this but have the channel as their context object, so Qt would keep
    // calling them after the bridge is gone.
    QObject::disconnect(m_captureConnection);
    QObject::disconnect(m_captureErrorConnection);
    QObject::disconnect(m_receivedConnection);
}

QCoro::Task<> AudioBridge::start(int mediaStartTimeoutMs)
{
    if (m_running) {
        co_return;
    }
    if (!m_channel) {
        throw AppException(QStringLiteral("メディアがありません"));
    }
    const MediaStart start = co_await m_channel->firstStart(mediaStartTimeoutMs);
    if (start.format != QStringLiteral("ulaw")) {
        const QString format = DebugLogger::outsideText(start.format);
        logLine(QStringLiteral("AudioBridge: 対応していない形式 format=") + format
                + QStringLiteral("（音声を再生しない）"));
        throw AppException(QStringLiteral("未対応の音声形式: ") + format);
    }
    if (start.optimalFrameSize < 1) {
        logLine(QStringLiteral("AudioBridge: フレームの大きさが不正 size=") + QString::number(start.optimalFrameSize)
                + QStringLiteral("（音声を再生しない）"));
        throw AppException(QStringLiteral("フレームの大きさが不正: ") + QString::number(start.optimalFrameSize));
    }
    m_frameSize = start.optimalFrameSize;
    try {
        co_await AudioLoopback::start(m_device);
    } catch (...) {
        // Puts frameSize() back to 0, its value while no audio is set up.
        m_frameSize = 0;
        throw;
    }
    // The channel can be destroyed while the device starts, which empties the QPointer. The device
    // is already running by then, so it is stopped before the throw.
    if (!m_channel) {
        co_await AudioLoopback::stop(m_device);
        throw AppException(QStringLiteral("メディアがありません"));
    }
    m_captureConnection = QObject::connect(&m_device, &AudioDevice::captured, m_channel.data(),
                                           [this](const QVector<float> &samples) { onCaptured(samples); });
    m_captureErrorConnection =
        QObject::connect(&m_device, &AudioDevice::captureFailed, m_channel.data(), [](const QString &error) {
            DebugLogger::instance().log(QStringLiteral("AudioBridge: マイクの音を受け取れない"), error);
        });
    m_receivedConnection = QObject::connect(m_channel.data(), &MediaChannel::audio, m_channel.data(),
                                            [this](const QByteArray &frame) { onReceived(frame); });
    m_running = true;
    logLine(QStringLiteral("AudioBridge: つないだ format=") + start.format + QStringLiteral(" frame=")
            + QString::number(m_frameSize));
}

void AudioBridge::onCaptured(const QVector<float> &samples)
{
    if (!m_running || !m_channel) {
        return;
    }
    try {
        m_pending += Ulaw::encodeFloat32(samples);
        // start() refuses sizes below 1; with a size of 0 this loop would never end. With frames
        // of 160 and 400 bytes waiting, two frames go out, the offset reaches 320 and 80 bytes
        // stay for the next capture.
        while (m_pending.size() - m_pendingOffset >= m_frameSize) {
            m_channel->sendAudio(m_pending.mid(m_pendingOffset, m_frameSize));
            m_pendingOffset += m_frameSize;
            m_sent += m_frameSize;
        }
        // Keeps the buffer small: what is left is always less than one frame.
        if (m_pendingOffset > 0) {
            m_pending.remove(0, m_pendingOffset);
            m_pendingOffset = 0;
        }
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AudioBridge: 送れない"), e);
    }
}

void AudioBridge::onReceived(const QByteArray &frame)
{
    if (!m_running || frame.isEmpty()) {
        return;
    }
    m_received += frame.size();
    AudioLoopback::play(m_device, Ulaw::decodeToFloat32(frame));
}

QCoro::Task<> AudioBridge::stop()
{
    if (!m_running) {
        co_return;
    }
    // Cleared before the wait below, so a second stop() returns at once and late samples or frames
    // are ignored.
    m_running = false;
    QObject::disconnect(m_captureConnection);
    QObject::disconnect(m_captureErrorConnection);
    QObject::disconnect(m_receivedConnection);
    co_await AudioLoopback::stop(m_device);
    // An unsent tail shorter than one frame is dropped. The byte counters are kept, for the log
    // line and for later readers.
    m_pending.clear();
    m_pendingOffset = 0;
    m_frameSize = 0;
    logLine(QStringLiteral("AudioBridge: 止めた 送信=") + QString::number(m_sent) + QStringLiteral("B 受信=")
            + QString::number(m_received) + QStringLiteral("B"));
}
