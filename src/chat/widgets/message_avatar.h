#pragma once

#include "chat/models/message.h"
#include "ui/image_loader.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QUrl>

class QPainter;

// The avatar beside a message bubble: the application icon for bots without a picture of their
// own, the sender's picture, or a coloured circle with the sender's initial.

// Whether a bot's message shows the application icon: a webhook message without a picture URL,
// or with one that is not an http(s) URL.
bool botMessageUsesFlavorAvatar(const Message &message);

// The initial circle's colour by the sender's user id (six colours; negative ids count too).
QColor messageAvatarColor(qint64 userId);
// The first character of the name in upper case, "?" for an empty name.
QString messageAvatarInitial(const QString &senderName);

struct MessageAvatar {
    enum class Kind { appIcon, picture, initial };
    Kind kind = Kind::initial;
    QColor color;
    QString initial;
    // The picture (kind picture); the initial circle stands in while it loads and when it fails.
    QUrl pictureUrl;
    // A tap opens the sender's profile (every sender but a webhook).
    bool tappable = true;
};

// What the avatar of the message shows. An own message without a picture URL of its own shows
// the signed-in user's picture; an empty URL counts as none.
MessageAvatar messageAvatarFor(const Message &message, bool isMine);

// The loader request of a picture shown in a circle of that diameter (logical pixels). Pictures of
// people load without the hub token, over https only (or from the hub itself), at most 2 MB.
ImageRequest avatarImageRequest(const QUrl &url, int diameter, qreal devicePixelRatio);

// Paints the avatar into the square (32 logical pixels beside a bubble).
void paintMessageAvatar(QPainter &painter, const QRect &rect, const MessageAvatar &avatar, qreal devicePixelRatio);
// The initial in a circle of the colour, in bold, white text at the given point size share.
void paintInitialCircle(QPainter &painter, const QRect &rect, const QColor &background, const QColor &foreground,
                        const QString &initial, double fontShare);
// The application icon of the running build, decoded at the shown size, clipped to a circle.
void paintAppIconCircle(QPainter &painter, const QRect &rect, qreal devicePixelRatio);
// The picture covering the circle.
void paintPictureCircle(QPainter &painter, const QRect &rect, const QImage &image);
