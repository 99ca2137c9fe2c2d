/*
 * Turns a message's reactions into a wrapped row of chips, and paints, names and hit-tests them
 * from the rectangles found once in layout(). The chips keep the order of the message's reactions,
 * so a chip's index doubles as the reaction's index in click targets. translate() shifts the
 * stored rectangles, and painting measures the texts again with the same fonts that sized the
 * chips.
 */
#include "chat/widgets/message_row_reactions_part.h"

#include "chat/widgets/message_row_style.h"
#include "ui/widgets/emoji_font.h"

#include <QPainter>

#include <algorithm>

using namespace MessageRowStyle;

namespace {
constexpr int chipPixelSize = 13;
constexpr int chipSpacing = 4;
} // namespace

int MessageRowReactionsPart::layout(const Message &message, const MessageRowContext &context, int top, int maxWidth)
{
    if (message.reactions.isEmpty()) {
        return top;
    }
    const QFont chipFont = sized(context.font, chipPixelSize);
    const QFont chipEmoji = emojiFont(context.font, chipPixelSize);
    int x = 0;
    int rowTop = top + gap;
    for (const MessageReaction &r : message.reactions) {
        Chip chip;
        chip.emoji = r.emoji;
        chip.count = QString::number(r.count);
        chip.mine = r.reactedByMe;
        // The 16 pixels are the padding, 8 on either side. A chip is capped at the full width, so
        // even a very long one stays within the line.
        const int w = std::min(maxWidth, textWidth(chipEmoji, chip.emoji)
                                             + textWidth(chipFont, QStringLiteral(" ") + chip.count) + 16);
        // A chip that starts a line stays there even if it fills it; without the x > 0 test a
        // full-width first chip could leave an empty line above. With maxWidth 100 and chips 45
        // wide, the second starts at 49 and ends at 94, and the third would end at 143, so it
        // opens a new line.
        if (x > 0 && x + w > maxWidth) {
            x = 0;
            rowTop += chipHeight + chipSpacing;
        }
        chip.rect = QRect(x, rowTop, w, chipHeight);
        x += w + chipSpacing;
        // x already includes the spacing after this chip, which is taken off again: two chips of
        // 45 need 94, not 98.
        m_width = std::max(m_width, x - chipSpacing);
        m_chips << chip;
    }
    return rowTop + chipHeight;
}

void MessageRowReactionsPart::translate(const QPoint &offset)
{
    for (Chip &chip : m_chips) {
        chip.rect.translate(offset);
    }
}

void MessageRowReactionsPart::paint(QPainter &p, const MessageRowContext &context) const
{
    const QColor &accent = context.accent;
    for (const Chip &chip : m_chips) {
        p.setPen(chip.mine ? QPen(accent, 1.2) : QPen(QColor(0, 0, 0, 30), 1));
        p.setBrush(chip.mine ? QColor(accent.red(), accent.green(), accent.blue(), 30) : QColor(0xF0, 0xF0, 0xF0));
        p.drawRoundedRect(QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2.0, chipHeight / 2.0);
        const QFont emoji = emojiFont(context.font, chipPixelSize);
        const QFont count = sized(context.font, chipPixelSize);
        const int emojiWidth = textWidth(emoji, chip.emoji);
        const int countWidth = textWidth(count, QStringLiteral(" ") + chip.count);
        // Emoji and count are centred as one group, but start at least 8 pixels in, so in a chip
        // capped by the width the count is what gets cut.
        const int x = chip.rect.left() + std::max(8, (chip.rect.width() - emojiWidth - countWidth) / 2);
        drawElided(p, QRect(x, chip.rect.top(), emojiWidth + 1, chip.rect.height()), emoji, textColor, chip.emoji);
        // The count gets what is left up to 6 pixels before the chip's last column. With an emoji
        // of 18 and a count of 16 the chip is 50 wide, x is 8 and the count has 49 - 6 - 8 - 18 =
        // 17 pixels, enough to avoid the ellipsis.
        drawElided(p,
                   QRect(x + emojiWidth, chip.rect.top(), std::max(1, chip.rect.right() - 6 - x - emojiWidth),
                         chip.rect.height()),
                   count, textColor, QStringLiteral(" ") + chip.count);
    }
}

bool MessageRowReactionsPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    for (int i = 0; i < m_chips.size(); ++i) {
        if (m_chips[i].rect.contains(point)) {
            target.kind = MessageHitTarget::Kind::reactionChip;
            target.index = i;
            return true;
        }
    }
    return false;
}

void MessageRowReactionsPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    for (int i = 0; i < m_chips.size(); ++i) {
        const Chip &chip = m_chips[i];
        // The spoken name says what a press does to the user's own reaction, and the index is the
        // same one hitTest() reports.
        addMessageRowPart(parts, MessageHitTarget::Kind::reactionChip, chip.rect,
                          QStringLiteral("リアクション ") + chip.emoji + QLatin1Char(' ') + chip.count
                              + (chip.mine ? QStringLiteral("、押すと取り消し") : QStringLiteral("、押すと追加")),
                          i);
    }
}

QList<QRect> MessageRowReactionsPart::rects() const { return rectsOf(m_chips); }

QStringList MessageRowReactionsPart::texts() const
{
    QStringList out;
    for (const Chip &chip : m_chips) {
        out << (chip.mine ? QStringLiteral("*") : QString()) + chip.emoji + QLatin1Char(' ') + chip.count;
    }
    return out;
}
