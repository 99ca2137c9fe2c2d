/*
 * Font and text helpers with which the parts of a row measure and draw their lines.
 */
#include "chat/widgets/message_row_style.h"

#include <QFontMetrics>
#include <QPainter>

namespace MessageRowStyle {

// Weight and slant are set in every case, so those of the base font do not carry over.
QFont sized(const QFont &base, int pixels, QFont::Weight weight, bool italic)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

int textWidth(const QFont &font, const QString &text) { return QFontMetrics(font).horizontalAdvance(text); }

void drawElided(QPainter &p, const QRect &rect, const QFont &font, const QColor &color, const QString &text,
                Qt::Alignment align)
{
    p.setFont(font);
    p.setPen(color);
    // Elided with the font it is drawn in, or the cut would miss the rectangle's edge.
    p.drawText(rect, static_cast<int>(align | Qt::TextSingleLine),
               QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

} // namespace MessageRowStyle
