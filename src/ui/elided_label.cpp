/*
 * Draws one line of plain text, cut to the widget's present width at each paint, while the full
 * text stays in m_text for the size hint and assistive technology.
 */
#include "ui/elided_label.h"

#include "ui/accessibility.h"

#include <QPainter>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
    // Read in full, also when it is drawn cut.
    Accessibility::describe(this, QAccessible::StaticText, text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    Accessibility::setName(this, text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(m_text, Qt::ElideRight, width()); }

void ElidedLabel::setTextColor(const QColor &color)
{
    // Changes a copy of the palette and sets it back; paintEvent() takes its pen from WindowText.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Asks for the width of the uncut text, so the ellipsis appears only when the layout gives
    // less.
    return QSize(metrics.horizontalAdvance(m_text) + 2, metrics.height());
}

// The same width for any text, so a long one cannot force its layout wide.
QSize ElidedLabel::minimumSizeHint() const { return QSize(24, QFontMetrics(font()).height()); }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), int(m_alignment) | Qt::TextSingleLine, shownText());
}
