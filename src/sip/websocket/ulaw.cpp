/*
 * Converts call audio between float samples and one-byte µ-law codes. Encoding scales a float to a
 * 16-bit integer and splits it into sign, exponent and mantissa, taking the exponent from a table
 * built at compile time. Decoding looks each byte up in a float table filled on first use by the
 * same formula that decodeLinear uses.
 */
#include "sip/websocket/ulaw.h"

#include <array>
#include <cmath>

namespace {

constexpr int bias = 132;
constexpr int clip = 32635;

// The segment (exponent) of a biased magnitude, indexed by its bits 7 to 14.
constexpr std::array<std::uint8_t, 256> exponentTable = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int e = 0;
        for (int v = i; v > 1; v >>= 1) {
            ++e;
        }
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i == 0 ? 0 : e);
    }
    return t;
}();

int decodeOne(std::uint8_t code)
{
    // The complement is computed as an int, so the cast back to 8 bits drops the high ones it
    // sets.
    const int u = static_cast<std::uint8_t>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    const int magnitude = (((mantissa << 3) + bias) << exponent) - bias;
    return (u & 0x80) ? -magnitude : magnitude;
}

const std::array<float, 256> &decodeTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[static_cast<std::size_t>(i)] = static_cast<float>(decodeOne(static_cast<std::uint8_t>(i))) / 32768.0f;
        }
        return t;
    }();
    return table;
}

} // namespace

std::uint8_t Ulaw::encodeLinear(int sample)
{
    int sign = 0;
    int magnitude = sample;
    if (magnitude < 0) {
        sign = 0x80;
        magnitude = -magnitude;
    }
    // The clip keeps the biased value at 32635 + 132 = 32767 at most, so the table index below
    // stays within 255.
    if (magnitude > clip) {
        magnitude = clip;
    }
    magnitude += bias;
    // For 1000 the biased value is 1132: 1132 >> 7 is 8, giving exponent 3, and 1132 >> 6 is 17,
    // giving mantissa 1. The byte is ~0x31 = 0xCE, which decodes to 988.
    const int exponent = exponentTable[static_cast<std::size_t>((magnitude >> 7) & 0xFF)];
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int Ulaw::decodeLinear(std::uint8_t code) { return decodeOne(code); }

std::uint8_t Ulaw::encodeSample(float sample)
{
    float v = std::isnan(sample) ? 1.0f : sample;
    v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    // lround rounds halves away from zero.
    return encodeLinear(static_cast<int>(std::lround(static_cast<double>(v) * 32767.0)));
}

QByteArray Ulaw::encodeFloat32(const QVector<float> &samples)
{
    QByteArray out(samples.size(), Qt::Uninitialized);
    char *p = out.data();
    for (float s : samples) {
        *p++ = static_cast<char>(encodeSample(s));
    }
    return out;
}

QVector<float> Ulaw::decodeToFloat32(const QByteArray &bytes)
{
    const auto &table = decodeTable();
    QVector<float> out(bytes.size());
    float *p = out.data();
    for (char c : bytes) {
        *p++ = table[static_cast<unsigned char>(c)];
    }
    return out;
}
