/*
 * Maps each widget icon to its outline text and hands that text to the shared path renderer, which
 * makes a QPixmap or a QIcon in the asked colour and size. Both public functions look the outline
 * up through pathOf, so a new icon needs an enumerator and a case there and nothing else in this
 * code.
 */
#include "ui/widgets/widget_icons.h"

#include "ui/icons.h"

#include <QPainter>

namespace {
// 24 x 24 outlines in the usual material icon geometry.
const char *pathOf(WidgetIcon icon)
{
    switch (icon) {
    case WidgetIcon::Help:
        // Adjacent literals join into one string with nothing added between them. The space before
        // a closing quote therefore matters: without it, "4.41 " and "0-8" would run together as
        // 4.410-8 and lose a number.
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
    case WidgetIcon::CloudOff:
        return "M19.35 10.04C18.67 6.59 15.64 4 12 4c-1.48 0-2.85.43-4.01 1.17l1.46 1.46C10.21 6.23 11.08 6 12 "
               "6c3.04 0 5.5 2.46 5.5 5.5v.5H19c1.66 0 3 1.34 3 3 0 1.13-.64 2.11-1.56 2.62l1.45 1.45C23.16 "
               "18.16 24 16.68 24 15c0-2.64-2.05-4.78-4.65-4.96zM3 5.27l2.75 2.74C2.56 8.15 0 10.77 0 14c0 "
               "3.31 2.69 6 6 6h11.73l2 2L21 20.73 4.27 4 3 5.27zM7.73 10l8 8H6c-2.21 0-4-1.79-4-4s1.79-4 "
               "4-4h1.73z";
    case WidgetIcon::DeleteOutline:
        return "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM8 9h8v10H8V9zm7.5-5l-1-1h-5l-1 1H5v2h14V4z";
    }
    // Reached only by a value outside the enumerators, since each of them returns above. Leaving
    // out a default label lets the compiler warn when a new enumerator has no case.
    return "";
}
} // namespace

QPixmap widgetIconPixmap(WidgetIcon icon, const QColor &color, int size, qreal ratio)
{
    return pathIconPixmap(pathOf(icon), color, size, ratio);
}

QIcon widgetIcon(WidgetIcon icon, const QColor &color, int size) { return pathIcon(pathOf(icon), color, size); }
