#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;
template <typename T>
class QFutureWatcher;

// The texts of the QR codes in an image, in the order the decoder finds them.
QStringList decodeQrCodes(const QImage &image);

// A source of QR-code detections: each decoded picture reports the texts of its codes as one
// batch. A camera source also hands out the pictures it shows.
class QrScanner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when there is nothing to scan with (no camera).
    virtual bool isAvailable() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void detected(const QStringList &codes);
    void frame(const QImage &image);
};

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

private:
    void onFrame(const QVideoFrame &frame);

    QCamera *m_camera = nullptr;
    QMediaCaptureSession *m_session = nullptr;
    QVideoSink *m_sink = nullptr;
    QFutureWatcher<QStringList> *m_decoding = nullptr;
    qint64 m_lastDecodeMs = 0;
};
