#include "ui/widgets/toggle_switch.h"

#include "core/theme/app_theme.h"
#include "ui/accessibility.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QCheckBox(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        p.setOpacity(ThemeMetrics::disabledButtonOpacity);
    }
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const QColor on = QColor::fromRgba(ThemeColors::primary);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : QColor(0xCF, 0xCB, 0xC3));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        Accessibility::paintFocusRing(p, QRectF(rect()), rect().height() / 2.0);
    }
}
