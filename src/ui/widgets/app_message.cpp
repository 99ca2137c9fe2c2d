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
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <utility>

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

// The ease-out curve of the fade.
const QEasingCurve &easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

// A widget of the banner (its text, its action button) that paints nothing while the banner fades:
// then the shadow shows a picture of the whole banner.
template <typename Widget>
class AppMessagePart : public Widget {
public:
    template <typename... Args>
    explicit AppMessagePart(AppMessage *banner, Args &&...args)
        : Widget(std::forward<Args>(args)..., banner), m_banner(banner)
    {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (m_banner->drawsItself()) {
            Widget::paintEvent(event);
        }
    }

private:
    AppMessage *m_banner;
};
} // namespace

// Paints the banner's shadow; transparent for the mouse, so clicks beside the box go through.
// While the banner fades, it also paints the banner: two pictures taken when the fade starts, what
// the window shows here without the banner and the banner with its shadow, the second drawn over the
// first with the fade's opacity. It is opaque meanwhile, so an animation frame repaints only its own
// rectangle: the pages and dialogs under it get no paint event, and the banner's own widgets paint
// nothing. Fully shown, the banner paints itself and what lies below shows through the shadow live.
class AppMessageShadow : public QWidget {
public:
    AppMessageShadow(QWidget *parent, AppMessage *banner) : QWidget(parent), m_banner(banner)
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

    // Whether the banner's widgets paint themselves (they do not while the shadow shows them).
    bool bannerDrawsItself() const { return m_state == State::Live || m_state == State::TakingBanner; }

    void beginFade()
    {
        if (m_state == State::Live) {
            takePictures();
        }
    }

    void endFade()
    {
        if (m_state != State::Fading) {
            return;
        }
        m_state = State::Live;
        m_backdrop = QPixmap();
        m_picture = QPixmap();
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        switch (m_state) {
        case State::Live:
            painter.setOpacity(m_opacity);
            paintShadow(painter);
            break;
        case State::Fading:
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawPixmap(0, 0, m_backdrop);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setOpacity(m_opacity);
            painter.drawPixmap(0, 0, m_picture);
            break;
        case State::TakingBackdrop:
        case State::TakingBanner:
            break;
        }
    }

    // Pictures of the old place show the wrong things in the new one.
    void resizeEvent(QResizeEvent *) override { retakePictures(); }
    void moveEvent(QMoveEvent *) override { retakePictures(); }

private:
    enum class State { Live, TakingBackdrop, TakingBanner, Fading };

    QPixmap blankPicture() const
    {
        const qreal ratio = devicePixelRatioF();
        QPixmap picture(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        return picture;
    }

    void paintShadow(QPainter &painter) const
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF box = QRectF(rect()).adjusted(shadowSide, shadowTop + shadowOffsetY, -shadowSide,
                                                   -(shadowBottom - shadowOffsetY));
        // Stacked translucent outlines make a soft edge without a blur pass.
        constexpr int steps = 10;
        for (int i = steps; i >= 1; --i) {
            const qreal spread = i * 1.1;
            painter.setBrush(QColor(0, 0, 0, 5));
            painter.drawRoundedRect(box.adjusted(-spread, -spread, spread, spread), radius + spread, radius + spread);
        }
        painter.restore();
    }

    void retakePictures()
    {
        if (m_state == State::Fading) {
            takePictures();
        }
    }

    void takePictures()
    {
        QWidget *window = this->window();
        if (!window || size().isEmpty()) {
            return;
        }
        // What the window shows here, rendered while the banner and this shadow paint nothing and
        // this shadow hides nothing below it.
        m_state = State::TakingBackdrop;
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        m_backdrop = blankPicture();
        window->render(&m_backdrop, QPoint(), QRegion(QRect(mapTo(window, QPoint()), size())),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);

        // The banner fully shown, on its shadow.
        m_state = State::TakingBanner;
        m_picture = blankPicture();
        {
            QPainter painter(&m_picture);
            paintShadow(painter);
            if (m_banner->layout()) {
                m_banner->layout()->activate();
            }
            m_banner->render(&painter, m_banner->pos() - pos(), QRegion(), QWidget::DrawChildren);
        }
        m_state = State::Fading;
        setAttribute(Qt::WA_OpaquePaintEvent);
        update();
    }

    AppMessage *m_banner;
    State m_state = State::Live;
    double m_opacity = 0.0;
    QPixmap m_backdrop;
    QPixmap m_picture;
};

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

std::function<void(const QString &text)> appMessageNotice(QWidget *context)
{
    return [field = QPointer<QWidget>(context)](const QString &text) {
        if (field) {
            showAppMessage(field, text);
        }
    };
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
    // A tap closes it early, and so does the alert's "Press".
    Accessibility::setPress(this, [this] { dismiss(); });
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    m_label = new AppMessagePart<PlainLabel>(this, message, PlainLabel::Wrap::WordWrap);
    m_label->setObjectName(QStringLiteral("appMessageText"));
    layout->addWidget(m_label, 1);
    if (actionLabel) {
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_actionButton = new AppMessagePart<QPushButton>(this, *actionLabel);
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

    m_shadow = new AppMessageShadow(host, this);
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

AppMessage::~AppMessage() { delete m_shadow.data(); }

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
    }
    hide();
    if (m_shadow) {
        if (m_host) {
            m_host->removeFromLayer(m_shadow);
        }
        m_shadow->hide();
        m_shadow->deleteLater();
    }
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
    if (m_shadow) {
        m_shadow->beginFade();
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
    if (!m_hiding) {
        if (m_shadow) {
            m_shadow->endFade();
        }
    } else {
        // A newer message may have replaced this one meanwhile; then only this one goes.
        if (currentMessage() == this) {
            removeCurrent();
        } else {
            removeSelf();
        }
    }
}

double AppMessage::opacity() const { return easeOut().valueForProgress(std::clamp(m_value, 0.0, 1.0)); }

bool AppMessage::drawsItself() const { return !m_shadow || m_shadow->bannerDrawsItself(); }

void AppMessage::apply()
{
    if (m_shadow) {
        m_shadow->setOpacity(opacity());
    }
}

QRect AppMessage::boxRect(const QRect &hostRect) const
{
    const int width = std::max(0, hostRect.width() - 2 * sideMargin);
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    return QRect(hostRect.x() + sideMargin, hostRect.y() + topChromeBottom() + topMargin, width, height);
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
    if (!drawsItself()) {
        return;
    }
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
