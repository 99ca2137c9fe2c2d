#pragma once

#include "platform/audio_device.h"

#include <QList>
#include <QVector>

// A sound device for tests: it records what it is asked to play and lets the test push
// captured batches. start() can be told to fail a number of times first.
class FakeAudioDevice : public AudioDevice {
    Q_OBJECT
public:
    using AudioDevice::AudioDevice;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    void play(const QVector<float> &samples) override;

    // The next n starts fail with AudioDeviceError(code, message).
    void failStarts(int n, QString code = QStringLiteral("input_failed"),
                    QString message = QStringLiteral("マイクを開けません"));
    // Every stop fails with AudioDeviceError.
    void failStops(bool fail) { m_failStops = fail; }
    // play() throws while set.
    void failPlays(bool fail) { m_failPlays = fail; }

    // Emits one captured batch (as the microphone would), whether or not started.
    void capture(const QVector<float> &samples) { emit captured(samples); }

    bool isStarted() const { return m_started; }
    int startCalls() const { return m_startCalls; }
    int stopCalls() const { return m_stopCalls; }
    // Every played batch, in order, and all played samples joined.
    const QList<QVector<float>> &playedBatches() const { return m_played; }
    QVector<float> playedSamples() const;
    qsizetype playedSampleCount() const { return m_playedCount; }
    void clearPlayed()
    {
        m_played.clear();
        m_playedCount = 0;
    }

private:
    bool m_started = false;
    int m_failStarts = 0;
    QString m_failCode;
    QString m_failMessage;
    bool m_failStops = false;
    bool m_failPlays = false;
    int m_startCalls = 0;
    int m_stopCalls = 0;
    QList<QVector<float>> m_played;
    qsizetype m_playedCount = 0;
};
