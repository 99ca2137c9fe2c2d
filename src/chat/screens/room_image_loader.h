#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

// Pictures of the room management screens (room icons, avatars, file thumbnails, the image
// view), fetched through the chat client, so the bearer token goes only to the hub's own origin,
// decoded at the size shown (within a pixel cap) and kept in a small cache. Every answer is
// announced by url and size, loaded or failed.
class RoomImageLoader : public QObject {
    Q_OBJECT
public:
    // Largest side a picture is decoded at, and the decoder's memory cap.
    static constexpr int maxSide = 4096;
    static constexpr int allocationLimitMb = 256;

    static RoomImageLoader &instance();

    // The picture for url at side pixels (cut to cover a square of that side) when it is at
    // hand; otherwise a null image, and loading starts once for that url and side.
    QImage image(const QString &url, int side);
    // Whether loading url at side has failed (until the cache forgets it).
    bool hasFailed(const QString &url, int side) const;

    // Decodes bytes to cover side x side (never beyond maxSide); a null image when they hold none.
    static QImage decode(const QByteArray &bytes, int side);

    // Test control: forgets every picture and failure.
    void clearForTests();

signals:
    void loaded(const QString &url, int side);
    void failed(const QString &url, int side);

private:
    RoomImageLoader() = default;
    void start(const QString &key, const QString &url, int side);

    QCache<QString, QImage> m_cache{64 * 1024}; // costs in kB of pixels: about 64 MB
    QSet<QString> m_pending;
    QSet<QString> m_failed;
};
