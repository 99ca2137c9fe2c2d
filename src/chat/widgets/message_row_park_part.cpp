/*
 * Places, draws and hit-tests the pickup chip of a parked call. layout() comes first: it sets the
 * slot and the rectangle, or leaves both empty, and the other methods then have nothing to do. It
 * works from the content's left edge, so translate() has to move the chip to its final place
 * before it is painted or hit-tested.
 */
#include "chat/widgets/message_row_park_part.h"

#include "chat/widgets/message_row_style.h"

#include <QPainter>

using namespace MessageRowStyle;

int MessageRowParkPart::layout(const Message &message, const MessageRowContext &context, int top)
{
    // A user's text that reads like an announcement offers nothing.
    if (message.senderType != QLatin1String("user") && !message.isSystem()) {
        m_slot = message.pickableParkSlot();
    }
    if (!m_slot) {
        return top;
    }
    const int y = top + gap;
    // The 20 extra pixels leave 10 on either side of the centred text: a text 90 wide gives a chip
    // 110 wide.
    m_rect = QRect(0, y, textWidth(pickupFont(context), pickupText()) + 20, chipHeight);
    return y + chipHeight;
}

void MessageRowParkPart::translate(const QPoint &offset)
{
    if (!m_rect.isNull()) {
        m_rect.translate(offset);
    }
}

void MessageRowParkPart::paint(QPainter &p, const MessageRowContext &context) const
{
    if (m_rect.isNull()) {
        return;
    }
    p.setPen(QPen(context.accent, 1.2));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the outline within the chip's rectangle apart from a sliver of
    // the pen, and a radius of half the height makes the ends round.
    p.drawRoundedRect(QRectF(m_rect).adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2.0, chipHeight / 2.0);
    drawElided(p, m_rect, pickupFont(context), context.accent, pickupText(), Qt::AlignCenter);
}

bool MessageRowParkPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    if (!m_slot || !m_rect.contains(point)) {
        return false;
    }
    target.kind = MessageHitTarget::Kind::parkPickup;
    target.slot = *m_slot;
    return true;
}

void MessageRowParkPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    if (!m_rect.isNull() && m_slot) {
        // The helper hands back the part it added, so the slot goes straight into that part's
        // target.
        addMessageRowPart(parts, MessageHitTarget::Kind::parkPickup, m_rect, pickupName(*m_slot)).target.slot = *m_slot;
    }
}

QString MessageRowParkPart::pickupText() { return QStringLiteral("タップして取得"); }

QString MessageRowParkPart::pickupName(qint64 slot)
{
    return QStringLiteral("タップして取得、スロット ") + QString::number(slot) + QStringLiteral(" のパーク保留");
}

QFont MessageRowParkPart::pickupFont(const MessageRowContext &context)
{
    return sized(context.font, senderPixelSize, QFont::DemiBold);
}
