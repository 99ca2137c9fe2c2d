#include "ui/widgets/app_message.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {
constexpr int sideMargin = 16;
constexpr int topMargin = 8;
constexpr int radius = 12;
constexpr int frameMs = 16;
// Room around the box for its soft shadow (drawn by a sibling that takes no clicks).
constexpr int shadowSide = 12;
constexpr int shadowTop = 6;
constexpr int shadowBottom = 16;
constexpr int shadowOffsetY = 4;

QPointer<AppMessage> &currentMessage()
{
    static QPointer<AppMessage> message;
    return message;
}

// The ease-out curve of the slide and fade.
const QEasingCurve &easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

// Paints the banner's shadow; transparent for the mouse, so clicks beside the box go through.
class AppMessageShadow : public QWidget {
public:
    explicit AppMessageShadow(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("appMessageShadow"));
    }
    void setOpacity(double opacity)
    {
        if (!qFuzzyCompare(m_opacity, opacity)) {
            m_opacity = opacity;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setOpacity(m_opacity);
        const QRectF box = QRectF(rect()).adjusted(shadowSide, shadowTop + shadowOffsetY, -shadowSide,
                                                   -(shadowBottom - shadowOffsetY));
        // Stacked translucent outlines make a soft edge without a blur pass.
        constexpr int steps = 10;
        for (int i = steps; i >= 1; --i) {
            const qreal spread = i * 1.1;
            painter.setBrush(QColor(0, 0, 0, 5));
            painter.drawRoundedRect(box.adjusted(-spread, -spread, spread, spread), radius + spread, radius + spread);
        }
    }

private:
    double m_opacity = 0.0;
};
} // namespace

void showAppMessage(QWidget *context, const QString &message, const std::optional<QString> &actionLabel,
                    std::optional<int> durationMs, std::function<void()> onAction)
{
    LayerHost *host = LayerHost::of(context);
    if (!host) {
        DebugLogger::instance().log(QStringLiteral("通知メッセージを表示できませんでした（Overlay が無い）: ")
                                    + message);
        return;
    }
    const int duration = durationMs ? std::max(0, *durationMs)
                                    : (actionLabel ? AppMessage::actionDurationMs : AppMessage::defaultDurationMs);
    AppMessage::showIn(host, message, duration, actionLabel, std::move(onAction));
}

AppMessage *AppMessage::current() { return currentMessage().data(); }

AppMessage *AppMessage::showIn(LayerHost *host, const QString &message, int durationMs,
                               const std::optional<QString> &actionLabel, std::function<void()> onAction)
{
    removeCurrent();
    auto *banner = new AppMessage(host, message, durationMs, actionLabel, std::move(onAction));
    currentMessage() = banner;
    return banner;
}

AppMessage::AppMessage(LayerHost *host, const QString &message, int durationMs,
                       const std::optional<QString> &actionLabel, std::function<void()> onAction)
    : QWidget(host), m_host(host), m_message(message), m_actionLabel(actionLabel), m_onAction(std::move(onAction)),
      m_durationMs(durationMs)
{
    setObjectName(QStringLiteral("appMessage"));
    // An alert: assistive technology reads it out when it appears.
    Accessibility::describe(this, QAccessible::AlertMessage, message);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    m_label = new PlainLabel(message, PlainLabel::Wrap::WordWrap, this);
    m_label->setObjectName(QStringLiteral("appMessageText"));
    layout->addWidget(m_label, 1);
    if (actionLabel) {
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_actionButton = new QPushButton(*actionLabel, this);
        m_actionButton->setObjectName(QStringLiteral("appMessageAction"));
        m_actionButton->setCursor(Qt::PointingHandCursor);
        layout->addWidget(m_actionButton, 0, Qt::AlignVCenter);
        connect(m_actionButton, &QPushButton::clicked, this, [this] {
            // The action runs once: a click while the message is closing does nothing more.
            if (m_hiding || m_removed) {
                return;
            }
            QPointer<AppMessage> self(this);
            if (m_onAction) {
                try {
                    m_onAction();
                } catch (...) {
                    reportUncaughtError(QStringLiteral("showAppMessage.onAction"), std::current_exception());
                }
            }
            if (self) {
                self->dismiss();
            }
        });
    } else {
        m_label->setAlignment(Qt::AlignCenter);
    }

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0.0);
    setGraphicsEffect(m_opacity);

    m_shadow = new AppMessageShadow(host);
    m_hideTimer = new AppTimer(this);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &AppTimer::timeout, this, &AppMessage::dismiss);
    m_ticker = new AppTimer(this);
    m_ticker->setInterval(frameMs);
    connect(m_ticker, &AppTimer::timeout, this, &AppMessage::tick);

    const LayerHost::Placer boxPlacer = [this](const QRect &hostRect, QWidget *) { return boxRect(hostRect); };
    const LayerHost::Placer shadowPlacer = [this](const QRect &hostRect, QWidget *) {
        return boxRect(hostRect).adjusted(-shadowSide, -shadowTop, shadowSide, shadowBottom);
    };
    host->addToLayer(LayerHost::Layer::AppMessage, m_shadow, shadowPlacer);
    host->addToLayer(LayerHost::Layer::AppMessage, this, boxPlacer);
    m_shadow->show();
    show();

    m_hideTimer->start(m_durationMs);
    animateTo(1.0);
    Accessibility::announce(this);
}

