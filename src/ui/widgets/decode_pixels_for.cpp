#include "ui/widgets/decode_pixels_for.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

int decodePixelsForRatio(double devicePixelRatio, double logicalSize)
{
    const double product = devicePixelRatio * logicalSize;
    if (!std::isfinite(product)) {
        return product > 0 ? 4096 : 1;
    }
    // The product of two decimal fractions lands a hair above an integer (1.1 * 100 is
    // 110.00000000000001); that must not round up to the next pixel.
    const double rounded = std::ceil(product - 1e-9);
    return static_cast<int>(std::clamp(rounded, 1.0, 4096.0));
}

int decodePixelsFor(const QWidget *context, double logicalSize)
{
    return decodePixelsForRatio(context ? context->devicePixelRatioF() : 1.0, logicalSize);
}
