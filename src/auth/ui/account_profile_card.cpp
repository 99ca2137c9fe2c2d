/*
 * Lays out the profile in three columns: the avatar slot, a stack of text rows, and the sign-in or
 * sign-out button. What appears depends on the logic's state read during construction; the e-mail
 * and PBX rows are made only when the logic supplies them. The avatar slot is not created here but
 * handed in and moved into this card, so the picture it has loaded can outlast a single build.
 * Clicks start tasks on the logic and leave the card as it is.
 */
#include "auth/ui/account_profile_card.h"

#include "auth/ui/account_avatar_slot.h"
#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AccountPageKit;

namespace {
// Draws a person icon on a filled disc, working in device pixels throughout. For size 44 at ratio
// 1.5 the side is 66, the icon 66 * 6 / 10 = 39 by integer division, and its offset (66 - 39) / 2
// = 13.
QPixmap signedOutAvatar(int size, qreal ratio)
{
    // At least one pixel, because a painter cannot open on an empty pixmap.
    const int side = std::max(1, qRound(size * ratio));
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEC, 0xE7, 0xDD));
    p.drawEllipse(QRectF(0, 0, side, side));
    const int inner = side * 6 / 10;
    // The ratio is 1.0 because inner already counts device pixels; passing the real ratio would
    // scale the icon twice.
    p.drawPixmap((side - inner) / 2, (side - inner) / 2, appIconPixmap(AppIcon::PersonOutline, grey, inner, 1.0));
    p.end();
    // Set only after painting. Set earlier, it would make the painter scale the coordinates above,
    // which are already in device pixels.
    out.setDevicePixelRatio(ratio);
    return out;
}
} // namespace

