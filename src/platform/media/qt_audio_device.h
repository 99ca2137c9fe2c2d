#pragma once

#include "platform/audio_device.h"
#include "platform/media/audio_sample_conversion.h"

#include <QAudioFormat>
#include <QByteArray>

#include <memory>

class QAudioSink;
class QAudioSource;
class QIODevice;
class QTimer;

// The machine's default microphone and speaker through Qt Multimedia. It asks both for 8000 Hz
// mono float; when a device refuses that format it runs the device at its preferred format and
// converts (channels, sample format and rate) inside, so callers always see 8000 Hz mono.
class QtAudioDevice : public AudioDevice {
    Q_OBJECT
public:
    // Playback queued beyond this is dropped (oldest first), so a slow device never builds up
    // delay in the call.
    static constexpr int maxQueuedPlaybackMs = 400;

    explicit QtAudioDevice(QObject *parent = nullptr);
    ~QtAudioDevice() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    void play(const QVector<float> &samples) override;

    // The format asked of a device: 8000 Hz, mono, float.
    static QAudioFormat callFormat();

private:
    void closeAll();
    void onCaptureReady();
    void flushPlayback();

    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice *m_captureIo = nullptr;
    QIODevice *m_playbackIo = nullptr;
    QAudioFormat m_inputFormat;
    QAudioFormat m_outputFormat;
    std::unique_ptr<LinearResampler> m_captureResampler;
    std::unique_ptr<LinearResampler> m_playbackResampler;
    QByteArray m_captureRest; // bytes short of a whole frame
    QByteArray m_playbackQueue;
    QTimer *m_flushTimer = nullptr;
    bool m_running = false;
};
