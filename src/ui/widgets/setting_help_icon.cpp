/*
 * Draws a help icon and turns mouse, keyboard and accessibility input into one of two results: the
 * tooltip or the guide page. A left press starts a single-shot timer; if it fires before the
 * release, the tooltip shows and m_longPressed makes that release do nothing more. A shorter press
 * opens the guide on release, given a URL and a pointer inside the circle. Keys and the accessible
 * press use neither the timer nor the circle.
 */
#include "ui/widgets/setting_help_icon.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/widgets/open_guide_url.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

// A size below 1 is raised to 1, so the icon and the fixed widget size are never empty or
// negative.
SettingHelpIcon::SettingHelpIcon(const QString &message, std::optional<QString> url, int size, QWidget *parent)
    : QWidget(parent), m_message(message), m_url(std::move(url)), m_size(std::max(1, size))
{
    setObjectName(QStringLiteral("settingHelpIcon"));
    setToolTip(m_message);
    // A keyboard user reaches it too: Tab shows the help text, Enter or Space opens the guide.
    setFocusPolicy(Qt::StrongFocus);
    Accessibility::describe(this, m_url ? QAccessible::Button : QAccessible::StaticText, m_message);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    if (m_url) {
        setCursor(Qt::PointingHandCursor);
        Accessibility::setPress(this, [this] { openGuide(); });
    }
    m_longPress = new AppTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(longPressMs);
    connect(m_longPress, &AppTimer::timeout, this, [this] {
        m_longPressed = true;
        showTooltip();
    });
}

QSize SettingHelpIcon::sizeHint() const
{
    // Size 16 gives a side of 20 with a URL (16 + 2 * 2) and 16 without one.
    const int side = m_size + (m_url ? 2 * margin : 0);
    return {side, side};
}

void SettingHelpIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap pixmap = appIconPixmap(AppIcon::Help, QColor::fromRgba(iconColor), m_size, devicePixelRatioF());
    const int offset = m_url ? margin : 0;
    painter.drawPixmap(QPoint(offset, offset), pixmap);
    if (hasFocus()) {
        Accessibility::paintFocusRing(painter, QRectF(rect()), width() / 2.0);
    }
}

void SettingHelpIcon::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (event->modifiers() == Qt::NoModifier
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        if (m_url) {
            openGuide();
        } else {
            showTooltip();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingHelpIcon::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
    // StrongFocus lets a click give focus too; testing the reason keeps an ordinary click from
    // popping up the tooltip.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        showTooltip();
    }
}

bool SettingHelpIcon::inTapArea(const QPoint &pos) const
{
    const QPointF centre = QRectF(rect()).center();
    const double radius = width() / 2.0;
    // Adding 0.5 measures from the middle of the pixel. In a 20 pixel widget the centre is (10,
    // 10) and the radius 10: pixel (0, 0) gives 180.5, above 100 and so outside, while (10, 0)
    // gives 90.5 and is inside.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void SettingHelpIcon::showTooltip()
{
    QToolTip::showText(mapToGlobal(rect().center()), m_message, this);
    emit tooltipShown();
}

void SettingHelpIcon::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_longPressed = false;
    m_longPress->start();
    event->accept();
}

void SettingHelpIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    // Stopped before the tests below, so a short press cannot bring up the tooltip after the
    // button is up.
    m_longPress->stop();
    event->accept();
    if (m_longPressed || !m_url || !inTapArea(event->position().toPoint())) {
        return;
    }
    openGuide();
}

void SettingHelpIcon::openGuide()
{
    if (m_url) {
        fireAndForget(TASK_LABEL(openGuideUrl), openGuideUrl(*m_url));
    }
}
