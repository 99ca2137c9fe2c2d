#pragma once

#include <QFont>

// The font emoji are drawn with: the desktop's colour emoji font first, so a joined sequence (a
// person and a sign) stays one picture instead of falling apart over two fonts, then the base
// font's families, at a pixel size. Only for text that is emoji alone: the emoji font also has
// digits and a blank.
QFont emojiFont(const QFont &base, int pixels);
