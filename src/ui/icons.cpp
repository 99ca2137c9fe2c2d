#include "ui/icons.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>

QPixmap pathIconPixmap(const char *pathData, const QColor &color, int size, qreal ratio)
{
    const QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                                             "<path fill=\"")
                           + color.name(QColor::HexRgb).toLatin1() + QByteArrayLiteral("\" fill-opacity=\"")
                           + QByteArray::number(color.alphaF(), 'f', 3) + QByteArrayLiteral("\" d=\"") + pathData
                           + QByteArrayLiteral("\"/></svg>");
    const int physical = std::max(1, qRound(size * ratio));
    // Screens set the same few icons again on every state change (a composer on each new message),
    // so each colour, size and ratio is rendered once and handed out shared. The set of icons is
    // small; the bound only guards against a caller that makes up colours without end. Never
    // destroyed, so that no pixmap outlives the application object.
    static auto &rendered = *new QHash<QByteArray, QPixmap>();
    constexpr qsizetype renderedBound = 512;
    const QByteArray key = svg + ' ' + QByteArray::number(physical) + ' ' + QByteArray::number(ratio);
    if (const auto found = rendered.constFind(key); found != rendered.cend()) {
        return found.value();
    }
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
    if (rendered.size() >= renderedBound) {
        rendered.clear();
    }
    rendered.insert(key, pixmap);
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
