/*
 * Checks the mu-law codec in Ulaw, which turns float samples into one byte each and back. The
 * data-driven tests pin both directions at the edges of the range, where clamping, NaN and the two
 * codes for zero matter. A sweep then compares every 16-bit value and every code byte with the
 * separate codec in FakeMediaServer, and a sine wave run through both directions bounds the loss.
 */
#include "fake_hub/fake_call_hub.h"
#include "test_registry.h"

#include "sip/websocket/ulaw.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestUlaw : public QObject {
    Q_OBJECT
private slots:
    void encodes_data()
    {
        QTest::addColumn<float>("sample");
        QTest::addColumn<int>("code");
        QTest::newRow("silence") << 0.0f << 0xFF;
        QTest::newRow("full scale") << 1.0f << 0x80;
        QTest::newRow("negative full scale") << -1.0f << 0x00;
        QTest::newRow("above full scale is clamped") << 1.5f << 0x80;
        QTest::newRow("below negative full scale is clamped") << -7.0f << 0x00;
        // NaN fails every ordered comparison, so a clamp alone need not catch it; the row pins the
        // result to 0x80, the same code as 1.0f.
        QTest::newRow("NaN counts as full scale") << std::numeric_limits<float>::quiet_NaN() << 0x80;
        QTest::newRow("a tiny negative rounds to silence") << -0.0000001f << 0xFF;
    }
    void encodes()
    {
        QFETCH(float, sample);
        QFETCH(int, code);
        const QByteArray out = Ulaw::encodeFloat32({sample});
        QCOMPARE(out.size(), 1);
        // A plain char may be signed, so without the step through quint8 a code such as 0xFF would
        // compare as -1.
        QCOMPARE(static_cast<int>(static_cast<quint8>(out[0])), code);
    }

    void decodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<float>("sample");
        QTest::newRow("0xFF is silence") << 0xFF << 0.0f;
        QTest::newRow("0x7F is silence too") << 0x7F << 0.0f;
        // The code bits are stored inverted: 0x80 becomes 0x7F, segment 7 and step 15, so (15 * 8
        // + 132) * 128 - 132 = 32124.
        QTest::newRow("0x80 is the largest positive") << 0x80 << 32124.0f / 32768.0f;
        QTest::newRow("0x00 is the largest negative") << 0x00 << -32124.0f / 32768.0f;
        QTest::newRow("0xFE is the smallest step") << 0xFE << 8.0f / 32768.0f;
    }
    void decodes()
    {
        QFETCH(int, code);
        QFETCH(float, sample);
        const QVector<float> out = Ulaw::decodeToFloat32(QByteArray(1, static_cast<char>(code)));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0], sample);
    }

    // The hub's own encoder (written as a segment search) and ours agree on every 16-bit value,
    // and decoding agrees on every code byte.
    void agreesWithAnIndependentCodec()
    {
        for (int v = -32768; v <= 32767; ++v) {
            // Dividing by 32767 makes v = -32768 slightly less than -1, so the sweep reaches the
            // lower clamp as well.
            const float sample = static_cast<float>(v) / 32767.0f;
            const quint8 ours = Ulaw::encodeSample(sample);
            const quint8 theirs = FakeMediaServer::encodeSample(static_cast<double>(sample));
            if (ours != theirs) {
                QFAIL(qPrintable(QStringLiteral("value %1: ours %2, theirs %3").arg(v).arg(ours).arg(theirs)));
            }
        }
        for (int c = 0; c < 256; ++c) {
            QCOMPARE(static_cast<double>(Ulaw::decodeToFloat32(QByteArray(1, static_cast<char>(c)))[0]),
                     FakeMediaServer::decodeSample(static_cast<quint8>(c)));
        }
    }

    // Encoding then decoding keeps each sample within the step of its segment (at most 1/32
    // relative error above the smallest segment), one output per input.
    void roundTripStaysWithinTheSegmentStep()
    {
        QVector<float> samples;
        for (int i = 0; i < 4000; ++i) {
            samples << static_cast<float>(0.9 * std::sin(i * 0.01));
        }
        const QByteArray encoded = Ulaw::encodeFloat32(samples);
        const QVector<float> decoded = Ulaw::decodeToFloat32(encoded);
        QCOMPARE(encoded.size(), samples.size());
        QCOMPARE(decoded.size(), samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const float error = std::abs(decoded[i] - samples[i]);
            // The allowed error is 1/16 of the sample, but at least 0.001, which takes over below
            // 0.016. A sample of 0.8 may be off by 0.05.
            QVERIFY2(error <= std::max(0.001f, std::abs(samples[i]) / 16.0f), qPrintable(QString::number(i)));
        }
    }
};
APP_TEST(TestUlaw);

#include "test_ulaw.moc"
