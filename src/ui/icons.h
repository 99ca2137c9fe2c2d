#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The few line icons the ui kit draws itself, rendered in one colour at any size.
enum class KitIcon { ArrowBack, Close, Check };

QIcon kitIcon(KitIcon icon, const QColor &color, int size = 24);

// A 24 x 24 SVG path (material icon geometry) filled in one colour, at a size in logical pixels
// and a device pixel ratio. Every icon set of the application renders through these two.
QPixmap pathIconPixmap(const char *pathData, const QColor &color, int size, qreal ratio);
// The same icon for 1x and 2x screens.
QIcon pathIcon(const char *pathData, const QColor &color, int size);
