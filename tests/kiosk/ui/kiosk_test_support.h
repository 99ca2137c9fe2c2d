#pragma once

#include "platform/media/camera_qr_scanner.h"
#include "platform/wake_lock.h"

#include "base/one_shot.h"

#include <QImage>
#include <QString>

#include <memory>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace KioskTest {

// A QR code of the text as a picture, drawn with ZXing's writer (quiet zone included).
inline QImage encodeQr(const QString &text, int size = 360)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    const ZXing::BitMatrix matrix =
        writer.setMargin(4).setEncoding(ZXing::CharacterSet::UTF8).encode(text.toStdWString(), size, size);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y) {
        for (int x = 0; x < matrix.width(); ++x) {
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    return image;
}

// A scanner the test feeds: pictures go through the real decoder, batches straight through.
class FakeQrScanner : public QrScanner {
public:
    explicit FakeQrScanner(bool available = true) : m_available(available) {}
    bool isAvailable() const override { return m_available; }
    void start() override { ++starts; }
    void stop() override { ++stops; }

    void show(const QImage &picture)
    {
        emit frame(picture);
        const QStringList codes = decodeQrCodes(picture);
        if (!codes.isEmpty()) {
            emit detected(codes);
        }
    }
    void report(const QStringList &codes) { emit detected(codes); }
    void scanPicture(const QImage &picture) override
    {
        const QStringList codes = decodeQrCodes(picture);
        if (codes.isEmpty()) {
            emit pictureWithoutCode();
        } else {
            emit detected(codes);
        }
    }

    int starts = 0;
    int stops = 0;

private:
    bool m_available;
};

// Counts what the screen asked of the display's wake lock.
class CountingWakeLock : public WakeLock {
public:
    QCoro::Task<> acquire() override
    {
        ++acquired;
        held = true;
        co_return;
    }
    QCoro::Task<> release() override
    {
        ++released;
        held = false;
        if (const auto gate = releaseGate) {
            co_await *gate;
        }
    }
    int acquired = 0;
    int released = 0;
    bool held = false;
    // When set, a release ends only once it has fired.
    std::shared_ptr<OneShotEvent> releaseGate;
};

} // namespace KioskTest
