#pragma once

#include "platform/qr_scanner.h"

#include <QImage>
#include <QStringList>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;
template <typename T>
class QFutureWatcher;

// The texts of the QR codes in an image, in the order the decoder finds them.
QStringList decodeQrCodes(const QImage &image);

// The system's default camera through Qt Multimedia, decoded with ZXing off the UI thread, at
// most one picture at a time and decodeIntervalMs apart.
class CameraQrScanner : public QrScanner {
    Q_OBJECT
public:
    explicit CameraQrScanner(QObject *parent = nullptr);
    ~CameraQrScanner() override;

    static constexpr int decodeIntervalMs = 200;

    bool isAvailable() const override;
    void start() override;
    void stop() override;
    // Decoded off the UI thread like the camera's pictures, each picture on its own.
    void scanPicture(const QImage &picture) override;

private:
    void onFrame(const QVideoFrame &frame);

    QCamera *m_camera = nullptr;
    QMediaCaptureSession *m_session = nullptr;
    QVideoSink *m_sink = nullptr;
    QFutureWatcher<QStringList> *m_decoding = nullptr;
    // The pictures being decoded (scanPicture).
    QList<QFutureWatcher<QStringList> *> m_pictures;
    qint64 m_lastDecodeMs = 0;
};
