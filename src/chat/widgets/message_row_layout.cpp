/*
 * Computes the geometry of one message row in its constructor, then paints it and answers what
 * lies under a point from the stored rectangles. A system message is handed whole to its own part;
 * any other becomes an avatar, a bubble of stacked parts and, if it has an id, a reaction button.
 * The parts are first laid out in the bubble's content coordinates, because the bubble's size and
 * position follow from theirs, and are then moved into row coordinates. Painting, hit-testing and
 * the clickable parts use row coordinates, with the row's top left corner as origin.
 */
#include "chat/widgets/message_row_layout.h"

#include "ui/app_icons.h"

#include <QPainter>

#include <algorithm>

MessageRowLayout::MessageRowLayout(const Message &message, bool expanded, int width, const MessageRowContext &context)
    : m_message(message), m_width(width), m_context(context)
{
    if (message.isSystem()) {
        // Whether this pointer is set decides the kind of row in every later call.
        m_systemRow = std::make_unique<MessageRowSystemPart>();
        m_height = m_systemRow->layout(message, context, width);
    } else {
        layoutBubble(message, expanded, context);
    }
}

MessageRowLayout::~MessageRowLayout() = default;

// The steps depend on each other: the width limit comes first, then the parts, whose extents give
// the bubble, whose position gives the button and the final shift of the parts.
void MessageRowLayout::layoutBubble(const Message &message, bool expanded, const MessageRowContext &context)
{
    m_isMine = context.ownUserId && message.userId == *context.ownUserId;
    m_avatarSpec = messageAvatarFor(message, m_isMine);

    const int side = rowPaddingH + avatarSize + avatarGap;
    // Only a message the hub has stored can be reacted to; its button sits beside the bubble.
    const bool reactable = message.id.has_value();
    const int reactSpace = reactable ? reactButtonGap + reactButtonSize : 0;
    // The bubble takes the smaller of its share of the width and what remains beside the avatar,
    // the far padding and the button. At width 400 and share 0.66 the share allows 264. The lower
    // bound keeps at least 40 px of content, even where a very narrow list has less room than
    // that.
    const int maxBubble =
        std::max(2 * bubblePadding + 40, std::min(static_cast<int>(width() * context.bubbleWidthShare),
                                                  width() - side - rowPaddingH - reactSpace));
    const int maxContent = maxBubble - 2 * bubblePadding;

    // The parts one below the other, in the bubble's content coordinates.
    int y = m_reply.layout(message, context, 0, maxContent);
    // Each part starts at the y the one before returned, so the order of these calls is the order
    // on screen.
    y = m_sender.layout(message, context, y, maxContent);
    y = m_text.layout(message, context, expanded, y, maxContent);
    y = m_attachments.layout(message, context, y, maxContent);
    y = m_reactions.layout(message, context, y, maxContent);
    y = m_park.layout(message, context, y);
    y = m_time.layout(message, context, m_isMine, y);
    // The bubble shrinks to its widest part, but not below 24 px of content. Since maxContent is
    // at least 40, that minimum always fits under the cap.
    const int contentWidth =
        std::min(std::max({m_reply.rect().width(), m_sender.rect().width(), m_text.width(), m_attachments.width(),
                           m_reactions.width(), m_park.rect().width(), m_time.width(), 24}),
                 maxContent);

    const int bubbleWidth = contentWidth + 2 * bubblePadding;
    // The parts are shifted down by bubblePadding - 2, so the height is 2 less as well; this
    // leaves the full bubblePadding below the last part.
    const int bubbleHeight = y + 2 * bubblePadding - 2;
    // An own message is aligned to the right, its bubble ending where the avatar column begins;
    // others start right after the avatar column on the left.
    const int bubbleX = m_isMine ? width() - side - bubbleWidth : side;
    m_bubble = QRect(bubbleX, rowPaddingV, bubbleWidth, bubbleHeight);
    m_avatar = m_isMine ? QRect(width() - rowPaddingH - avatarSize, rowPaddingV, avatarSize, avatarSize)
                        : QRect(rowPaddingH, rowPaddingV, avatarSize, avatarSize);
    // The button goes on the side of the bubble away from the avatar, in the room reactSpace kept
    // free. Without an id the rectangle stays null, which painting and clickableParts check for.
    if (reactable) {
        m_react =
            QRect(m_isMine ? m_bubble.left() - reactButtonGap - reactButtonSize : m_bubble.right() + 1 + reactButtonGap,
                  m_bubble.top(), reactButtonSize, reactButtonSize);
    }

    // From content coordinates to row coordinates.
    const QPoint offset(m_bubble.left() + bubblePadding, m_bubble.top() + bubblePadding - 2);
    m_reply.translate(offset);
    m_sender.translate(offset);
    m_text.translate(offset);
    m_attachments.translate(offset);
    m_reactions.translate(offset);
    m_park.translate(offset);
    // The time needs the bubble's right content edge besides the shift, and that edge is known
    // only after all widths, its own included, have been compared.
    m_time.place(offset, m_bubble.right() - bubblePadding);
    // The taller of bubble and avatar sets the height, so a one-line bubble does not cut the
    // avatar off. The + 1 is there because bottom() names the last pixel row inside: 39 means 40
    // px are used.
    m_height = std::max(m_bubble.bottom(), m_avatar.bottom()) + 1 + rowPaddingV;
}

