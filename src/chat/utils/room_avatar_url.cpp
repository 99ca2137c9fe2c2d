#include "chat/utils/room_avatar_url.h"

#include <QUrl>

std::optional<QString> roomListIconUrl(const ChatRoom &room)
{
    if (!room.iconUrl || room.iconUrl->isEmpty()) {
        return std::nullopt;
    }
    // Letters, digits and - _ . ! ~ * ' ( ) stay; everything else becomes %XX of its UTF-8 bytes.
    const QByteArray version = QUrl::toPercentEncoding(room.updatedAt, QByteArrayLiteral("!*'()"));
    return *room.iconUrl + QStringLiteral("?v=") + QString::fromLatin1(version);
}
