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

bool PlainLabel::measuresItself() const
{
    // QLabel adds an indent (set, or the one a frame brings), a buddy's mnemonic and a minimum
    // width into its own measures; such a label keeps QLabel's.
    return wordWrap() && !text().isEmpty() && indent() < 0 && frameWidth() == 0 && !buddy() && minimumWidth() == 0;
}

int PlainLabel::horizontalExtra() const
{
    const QMargins m = contentsMargins();
    return m.left() + m.right() + 2 * margin();
}

int PlainLabel::qtLayoutWidth(int textWidth) const
{
    const int flags =
        static_cast<int>(alignment() & ~(Qt::AlignVCenter | Qt::AlignHCenter)) | Qt::TextWordWrap | Qt::TextExpandTabs;
    return fontMetrics().boundingRect(0, 0, textWidth, 2000, flags, text()).width();
}

int PlainLabel::narrowestWidth() const
{
    if (m_narrowest.width < 0 || m_narrowest.text != text() || m_narrowest.font != font()
        || m_narrowest.extra != horizontalExtra()) {
        // Qt's own breaking at no width at all: one breakable piece a line, the widest piece.
        m_narrowest = Narrowest{text(), font(), horizontalExtra(), qtLayoutWidth(-horizontalExtra())};
    }
    return m_narrowest.width + m_narrowest.extra;
}

QSize PlainLabel::sizeHint() const
{
    if (!wordWrap() || text().isEmpty()) {
        return QLabel::sizeHint();
    }
    // Measured in the font the style sheet gives, as QLabel measures.
    ensurePolished();
    // As wide as the text on one line (up to QLabel's own limit of about 80 characters), not
    // QLabel's guess of a pleasing shape: a layout that aligns the label gives it no more
    // than this width, but reserves the height of its lines at the full width it has.
    int widest = 0;
    for (const QString &line : text().split(QLatin1Char('\n'))) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    }
    const int extra = horizontalExtra();
    const int oneLine = widest + 1 + extra;
    const int eighty = fontMetrics().averageCharWidth() * 80;
    int width = oneLine;
    if (oneLine > eighty) {
        // QLabel's hint is its text laid out at most 80 characters wide; it is wider only when a
        // piece of the text that cannot be broken is. Without such a piece the limit is the 80
        // characters, found without laying the text out again at the widths QLabel tries.
        const int qtWidth = std::min(eighty, maximumWidth());
        const bool fitsQtWidth = measuresItself() && narrowestWidth() <= qtWidth;
        width = std::min(oneLine, std::max(fitsQtWidth ? 0 : QLabel::sizeHint().width(), eighty));
    }
    QSize hint(width, 0);
    if (!measuresItself()) {
        hint = QLabel::sizeHint();
        hint.setWidth(width);
    }
    // The lines as this label breaks and paints them (QLabel's own layout may be a pixel taller).
    hint.setHeight(heightForWidth(hint.width()));
    return hint;
}

QSize PlainLabel::minimumSizeHint() const
{
    if (!wordWrap() || text().isEmpty()) {
        return QLabel::minimumSizeHint();
    }
    ensurePolished();
    // As narrow as the widest piece of the text Qt cannot break, as QLabel has it; one line tall.
    // Japanese text may break after any character, so the narrowest width is one character's and
    // the text wrapped there is a column of single characters: as a floor (scroll areas and
    // layouts never make a widget smaller than its minimum) that column's height would push the
    // label, and everything after it, far below its own lines. The height the lines need at the
    // width the label gets comes from heightForWidth.
    // (Without a width limit each paragraph is one line: no need to break the text for that.)
    const int width = measuresItself() ? narrowestWidth() : QLabel::minimumSizeHint().width();
    const QMargins m = contentsMargins();
    const int paragraphs = static_cast<int>(text().count(QLatin1Char('\n'))) + 1;
    return QSize(width, paragraphs * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin());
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
