#pragma once

class QWidget;

// The number of physical pixels at which a picture shown at logicalSize logical pixels is decoded:
// the display's device pixel ratio (1 without a context) times the size, rounded up, within 1 to
// 4096.
int decodePixelsFor(const QWidget *context, double logicalSize);
// The same for a known device pixel ratio.
int decodePixelsForRatio(double devicePixelRatio, double logicalSize);
