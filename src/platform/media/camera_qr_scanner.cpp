/*
 * Shows camera pictures, looks for QR codes in them on worker threads, and does the same for
 * single pictures handed in. Each camera frame goes from the sink to onFrame, which emits it for
 * display and now and then starts decodeQrCodes through m_decoding. scanPicture uses a watcher of
 * its own for each picture, so it works without start(). Results come back through the watchers'
 * finished signals.
 */
#include "platform/media/camera_qr_scanner.h"

#include <QCamera>
#include <QDateTime>
#include <QFutureWatcher>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

QStringList decodeQrCodes(const QImage &image)
{
    if (image.isNull()) {
        return {};
    }
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so gray has to outlive it. The row length is passed
    // because QImage pads rows to 4 bytes: a width of 5 takes 8.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    QStringList texts;
    for (const auto &result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) {
            texts << QString::fromStdString(result.text());
        }
    }
    return texts;
}

CameraQrScanner::CameraQrScanner(QObject *parent) : QrScanner(parent) {}

CameraQrScanner::~CameraQrScanner()
{
    stop();
    // The workers hold only their own copies of the pictures; let them finish.
    if (m_decoding) {
        m_decoding->waitForFinished();
    }
    for (auto *picture : std::as_const(m_pictures)) {
        picture->waitForFinished();
    }
}

bool CameraQrScanner::isAvailable() const { return !QMediaDevices::videoInputs().isEmpty(); }

void CameraQrScanner::start()
{
    if (m_camera || !isAvailable()) {
        return;
    }
    m_camera = new QCamera(QMediaDevices::defaultVideoInput(), this);
    m_session = new QMediaCaptureSession(this);
    m_sink = new QVideoSink(this);
    m_session->setCamera(m_camera);
    m_session->setVideoSink(m_sink);
    m_decoding = new QFutureWatcher<QStringList>(this);
    connect(m_decoding, &QFutureWatcher<QStringList>::finished, this, [this] {
        const QStringList codes = m_decoding->result();
        if (!codes.isEmpty()) {
            emit detected(codes);
        }
    });
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &CameraQrScanner::onFrame);
    m_camera->start();
}

void CameraQrScanner::stop()
{
    if (!m_camera) {
        return;
    }
    m_camera->stop();
    // Frames stop reaching onFrame, while m_decoding stays connected, so a decode already under
    // way can still report its codes.
    disconnect(m_sink, nullptr, this, nullptr);
}

void CameraQrScanner::onFrame(const QVideoFrame &videoFrame)
{
    const QImage image = videoFrame.toImage();
    if (image.isNull()) {
        return;
    }
    emit frame(image);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Frames that come during a decode or too soon are shown but not decoded: 150 ms after the
    // last start is skipped, 200 ms is not. Setting a new future on a busy watcher would lose the
    // running result.
    if (m_decoding->isRunning() || now - m_lastDecodeMs < decodeIntervalMs) {
        return;
    }
    m_lastDecodeMs = now;
    m_decoding->setFuture(QtConcurrent::run(decodeQrCodes, image));
}

void CameraQrScanner::scanPicture(const QImage &picture)
{
    auto *watcher = new QFutureWatcher<QStringList>(this);
    m_pictures.append(watcher);
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
        // Taken off the list before it is deleted, or the destructor would wait on a dangling
        // pointer. Deletion is deferred because this runs inside the watcher's own signal.
        m_pictures.removeOne(watcher);
        watcher->deleteLater();
        const QStringList codes = watcher->result();
        if (codes.isEmpty()) {
            emit pictureWithoutCode();
        } else {
            emit detected(codes);
        }
    });
    // Set after connecting, so a decode that ends at once is still noticed.
    watcher->setFuture(QtConcurrent::run(decodeQrCodes, picture));
}
