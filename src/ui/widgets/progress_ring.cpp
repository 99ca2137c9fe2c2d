#include "ui/widgets/progress_ring.h"

#include "ui/accessibility.h"
#include "ui/layer_host.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

ProgressRing::ProgressRing(int size, QColor color, QWidget *parent) : QWidget(parent), m_size(size), m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    Accessibility::describe(this, QAccessible::ProgressBar, QStringLiteral("処理中"));
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// The ring turns only while it can be seen: a hidden one (in a page not shown, a button not
// busy) costs no frames.
void ProgressRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

void ProgressRing::paintRing(QPainter &painter, const QRectF &box, const QColor &color, qreal angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, box.width() / 9.0);
    QPen stroke(color, pen);
    stroke.setCapStyle(Qt::RoundCap);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = box.adjusted(pen / 2 + 1, pen / 2 + 1, -pen / 2 - 1, -pen / 2 - 1);
    painter.drawArc(inner, static_cast<int>(-angle * 16), 270 * 16);
    painter.restore();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    // Under an open dialog the ring is not drawn: the dialog is what the user waits on.
    if (LayerHost *host = LayerHost::of(this)) {
        QWidget *modal = host->topModal();
        if (modal && !modal->isAncestorOf(this)) {
            return;
        }
    }
    QPainter p(this);
    paintRing(p, QRectF(rect()), m_color, m_spin->currentValue().toDouble());
}
