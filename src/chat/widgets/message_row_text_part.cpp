/*
 * Lays out a message's text, folds it when it is long, and finds the phone numbers under a click.
 * layout() ends in one of three states that the other methods read: nothing for empty content, a
 * string with a rectangle for a sticker, or broken lines with their spans. A folded text uses two
 * layouts, the whole text and a separate tail for its last shown line, and painting and
 * hit-testing choose between them line by line. Spans count characters from the start of the
 * content, so positions in the tail have to be shifted by tailStart.
 */
#include "chat/widgets/message_row_text_part.h"

#include "chat/utils/sticker_util.h"
#include "chat/widgets/message_row_style.h"
#include "ui/widgets/emoji_font.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace MessageRowStyle;

namespace {
constexpr int togglePixelSize = 13;

QString toggleLabel(bool expanded) { return expanded ? QStringLiteral("折りたたむ") : QStringLiteral("全文を表示"); }

// Colours the spans for a layout whose text begins at character `from` of the content. With `from`
// at 15, a span from 10 to 20 becomes start 0, length 5, and one from 18 to 25 becomes start 3,
// length 7; a span that ends at or before 15 is left out.
QList<QTextLayout::FormatRange> formatsFor(const QList<TextSpan> &spans, const QColor &accent, qsizetype from = 0)
{
    QList<QTextLayout::FormatRange> out;
    for (const TextSpan &s : spans) {
        if (s.end <= from) {
            continue;
        }
        QTextLayout::FormatRange r;
        r.start = static_cast<int>(std::max(s.start, from) - from);
        r.length = static_cast<int>(s.end - std::max(s.start, from));
        r.format.setForeground(accent);
        if (s.isMention) {
            r.format.setFontWeight(QFont::DemiBold);
        } else {
            r.format.setFontUnderline(true);
        }
        out << r;
    }
    return out;
}
} // namespace

struct MessageRowTextPart::Text {
    QTextLayout whole;
    // The last shown line of a folded text, cut to leave room for the ellipsis.
    std::unique_ptr<QTextLayout> tail;
    // Where the tail's text begins in the whole text: added to a tail position it gives a content
    // position, subtracted from a content position it gives a tail position.
    qsizetype tailStart = 0;
    // All lines at this width; `shown` counts those painted, the tail included.
    int lines = 0;
    int shown = 0;
};

MessageRowTextPart::MessageRowTextPart() = default;

// Defined here because destroying the owned Text needs its complete type.
MessageRowTextPart::~MessageRowTextPart() = default;

// Breaks the text at `width` and stacks the lines from 0 down. Every line is laid out even past
// `shownAtMost`, since the caller needs the full count to decide on folding; the height stops at
// the limit while the natural width covers the hidden lines too. Nine lines of 20 with a limit of
// 6 give a count of 9 and a height of 120.
MessageRowTextPart::Lines MessageRowTextPart::breakLines(QTextLayout &layout, int width, int shownAtMost)
{
    Lines out;
    layout.beginLayout();
    qreal y = 0;
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++out.count;
        if (out.count <= shownAtMost) {
            out.shownHeight = y;
        }
        out.naturalWidth = std::max(out.naturalWidth, line.naturalTextWidth());
    }
    layout.endLayout();
    return out;
}

// QTextLayout breaks lines at the Unicode line separator and not at a newline character. Each
// character is replaced by exactly one, so span positions found in the original content still fit
// the laid-out text.
QString MessageRowTextPart::forLayout(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return out;
}