AccountProfileCard::AccountProfileCard(FernioAccountLogic *logic, AccountAvatarSlot *avatarSlot, qreal ratio,
                                       QWidget *parent)
    : QFrame(parent), m_logic(logic)
{
    const bool signedIn = m_logic->signedIn();
    setObjectName(QStringLiteral("accountProfileCard"));
    markCard(this);
    QFrame *card = this;
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 12, 16);
    row->setSpacing(14);

    QPixmap fallback = signedIn ? appIconPixmap(AppIcon::AccountCircle, primary(), AccountAvatarSlot::avatarSize, ratio)
                                : signedOutAvatar(AccountAvatarSlot::avatarSize, ratio);
    // With an unchanged address the avatar keeps its loaded picture and takes just the new
    // fallback, so moving the slot to a new card does not fetch again.
    avatarSlot->avatar()->setSource(m_logic->avatarUrl(), fallback);
    avatarSlot->setOverlay(signedIn, m_logic->uploading());
    // The card now owns the slot through Qt's parent link: deleting the card deletes the slot too,
    // unless it has been given another parent first.
    avatarSlot->setParent(card);
    // Changing the parent hides a widget in Qt, so it has to be shown again.
    avatarSlot->show();
    row->addWidget(avatarSlot, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    ElidedLabel *name = elided(m_logic->nameLine(), TextStyle::Heading, TextTone::Default, card);
    name->setObjectName(QStringLiteral("accountName"));
    // The edit button follows the name; a long name gives way and is cut.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    nameRow->addWidget(name);
    if (signedIn) {
        auto *edit = new QPushButton(card);
        edit->setObjectName(QStringLiteral("accountEditName"));
        edit->setToolTip(QStringLiteral("名前を編集"));
        edit->setAccessibleName(QStringLiteral("名前を編集"));
        edit->setCursor(Qt::PointingHandCursor);
        edit->setIcon(appIcon(AppIcon::Edit, softText(), 16));
        edit->setIconSize(QSize(16, 16));
        edit->setFixedSize(28, 28);
        setButtonKind(edit, ButtonKind::Icon);
        connect(edit, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::editName), m_logic->editName()); });
        nameRow->addWidget(edit);
    }
    // Absorbs the leftover width; without it the edit button could drift away from a short name.
    nameRow->addStretch(1);
    texts->addLayout(nameRow);

    // The need to sign in is tested first, so it wins over being signed in: a user who is signed
    // in but refused gets the danger tone, not the primary one.
    PlainLabel *status =
        label(m_logic->statusLine(), TextStyle::Small,
              m_logic->needsSignIn() ? TextTone::Danger : (signedIn ? TextTone::Primary : TextTone::Soft), card);
    status->setObjectName(QStringLiteral("accountStatus"));
    texts->addWidget(status);

    if (const auto email = m_logic->emailLine()) {
        auto *mailRow = new QHBoxLayout;
        mailRow->setSpacing(6);
        mailRow->addWidget(makeIconLabel(AppIcon::Mail, softText(), 14, card));
        ElidedLabel *mail = elided(*email, TextStyle::Small, TextTone::Soft, card);
        mail->setObjectName(QStringLiteral("accountEmail"));
        mailRow->addWidget(mail, 1);
        texts->addLayout(mailRow);
    }

    if (const auto pbx = m_logic->pbxLine()) {
        // Colour, icon and, further down, text tone are chosen by three separate conditionals over
        // the same badge and have to stay in step. On demand, for example, gives grey, the
        // schedule icon and the muted tone; a badge that is neither registered nor on demand falls
        // to the last choice in each.
        QColor color = pbx->badge == PbxExtensionBadge::registered ? primary()
                       : pbx->badge == PbxExtensionBadge::onDemand ? grey
                                                                   : secondary();
        const AppIcon icon = pbx->badge == PbxExtensionBadge::registered ? AppIcon::CheckCircle
                             : pbx->badge == PbxExtensionBadge::onDemand ? AppIcon::Schedule
                                                                         : AppIcon::Cancel;
        auto *pbxRow = new QHBoxLayout;
        pbxRow->setSpacing(6);
        pbxRow->addWidget(makeIconLabel(AppIcon::Dialpad, softText(), 14, card));
        ElidedLabel *user = elided(pbx->username, TextStyle::Small, TextTone::Strong, card);
        user->setObjectName(QStringLiteral("accountPbxUser"));
        pbxRow->addWidget(user, 0);
        QLabel *statusIcon = makeIconLabel(icon, color, 16, card);
        statusIcon->setObjectName(QStringLiteral("accountPbxStatusIcon"));
        // The state's wording may have no label of its own below, so the icon carries it as
        // tooltip and accessible name.
        statusIcon->setToolTip(pbx->text);
        statusIcon->setAccessibleName(pbx->text);
        pbxRow->addWidget(statusIcon);
        pbxRow->addStretch(1);
        texts->addLayout(pbxRow);
        // channelPath only decides whether this second row exists; the words shown are those of
        // the icon's tooltip above.
        if (pbx->channelPath) {
            auto *channelRow = new QHBoxLayout;
            channelRow->setSpacing(6);
            channelRow->addWidget(makeIconLabel(icon, color, 14, card));
            const TextTone tone = pbx->badge == PbxExtensionBadge::registered ? TextTone::Primary
                                  : pbx->badge == PbxExtensionBadge::onDemand ? TextTone::Muted
                                                                              : TextTone::Danger;
            PlainLabel *text = label(pbx->text, TextStyle::CaptionStrong, tone, card);
            text->setObjectName(QStringLiteral("accountPbxStatusText"));
            channelRow->addWidget(text);
            channelRow->addStretch(1);
            texts->addLayout(channelRow);
        }
    }
    // The texts take the spare width, which leaves the buttons their natural size at the right
    // edge.
    row->addLayout(texts, 1);

    // Shared by the two places that offer the sign-in. They lie in exclusive branches, so a card
    // holds at most one such button and its object name stays unique.
    const auto makeLogin = [this, card] {
        QPushButton *login = makeButton(QStringLiteral("ログイン"), ButtonKind::Filled, card);
        login->setObjectName(QStringLiteral("accountLogin"));
        setButtonKind(login, ButtonKind::Compact);
        connect(login, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::openUserLogin), m_logic->openUserLogin()); });
        return login;
    };
    if (signedIn) {
        QPushButton *logout = makeButton(QStringLiteral("ログアウト"), ButtonKind::Text, card);
        logout->setObjectName(QStringLiteral("accountLogout"));
        setDestructive(logout, true);
        // Disabled while a sign-out is running, so a second click cannot start another.
        logout->setEnabled(!m_logic->loggingOut());
        connect(logout, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::logout), m_logic->logout()); });
        if (m_logic->needsSignIn()) {
            // The sign-in again first; signing out stays possible below it.
            auto *actions = new QVBoxLayout;
            actions->setSpacing(4);
            actions->addWidget(makeLogin(), 0, Qt::AlignRight);
            actions->addWidget(logout, 0, Qt::AlignRight);
            row->addLayout(actions);
        } else {
            row->addWidget(logout, 0, Qt::AlignVCenter);
        }
    } else {
        row->addWidget(makeLogin(), 0, Qt::AlignVCenter);
    }
}
