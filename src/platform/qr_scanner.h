#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>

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
    // Reads the codes of a still picture (an image file the user picked, where there is no
    // camera) with the decoder of the camera's pictures: its codes are reported as one batch on
    // detected, or pictureWithoutCode when it holds none. Works whether the camera is available
    // or not; where there is no decoder at all, the picture is not read (pictureNotRead).
    virtual void scanPicture(const QImage &picture) = 0;

    // The machine's default camera (from the media module, loaded on first use).
    static QrScanner *createCamera(QObject *parent = nullptr);

signals:
    void detected(const QStringList &codes);
    void frame(const QImage &image);
    void pictureWithoutCode();
    // This process cannot read pictures at all (no decoder): the picture was never looked at.
    void pictureNotRead();
};
