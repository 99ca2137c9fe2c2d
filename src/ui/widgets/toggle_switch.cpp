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
    // It paints all of itself: read as a check box the size of the switch (not of the style's
    // indicator, which is not drawn). Its name is the screen's (setAccessibleName).
    Accessibility::describe(this, QAccessible::CheckBox, QString());
    // Every change by the user comes through click(): the mouse, Space and the kit's
    // accessible "Toggle" all go there.
    connect(this, &QAbstractButton::clicked, this, &ToggleSwitch::switched);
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
