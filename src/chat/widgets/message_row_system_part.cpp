/*
 * Lays out a system message as a centred box, with a pickup line when the message has a slot to
 * pick up. layout() breaks the text at the widest width allowed, then shrinks the box to the
 * widest line, and paint() makes up for the difference. The rectangles are in the row's own
 * coordinates from the start. With a slot, a click in the box, the listed part and the row's own
 * target all lead to the same pickup.
 */
#include "chat/widgets/message_row_system_part.h"

#include "chat/widgets/message_row_park_part.h"
#include "chat/widgets/message_row_style.h"
#include "chat/widgets/message_row_text_part.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace MessageRowStyle;

namespace {
constexpr int systemPixelSize = 13;
constexpr int boxPaddingH = 12;
constexpr int boxPaddingV = 8;
constexpr int rowMarginV = 6;
} // namespace

int MessageRowSystemPart::layout(const Message &message, const MessageRowContext &context, int width)
{
    m_slot = message.pickableParkSlot();
    // 16 pixels stay free on either side, within limits of 80 and 480. A row of 600 gets 480 and
    // one of 300 gets 268; a row of 100 would get 68 and is raised to 80.
    const int maxBox = std::max(80, std::min(width - 2 * 16, 480));
    const int inner = maxBox - 2 * boxPaddingH;
    m_text.setFont(sized(context.font, systemPixelSize));
    m_text.setText(MessageRowTextPart::forLayout(message.content));
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text.setTextOption(option);
    m_layoutWidth = inner;
    // With no limit on the shown lines, the height covers the whole text; a system row does not
    // fold.
    const MessageRowTextPart::Lines lines = MessageRowTextPart::breakLines(m_text, inner, INT_MAX);
    m_lines = lines.count;
    const int textHeight = static_cast<int>(std::ceil(lines.shownHeight));
    int boxInner = static_cast<int>(std::ceil(lines.naturalWidth));
    int contentHeight = textHeight;
    const QFont pickup = MessageRowParkPart::pickupFont(context);
    if (m_slot) {
        boxInner = std::max(boxInner, textWidth(pickup, MessageRowParkPart::pickupText()));
        // The 4 pixels are the space above the pickup line, which the pickup's rectangle below has
        // to repeat.
        contentHeight += 4 + QFontMetrics(pickup).height();
    }
    // The pickup text may be wider than the box allows; it is then elided when painted.
    boxInner = std::min(boxInner, inner);
    const int boxWidth = boxInner + 2 * boxPaddingH;
    const int boxHeight = contentHeight + 2 * boxPaddingV;
    m_box = QRect((width - boxWidth) / 2, rowMarginV, boxWidth, boxHeight);
    m_textRect = QRect(m_box.left() + boxPaddingH, m_box.top() + boxPaddingV, boxInner, textHeight);
    if (m_slot) {
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the first one
        // below it; the row's height is taken the same way.
        m_pickup =
            QRect(m_box.left() + boxPaddingH, m_textRect.bottom() + 1 + 4, boxInner, QFontMetrics(pickup).height());
    }
    return m_box.bottom() + 1 + rowMarginV;
}

void MessageRowSystemPart::paint(QPainter &p, const MessageRowContext &context) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0, 14));
    p.setPen(m_slot ? QPen(context.accent, 1.5) : Qt::NoPen);
    p.drawRoundedRect(QRectF(m_box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setPen(greyText.darker(130));
    // The lines were centred at the widest box's width; the box may be narrower.
    m_text.draw(&p, QPointF(m_textRect.left() - (m_layoutWidth - m_textRect.width()) / 2.0, m_textRect.top()));
    if (m_slot) {
        drawElided(p, m_pickup, MessageRowParkPart::pickupFont(context), context.accent,
                   MessageRowParkPart::pickupText(), Qt::AlignHCenter | Qt::AlignVCenter);
    }
}

MessageHitTarget MessageRowSystemPart::hitTest(const QPoint &point) const
{
    // A point beside the box leaves the target as it was constructed.
    MessageHitTarget target;
    if (m_box.contains(point)) {
        target.onBubble = true;
        if (m_slot) {
            target.kind = MessageHitTarget::Kind::parkPickup;
            target.slot = *m_slot;
        } else {
            target.kind = MessageHitTarget::Kind::systemRow;
        }
    }
    return target;
}

void MessageRowSystemPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    if (m_slot) {
        MessageRowPart &part = addMessageRowPart(parts, MessageHitTarget::Kind::parkPickup, m_pickup,
                                                 MessageRowParkPart::pickupName(*m_slot));
        part.target.slot = *m_slot;
        // Set by hand so that the part's target matches what hitTest() reports within the box.
        part.target.onBubble = true;
    }
}

std::optional<MessageHitTarget> MessageRowSystemPart::rowTarget() const
{
    if (m_slot) {
        // The box contains its own centre, so this gives the same target as a real click, slot
        // included.
        return hitTest(m_box.center());
    }
    return std::nullopt;
}