int MessageRowTextPart::layout(const Message &message, const MessageRowContext &context, bool expanded, int top,
                               int maxWidth)
{
    m_expanded = expanded;
    if (message.content.isEmpty()) {
        return top;
    }
    int y = top;
    // A sticker gets no line layout and no spans, so its line counts are 0 and it has no fold
    // toggle.
    if (isStickerContent(message.content)) {
        m_sticker = true;
        m_content = message.content.trimmed();
        const QFontMetrics fm(emojiFont(context.font, stickerPixelSize));
        m_width = std::min(maxWidth, fm.horizontalAdvance(m_content) + 4);
        m_rect = QRect(0, y, m_width, fm.height());
        return y + m_rect.height();
    }
    // Found in the original content, whose positions also hold in the text from forLayout().
    m_spans = MentionText::spans(message.content, context.memberNames, context.phoneLinks);
    m_text = std::make_unique<Text>();
    QTextLayout &layout = m_text->whole;
    const QFont font = sized(context.font, textPixelSize);
    layout.setFont(font);
    layout.setText(forLayout(message.content));
    layout.setFormats(formatsFor(m_spans, context.accent));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const Lines lines = breakLines(layout, maxWidth, m_expanded ? INT_MAX : collapsedLines);
    m_text->lines = lines.count;
    // Judged by all lines and not by those shown, so an expanded text keeps its toggle and can be
    // folded again. With a limit of six, a text of nine lines shows six or nine and has the toggle
    // both times; one of exactly six has none.
    const bool foldable = lines.count > collapsedLines;
    m_text->shown = (foldable && !m_expanded) ? collapsedLines : lines.count;
    if (foldable && !m_expanded) {
        // The sixth line ends in an ellipsis.
        const QTextLine last = layout.lineAt(collapsedLines - 1);
        m_text->tailStart = last.textStart();
        const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QChar(0x2026));
        // The tail gets everything from the last shown line onwards, since the narrower line has
        // to find its own break; with one line created, the rest is not laid out.
        m_text->tail = std::make_unique<QTextLayout>(layout.text().mid(m_text->tailStart), font);
        m_text->tail->setFormats(formatsFor(m_spans, context.accent, m_text->tailStart));
        QTextOption tailOption;
        // Breaking between any two characters fills the line up to the ellipsis instead of
        // stopping at the last whole word.
        tailOption.setWrapMode(QTextOption::WrapAnywhere);
        m_text->tail->setTextOption(tailOption);
        m_text->tail->beginLayout();
        QTextLine tailLine = m_text->tail->createLine();
        // Leaves room for the ellipsis, and at least 1 pixel where the width is smaller than that.
        tailLine.setLineWidth(std::max<qreal>(1, maxWidth - ellipsis));
        // Placed where the line it replaces was, so both layouts can be drawn from the same
        // origin.
        tailLine.setPosition(last.position());
        m_text->tail->endLayout();
    }
    // The rectangle spans the full width the lines were broken at, while m_width reports what the
    // text really takes up, so the bubble can be narrower than this rectangle.
    m_rect = QRect(0, y, maxWidth, static_cast<int>(std::ceil(lines.shownHeight)));
    m_width = std::min(maxWidth, static_cast<int>(std::ceil(lines.naturalWidth)));
    y += m_rect.height();
    if (foldable) {
        const QFont toggle = sized(context.font, togglePixelSize, QFont::DemiBold);
        // 2 pixels below the text, with 8 pixels of extra width and 6 of extra height around the
        // label.
        m_toggle = QRect(0, y + 2, textWidth(toggle, toggleLabel(m_expanded)) + 8, QFontMetrics(toggle).height() + 6);
        m_width = std::max(m_width, m_toggle.width());
        y += m_toggle.height() + 2;
    }
    return y;
}

void MessageRowTextPart::translate(const QPoint &offset)
{
    for (QRect *r : {&m_rect, &m_toggle}) {
        if (!r->isNull()) {
            r->translate(offset);
        }
    }
}

void MessageRowTextPart::paint(QPainter &p, const MessageRowContext &context) const
{
    if (m_sticker) {
        p.setFont(emojiFont(context.font, stickerPixelSize));
        p.setPen(textColor);
        p.drawText(m_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_content);
    } else if (m_text) {
        p.setPen(textColor);
        const QPointF at = m_rect.topLeft();
        // With a tail, the last shown line of the whole layout is skipped, or it would be drawn
        // underneath the cut one.
        const int full = m_text->tail ? m_text->shown - 1 : m_text->shown;
        for (int i = 0; i < full; ++i) {
            m_text->whole.lineAt(i).draw(&p, at);
        }
        if (m_text->tail) {
            const QTextLine line = m_text->tail->lineAt(0);
            line.draw(&p, at);
            p.setFont(sized(context.font, textPixelSize));
            p.setPen(textColor);
            // Drawing text at a point places its baseline there, hence the line's top plus its
            // ascent; the ellipsis follows directly on the cut text.
            p.drawText(QPointF(at.x() + line.naturalTextWidth(), at.y() + line.y() + line.ascent()),
                       QString(QChar(0x2026)));
        }
    }
    if (!m_toggle.isNull()) {
        drawElided(p, m_toggle, sized(context.font, togglePixelSize, QFont::DemiBold), context.accent,
                   foldToggleText());
    }
}

