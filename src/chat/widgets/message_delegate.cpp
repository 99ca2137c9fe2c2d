#include "chat/widgets/message_delegate.h"

#include "chat/widgets/message_list_model.h"
#include "ui/image_loader.h"

#include <QPainter>

MessageDelegate::MessageDelegate(QObject *parent) : QAbstractItemDelegate(parent)
{
    connect(&ImageLoader::instance(), &ImageLoader::loaded, this, &MessageDelegate::repaintNeeded);
    connect(&ImageLoader::instance(), &ImageLoader::failed, this, &MessageDelegate::repaintNeeded);
}

void MessageDelegate::setContext(const MessageRowContext &context)
{
    m_context = context;
    m_heights.clear();
    m_layouts.clear();
}

void MessageDelegate::setRowWidth(int width) { m_width = std::max(1, width); }

const MessageRowLayout &MessageDelegate::layoutFor(const QModelIndex &index, int width) const
{
    const auto *model = static_cast<const MessageListModel *>(index.model());
    const quint64 key = model->keyAt(index.row());
    const quint64 revision = model->revisionAt(index.row());
    Held *held = m_layouts.object(key);
    if (!held || held->revision != revision || held->width != width) {
        auto made = std::make_unique<Held>();
        made->revision = revision;
        made->width = width;
        made->layout = std::make_unique<MessageRowLayout>(model->at(index.row()), model->isExpanded(index.row()), width,
                                                          m_context);
        ++m_made;
        m_heights.insert(key, Height{revision, width, made->layout->height()});
        held = made.release();
        m_layouts.insert(key, held);
    }
    return *held->layout;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = static_cast<const MessageListModel *>(index.model());
    const quint64 key = model->keyAt(index.row());
    const quint64 revision = model->revisionAt(index.row());
    const auto it = m_heights.constFind(key);
    if (it != m_heights.constEnd() && it->revision == revision && it->width == m_width) {
        return QSize(m_width, it->height);
    }
    return QSize(m_width, layoutFor(index, m_width).height());
}

void MessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    layoutFor(index, m_width).paint(*painter, option.rect.topLeft());
}

MessageHitTarget MessageDelegate::hitTest(const QModelIndex &index, const QRect &rowRect, const QPoint &point) const
{
    if (!index.isValid()) {
        return {};
    }
    return layoutFor(index, m_width).hitTest(point - rowRect.topLeft());
}