// ---- painting --------------------------------------------------------------------------------

void MessageRowLayout::paint(QPainter &painter, const QPoint &origin) const
{
    // The saved state also covers the render hints and the pens, brushes and fonts set below, so
    // nothing carries over into the next row.
    painter.save();
    painter.translate(origin);
    if (m_systemRow) {
        m_systemRow->paint(painter, m_context);
    } else {
        paintBubble(painter);
    }
    painter.restore();
}

void MessageRowLayout::paintBubble(QPainter &p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = m_context.devicePixelRatio;
    paintMessageAvatar(p, m_avatar, m_avatarSpec, ratio);

    if (!m_react.isNull()) {
        p.setPen(QPen(QColor(0, 0, 0, 24), 1));
        p.setBrush(QColor(0xF4, 0xF4, 0xF6));
        // Half a pixel inwards puts the 1 px outline on pixel centres and inside the rectangle:
        // for x 10 and width 20 the path runs from 10.5 to 29.5 and the stroke covers 10 to 30.
        p.drawEllipse(QRectF(m_react).adjusted(0.5, 0.5, -0.5, -0.5));
        constexpr int icon = 18;
        const QPixmap add = appIconPixmap(AppIcon::AddReaction, QColor(0x75, 0x75, 0x75), icon, ratio);
        // QRect::center() rounds down for even sizes, hence the - 1: in a 28 px button the centre
        // is 13, the icon starts at 5 and ends at 22, with 5 px free on both sides.
        p.drawPixmap(QRect(m_react.center() - QPoint(icon / 2 - 1, icon / 2 - 1), QSize(icon, icon)), add);
    }
    p.setPen(QPen(QColor(0, 0, 0, 18), 1));
    p.setBrush(m_isMine ? m_context.ownBubble : m_context.otherBubble);
    // The filled bubble has to be drawn before the parts, which would otherwise disappear beneath
    // it.
    p.drawRoundedRect(QRectF(m_bubble).adjusted(0.5, 0.5, -0.5, -0.5), bubbleRadius, bubbleRadius);

    m_reply.paint(p, m_context);
    m_sender.paint(p, m_context);
    m_text.paint(p, m_context);
    m_attachments.paint(p, m_context);
    m_reactions.paint(p, m_context);
    m_park.paint(p, m_context);
    m_time.paint(p, m_context);
}

// ---- hit-testing -----------------------------------------------------------------------------

MessageHitTarget MessageRowLayout::hitTest(const QPoint &point) const
{
    if (m_systemRow) {
        return m_systemRow->hitTest(point);
    }
    MessageHitTarget target;
    // An avatar that is not tappable still ends the search, with kind none.
    if (m_avatar.contains(point)) {
        target.kind = m_avatarSpec.tappable ? MessageHitTarget::Kind::avatar : MessageHitTarget::Kind::none;
        return target;
    }
    if (m_react.contains(point)) {
        target.kind = MessageHitTarget::Kind::reactButton;
        return target;
    }
    if (!m_bubble.contains(point)) {
        return target;
    }
    // The bubble itself is the default answer; a part that claims the point replaces the kind, and
    // onBubble stays set.
    target.onBubble = true;
    target.kind = MessageHitTarget::Kind::bubble;
    // The parts do not overlap: the first that claims the point answers.
    (void)(m_sender.hitTest(point, target) || m_reply.hitTest(point, target) || m_text.hitTest(point, target)
           || m_park.hitTest(point, target) || m_attachments.hitTest(point, target)
           || m_reactions.hitTest(point, target));
    return target;
}

QList<MessageRowPart> MessageRowLayout::clickableParts() const
{
    QList<MessageRowPart> parts;
    if (m_systemRow) {
        m_systemRow->addClickableParts(parts);
        return parts;
    }
    const QString &sender = m_message.sender;
    if (m_avatarSpec.tappable) {
        addMessageRowPart(parts, MessageHitTarget::Kind::avatar, m_avatar, sender + QStringLiteral("のプロフィール"));
    }
    m_sender.addClickableParts(parts);
    m_text.addClickableParts(parts);
    m_attachments.addClickableParts(parts);
    m_reactions.addClickableParts(parts);
    m_park.addClickableParts(parts);
    // Gives the parts the same onBubble a hit at their centre would give: false for the avatar,
    // true for parts inside the bubble. The reaction button is added after this loop because it
    // lies outside the bubble.
    for (MessageRowPart &part : parts) {
        part.target.onBubble = m_bubble.contains(part.rect.center());
    }
    if (!m_react.isNull()) {
        addMessageRowPart(parts, MessageHitTarget::Kind::reactButton, m_react,
                          sender + QStringLiteral("のメッセージにリアクション"));
    }
    return parts;
}

// Only a system row can have a target for the row as a whole; a bubble row yields nullopt.
std::optional<MessageHitTarget> MessageRowLayout::rowTarget() const
{
    return m_systemRow ? m_systemRow->rowTarget() : std::nullopt;
}

// ---- inspection ------------------------------------------------------------------------------

int MessageRowLayout::shownTextLines() const { return m_systemRow ? m_systemRow->lineCount() : m_text.shownLines(); }