void AppMessage::dismiss()
{
    if (m_removed || m_hiding) {
        return;
    }
    m_hiding = true;
    m_hideTimer->stop();
    animateTo(0.0);
}

void AppMessage::removeCurrent()
{
    QPointer<AppMessage> taken = currentMessage();
    currentMessage() = nullptr;
    if (taken) {
        taken->removeSelf();
    }
}

void AppMessage::removeSelf()
{
    if (m_removed) {
        return;
    }
    m_removed = true;
    m_hideTimer->stop();
    m_ticker->stop();
    if (m_host) {
        m_host->removeFromLayer(this);
        m_host->removeFromLayer(m_shadow);
    }
    hide();
    m_shadow->hide();
    m_shadow->deleteLater();
    deleteLater();
}

void AppMessage::animateTo(double target)
{
    m_from = m_value;
    m_to = target;
    m_animationStart = Clock::monotonicMs();
    m_animationDuration = static_cast<int>(std::lround(std::abs(m_to - m_from) * animationMs));
    if (m_animationDuration <= 0) {
        tick();
        return;
    }
    m_ticker->start();
    apply();
}

void AppMessage::tick()
{
    if (m_removed) {
        return;
    }
    const qint64 elapsed = Clock::monotonicMs() - m_animationStart;
    const double progress =
        m_animationDuration <= 0 ? 1.0 : std::clamp(static_cast<double>(elapsed) / m_animationDuration, 0.0, 1.0);
    m_value = m_from + (m_to - m_from) * progress;
    apply();
    if (progress < 1.0) {
        return;
    }
    m_ticker->stop();
    if (m_hiding) {
        // A newer message may have replaced this one meanwhile; then only this one goes.
        if (currentMessage() == this) {
            removeCurrent();
        } else {
            removeSelf();
        }
    }
}

double AppMessage::eased() const { return easeOut().valueForProgress(std::clamp(m_value, 0.0, 1.0)); }

void AppMessage::apply()
{
    const double opacity = eased();
    m_opacity->setOpacity(opacity);
    // Full opacity draws the widget directly, without the effect's offscreen pass.
    m_opacity->setEnabled(opacity < 1.0);
    static_cast<AppMessageShadow *>(m_shadow)->setOpacity(opacity);
    if (m_host) {
        m_host->relayout(this);
        m_host->relayout(m_shadow);
    }
}

QRect AppMessage::boxRect(const QRect &hostRect) const
{
    const int width = std::max(0, hostRect.width() - 2 * sideMargin);
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    // Slides down from half its own height above its place while it fades in.
    const int slide = static_cast<int>(std::lround((1.0 - eased()) * height / 2.0));
    return QRect(hostRect.x() + sideMargin, hostRect.y() + topChromeBottom() + topMargin - slide, width, height);
}

int AppMessage::topChromeBottom() const
{
    // Below the top page's app bar (its back button and title stay usable), or the shell's tabs.
    if (!m_host || !m_host->navigator()) {
        return 0;
    }
    QWidget *page = m_host->navigator()->topPage();
    if (!page) {
        return 0;
    }
    int bottom = 0;
    for (QWidget *bar : page->findChildren<QWidget *>()) {
        const bool chrome = qobject_cast<TopBar *>(bar) || bar->property("appBar").toBool();
        if (!chrome || !bar->isVisible()) {
            continue;
        }
        const QPoint top = bar->mapTo(m_host.data(), QPoint(0, 0));
        if (top.y() <= 4) {
            bottom = std::max(bottom, top.y() + bar->height());
        }
    }
    return bottom;
}

void AppMessage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(ThemeColors::primary));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

void AppMessage::mousePressEvent(QMouseEvent *event) { event->accept(); }

void AppMessage::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        dismiss();
    }
}
