#pragma once

#include "ui/image_loader.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The pictures of the room management screens (room icons, avatars, file thumbnails) come from
// the one image loader of the ui kit, with the hub token (which it sends only to the hub's own
// origin), decoded at the size shown and kept in its cache.
namespace RoomPictures {

// The picture at url covering a square of side physical pixels.
ImageRequest request(const QString &url, int side);
// Whether an image loader key (loaded, failed) is one of the picture at url, at any size.
bool isOf(const QString &key, const QString &url);

// The image view page's picture: bytes decoded whole, or to cover a square of maxSide when they
// are larger, within the decoder's memory cap; a null image when they hold none.
constexpr int maxSide = 4096;
constexpr int allocationLimitMb = 256;
QImage decodeForView(const QByteArray &bytes);

} // namespace RoomPictures
