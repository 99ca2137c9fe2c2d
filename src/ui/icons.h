#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// A 24 x 24 SVG path (material icon geometry) filled in one colour, at a size in logical pixels
// and a device pixel ratio. The icon catalogue (ui/app_icons.h) renders through these two.
QPixmap pathIconPixmap(const char *pathData, const QColor &color, int size, qreal ratio);
// The same icon for 1x and 2x screens.
QIcon pathIcon(const char *pathData, const QColor &color, int size);
