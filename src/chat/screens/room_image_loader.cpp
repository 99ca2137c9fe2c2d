/*
 * Answers requests for pictures at once from a cache, or starts a load and returns a null image
 * meanwhile. A key of size and url moves from pending to either the cache or the failed set, and
 * the signal that follows tells callers to ask again. A failed key is not tried again until the
 * failures are cleared, while a picture dropped from the cache is simply loaded anew.
 */
#include "chat/screens/room_image_loader.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {
// A number holds no bar, so the first one ends the size and different pairs cannot share a key.
QString keyOf(const QString &url, int side) { return QString::number(side) + QLatin1Char('|') + url; }
} // namespace

RoomImageLoader &RoomImageLoader::instance()
{
    // Never deleted, so a load still running can use its plain pointer to the loader.
    static RoomImageLoader *loader = new RoomImageLoader;
    return *loader;
}

QImage RoomImageLoader::image(const QString &url, int side)
{
    const QString key = keyOf(url, side);
    if (const QImage *cached = m_cache.object(key)) {
        return *cached;
    }
    if (!m_pending.contains(key) && !m_failed.contains(key)) {
        start(key, url, side);
    }
    return QImage();
}

bool RoomImageLoader::hasFailed(const QString &url, int side) const { return m_failed.contains(keyOf(url, side)); }

QImage RoomImageLoader::decode(const QByteArray &bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMb);
    reader.setAutoTransform(true);
    const int target = std::clamp(side, 1, maxSide);
    const QSize original = reader.size();
    if (original.isValid() && (original.width() > target || original.height() > target)) {
        // Expanding makes the shorter side meet the target: 4000 x 3000 at 100 becomes 133 x 100.
        // A picture within the target on both sides keeps its size.
        reader.setScaledSize(original.scaled(target, target, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

void RoomImageLoader::start(const QString &key, const QString &url, int side)
{
    const QUrl target(url);
    if (!target.isValid() || (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http"))) {
        m_failed.insert(key);
        return;
    }
    m_pending.insert(key);
    // Everything is a parameter and nothing a capture: parameters are copied into the coroutine's
    // frame, while captures would end with the lambda when start returns.
    auto run = [](RoomImageLoader *self, QString key, QUrl target, QString url, int side) -> QCoro::Task<> {
        QImage image;
        try {
            const QByteArray bytes = co_await ChatApiService::fetchBytes(target);
            image = decode(bytes, side);
        } catch (...) {
            image = QImage();
        }
        // The sets and the cache are settled before the signal, so a slot that calls image() again
        // sees the final state.
        self->m_pending.remove(key);
        if (image.isNull()) {
            self->m_failed.insert(key);
            emit self->failed(url, side);
            co_return;
        }
        // For example, 56 x 56 pixels of 4 bytes are 12544 bytes and cost 12; a tiny picture costs
        // 1 instead of 0.
        const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
        self->m_cache.insert(key, new QImage(image), cost);
        emit self->loaded(url, side);
    };
    fireAndForget(TASK_LABEL(RoomImageLoader::start), run(this, key, target, url, side));
}

void RoomImageLoader::clearForTests()
{
    // Pending keys stay, so a load under way is not started twice.
    m_cache.clear();
    m_failed.clear();
}
