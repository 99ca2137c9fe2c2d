/*
 * Stands in for sound hardware with counters, a started flag and a list of played batches;
 * scripted failures are thrown from the same calls that keep this state.
 */
#include "fake_audio_device.h"

QCoro::Task<> FakeAudioDevice::start()
{
    ++m_startCalls;
    // A failing start is still counted but leaves m_started alone.
    if (m_failStarts > 0) {
        --m_failStarts;
        throw AudioDeviceError(m_failCode, m_failMessage);
    }
    m_started = true;
    co_return;
}

QCoro::Task<> FakeAudioDevice::stop()
{
    ++m_stopCalls;
    m_started = false;
    // Thrown after the flag is cleared, so a failed stop still ends the started state.
    if (m_failStops) {
        throw AudioDeviceError(QStringLiteral("stop_failed"), QStringLiteral("止められません"));
    }
    co_return;
}

void FakeAudioDevice::play(const QVector<float> &samples)
{
    if (m_failPlays) {
        throw AudioDeviceError(QStringLiteral("output_failed"), QStringLiteral("再生できません"));
    }
    m_played.append(samples);
    m_playedCount += samples.size();
}

void FakeAudioDevice::failStarts(int n, QString code, QString message)
{
    m_failStarts = n;
    m_failCode = std::move(code);
    m_failMessage = std::move(message);
}

QVector<float> FakeAudioDevice::playedSamples() const
{
    QVector<float> all;
    all.reserve(m_playedCount);
    for (const auto &batch : m_played) {
        all += batch;
    }
    return all;
}
