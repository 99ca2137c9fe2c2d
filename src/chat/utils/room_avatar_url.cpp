#include "chat/utils/room_avatar_url.h"

#include <QUrl>

std::optional<QString> roomListIconUrl(const ChatRoom &room)
{
    if (!room.iconUrl || room.iconUrl->isEmpty()) {
        return std::nullopt;
    }
    // Letters, digits and - _ . ! ~ * ' ( ) stay; everything else becomes %XX of its UTF-8 bytes.
    const QString version =
        QStringLiteral("v=") + QString::fromLatin1(QUrl::toPercentEncoding(room.updatedAt, QByteArrayLiteral("!*'()")));
    // A query the icon's URL already has (a size, a signature) stays as it is, in front of ours;
    // a fragment stays behind it.
    QUrl url(*room.iconUrl);
    const QString query = url.query(QUrl::FullyEncoded);
    url.setQuery(query.isEmpty() ? version : query + QLatin1Char('&') + version, QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}
