#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>

#include <qcoro/qcorotask.h>

// The one road of a user's picture from the network to the screen, shared by every avatar (the
// tab bar's account button, the account screen, later the chat rows).

// Whether the URL may be fetched as a picture: an absolute http or https URL.
bool isFetchablePictureUrl(const QUrl &url);

// Fetches the picture without any header (it is public and gets no credentials) and decodes it
// small: just enough pixels to cover a side x side square. Every decoded format (1-bit, indexed,
// RGB without alpha, 16-bit) comes back as premultiplied ARGB. A null image when the answer is
// not 200, not a picture, or the request fails.
QCoro::Task<QImage> fetchAvatarPicture(QUrl url, int side);

// Decodes picture bytes the same way (for tests and pictures already at hand).
QImage decodeAvatarPicture(const QByteArray &bytes, int side);

// The picture scaled to fill a circle of size x size logical pixels at the ratio, centred, with
// what sticks out cut off; transparent outside the circle.
QPixmap circularPicture(const QImage &image, int size, qreal ratio);
