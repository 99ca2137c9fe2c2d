/*
 * Decides what stands beside a message bubble and paints it. messageAvatarFor() turns a message
 * into a small description (kind, colour, initial, picture URL), and paintMessageAvatar() draws
 * that description later without needing the message. Colour and initial are filled in for the
 * other kinds too, because a picture that isn't there yet is drawn as the initial circle. Pictures
 * and the application icon share one clipped painting path.
 */
#include "chat/widgets/message_avatar.h"

#include "auth/auth_service.h"
#include "core/brand/app_variant.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace {
// The length must stay equal to the 6 in messageAvatarColor(), which indexes this array without a
// further check.
constexpr QRgb palette[] = {0xFFFFADAD, 0xFFFFD6A5, 0xFFFDFFB6, 0xFFCAFFBF, 0xFFA0C4FF, 0xFFBDB2FF};

bool isHttpUrl(const QString &url)
{
    const QString lower = url.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

QString firstCharacter(const QString &text)
{
    // Cuts by grapheme, not by QChar: a surrogate pair or a letter with combining marks stays
    // whole, where left(1) could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}
} // namespace

bool botMessageUsesFlavorAvatar(const Message &message)
{
    if (!message.isWebhook()) {
        return false;
    }
    if (!message.senderAvatarUrl || message.senderAvatarUrl->isEmpty()) {
        return true;
    }
    return !isHttpUrl(*message.senderAvatarUrl);
}

QColor messageAvatarColor(qint64 userId)
{
    // The remainder keeps the sign in C++, so it is shifted into 0 to 5: for -1 it is -1, then 5,
    // then 5; for 7 it is 1, then 7, then 1.
    const qint64 index = ((userId % 6) + 6) % 6;
    return QColor::fromRgba(palette[index]);
}

QString messageAvatarInitial(const QString &senderName)
{
    if (senderName.isEmpty()) {
        return QStringLiteral("?");
    }
    return firstCharacter(senderName).toUpper();
}

MessageAvatar messageAvatarFor(const Message &message, bool isMine)
{
    MessageAvatar avatar;
    avatar.color = messageAvatarColor(message.userId);
    avatar.initial = messageAvatarInitial(message.sender);
    avatar.tappable = !message.isWebhook();
    // Checked before the URL is used: a webhook's URL that isn't http(s) would otherwise be taken
    // for a picture below.
    if (botMessageUsesFlavorAvatar(message)) {
        avatar.kind = MessageAvatar::Kind::appIcon;
        return avatar;
    }
    std::optional<QString> url = message.senderAvatarUrl;
    // Only an absent URL is filled from the signed-in user; one that is present but empty stays
    // and leads to the initial circle.
    if (!url && isMine) {
        url = AuthService::myAvatarUrl();
    }
    if (url && !url->isEmpty()) {
        avatar.kind = MessageAvatar::Kind::picture;
        avatar.pictureUrl = QUrl(*url);
    }
    return avatar;
}

ImageRequest avatarImageRequest(const QUrl &url, int diameter, qreal devicePixelRatio)
{
    ImageRequest request;
    request.url = url;
    const int pixels = decodePixelsForRatio(devicePixelRatio, diameter);
    request.size = QSize(pixels, pixels);
    request.fit = ImageFit::cover;
    request.withHubToken = false;
    request.maxBytes = 2 * 1024 * 1024;
    return request;
}

void paintInitialCircle(QPainter &painter, const QRect &rect, const QColor &background, const QColor &foreground,
                        const QString &initial, double fontShare)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(rect);
    QFont font = painter.font();
    font.setBold(true);
    // The share is of the radius: a 32 pixel circle at 0.9 gives 14.4, so 14 pixels. The lower
    // bound is there because a font's pixel size must be above zero.
    font.setPixelSize(std::max(1, qRound(rect.height() / 2.0 * fontShare)));
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(rect, Qt::AlignCenter, initial);
    painter.restore();
}

void paintPictureCircle(QPainter &painter, const QRect &rect, const QImage &image)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(rect));
    // The clip lasts until restore(), so the save and restore pair keeps it from cutting off what
    // is painted next.
    painter.setClipPath(clip);
    drawImageInto(painter, QRectF(rect), image, ImageFit::cover);
    painter.restore();
}

void paintAppIconCircle(QPainter &painter, const QRect &rect, qreal devicePixelRatio)
{
    // Decoded once per shown size, not at the asset's full size.
    static QHash<int, QImage> decoded;
    // The cache key is the size in device pixels, so screens with different ratios get their own
    // image. The static cache has no lock: call this from one thread.
    const int pixels = decodePixelsForRatio(devicePixelRatio, rect.width());
    auto it = decoded.find(pixels);
    if (it == decoded.end()) {
        QImageReader reader(QStringLiteral(":/") + AppVariant::appIconAsset());
        // Must be set before read(), which then delivers the image already scaled.
        reader.setScaledSize(QSize(pixels, pixels));
        it = decoded.insert(pixels, reader.read());
    }
    paintPictureCircle(painter, rect, *it);
}

void paintMessageAvatar(QPainter &painter, const QRect &rect, const MessageAvatar &avatar, qreal devicePixelRatio)
{
    switch (avatar.kind) {
    case MessageAvatar::Kind::appIcon:
        paintAppIconCircle(painter, rect, devicePixelRatio);
        return;
    case MessageAvatar::Kind::picture: {
        const QImage image =
            ImageLoader::instance().image(avatarImageRequest(avatar.pictureUrl, rect.width(), devicePixelRatio));
        // No image yet, or none at all: leave the switch and paint the initial circle in its
        // place.
        if (!image.isNull()) {
            paintPictureCircle(painter, rect, image);
            return;
        }
        break;
    }
    case MessageAvatar::Kind::initial:
        break;
    }
    paintInitialCircle(painter, rect, avatar.color, Qt::white, avatar.initial, 0.9);
}
