/*
 * Shows the account picture as a round pressable area with at most one marker on top: a progress
 * ring during an upload, else a camera badge when signed in. The constructor places the picture
 * once; each setOverlay call replaces the marker and sets cursor, focus and accessible role to
 * match. Picture and marker let mouse events through, so clicks on them reach the area itself.
 */
#include "auth/ui/account_avatar_slot.h"

#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "ui/app_icons.h"

#include <QLabel>

using namespace AccountPageKit;

AccountAvatarSlot::AccountAvatarSlot(QWidget *parent) : ActionArea(parent)
{
    setObjectName(QStringLiteral("accountAvatar"));
    setFixedSize(avatarSize + 4, avatarSize + 4);
    setFocusRadius((avatarSize + 4) / 2.0);
    m_avatar = new CircleAvatar(avatarSize, this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->move(0, 0);
    connect(this, &QAbstractButton::clicked, this, &AccountAvatarSlot::pressed);
}

void AccountAvatarSlot::setOverlay(bool signedIn, bool uploading)
{
    delete m_overlay;
    // The signed-out state creates no new marker, so without this reset the check at the end would
    // use the deleted one.
    m_overlay = nullptr;
    const bool pressable = signedIn && !uploading;
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only a signed-in user with no upload running can change the picture: then it is a button.
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleText(pressable   ? QStringLiteral("アバターを変更")
                      : uploading ? QStringLiteral("アバターを更新中")
                                  : QStringLiteral("アバター"),
                      pressable ? QAccessible::Button : QAccessible::Graphic);
    if (uploading) {
        auto *ring = new ProgressRing(22, primary(), this);
        ring->setObjectName(QStringLiteral("accountAvatarProgress"));
        // Centred on the picture, not on the slot, which is 4 pixels larger: a picture of 80 gives
        // an offset of 29.
        ring->move((avatarSize - 22) / 2, (avatarSize - 22) / 2);
        m_overlay = ring;
    } else if (signedIn) {
        auto *badge = new QLabel(this);
        badge->setObjectName(QStringLiteral("accountCameraBadge"));
        badge->setFixedSize(20, 20);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(appIconPixmap(AppIcon::Camera, Qt::white, 11, devicePixelRatioF()));
        badge->move(width() - 20, height() - 20);
        m_overlay = badge;
    }
    if (m_overlay) {
        m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child added to a parent already on screen stays hidden until shown.
        m_overlay->show();
    }
}
