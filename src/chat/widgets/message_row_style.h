#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QPainter;

// The sizes, colours and drawing helpers that the parts of a message row share.
namespace MessageRowStyle {

inline const QColor textColor(0x1A, 0x1A, 0x1A);
inline const QColor greyText(0x75, 0x75, 0x75);

// Between two parts of a bubble's content.
constexpr int gap = 6;
// The sender line, and the pickup chip of a parked call.
constexpr int senderPixelSize = 12;
// A reaction chip, and the pickup chip of a bubble.
constexpr int chipHeight = 26;

// The base font at a pixel size.
QFont sized(const QFont &base, int pixels, QFont::Weight weight = QFont::Normal, bool italic = false);
int textWidth(const QFont &font, const QString &text);
// One line of text, cut with an ellipsis where it does not fit.
void drawElided(QPainter &p, const QRect &rect, const QFont &font, const QColor &color, const QString &text,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

// The rectangles of a part's items (anything with a `rect`), in order.
template <typename Items>
QList<QRect> rectsOf(const Items &items)
{
    QList<QRect> out;
    for (const auto &item : items) {
        out << item.rect;
    }
    return out;
}

} // namespace MessageRowStyle
