/*
 * Icon, card and divider helpers, a round avatar that loads its picture in the background, and a
 * button sized by its layout. setSource shows the fallback at once and starts a load;
 * showPictureFrom swaps the picture in when it arrives. A load counter shared by both decides
 * whether a finished load still counts.
 */
#include "auth/ui/auth_widgets.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>

QLabel *makeIconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixel ratio comes from the parent; without one the icon is made for 1.0.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(appIconPixmap(icon, color, size, ratio));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QFrame *makeCard(QWidget *parent, const QString &objectName)
{
    auto *card = new QFrame(parent);
    card->setObjectName(objectName);
    markCard(card);
    return card;
}

QWidget *makeRowDivider(QWidget *parent) { return makeDivider(parent); }

CircleAvatar::CircleAvatar(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircleAvatar::setSource(const std::optional<QString> &url, const QPixmap &fallback)
{
    m_fallback = fallback;
    // Same address: a loaded picture or a running load is kept, and only the fallback changes.
    if (url == m_url) {
        update();
        return;
    }
    m_url = url;
    m_picture = QPixmap();
    // Counted up even when no address follows, so a late picture cannot appear after the source
    // was cleared. If A starts as load 1 and B as load 2, A ends with 1 against 2 and is dropped.
    const quint64 load = ++m_load;
    update();
    if (!url) {
        return;
    }
    const QUrl target(*url);
    if (!isFetchablePictureUrl(target)) {
        return;
    }
    fireAndForget(TASK_LABEL(CircleAvatar::showPictureFrom), showPictureFrom(target, load));
}

// The address is taken by value because the coroutine goes on after setSource and its local have
// ended.
QCoro::Task<> CircleAvatar::showPictureFrom(QUrl url, quint64 load)
{
    const QImage image = co_await whileAlive(this, fetchAvatarPicture(url, decodePixelsFor(this, m_size)));
    if (m_load != load) {
        // A newer source replaced this one meanwhile.
        co_return;
    }
    // An empty image leaves the fallback in view; the finished signal is sent in both cases.
    if (!image.isNull()) {
        m_picture = circularPicture(image, m_size, devicePixelRatioF());
    }
    update();
    emit pictureLoadFinished();
}

void CircleAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap &shown = m_picture.isNull() ? m_fallback : m_picture;
    if (!shown.isNull()) {
        p.drawPixmap(rect(), shown);
    }
}

// Falls back to the normal button size as long as no layout is set.
QSize LayoutButton::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }

QSize LayoutButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}
