/*
 * Lays out, paints and hit-tests the rows of the message list without child widgets. Sizes,
 * painting and hit tests go through layoutFor(), which keeps finished layouts in a cache keyed by
 * the row's key and checks them by revision and width, so all three see the same geometry. What a
 * layout depends on besides these, the context and its day, is not part of the check; changing it
 * therefore clears the cache.
 */
#include "chat/widgets/message_delegate.h"

#include "base/clock.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_rows.h"
#include "ui/image_loader.h"

#include <QPainter>

namespace {
// The index of the message in the MessageListModel; invalid for the spinner row.
QModelIndex messageIndexOf(const QModelIndex &index)
{
    if (const auto *rows = qobject_cast<const MessageListRows *>(index.model())) {
        return rows->messageIndex(index);
    }
    return index;
}
} // namespace

MessageDelegate::MessageDelegate(QObject *parent) : QAbstractItemDelegate(parent)
{
    connect(&ImageLoader::instance(), &ImageLoader::loaded, this, &MessageDelegate::repaintNeeded);
    connect(&ImageLoader::instance(), &ImageLoader::failed, this, &MessageDelegate::repaintNeeded);
    m_context.now = Clock::now();
}

void MessageDelegate::setContext(const MessageRowContext &context)
{
    m_context = context;
    // Overwrites the time the caller passed in. The layouts held were made with the old context,
    // and layoutFor() could not tell, so they are dropped.
    m_context.now = Clock::now();
    m_layouts.clear();
}

bool MessageDelegate::followClock()
{
    // From 10:00 to 23:59 nothing is touched; at 00:01 the next day the new time is taken and the
    // layouts go.
    const QDateTime now = Clock::now();
    if (now.date() == m_context.now.date()) {
        return false;
    }
    m_context.now = now;
    m_layouts.clear();
    return true;
}

// Needs no clearing: layoutFor() replaces a layout of another width when its row is next asked
// for.
void MessageDelegate::setRowWidth(int width) { m_width = std::max(1, width); }

// Lowering the limit may delete layouts at once, and with them what layoutFor() returned.
void MessageDelegate::setHeldHeight(int height) { m_layouts.setMaxCost(std::max(1, height)); }

// The index must be that of a message, since the spinner row has no model behind it; callers test
// for that first. The cache owns the result, so use the reference at once: the next layout made or
// a clear may delete it.
const MessageRowLayout &MessageDelegate::layoutFor(const QModelIndex &listIndex, int width) const
{
    const QModelIndex index = messageIndexOf(listIndex);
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
        // A row taller than all that is held is still held, alone.
        const qsizetype cost = std::clamp<qsizetype>(made->layout->height(), 1, m_layouts.maxCost());
        // The cache takes ownership. It deletes an object that costs more than its limit right on
        // insert, so the clamp above also keeps this pointer valid: with a limit of 2400, a row of
        // 3000 pixels costs 2400.
        held = made.release();
        m_layouts.insert(key, held, cost);
    }
    return *held->layout;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &listIndex) const
{
    const QModelIndex index = messageIndexOf(listIndex);
    if (!index.isValid()) {
        return QSize(m_width, spinnerRowHeight);
    }
    return QSize(m_width, layoutFor(index, m_width).height());
}

void MessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!messageIndexOf(index).isValid()) {
        // The spinner row: a small ring in the middle of its own row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // With a row of 34 pixels the 18 pixel ring starts 8 below the top; the white disc behind
        // it reaches 5 further on each side.
        const QRectF ring(option.rect.center().x() - 9.0, option.rect.top() + (spinnerRowHeight - 18) / 2.0, 18, 18);
        painter->setBrush(Qt::white);
        painter->setPen(QPen(QColor(0, 0, 0, 30), 1));
        painter->drawEllipse(ring.adjusted(-5, -5, 5, 5));
        QPen pen(m_context.accent, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree: from twelve o'clock, three quarters of a turn
        // clockwise.
        painter->drawArc(ring, 90 * 16, -270 * 16);
        painter->restore();
        return;
    }
    layoutFor(index, m_width).paint(*painter, option.rect.topLeft());
}

MessageHitTarget MessageDelegate::hitTest(const QModelIndex &index, const QRect &rowRect, const QPoint &point) const
{
    if (!index.isValid() || !messageIndexOf(index).isValid()) {
        return {};
    }
    // Uses the width that paint() uses and moves the point into row coordinates, so hits match
    // what is drawn.
    return layoutFor(index, m_width).hitTest(point - rowRect.topLeft());
}

QString MessageDelegate::readingOf(const Message &message) const
{
    MessageRowContext context = m_context;
    // A copy with the present time, so that the text is current while the held layouts and their
    // day stay as they are.
    context.now = Clock::now();
    return MessageListModel::accessibleText(message, MessageRowLayout::timeLineTextOf(message, context),
                                            message.replyTo ? MessageRowLayout::replyQuoteTextsOf(*message.replyTo)
                                                            : QStringList());
}
