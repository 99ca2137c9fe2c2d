/*
 * Turns device audio bytes into mono float samples and back, and changes the sample rate of a mono
 * stream. The conversions keep no state: toMono reads interleaved frames through readSample,
 * fromMono writes them through writeSample, and both walk the buffer one sample at a time.
 * LinearResampler does carry state, its position and the last input sample, so each stream needs
 * its own instance and its batches in order.
 */
#include "platform/media/audio_sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float readSample(const char *p, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned bytes have silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
        // about 0.992.
        return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
        qint16 v;
        // Copied rather than cast, because a position in the byte array need not be aligned for
        // the type.
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default:
        return 0.0f;
    }
}

void writeSample(char *p, QAudioFormat::SampleFormat format, float value)
{
    // std::clamp lets NaN through and rounding NaN to an integer gives no defined value, so NaN
    // becomes silence first.
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    switch (format) {
    case QAudioFormat::UInt8:
        *p = static_cast<char>(static_cast<unsigned char>(std::lround(v * 127.0f) + 128));
        break;
    case QAudioFormat::Int16: {
        const qint16 s = static_cast<qint16>(std::lround(v * 32767.0f));
        std::memcpy(p, &s, sizeof s);
        break;
    }
    case QAudioFormat::Int32: {
        // Scaled in double: as a float, 2147483647 rounds up to 2147483648, and a full-scale 1.0
        // would overflow qint32.
        const qint32 s = static_cast<qint32>(std::llround(static_cast<double>(v) * 2147483647.0));
        std::memcpy(p, &s, sizeof s);
        break;
    }
    case QAudioFormat::Float:
        std::memcpy(p, &v, sizeof v);
        break;
    default:
        break;
    }
}

} // namespace

namespace AudioSampleConversion {

QVector<float> toMono(const QByteArray &bytes, const QAudioFormat &format)
{
    const int channels = std::max(1, format.channelCount());
    const int sampleBytes = format.bytesPerSample();
    // An unknown sample format has a size of 0, which would make the frame division below divide
    // by zero.
    if (sampleBytes <= 0) {
        return {};
    }
    const int frameBytes = sampleBytes * channels;
    const qsizetype frames = bytes.size() / frameBytes;
    QVector<float> out(frames);
    const char *p = bytes.constData();
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            sum += readSample(p, format.sampleFormat());
            p += sampleBytes;
        }
        out[i] = sum / static_cast<float>(channels);
    }
    return out;
}

QByteArray fromMono(const QVector<float> &samples, const QAudioFormat &format)
{
    const int channels = std::max(1, format.channelCount());
    const int sampleBytes = format.bytesPerSample();
    if (sampleBytes <= 0) {
        return {};
    }
    QByteArray out(samples.size() * sampleBytes * channels, Qt::Uninitialized);
    char *p = out.data();
    for (float s : samples) {
        for (int c = 0; c < channels; ++c) {
            writeSample(p, format.sampleFormat(), s);
            p += sampleBytes;
        }
    }
    return out;
}

} // namespace AudioSampleConversion

// Rates below 1 count as 1, which keeps the step finite and above zero, so the loop in process()
// moves forward.
LinearResampler::LinearResampler(int inputRate, int outputRate)
    : m_inputRate(std::max(1, inputRate)), m_outputRate(std::max(1, outputRate)),
      m_step(static_cast<double>(m_inputRate) / static_cast<double>(m_outputRate))
{}

void LinearResampler::reset()
{
    m_position = 0.0;
    m_previous = 0.0f;
    m_havePrevious = false;
}

QVector<float> LinearResampler::process(const QVector<float> &input)
{
    if (m_inputRate == m_outputRate) {
        return input;
    }
    QVector<float> out;
    if (input.isEmpty()) {
        return out;
    }
    out.reserve(static_cast<qsizetype>(static_cast<double>(input.size()) / m_step) + 2);
    // Index -1 is the last sample of the previous batch; m_position counts from there.
    qsizetype start = 0;
    // The first sample of a stream has no predecessor, so it becomes m_previous itself and the
    // batch starts after it.
    if (!m_havePrevious) {
        m_previous = input[0];
        m_havePrevious = true;
        start = 1;
        m_position = 0.0;
    }
    const qsizetype available = input.size() - start; // samples after m_previous
    // From 8000 to 16000 the step is 0.5. A first batch {0, 1} gives 0, 0.5 and 1 and leaves
    // position 0.5; a next batch {2} then gives 1.5, between the batches, and 2.
    while (m_position <= static_cast<double>(available)) {
        const auto whole = static_cast<qsizetype>(std::floor(m_position));
        const double fraction = m_position - static_cast<double>(whole);
        const float a = whole == 0 ? m_previous : input[start + whole - 1];
        if (whole == available) {
            if (fraction > 0.0) {
                break;
            }
            out.push_back(a);
        } else {
            const float b = input[start + whole];
            out.push_back(static_cast<float>(a + (b - a) * fraction));
        }
        m_position += m_step;
    }
    // Rebased on the new m_previous. When the rate goes down the position may lie beyond this
    // batch, and the remainder skips samples of the next one.
    m_position -= static_cast<double>(available);
    m_previous = input.last();
    return out;
}
