/*
 * Paints a round avatar from what the image loader holds at the moment of each paint event; the
 * widget keeps no picture itself. With a URL set, the loader's loaded and failed signals cause the
 * repaint that replaces the blank circle.
 */
#include "chat/widgets/user_avatar.h"

#include "chat/widgets/message_avatar.h"
#include "ui/accessibility.h"
#include "ui/image_loader.h"

#include <QPainter>
#include <QTextBoundaryFinder>

UserAvatar::UserAvatar(const QString &name, const std::optional<QString> &avatarUrl, int radius,
                       const QColor &backgroundColor, const QColor &foregroundColor, QWidget *parent)
    : QWidget(parent), m_name(name), m_url(avatarUrl), m_radius(radius), m_background(backgroundColor),
      m_foreground(foregroundColor)
{
    setObjectName(QStringLiteral("userAvatar"));
    setFixedSize(2 * radius, 2 * radius);
    // A picture of the person: read by name as a graphic, not as an unnamed control.
    Accessibility::describe(this, QAccessible::Graphic, name);
    if (m_url && !m_url->isEmpty()) {
        // The signal's argument is ignored, so a result for another image repaints this avatar
        // too, and paintEvent then looks up its own request. The connections end with the widget,
        // which is their context object.
        auto repaint = [this](const QString &) { update(); };
        connect(&ImageLoader::instance(), &ImageLoader::loaded, this, repaint);
        connect(&ImageLoader::instance(), &ImageLoader::failed, this, repaint);
    }
}

QString UserAvatar::initialOf(const QString &name)
{
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // Cutting at a grapheme boundary keeps a surrogate pair or a letter with combining marks
    // whole, where left(1) could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1);
}

void UserAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect circle = rect();
    if (m_url && !m_url->isEmpty()) {
        // The request asks for the circle's diameter, 40 for a radius of 20, together with the
        // device pixel ratio.
        const ImageRequest request = avatarImageRequest(QUrl(*m_url), 2 * m_radius, devicePixelRatioF());
        ImageLoader &loader = ImageLoader::instance();
        const QImage image = loader.image(request);
        if (!image.isNull()) {
            paintPictureCircle(p, circle, image);
            return;
        }
        // Only a failed load goes on to the initial; in other states the widget stays blank.
        if (loader.state(request) != ImageLoader::State::failed) {
            return;
        }
    }
    paintInitialCircle(p, circle, m_background, m_foreground, initialOf(m_name), 0.66);
}
