/*
 * Builds square loader requests for pictures by url, matches the loader's keys back to a picture,
 * and decodes raw bytes at a bounded size.
 */
#include "chat/screens/room_pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>
#include <QUrl>

namespace RoomPictures {

ImageRequest request(const QString &url, int side)
{
    ImageRequest r;
    r.url = QUrl(url);
    r.size = QSize(side, side);
    r.fit = ImageFit::cover;
    r.withHubToken = true;
    // Thumbnails come from the stored files themselves: the cap of the message list's pictures.
    r.maxBytes = 20 * 1024 * 1024;
    return r;
}

bool isOf(const QString &key, const QString &url)
{
    // The separator belongs to the prefix: without it a key for /a/10 would also match the url
    // /a/1.
    return key.startsWith(QUrl(url).toString(QUrl::FullyEncoded) + QLatin1Char('|'));
}

QImage decodeForView(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMb);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    // An 8000x6000 picture is decoded at 5461x4096: the shorter side meets maxSide.
    if (original.isValid() && (original.width() > maxSide || original.height() > maxSide)) {
        reader.setScaledSize(original.scaled(maxSide, maxSide, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

} // namespace RoomPictures
