#pragma once

#include "base/app_exception.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

class AudioDevice;
class MediaChannel;

// The sound device as a call uses it, with its log lines: start and stop report failures, play
// never fails its caller.
namespace AudioLoopback {
// Starts capture and playback. A failure the device reports is logged with its code and
// message; any failure is rethrown.
QCoro::Task<> start(AudioDevice &device);
// A failure the device reports is logged and swallowed; any other is rethrown.
QCoro::Task<> stop(AudioDevice &device);
// Plays the samples; a failure is logged only.
void play(AudioDevice &device, const QVector<float> &samples);
} // namespace AudioLoopback

// The audio of one call: microphone samples go out on the media channel as µ-law frames of
// exactly the size MEDIA_START named, and received frames are decoded and played. One bridge per
// start attempt; a bridge whose start failed is discarded.
class AudioBridge {
public:
    // How long start() waits for the channel's first MEDIA_START.
    static constexpr int defaultMediaStartTimeoutMs = 15000;

    AudioBridge(AudioDevice &device, MediaChannel &channel);
    ~AudioBridge();
    AudioBridge(const AudioBridge &) = delete;
    AudioBridge &operator=(const AudioBridge &) = delete;

    // Waits for MEDIA_START (at most mediaStartTimeoutMs), checks its format and frame size,
    // starts the device and both directions. Throws when the call's audio cannot be carried.
    QCoro::Task<> start(int mediaStartTimeoutMs = defaultMediaStartTimeoutMs);
    // Stops both directions and the device; nothing when not running.
    QCoro::Task<> stop();

    bool isRunning() const { return m_running; }
    int frameSize() const { return m_frameSize; }
    qint64 sentBytes() const { return m_sent; }
    qint64 receivedBytes() const { return m_received; }
    qsizetype pendingBytes() const { return m_pending.size() - m_pendingOffset; }

private:
    void onCaptured(const QVector<float> &samples);
    void onReceived(const QByteArray &frame);

    AudioDevice &m_device;
    QPointer<MediaChannel> m_channel;
    int m_frameSize = 0;
    QByteArray m_pending;
    qsizetype m_pendingOffset = 0;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    bool m_running = false;
    QMetaObject::Connection m_captureConnection;
    QMetaObject::Connection m_captureErrorConnection;
    QMetaObject::Connection m_receivedConnection;
};
