#include "ui/plain_label.h"

#include "ui/line_break.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

PlainLabel::PlainLabel(QWidget *parent) : PlainLabel(QString(), Wrap::NoWrap, parent) {}

PlainLabel::PlainLabel(const QString &text, QWidget *parent) : PlainLabel(text, Wrap::NoWrap, parent) {}

PlainLabel::PlainLabel(const QString &text, Wrap wrap, QWidget *parent) : QLabel(parent)
{
    QLabel::setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(wrap == Wrap::WordWrap);
    setText(text);
}

PlainLabel::PlainLabel(const QString &text, TextStyle style, Wrap wrap, QWidget *parent)
    : PlainLabel(text, wrap, parent)
{
    setTextStyle(style);
}

void PlainLabel::setTextStyle(TextStyle style) { ::setTextStyle(this, style); }

void PlainLabel::setTextTone(TextTone tone) { ::setTextTone(this, tone); }

bool PlainLabel::hasHeightForWidth() const { return wordWrap() || QLabel::hasHeightForWidth(); }

const QList<LineBreak::Line> &PlainLabel::brokenLines(int width) const
{
    for (int i = 0; i < 2; ++i) {
        const Broken &b = m_broken[i];
        if (b.width == width && b.text == text() && b.font == font()) {
            return b.lines;
        }
    }
    m_lastBroken = 1 - m_lastBroken;
    Broken &b = m_broken[m_lastBroken];
    b = Broken{text(), font(), width, LineBreak::lines(text(), font(), width)};
    return b.lines;
}

int PlainLabel::wrappedHeight(int textWidth) const
{
    const auto &lines = brokenLines(std::max(1, textWidth));
    return static_cast<int>(lines.size()) * fontMetrics().lineSpacing();
}

int PlainLabel::heightForWidth(int width) const
{
    if (!wordWrap() || text().isEmpty()) {
        return QLabel::heightForWidth(width);
    }
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right() - 2 * margin();
    return wrappedHeight(inner) + m.top() + m.bottom() + 2 * margin();
}

QSize PlainLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    if (wordWrap() && !text().isEmpty()) {
        // As wide as the text on one line (up to QLabel's own limit of about 80 characters), not
        // QLabel's guess of a pleasing shape: a layout that aligns the label gives it no more
        // than this width, but reserves the height of its lines at the full width it has.
        const QMargins m = contentsMargins();
        int widest = 0;
        for (const QString &line : text().split(QLatin1Char('\n'))) {
            widest = std::max(widest, fontMetrics().horizontalAdvance(line));
        }
        const int limit = std::max(hint.width(), fontMetrics().averageCharWidth() * 80);
        hint.setWidth(std::min(widest + 1 + m.left() + m.right() + 2 * margin(), limit));
        // The lines as this label breaks and paints them (QLabel's own layout may be a pixel taller).
        hint.setHeight(heightForWidth(hint.width()));
    }
    return hint;
}

QSize PlainLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    if (wordWrap() && !text().isEmpty()) {
        // One line. Japanese text may break after any character, so the narrowest width is one
        // character's and the text wrapped there is a column of single characters: as a floor
        // (scroll areas and layouts never make a widget smaller than its minimum) that column's
        // height would push the label, and everything after it, far below its own lines. The
        // height the lines need at the width the label gets comes from heightForWidth.
        hint.setHeight(heightForWidth(QWIDGETSIZE_MAX));
    }
    return hint;
}

void PlainLabel::paintEvent(QPaintEvent *event)
{
    if (!wordWrap() || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const auto lines = brokenLines(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int total = static_cast<int>(lines.size()) * lineHeight;
    int y = area.top();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (align & Qt::AlignVCenter) {
        y += (area.height() - total) / 2;
    } else if (align & Qt::AlignBottom) {
        y += area.height() - total;
    }
    const int horizontal = static_cast<int>(align & Qt::AlignHorizontal_Mask);
    for (const auto &line : lines) {
        const QString shown = text().mid(line.start, line.length).trimmed();
        style()->drawItemText(&painter, QRect(area.left(), y, area.width(), lineHeight),
                              horizontal | Qt::AlignVCenter | Qt::TextSingleLine, palette(), isEnabled(), shown,
                              foregroundRole());
        y += lineHeight;
    }
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty()) {
        return QString();
    }
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainToolTip(text));
    // Assistive technology would read the tooltip's markup as the widget's description.
    widget->setAccessibleDescription(text);
}
