#pragma once

#include <QColor>
#include <QIcon>

// The few line icons the ui kit draws itself, rendered in one colour at any size.
enum class KitIcon { ArrowBack, Close, Check };

QIcon kitIcon(KitIcon icon, const QColor &color, int size = 24);
