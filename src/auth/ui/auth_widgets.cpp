#include "auth/ui/auth_widgets.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>

namespace {
// 24 x 24 outlines in the usual material icon geometry.
const char *pathOf(AuthIcon icon)
{
    switch (icon) {
    case AuthIcon::Sparkle:
        return "M19 9l1.25-2.75L23 5l-2.75-1.25L19 1l-1.25 2.75L15 5l2.75 1.25L19 9zm-7.5.5L9 4 6.5 9.5 1 12l5.5 "
               "2.5L9 20l2.5-5.5L17 12l-5.5-2.5zM19 15l-1.25 2.75L15 19l2.75 1.25L19 23l1.25-2.75L23 19l-2.75-1.25L19 "
               "15z";
    case AuthIcon::Person:
        return "M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 "
               "4v2h16v-2c0-2.66-5.33-4-8-4z";
    case AuthIcon::PersonOutline:
        return "M12 5.9c1.16 0 2.1.94 2.1 2.1s-.94 2.1-2.1 2.1S9.9 9.16 9.9 8s.94-2.1 2.1-2.1m0 9c2.97 0 6.1 1.46 6.1 "
               "2.1v1.1H5.9V17c0-.64 3.13-2.1 6.1-2.1M12 4C9.79 4 8 5.79 8 8s1.79 4 4 4 4-1.79 4-4-1.79-4-4-4zm0 "
               "9c-2.67 0-8 1.34-8 4v3h16v-3c0-2.66-5.33-4-8-4z";
    case AuthIcon::Mail:
        return "M20 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 14H4V8l8 5 "
               "8-5v10zm-8-7L4 "
               "6h16l-8 5z";
    case AuthIcon::Tv:
        return "M21 3H3c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h5v2h8v-2h5c1.1 0 1.99-.9 1.99-2L23 5c0-1.1-.9-2-2-2zm0 "
               "14H3V5h18v12z";
    case AuthIcon::Camera:
        return "M9 2L7.17 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2h-3.17L15 2H9zm3 "
               "15c-2.76 "
               "0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5zm0-8.2c-1.77 0-3.2 1.43-3.2 3.2s1.43 3.2 3.2 3.2 "
               "3.2-1.43 "
               "3.2-3.2-1.43-3.2-3.2-3.2z";
    case AuthIcon::Edit:
        return "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04c.39-.39.39-1.02 "
               "0-1.41l-2.34-2.34c-.39-.39-1.02-.39-1.41 "
               "0l-1.83 1.83 3.75 3.75 1.83-1.83z";
    case AuthIcon::Dialpad:
        return "M12 19c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zM6 1c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 "
               "6c-1.1 0-2 "
               ".9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm12-8c1.1 0 2-.9 "
               "2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm-6 8c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm6 0c-1.1 0-2 .9-2 "
               "2s.9 2 "
               "2 2 2-.9 2-2-.9-2-2-2zm0-6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm-6 0c-1.1 0-2 .9-2 2s.9 2 2 2 "
               "2-.9 "
               "2-2-.9-2-2-2zm0-6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z";
    case AuthIcon::CheckCircle:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm-2 15l-5-5 1.41-1.41L10 "
               "14.17l7.59-7.59L19 "
               "8l-9 9z";
    case AuthIcon::Clock:
        return "M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42 "
               "0-8-3.58-8-8s3.58-8 "
               "8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z";
    case AuthIcon::Cancel:
        return "M12 2C6.47 2 2 6.47 2 12s4.47 10 10 10 10-4.47 10-10S17.53 2 12 2zm5 13.59L15.59 17 12 13.41 8.41 17 7 "
               "15.59 "
               "10.59 12 7 8.41 8.41 7 12 10.59 15.59 7 17 8.41 13.41 12 17 15.59z";
    case AuthIcon::ErrorOutline:
        return "M11 15h2v2h-2zm0-8h2v6h-2zm.99-5C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 "
               "11.99 2zM12 "
               "20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8z";
    case AuthIcon::ChevronRight:
        return "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z";
    case AuthIcon::Guide:
        return "M21 5c-1.11-.35-2.33-.5-3.5-.5-1.95 0-4.05.4-5.5 1.5-1.45-1.1-3.55-1.5-5.5-1.5S2.45 4.9 1 6v14.65c0 "
               ".25.25.5.5.5.1 0 .15-.05.25-.05C3.1 20.45 5.05 20 6.5 20c1.95 0 4.05.4 5.5 1.5 1.35-.85 3.8-1.5 "
               "5.5-1.5 "
               "1.65 0 3.35.3 4.75 1.05.1.05.15.05.25.05.25 0 .5-.25.5-.5V6c-.6-.45-1.25-.75-2-1zm0 "
               "13.5c-1.1-.35-2.3-.5-3.5-.5-1.7 "
               "0-4.15.65-5.5 1.5V8c1.35-.85 3.8-1.5 5.5-1.5 1.2 0 2.4.15 3.5.5v11.5z";
    case AuthIcon::Feedback:
        return "M20 2H4c-1.1 0-2 .9-2 2v18l4-4h14c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm0 14H6l-2 2V4h16v12z";
    case AuthIcon::History:
        return "M13 3c-4.97 0-9 4.03-9 9H1l3.89 3.89.07.14L9 12H6c0-3.87 3.13-7 7-7s7 3.13 7 7-3.13 7-7 7c-1.93 "
               "0-3.68-.79-4.94-2.06l-1.42 1.42C8.27 19.99 10.51 21 13 21c4.97 0 9-4.03 9-9s-4.03-9-9-9zm-1 5v5l4.28 "
               "2.54.72-1.21-3.5-2.08V8H12z";
    case AuthIcon::Delete:
        return "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM8 9h8v10H8V9zm7.5-5l-1-1h-5l-1 1H5v2h14V4z";
    case AuthIcon::Undo:
        return "M12.5 8c-2.65 0-5.05.99-6.9 2.6L2 7v9h9l-3.62-3.62c1.39-1.16 3.16-1.88 5.12-1.88 3.54 0 6.55 2.31 7.6 "
               "5.5l2.37-.78C21.08 11.03 17.15 8 12.5 8z";
    case AuthIcon::Update:
        return "M21 10.12h-6.78l2.74-2.82c-2.73-2.7-7.15-2.8-9.88-.1-2.73 2.71-2.73 7.08 0 9.79s7.15 2.71 9.88 0C18.32 "
               "15.65 19 14.08 19 12.1h2c0 1.98-.88 4.55-2.64 6.29-3.51 3.48-9.21 3.48-12.72 "
               "0-3.5-3.47-3.53-9.11-.02-12.58s9.14-3.47 "
               "12.65 0L21 3v7.12zM12.5 8v4.25l3.5 2.08-.72 1.21L11 13V8h1.5z";
    case AuthIcon::ArrowForward:
        return "M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z";
    }
    return "";
}

} // namespace

QPixmap authIconPixmap(AuthIcon icon, const QColor &color, int size, qreal ratio)
{
    return pathIconPixmap(pathOf(icon), color, size, ratio);
}

QIcon authIcon(AuthIcon icon, const QColor &color, int size) { return pathIcon(pathOf(icon), color, size); }

QLabel *makeIconLabel(AuthIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(authIconPixmap(icon, color, size, ratio));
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
    if (url == m_url) {
        update();
        return;
    }
    m_url = url;
    m_picture = QPixmap();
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

QCoro::Task<> CircleAvatar::showPictureFrom(QUrl url, quint64 load)
{
    const QImage image = co_await whileAlive(this, fetchAvatarPicture(url, decodePixelsFor(this, m_size)));
    if (m_load != load) {
        // A newer source replaced this one meanwhile.
        co_return;
    }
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

QSize LayoutButton::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }

QSize LayoutButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}
