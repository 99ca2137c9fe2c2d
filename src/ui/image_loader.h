#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

class QPainter;
class QRectF;

// How a picture takes its box: covering it (cropped to the box's shape) or fitting inside it.
enum class ImageFit { cover, contain };

// One picture at one shown size.
struct ImageRequest {
    QUrl url;
    // The box it is shown in, in physical pixels (decodePixelsFor); the picture is decoded at
    // this size (never larger than the picture itself).
    QSize size;
    ImageFit fit = ImageFit::cover;
    // Send the hub token with the request. It goes only to the hub's own origin, never to
    // another host, and redirects never leave the origin.
    bool withHubToken = false;
    // The longest answer body taken.
    qint64 maxBytes = 8 * 1024 * 1024;

    // The cache key: URL, size, fit and token flag.
    QString key() const;
};

// The one image loader of the application. Pictures are fetched on the process's HTTP client,
// decoded at the size they are shown, and kept in an LRU cache by decoded bytes; a failed picture
// is remembered (the caller shows its fallback) until the cache is cleared. Only https URLs load,
// or URLs on the hub's own origin (a development hub may be plain http on loopback).
class ImageLoader : public QObject {
    Q_OBJECT
public:
    enum class State { absent, loading, ready, failed };

    static ImageLoader &instance();

    // The decoded picture when it is ready; a null image otherwise, and then a load is started
    // unless one runs or the picture failed. loaded() or failed() tells when it is settled.
    QImage image(const ImageRequest &request);
    State state(const ImageRequest &request) const;
    // Loads (or takes from the cache) and completes with the picture, a null image on failure.
    QCoro::Task<QImage> load(ImageRequest request);

    // Whether a URL may be fetched at all: https, or the hub's own origin.
    static bool isAllowedUrl(const QUrl &url);
    // The largest picture (either side, in pixels) that is decoded at all.
    static constexpr int maxSourceSide = 12000;

    qint64 cachedBytes() const;
    int fetchCount() const { return m_fetches; }
    // Test support: forgets every picture and failure (loads under way finish unseen).
    void clearForTests();

signals:
    void loaded(const QString &key);
    void failed(const QString &key);

private:
    ImageLoader() = default;
    QCoro::Task<> run(ImageRequest request, quint64 generation);
    static QImage decode(const QByteArray &bytes, const QSize &box, ImageFit fit);

    struct Pending;
    QCache<QString, QImage> m_cache{64 * 1024}; // cost in KiB
    QCache<QString, bool> m_failed{2000};
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    quint64 m_generation = 0;
    int m_fetches = 0;
};

// Draws the picture into the rectangle, covering it (the middle of the picture, cropped to the
// rectangle's shape) or fitting it inside, centred.
void drawImageInto(QPainter &painter, const QRectF &rect, const QImage &image, ImageFit fit);
