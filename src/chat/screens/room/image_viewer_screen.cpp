/*
 * Shows one picture on a page of its own and lets the user zoom and pan it. The page builds a bar
 * and a body, where the picture and a failure label share the same place, then starts a load that
 * sets the state and signals it. The picture widget keeps the image, a zoom relative to the fitted
 * size and a pan measured from the widget's centre. Each paint works out the drawn rectangle from
 * these and the current widget size, so the input handlers only change zoom or pan and ask for a
 * repaint.
 */
#include "chat/screens/room/image_viewer_screen.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/log/debug_logger.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// ---- the zoomable picture ---------------------------------------------------------------------------

ZoomableImage::ZoomableImage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imageViewerPicture"));
    setCursor(Qt::OpenHandCursor);
}

void ZoomableImage::setImage(const QImage &image)
{
    // A new image starts fitted and centred, because zoom and pan only have meaning for the
    // picture they were set on.
    m_image = image;
    m_zoom = 1.0;
    m_pan = {};
    update();
}

QRectF ZoomableImage::fittedRect() const
{
    // With no image or no area the result is an empty rectangle; clampPan then finds no room to
    // move and sets the pan to zero.
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        return {};
    }
    // A small picture is enlarged too: 400x200 in an 800x600 widget becomes 800x400, placed at (0,
    // 100).
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QRectF ZoomableImage::shownRect() const
{
    const QRectF fitted = fittedRect();
    // The pan moves the centre and the zoom scales around that moved centre, so the pan is in
    // widget pixels at any zoom.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    const QSizeF size = fitted.size() * m_zoom;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void ZoomableImage::clampPan()
{
    // The picture never leaves a gap on a side where it is larger than the page.
    const QSizeF size = fittedRect().size() * m_zoom;
    // A picture fitted to 800x400 and zoomed to 2 is 1600x800; in an 800x600 widget it may move
    // 400 sideways and 100 up or down. Where it is smaller than the widget the limit is 0, which
    // keeps it centred.
    const double maxX = std::max(0.0, (size.width() - width()) / 2);
    const double maxY = std::max(0.0, (size.height() - height()) / 2);
    m_pan.setX(std::clamp(m_pan.x(), -maxX, maxX));
    m_pan.setY(std::clamp(m_pan.y(), -maxY, maxY));
}

void ZoomableImage::setZoom(double zoom, const QPointF &at)
{
    const double next = std::clamp(zoom, 1.0, maxZoom);
    // The point under the pointer stays where it is.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    const QPointF fromCentre = at - centre;
    // Needs the old zoom, so m_zoom is set afterwards. With the centre at 400, the pointer at 600
    // and zoom going from 1 to 2, the pan changes by 200 - 400 = -200; the centre moves to 200 and
    // the point, now 400 away from it, is still at 600.
    m_pan += fromCentre - fromCentre * (next / m_zoom);
    m_zoom = next;
    // Near an edge this limit wins over keeping the point under the pointer; back at zoom 1 it
    // centres the picture again.
    clampPan();
    update();
}

void ZoomableImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(shownRect(), m_image);
}

void ZoomableImage::wheelEvent(QWheelEvent *event)
{
    // One notch of a common wheel is 120 units; finer devices give fractions. The power makes
    // steps cancel out: one up is 1.25, one down is 0.8.
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.25, steps), event->position());
    event->accept();
}

void ZoomableImage::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void ZoomableImage::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    m_pan += event->position() - m_dragFrom;
    // Each move counts from the previous one, so what clampPan cut off is forgotten and dragging
    // back moves the picture at once.
    m_dragFrom = event->position();
    clampPan();
    update();
}

void ZoomableImage::mouseDoubleClickEvent(QMouseEvent *)
{
    m_zoom = 1.0;
    m_pan = {};
    update();
}

// ---- the page ---------------------------------------------------------------------------------------

ImageViewerScreen::ImageViewerScreen(QString url, QWidget *parent) : QWidget(parent), m_url(std::move(url))
{
    setObjectName(QStringLiteral("imageViewerScreen"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("imageViewerBar"));
    bar->setFixedHeight(56);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    m_back = new QToolButton(bar);
    m_back->setIcon(appIcon(AppIcon::ArrowBack, Qt::white, 24));
    m_back->setIconSize(QSize(24, 24));
    m_back->setAutoRaise(true);
    m_back->setToolTip(QStringLiteral("戻る"));
    m_back->setAccessibleName(QStringLiteral("戻る"));
    m_back->setObjectName(QStringLiteral("imageViewerBack"));
    connect(m_back, &QToolButton::clicked, this, [this] {
        // A click does nothing when another page is already on top, as pop would then remove that
        // page instead of this one.
        if (Navigator *n = Navigator::of(this); n && n->topPage() == this) {
            n->pop();
        }
    });
    barLayout->addWidget(m_back);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    auto *body = new QWidget(this);
    auto *stack = new QStackedLayout(body);
    // StackAll leaves both widgets visible, so the failure label can lie over the picture.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_image = new ZoomableImage(body);
    stack->addWidget(m_image);
    m_failure = new PlainLabel(QStringLiteral("画像を表示できません"), body);
    m_failure->setObjectName(QStringLiteral("imageViewerFailure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->hide();
    stack->addWidget(m_failure);
    layout->addWidget(body, 1);

    // Started last: the load may run on at once and uses m_image and m_failure, which must exist
    // by then.
    fireAndForget(TASK_LABEL(ImageViewerScreen::load), load());
}

QCoro::Task<> ImageViewerScreen::load()
{
    const QUrl url(m_url);
    const auto bytes = co_await tryWhileAlive(this, ChatApiService::fetchBytes(url));
    if (!bytes) {
        DebugLogger::instance().log(QStringLiteral("画像の表示: 読み込みに失敗"), bytes.error());
    }
    // A failed fetch and bytes that do not decode both end as a null image and show the same
    // label; only the fetch error is logged.
    const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
    if (image.isNull()) {
        m_failure->show();
        m_failure->raise();
        m_state = QStringLiteral("failed");
    } else {
        m_image->setImage(image);
        // A screen reader says what is shown: the picture by its file name.
        Accessibility::describe(m_image, QAccessible::Graphic,
                                QStringLiteral("画像 ") + QUrl(m_url).fileName(QUrl::FullyDecoded));
        m_state = QStringLiteral("shown");
    }
    // Emitted after m_state is set, so a listener that reads state() gets the outcome.
    emit stateChanged();
}

void ImageViewerScreen::open(QWidget *context, const QString &url)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        return;
    }
    fireAndForget(TASK_LABEL(ImageViewerScreen::open), navigator->push(new ImageViewerScreen(url), routeName));
}
