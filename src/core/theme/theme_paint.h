#pragma once

#include <QColor>
#include <QFont>

// What widgets that paint for themselves take from the theme: its colours as QColor and fonts
// at a pixel size.
namespace ThemePaint {

QColor primary();
// The theme's red: destructive actions and their marks.
QColor secondary();
QColor softText();
QColor strongText();

// The base font at the pixel size; its weight as in base.
QFont pixelFont(QFont base, int pixelSize);
// The base font at the pixel size and weight.
QFont pixelFont(QFont base, int pixelSize, QFont::Weight weight);

} // namespace ThemePaint
