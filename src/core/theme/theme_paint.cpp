/*
 * Turns the theme's packed colour values into QColor and sets fonts to a pixel size. fromRgba
 * keeps the alpha part, which QColor's constructor from a packed value would ignore. Each
 * pixelFont changes its own copy of the base.
 */
#include "core/theme/theme_paint.h"

#include "core/theme/app_theme.h"

namespace ThemePaint {

QColor primary() { return QColor::fromRgba(ThemeColors::primary); }
QColor secondary() { return QColor::fromRgba(ThemeColors::secondary); }
QColor softText() { return QColor::fromRgba(ThemeColors::softText); }
QColor strongText() { return QColor::fromRgba(ThemeColors::strongText); }

QFont pixelFont(QFont base, int pixelSize)
{
    base.setPixelSize(pixelSize);
    return base;
}

QFont pixelFont(QFont base, int pixelSize, QFont::Weight weight)
{
    base.setPixelSize(pixelSize);
    base.setWeight(weight);
    return base;
}

} // namespace ThemePaint
