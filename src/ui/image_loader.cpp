/*
 * Fetches pictures over HTTP, decodes them near their shown size and keeps the results under one
 * string key per request. image() and load() look in the cache, then among the failures and the
 * pending loads, and start run() only when none of them has the key, so callers asking for the
 * same key share one fetch. run() settles the key: it removes the pending entry, stores the
 * picture or the failure, completes the waiting load() calls and then emits the signal.
 * clearForTests() raises the generation, so runs started before it store and signal nothing.
 */
#include "ui/image_loader.h"

#include "base/one_shot.h"
#include "base/task_util.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

struct ImageLoader::Pending {
    OneShot<QImage> done;
};

// For a box of 48 by 32, covered and with the token, the key ends in "|48x32|c|t". maxBytes is no
// part of it: requests that differ only there share one result.
QString ImageRequest::key() const
{
    return url.toString(QUrl::FullyEncoded) + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x')
           + QString::number(size.height()) + (fit == ImageFit::cover ? QStringLiteral("|c") : QStringLiteral("|f"))
           + (withHubToken ? QStringLiteral("|t") : QStringLiteral("|-"));
}

ImageLoader &ImageLoader::instance()
{
    static auto *loader = new ImageLoader();
    return *loader;
}

bool ImageLoader::isAllowedUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    return url.scheme() == QLatin1String("https") || HubRequest::isHubOrigin(url);
}

ImageLoader::State ImageLoader::state(const ImageRequest &request) const
{
    const QString key = request.key();
    if (m_cache.contains(key)) {
        return State::ready;
    }
    if (m_failed.contains(key)) {
        return State::failed;
    }
    return m_pending.contains(key) ? State::loading : State::absent;
}

QImage ImageLoader::image(const ImageRequest &request)
{
    const QString key = request.key();
    if (const QImage *cached = m_cache.object(key)) {
        return *cached;
    }
    if (!m_failed.contains(key) && !m_pending.contains(key)) {
        // The entry must be in place before run() is called. A QCoro task starts at once, so a
        // refused URL is settled, and failed() emitted, before this function returns.
        m_pending.insert(key, std::make_shared<Pending>());
        fireAndForget(TASK_LABEL(ImageLoader::run), run(request, m_generation));
    }
    return {};
}

QCoro::Task<QImage> ImageLoader::load(ImageRequest request)
{
    const QString key = request.key();
    if (const QImage *cached = m_cache.object(key)) {
        QImage copy = *cached;
        co_return copy;
    }
    if (m_failed.contains(key)) {
        co_return QImage();
    }
    std::shared_ptr<Pending> pending = m_pending.value(key);
    if (!pending) {
        pending = std::make_shared<Pending>();
        m_pending.insert(key, pending);
        fireAndForget(TASK_LABEL(ImageLoader::run), run(request, m_generation));
    }
    // The local pointer keeps the entry alive after run() has taken it out of the map.
    QImage result = co_await pending->done;
    co_return result;
}

QCoro::Task<> ImageLoader::run(ImageRequest request, quint64 generation)
{
    const QString key = request.key();
    QImage decoded;
    // A refused URL or an empty box sends nothing and is settled as a failure below.
    if (isAllowedUrl(request.url) && !request.size.isEmpty()) {
        HttpRequest http;
        http.method = "GET";
        http.url = request.url;
        if (request.withHubToken) {
            http.headers = HubRequest::headersFor(HubRequest::Headers::accept, request.url);
        }
        http.timeoutMs = HubRequest::defaultTimeoutMs;
        http.maxResponseBytes = request.maxBytes;
        ++m_fetches;
        try {
            const HttpResponse answer = co_await HttpClient::send(std::move(http));
            if (answer.status == 200) {
                decoded = decode(answer.body, request.size, request.fit);
            }
        } catch (const std::exception &) {
            // Any failure shows the caller's fallback.
        }
    }
    // Removed and stored before anyone is told, so a waiter or slot that asks again finds the
    // outcome instead of a load still pending.
    const std::shared_ptr<Pending> pending = m_pending.take(key);
    if (generation == m_generation) {
        if (decoded.isNull()) {
            // Each failure costs 1, so the cache remembers up to 2000; one pushed out is fetched
            // again when next asked for.
            m_failed.insert(key, new bool(true));
        } else {
            // The cost is in whole KiB, at least 1: 40000 decoded bytes cost 39.
            m_cache.insert(key, new QImage(decoded), std::max<qint64>(1, decoded.sizeInBytes() / 1024));
        }
    }
    if (pending) {
        pending->done.set(decoded);
    }
    if (generation == m_generation) {
        if (decoded.isNull()) {
            emit failed(key);
        } else {
            emit loaded(key);
        }
    }
}

QImage ImageLoader::decode(const QByteArray &bytes, const QSize &box, ImageFit fit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(64);
    // The size is asked for before any pixels are decoded, so an oversized picture is turned away
    // early. A format that cannot tell its size is refused too.
    const QSize source = reader.size();
    if (!source.isValid() || source.isEmpty() || source.width() > maxSourceSide || source.height() > maxSourceSide) {
        return {};
    }
    const double sx = static_cast<double>(box.width()) / source.width();
    const double sy = static_cast<double>(box.height()) / source.height();
    // A 400 by 200 picture for a 100 by 100 box has sx 0.25 and sy 0.5. Cover takes 0.5 and
    // decodes 200 by 100, leaving the crop to drawImageInto(); contain takes 0.25 and decodes 100
    // by 50. The cap of 1.0 prevents enlarging.
    const double scale = std::min(1.0, fit == ImageFit::cover ? std::max(sx, sy) : std::min(sx, sy));
    const QSize target(std::max(1, static_cast<int>(std::ceil(source.width() * scale))),
                       std::max(1, static_cast<int>(std::ceil(source.height() * scale))));
    if (target != source) {
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image;
}

qint64 ImageLoader::cachedBytes() const { return static_cast<qint64>(m_cache.totalCost()) * 1024; }

void ImageLoader::clearForTests()
{
    ++m_generation;
    m_cache.clear();
    m_failed.clear();
    m_fetches = 0;
    // Moved out before the waiters are completed: one that resumes and starts a new load then
    // inserts into m_pending, not into the hash being walked.
    const auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto &p : pending) {
        p->done.set(QImage());
    }
}

void drawImageInto(QPainter &painter, const QRectF &rect, const QImage &image, ImageFit fit)
{
    // Also keeps the divisions by the picture's sides below from meeting a zero.
    if (image.isNull() || rect.isEmpty()) {
        return;
    }
    const QSizeF source = image.size();
    if (fit == ImageFit::cover) {
        const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
        const QSizeF taken(rect.width() / scale, rect.height() / scale);
        // A 200 by 100 picture in a 100 by 100 rectangle has scale 1, so the middle 100 by 100 is
        // taken, starting at x 50.
        const QRectF from((source.width() - taken.width()) / 2, (source.height() - taken.height()) / 2, taken.width(),
                          taken.height());
        painter.drawImage(rect, image, from);
    } else {
        const double scale = std::min(rect.width() / source.width(), rect.height() / source.height());
        const QSizeF shown = source * scale;
        const QRectF to(rect.center().x() - shown.width() / 2, rect.center().y() - shown.height() / 2, shown.width(),
                        shown.height());
        painter.drawImage(to, image);
    }
}
