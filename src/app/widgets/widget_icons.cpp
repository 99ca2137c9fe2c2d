/*
 * Turns a built-in vector outline into a tinted pixmap or icon: the outline is wrapped in a small
 * SVG document held in memory, which Qt's SVG renderer draws onto a transparent pixmap. The icon
 * form repeats this for two pixel ratios, and nothing is cached, so each call parses and draws
 * again.
 */
#include "app/widgets/widget_icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {
// 24 x 24 outlines in the usual material icon geometry.
const char *pathOf(WidgetIcon icon)
{
    switch (icon) {
    case WidgetIcon::Help:
        return "M11 18h2v-2h-2v2zm1-16C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 "
               "0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8zm0-14c-2.21 0-4 1.79-4 4h2c0-1.1.9-2 2-2s2 .9 2 "
               "2c0 2-3 1.75-3 5h2c0-2.25 3-2.5 3-5 0-2.21-1.79-4-4-4z";
    case WidgetIcon::AccountCircle:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 3c1.66 0 3 1.34 3 3s-1.34 "
               "3-3 3-3-1.34-3-3 1.34-3 3-3zm0 14.2c-2.5 0-4.71-1.28-6-3.22.03-1.99 4-3.08 6-3.08 1.99 0 5.97 "
               "1.09 6 3.08-1.29 1.94-3.5 3.22-6 3.22z";
    case WidgetIcon::SystemUpdate:
        return "M17 1.01L7 1c-1.1 0-1.99.9-1.99 2v18c0 1.1.89 2 1.99 2h10c1.1 0 2-.9 2-2V3c0-1.1-.9-1.99-2-1.99zM17 "
               "19H7V5h10v14zm-1-6h-3V8h-2v5H8l4 4 4-4z";
    case WidgetIcon::OpenInNew:
        return "M19 19H5V5h7V3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 "
               "9.83 1.41 1.41L19 6.41V10h2V3h-7z";
    }
    return "";
}
} // namespace

QPixmap widgetIconPixmap(WidgetIcon icon, const QColor &color, int size, qreal ratio)
{
    // HexRgb drops the alpha, so it travels separately as fill-opacity: alpha 128 of 255 becomes
    // 0.502.
    const QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                                             "<path fill=\"")
        + color.name(QColor::HexRgb).toLatin1() + QByteArrayLiteral("\" fill-opacity=\"")
        + QByteArray::number(color.alphaF(), 'f', 3) + QByteArrayLiteral("\" d=\"") + pathOf(icon)
        + QByteArrayLiteral("\"/></svg>");
    QSvgRenderer renderer(svg);
    // Size 24 at ratio 1.5 gives 36 pixels; the floor of 1 keeps the pixmap paintable for a zero
    // size.
    const int physical = std::max(1, qRound(size * ratio));
    QPixmap pixmap(physical, physical);
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed again.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Set after drawing, so painting works in physical pixels; 48 of them at ratio 2.0 then
    // display as 24 logical.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon widgetIcon(WidgetIcon icon, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(widgetIconPixmap(icon, color, size, 1.0));
    result.addPixmap(widgetIconPixmap(icon, color, size, 2.0));
    return result;
}
