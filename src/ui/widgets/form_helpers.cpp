/*
 * Makes a 20 pixel ring; the explicit hide() keeps it hidden when its parent is shown.
 */
#include "ui/widgets/form_helpers.h"

#include "core/theme/app_theme.h"
#include "ui/widgets/progress_ring.h"

QWidget *makeBusyBar(QWidget *parent)
{
    auto *ring = new ProgressRing(20, QColor::fromRgba(ThemeColors::primary), parent);
    ring->setObjectName(QStringLiteral("busyIndicator"));
    ring->hide();
    return ring;
}
