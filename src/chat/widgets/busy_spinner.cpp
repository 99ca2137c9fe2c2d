/*
 * Paints a 270-degree arc and turns it with a timer that starts on the show event and stops on the
 * hide event, so a hidden spinner causes no repaints.
 */
#include "chat/widgets/busy_spinner.h"

#include "core/theme/app_theme.h"
#include "ui/accessibility.h"

#include <QPainter>

BusySpinner::BusySpinner(int size, QWidget *parent, int penWidth) : QWidget(parent), m_size(size), m_pen(penWidth)
{
    setFixedSize(size, size);
    Accessibility::describe(this, QAccessible::ProgressBar, QStringLiteral("読み込み中"));
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(ThemeColors::primary), m_pen);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts sixteenths of a degree, anticlockwise; the minus turns the arc clockwise.
    p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    if (!m_timer) {
        m_timer = startTimer(40);
    }
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
    QWidget::hideEvent(event);
}

void BusySpinner::timerEvent(QTimerEvent *)
{
    // 18 degrees every 40 ms: a full turn in 800 ms.
    m_angle = (m_angle + 18) % 360;
    update();
}
