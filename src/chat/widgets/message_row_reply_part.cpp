/*
 * Lays out and paints the quote that heads a reply's bubble, and reports clicks on it. layout()
 * keeps a copy of the quoted data along with the rectangle, and paint() builds its lines from that
 * copy, so both work from the same texts. Without a quote the rectangle stays null and nothing is
 * painted or hit.
 */
#include "chat/widgets/message_row_reply_part.h"

#include "chat/widgets/message_row_style.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

using namespace MessageRowStyle;

namespace {
constexpr int quotePixelSize = 12;

// Shared by measuring, painting and textsOf(), which have to agree: if one of them counted a
// sender line that another left out, the height or the texts would no longer match. A deleted
// message hides its sender.
bool showsSender(const ReplyTo &r) { return !r.deleted && r.sender && !r.sender->isEmpty(); }
} // namespace

int MessageRowReplyPart::layout(const Message &message, const MessageRowContext &context, int top, int maxWidth)
{
    m_reply = message.replyTo;
    if (!m_reply) {
        return top;
    }
    const QFont quoteFont = sized(context.font, quotePixelSize);
    const QFont quoteName = sized(context.font, quotePixelSize, QFont::DemiBold);
    const QStringList lines = textsOf(*m_reply);
    int natural = 0;
    int height = 6;
    if (showsSender(*m_reply)) {
        // When the sender is shown it is the first line of textsOf(); the last line is the preview
        // or a note, which is there in either case.
        natural = std::max(natural, textWidth(quoteName, lines.first()));
        height += QFontMetrics(quoteName).height();
    }
    natural = std::max(natural, textWidth(quoteFont, lines.last()));
    height += QFontMetrics(quoteFont).height() + 6;
    // Room for the 3 pixel bar and 8 pixels on either side of the text. A text of 100 gives a
    // quote of 119, and paint() takes the same 19 off again; capped at 80, it leaves 61 and the
    // text is elided.
    const int quoteWidth = std::min(maxWidth, natural + 3 + 2 * 8);
    m_rect = QRect(0, top, quoteWidth, height);
    // The gap is added below the quote, as it stands above the other content.
    return top + height + gap;
}

void MessageRowReplyPart::translate(const QPoint &offset)
{
    if (!m_rect.isNull()) {
        m_rect.translate(offset);
    }
}

void MessageRowReplyPart::paint(QPainter &p, const MessageRowContext &context) const
{
    if (m_rect.isNull() || !m_reply) {
        return;
    }
    const ReplyTo &r = *m_reply;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 12));
    p.drawRoundedRect(m_rect, 6, 6);
    p.setBrush(context.accent);
    p.drawRoundedRect(QRect(m_rect.left(), m_rect.top(), 3, m_rect.height()), 1.5, 1.5);
    int y = m_rect.top() + 3;
    const QFont name = sized(context.font, quotePixelSize, QFont::DemiBold);
    const int inner = m_rect.width() - 3 - 16;
    if (showsSender(r)) {
        const int h = QFontMetrics(name).height();
        // 11 is the bar's 3 pixels plus the left padding of 8.
        drawElided(p, QRect(m_rect.left() + 11, y, inner, h), name, textColor, *r.sender);
        y += h;
    }
    const QFont previewFont = sized(context.font, quotePixelSize, QFont::Normal, r.deleted);
    drawElided(p, QRect(m_rect.left() + 11, y, inner, QFontMetrics(previewFont).height()), previewFont, greyText,
               textsOf(r).last());
}

bool MessageRowReplyPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    if (!m_rect.contains(point)) {
        return false;
    }
    target.kind = MessageHitTarget::Kind::replyQuote;
    return true;
}

QStringList MessageRowReplyPart::textsOf(const ReplyTo &r)
{
    QStringList out;
    if (showsSender(r)) {
        out << *r.sender;
    }
    if (r.deleted) {
        out << QStringLiteral("メッセージは削除されました");
    } else {
        out << ((r.contentPreview && !r.contentPreview->isEmpty()) ? *r.contentPreview
                                                                   : QStringLiteral("（本文なし）"));
    }
    return out;
}
