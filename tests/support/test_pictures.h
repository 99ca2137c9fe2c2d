#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// A PNG picture of w x h pixels in one colour, as a hub or a file picker would hand it over.
inline QByteArray plainPng(int w, int h, const QColor &fill = QColor(40, 90, 160))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
