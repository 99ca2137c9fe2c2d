/*
 * Lays out the sender line, a name with a tag after it for a webhook, and makes a person's name
 * clickable. layout() stores one rectangle for the whole line; paint() divides it again into name
 * and tag with the same fonts and paddings, so a change to a number in one has to be made in the
 * other.
 */
#include "chat/widgets/message_row_sender_part.h"

#include "chat/widgets/message_row_style.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

using namespace MessageRowStyle;

namespace {
constexpr int tagPixelSize = 9;

QString botTag() { return QStringLiteral("BOT"); }
} // namespace

int MessageRowSenderPart::layout(const Message &message, const MessageRowContext &context, int top, int maxWidth)
{
    m_sender = message.sender;
    m_webhook = message.isWebhook();
    const QFont senderFont = sized(context.font, senderPixelSize, QFont::DemiBold);
    int natural = textWidth(senderFont, m_sender);
    if (m_webhook) {
        // A gap of 4 before the tag and 4 pixels of padding on either side of its text.
        natural += 4 + textWidth(sized(context.font, tagPixelSize, QFont::Bold), botTag()) + 8;
    }
    m_rect = QRect(0, top, std::min(maxWidth, natural), QFontMetrics(senderFont).height());
    return top + m_rect.height() + 2;
}

void MessageRowSenderPart::paint(QPainter &p, const MessageRowContext &context) const
{
    const QFont senderFont = sized(context.font, senderPixelSize, QFont::DemiBold);
    int nameWidth = m_rect.width();
    QRect tagRect;
    if (m_webhook) {
        const QFont tag = sized(context.font, tagPixelSize, QFont::Bold);
        const int tagWidth = textWidth(tag, botTag()) + 8;
        // The tag keeps its full width and the name gives way. With a name of 60 and a tag of 28
        // the line wants 92; at 70 the name is cut to 38 and the tag starts at 42. The limit of 0
        // covers a line narrower than the tag and its gap.
        nameWidth = std::max(0, m_rect.width() - tagWidth - 4);
        nameWidth = std::min(nameWidth, textWidth(senderFont, m_sender));
        tagRect = QRect(m_rect.left() + nameWidth + 4, m_rect.top() + 2, tagWidth, m_rect.height() - 4);
    }
    drawElided(p, QRect(m_rect.left(), m_rect.top(), nameWidth, m_rect.height()), senderFont, context.accent, m_sender);
    // The tag's rectangle is null for a person, who gets no tag.
    if (!tagRect.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(greyText);
        p.drawRoundedRect(tagRect, 3, 3);
        p.setFont(sized(context.font, tagPixelSize, QFont::Bold));
        p.setPen(Qt::white);
        p.drawText(tagRect, Qt::AlignCenter, botTag());
    }
}

bool MessageRowSenderPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    // A webhook's line is refused here and left out of addClickableParts(), so both agree on what
    // can be clicked.
    if (m_webhook || !m_rect.contains(point)) {
        return false;
    }
    target.kind = MessageHitTarget::Kind::senderName;
    return true;
}

void MessageRowSenderPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    if (!m_webhook) {
        addMessageRowPart(parts, MessageHitTarget::Kind::senderName, m_rect, m_sender);
    }
}