bool MessageRowTextPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    if (m_toggle.contains(point)) {
        target.kind = MessageHitTarget::Kind::foldToggle;
        return true;
    }
    // Apart from the toggle, phone numbers are what can be hit here, so a text without spans needs
    // no search.
    if (!m_text || !m_rect.contains(point) || m_spans.isEmpty()) {
        return false;
    }
    const QPointF local = QPointF(point) - QPointF(m_rect.topLeft());
    // -1 lies in no span, so a point that meets no text finds nothing.
    qsizetype position = -1;
    for (int i = 0; i < m_text->shown; ++i) {
        const bool isTail = m_text->tail && i == m_text->shown - 1;
        const QTextLine line = isTail ? m_text->tail->lineAt(0) : m_text->whole.lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height()) {
            continue;
        }
        // Right of the text the nearest cursor position would still be the line's last one, and a
        // click on the empty space would dial a number that ends the line.
        if (local.x() > line.x() + line.naturalTextWidth()) {
            break;
        }
        // Asks for the character under the point rather than the nearest gap between two. In a
        // tail that starts at 200, character 5 is 205 in the content, which is what the spans are
        // compared with.
        position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter) + (isTail ? m_text->tailStart : 0);
        break;
    }
    for (const TextSpan &s : m_spans) {
        if (position >= s.start && position < s.end && s.phone) {
            target.kind = MessageHitTarget::Kind::phoneNumber;
            target.phone = s.phone->normalized;
            return true;
        }
    }
    return false;
}

void MessageRowTextPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    if (m_text) {
        for (const TextSpan &span : m_spans) {
            const QRect rect = shownSpanRect(span);
            if (span.phone && !rect.isNull()) {
                // Named by the number as written, while the target carries the normalized form, as
                // in hitTest().
                addMessageRowPart(parts, MessageHitTarget::Kind::phoneNumber, rect,
                                  span.phone->raw + QStringLiteral(" に発信"))
                    .target.phone = span.phone->normalized;
            }
        }
    }
    if (!m_toggle.isNull()) {
        addMessageRowPart(parts, MessageHitTarget::Kind::foldToggle, m_toggle, foldToggleText());
    }
}

int MessageRowTextPart::lineCount() const { return m_text ? m_text->lines : 0; }

int MessageRowTextPart::shownLines() const { return m_text ? m_text->shown : 0; }

QString MessageRowTextPart::foldToggleText() const { return m_toggle.isNull() ? QString() : toggleLabel(m_expanded); }

// The visible rectangle of a span on the line where it starts, or null if that start is folded
// away or cut off by the ellipsis. A span that wraps is covered as far as the end of its first
// line, so the centre of the rectangle lies on the span's own text.
QRect MessageRowTextPart::shownSpanRect(const TextSpan &span) const
{
    if (!m_text) {
        return {};
    }
    const QTextLine whole = m_text->whole.lineForTextPosition(static_cast<int>(span.start));
    if (!whole.isValid() || whole.lineNumber() >= m_text->shown) {
        return {};
    }
    // The last line of a folded text is its own cut layout.
    const bool tail = m_text->tail && whole.lineNumber() == m_text->shown - 1;
    const QTextLine line = tail ? m_text->tail->lineAt(0) : whole;
    const qsizetype offset = tail ? m_text->tailStart : 0;
    const qsizetype lineEnd = offset + line.textStart() + line.textLength();
    // With a tail from 200 that holds 30 characters, the line ends at 230: a span from 225 to 240
    // is cut to 225 to 230, and one that starts at 232 gets no rectangle.
    const qsizetype end = std::min(span.end, lineEnd);
    if (end <= span.start) {
        return {};
    }
    const qreal x1 = line.cursorToX(static_cast<int>(span.start - offset));
    // Limited to the line's natural width, the same edge past which hitTest() ignores a point.
    const qreal x2 = std::min(line.cursorToX(static_cast<int>(end - offset)), line.naturalTextWidth());
    if (x2 <= x1) {
        return {};
    }
    return QRectF(m_rect.left() + x1, m_rect.top() + line.y(), x2 - x1, line.height()).toAlignedRect();
}

// Measured on the whole layout without regard to folding or the tail, so a span in a folded line
// gets a rectangle too; shownSpanRect() is the one that follows what is visible.
QRect MessageRowTextPart::spanRect(int spanIndex) const
{
    if (!m_text || spanIndex < 0 || spanIndex >= m_spans.size()) {
        return {};
    }
    const TextSpan &s = m_spans[spanIndex];
    const QTextLine line = m_text->whole.lineForTextPosition(static_cast<int>(s.start));
    if (!line.isValid()) {
        return {};
    }
    const qreal x1 = line.cursorToX(static_cast<int>(s.start));
    const qreal x2 = line.cursorToX(static_cast<int>(std::min<qsizetype>(s.start + 1, s.end)));
    // At least 1 pixel wide, so that a character without an advance still gives a rectangle.
    return QRectF(m_rect.left() + x1, m_rect.top() + line.y(), std::max<qreal>(1, x2 - x1), line.height())
        .toAlignedRect();
}
