#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The icons of the shared widgets and the forced-update screen, drawn in one colour at any size.
enum class WidgetIcon { Help, AccountCircle, SystemUpdate, OpenInNew, CloudOff, DeleteOutline };

QIcon widgetIcon(WidgetIcon icon, const QColor &color, int size = 24);
// One pixmap for the given device pixel ratio.
QPixmap widgetIconPixmap(WidgetIcon icon, const QColor &color, int size, qreal ratio);
