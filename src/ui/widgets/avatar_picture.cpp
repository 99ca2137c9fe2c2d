/*
 * Turns a picture URL into a round pixmap in two stages that the caller joins. The fetching
 * coroutine checks the URL, sends the request and hands the body of a 200 answer to the decoder;
 * the circle painter then scales and clips the decoded image. A failed stage shows up as a null
 * QImage, which the painter turns into a fully transparent pixmap.
 */
#include "ui/widgets/avatar_picture.h"

#include "platform/http_client.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

bool isFetchablePictureUrl(const QUrl &url)
{
    return url.isValid() && !url.isRelative()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

QImage decodeAvatarPicture(const QByteArray &bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize original = reader.size();
    // A 400 x 200 source with side 48 is read at 96 x 48: the shorter edge meets the side and the
    // longer one overhangs. A source whose size the reader cannot tell beforehand is read at full
    // size.
    if (side > 0 && original.isValid() && (original.width() > side || original.height() > side)) {
        // Only the covering square's worth of pixels is needed.
        reader.setScaledSize(original.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // One pixel format for every source, so scaling and clipping treat them all alike.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QCoro::Task<QImage> fetchAvatarPicture(QUrl url, int side)
{
    if (!isFetchablePictureUrl(url)) {
        co_return QImage();
    }
    HttpRequest request;
    request.url = url; // no headers: the picture is public and gets no credentials
    HttpResponse answer;
    try {
        answer = co_await HttpClient::send(std::move(request));
    } catch (const std::exception &) {
        co_return QImage();
    }
    if (answer.status != 200) {
        co_return QImage();
    }
    co_return decodeAvatarPicture(answer.body, side);
}

QPixmap circularPicture(const QImage &image, int size, qreal ratio)
{
    // In physical pixels: size 24 at ratio 1.5 gives 36. The minimum of 1 keeps the image valid to
    // paint on.
    const int side = std::max(1, qRound(size * ratio));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (!image.isNull()) {
        const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage scaled = source.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, side, side));
        painter.setClipPath(circle);
        // The offsets are zero or negative: a 96 x 48 picture at side 48 starts at x = -24, losing
        // equal strips left and right.
        painter.drawImage(QPoint((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled);
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}
