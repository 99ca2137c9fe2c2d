/*
 * Checks two kinds of conversion: mono float samples to and from a device's sample format and
 * channel count, and resampling from one rate to another. The format tests send samples through
 * fromMono and toMono and compare the result with the input or with averages worked out by hand.
 * The resampling test feeds a generated 400 Hz tone through LinearResampler, once whole and once
 * in uneven batches, then compares both outputs with each other and with the same tone computed at
 * the target rate.
 */
#include "test_registry.h"

#include "platform/media/audio_sample_conversion.h"

#include <QTest>

#include <cmath>

namespace {
QVector<float> sine(double hz, int rate, int count, double amplitude = 0.5)
{
    QVector<float> out(count);
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    }
    return out;
}

// Zero counts as not negative, so a sample that lands exactly on 0 does not add a second change.
// Fewer than two samples give 0.
int signChanges(const QVector<float> &samples)
{
    int n = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        n += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f) ? 1 : 0;
    }
    return n;
}

QAudioFormat format(QAudioFormat::SampleFormat sampleFormat, int channels, int rate = 48000)
{
    QAudioFormat f;
    f.setSampleFormat(sampleFormat);
    f.setChannelCount(channels);
    f.setSampleRate(rate);
    return f;
}
} // namespace

// When a sound device refuses 8 kHz mono float, the Qt device adapter converts with these.
class TestAudioSampleConversion : public QObject {
    Q_OBJECT
private slots:
    void sampleFormatsRoundTrip_data()
    {
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("tolerance");
        // Each tolerance leaves room for the rounding of its format: one int16 step is about
        // 0.00003 against 0.0000625 here, and one uint8 step about 0.0078 against 0.01.
        QTest::newRow("int16 stereo") << static_cast<int>(QAudioFormat::Int16) << 2 << 1.0 / 16000;
        QTest::newRow("int32 mono") << static_cast<int>(QAudioFormat::Int32) << 1 << 1e-6;
        QTest::newRow("float 6 channels") << static_cast<int>(QAudioFormat::Float) << 6 << 1e-7;
        QTest::newRow("uint8 mono") << static_cast<int>(QAudioFormat::UInt8) << 1 << 1.0 / 100;
    }
    void sampleFormatsRoundTrip()
    {
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QFETCH(double, tolerance);
        const QAudioFormat f = format(static_cast<QAudioFormat::SampleFormat>(sampleFormat), channels);
        const QVector<float> in{0.0f, 0.5f, -0.5f, 0.99f, -0.99f, 0.123f};
        const QByteArray bytes = AudioSampleConversion::fromMono(in, f);
        // Six samples become six whole frames whatever the channel count: 24 bytes for int16
        // stereo, 144 for float with 6 channels.
        QCOMPARE(bytes.size(), in.size() * f.bytesPerFrame());
        const QVector<float> out = AudioSampleConversion::toMono(bytes, f);
        QCOMPARE(out.size(), in.size());
        for (qsizetype i = 0; i < in.size(); ++i) {
            QVERIFY2(std::abs(out[i] - in[i]) <= tolerance, qPrintable(QString::number(i)));
        }
    }

    void channelsAreAveragedAndOutOfRangeClamped()
    {
        const QAudioFormat f = format(QAudioFormat::Float, 2);
        // Three stereo frames, averaged to 0.5, -0.375 and 2.0. The last shows that toMono does
        // not clamp; the 3.0 below comes back as 1.0 because fromMono does.
        const float frames[] = {1.0f, 0.0f, -0.5f, -0.25f, 2.0f, 2.0f};
        const QByteArray bytes(reinterpret_cast<const char *>(frames), sizeof frames);
        // Three extra bytes are less than one 8-byte frame and must be ignored.
        QCOMPARE(AudioSampleConversion::toMono(bytes + QByteArray(3, 'x'), f), (QVector<float>{0.5f, -0.375f, 2.0f}));
        const QVector<float> clamped = AudioSampleConversion::toMono(AudioSampleConversion::fromMono({3.0f}, f), f);
        QCOMPARE(clamped, QVector<float>{1.0f});
    }

    // Rates the adapter meets: 48 kHz and 44.1 kHz devices to and from 8 kHz. The tone keeps its
    // frequency, the length follows the ratio, and batch sizes do not matter.
    void resamplesKeepingTheTone_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("48 kHz to 8 kHz") << 48000 << 8000;
        QTest::newRow("8 kHz to 48 kHz") << 8000 << 48000;
        QTest::newRow("44.1 kHz to 8 kHz") << 44100 << 8000;
        QTest::newRow("8 kHz to 44.1 kHz") << 8000 << 44100;
    }
    void resamplesKeepingTheTone()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const QVector<float> input = sine(400.0, from, from); // one second
        LinearResampler whole(from, to);
        // The length limit below uses integer division: 48000 to 8000 allows 0 + 1 samples of
        // difference, 8000 to 48000 allows 6 + 1.
        const QVector<float> once = whole.process(input);
        // A stream holds back what lies past its last input sample (up to one input step).
        QVERIFY2(std::abs(once.size() - to) <= to / from + 1, qPrintable(QString::number(once.size())));
        // A 400 Hz tone changes sign twice per period, so one second has about 800 changes at any
        // rate.
        QVERIFY2(std::abs(signChanges(once) - 800) <= 2, qPrintable(QString::number(signChanges(once))));

        // process keeps state between calls, so the batched run needs its own resampler.
        LinearResampler batched(from, to);
        QVector<float> pieces;
        for (qsizetype at = 0; at < input.size();) {
            // Sizes run 37, 74, 148, 296, 92 and so on, so batch edges fall at varying points
            // between output samples.
            const qsizetype n = std::min<qsizetype>(input.size() - at, 37 + at % 500);
            pieces += batched.process(input.mid(at, n));
            at += n;
        }
        QCOMPARE(pieces.size(), once.size());
        for (qsizetype i = 0; i < once.size(); ++i) {
            QVERIFY2(std::abs(pieces[i] - once[i]) < 1e-5f, qPrintable(QString::number(i)));
        }
        // Compared with the tone computed at the target rate.
        const QVector<float> expected = sine(400.0, to, static_cast<int>(once.size()));
        for (qsizetype i = 0; i < once.size(); ++i) {
            // At 8000 Hz a shift of one sample would move this tone by up to about 0.16, so the
            // limit checks timing as well as shape.
            QVERIFY2(std::abs(once[i] - expected[i]) < 0.03f, qPrintable(QString::number(i)));
        }
    }

    void sameRateIsUntouched()
    {
        LinearResampler r(8000, 8000);
        const QVector<float> in{0.1f, 0.2f, 0.3f};
        // The last sample must come out too, with nothing held back as when the rates differ.
        QCOMPARE(r.process(in), in);
    }
};
APP_TEST(TestAudioSampleConversion);

#include "test_audio_sample_conversion.moc"
