#include "ui/icons.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>

namespace {
// 24 x 24 outlines in the usual material icon geometry.
const char *pathOf(KitIcon icon)
{
    switch (icon) {
    case KitIcon::ArrowBack:
        return "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z";
    case KitIcon::Close:
        return "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z";
    case KitIcon::Check:
        return "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z";
    }
    return "";
}

} // namespace

QPixmap pathIconPixmap(const char *pathData, const QColor &color, int size, qreal ratio)
{
    const QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                                             "<path fill=\"")
                           + color.name(QColor::HexRgb).toLatin1() + QByteArrayLiteral("\" fill-opacity=\"")
                           + QByteArray::number(color.alphaF(), 'f', 3) + QByteArrayLiteral("\" d=\"") + pathData
                           + QByteArrayLiteral("\"/></svg>");
    const int physical = std::max(1, qRound(size * ratio));
    // Rendered by Qt's SVG image format plugin, which brings the SVG library in with the first
    // icon rather than at the start of the process. Named outright: finding the format out would
    // ask every image format plugin. The plugin paints antialiased on a transparent image.
    QBuffer buffer;
    buffer.setData(svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArrayLiteral("svg"));
    reader.setAutoDetectImageFormat(false);
    reader.setScaledSize(QSize(physical, physical));
    QImage image = reader.read();
    QPixmap pixmap;
    if (image.isNull()) {
        // No SVG plugin: an empty icon of the right size keeps every layout as it is.
        pixmap = QPixmap(physical, physical);
        pixmap.fill(Qt::transparent);
    } else {
        pixmap = QPixmap::fromImage(std::move(image));
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon pathIcon(const char *pathData, const QColor &color, int size)
{
    // Screens ask for the same few icons every time they are built: each is rendered once and
    // shared (a QIcon that someone changes detaches from the kept one). Never destroyed, so that
    // no pixmap outlives the application object.
    static auto *made = new QHash<QByteArray, QIcon>();
    const QByteArray key =
        QByteArray(pathData) + '|' + QByteArray::number(color.rgba()) + '|' + QByteArray::number(size);
    auto it = made->find(key);
    if (it == made->end()) {
        QIcon icon;
        icon.addPixmap(pathIconPixmap(pathData, color, size, 1.0));
        icon.addPixmap(pathIconPixmap(pathData, color, size, 2.0));
        it = made->insert(key, icon);
    }
    return *it;
}

QIcon kitIcon(KitIcon icon, const QColor &color, int size) { return pathIcon(pathOf(icon), color, size); }
