#pragma once

#include <QByteArray>
#include <QVector>

#include <cstdint>

// G.711 µ-law in its common 16-bit linear form (bias 132, magnitudes clipped at 32635, code
// bytes stored inverted), and the conversion from and to float samples of a call.
class Ulaw {
public:
    Ulaw() = delete;

    // One byte per sample: each sample clamped to -1.0 ... 1.0 (NaN counts as 1.0), times 32767,
    // rounded half away from zero, then encoded.
    static QByteArray encodeFloat32(const QVector<float> &samples);
    // One sample per byte: the byte's linear value divided by 32768.
    static QVector<float> decodeToFloat32(const QByteArray &bytes);

    static std::uint8_t encodeLinear(int sample);
    static int decodeLinear(std::uint8_t code);
    static std::uint8_t encodeSample(float sample);
};
