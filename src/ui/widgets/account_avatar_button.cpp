/*
 * A round button that shows the account's picture, or a generic icon when there is none. The
 * constructor sets the generic icon first and then starts the load, so the button has an icon
 * while the fetch runs and keeps it if the address is absent, blank or not fetchable.
 */
#include "ui/widgets/account_avatar_button.h"

#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QPainter>

AccountAvatarButton::AccountAvatarButton(std::optional<QString> avatarUrl, std::function<void()> onPressed,
                                         QWidget *parent)
    : QToolButton(parent), m_avatarUrl(std::move(avatarUrl)), m_onPressed(std::move(onPressed))
{
    setObjectName(QStringLiteral("accountAvatarButton"));
    setAutoRaise(true);
    setIconSize(QSize(avatarSize, avatarSize));
    setFixedSize(avatarSize, avatarSize);
    setCursor(Qt::PointingHandCursor);
    const QString label = BrandTerms::current().userLabel;
    setToolTip(label);
    setAccessibleName(label);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
    showGenericIcon();
    loadPicture();
}

void AccountAvatarButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        // Drawn after the base class so that the ring lies on top of the icon; half the width of
        // this square button is the radius of a full circle.
        Accessibility::paintFocusRing(painter, QRectF(rect()), width() / 2.0);
    }
}

void AccountAvatarButton::showGenericIcon()
{
    m_showsPicture = false;
    setIcon(appIcon(AppIcon::AccountCircle, QColor::fromRgba(ThemeColors::primary), avatarSize));
}

void AccountAvatarButton::loadPicture()
{
    // These early returns start no task, so pictureLoadFinished is not emitted for them.
    if (!m_avatarUrl || m_avatarUrl->trimmed().isEmpty()) {
        return;
    }
    const QUrl url(m_avatarUrl->trimmed());
    if (!isFetchablePictureUrl(url)) {
        return;
    }
    fireAndForget(TASK_LABEL(AccountAvatarButton::showPictureFrom), showPictureFrom(url));
}

// Takes the URL by value: the coroutine keeps its own copy after loadPicture has returned.
QCoro::Task<> AccountAvatarButton::showPictureFrom(QUrl url)
{
    const QImage image = co_await whileAlive(this, fetchAvatarPicture(url, decodePixelsFor(this, avatarSize)));
    if (image.isNull()) {
        showGenericIcon();
    } else {
        setIcon(QIcon(circularPicture(image, avatarSize, devicePixelRatioF())));
        m_showsPicture = true;
    }
    // Emitted after a failed fetch too; m_showsPicture, set before it, tells the two apart.
    emit pictureLoadFinished();
}
