#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QVector>

// Conversions between the interleaved sample bytes a sound device works with and the mono float
// samples of a call. Pure functions and a small streaming resampler; no device needed.
namespace AudioSampleConversion {

// Mono float samples from interleaved frames of the format (channels averaged). Trailing bytes
// short of a whole frame are ignored.
QVector<float> toMono(const QByteArray &bytes, const QAudioFormat &format);
// Interleaved frames of the format from mono samples (each sample on every channel), clamped to
// -1.0 ... 1.0.
QByteArray fromMono(const QVector<float> &samples, const QAudioFormat &format);

} // namespace AudioSampleConversion

// Changes the sample rate of a mono stream by linear interpolation. It keeps its position across
// calls, so a stream cut into batches of any size comes out as one continuous stream.
class LinearResampler {
public:
    LinearResampler(int inputRate, int outputRate);

    // The output samples that the input makes available so far.
    QVector<float> process(const QVector<float> &input);
    void reset();

private:
    int m_inputRate;
    int m_outputRate;
    double m_step;           // input samples per output sample
    double m_position = 0.0; // of the next output sample, relative to m_previous
    float m_previous = 0.0f;
    bool m_havePrevious = false;
};
