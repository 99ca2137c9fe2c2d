/*
 * Fills the card according to the membership phase the logic reports at construction: a progress
 * ring, an error line with an optional retry, or the rows of organisation and user group. Exactly
 * one branch of the switch adds content to the shared layout. The retry only asks the logic to
 * refresh; the card does not change phase by itself.
 */
#include "auth/ui/account_membership_card.h"

#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AccountPageKit;

AccountMembershipCard::AccountMembershipCard(FernioAccountLogic *logic, QWidget *parent)
    : QFrame(parent), m_logic(logic)
{
    setObjectName(QStringLiteral("accountMembershipCard"));
    markCard(this);
    QFrame *card = this;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    switch (m_logic->membershipPhase()) {
    // A load that has not begun looks the same as one that is running, so the card is not blank
    // before the first request.
    case FernioAccountLogic::MembershipPhase::none:
    case FernioAccountLogic::MembershipPhase::pending: {
        auto *ring = new ProgressRing(22, primary(), card);
        ring->setObjectName(QStringLiteral("accountMembershipProgress"));
        layout->addWidget(ring, 0, Qt::AlignHCenter);
        break;
    }
    case FernioAccountLogic::MembershipPhase::failed: {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(makeIconLabel(AppIcon::ErrorOutline, secondary(), 20, card));
        PlainLabel *text = label(QStringLiteral("組織の情報を取得できませんでした"), TextStyle::Body, TextTone::Default,
                                 card, PlainLabel::Wrap::WordWrap);
        text->setObjectName(QStringLiteral("accountMembershipError"));
        // The stretch gives the text the spare width to wrap in and holds the retry button at the
        // right.
        row->addWidget(text, 1);
        // A retry cannot work while the hub refuses the sign-in; the profile card offers the
        // sign-in instead.
        if (!m_logic->needsSignIn()) {
            QPushButton *retry = makeButton(QStringLiteral("再試行"), ButtonKind::Text, card);
            retry->setObjectName(QStringLiteral("accountMembershipRetry"));
            connect(retry, &QPushButton::clicked, this, [this] { m_logic->refreshMembership(); });
            row->addWidget(retry);
        }
        layout->addLayout(row);
        break;
    }
    case FernioAccountLogic::MembershipPhase::done: {
        const auto rows = m_logic->membershipRows();
        // Captures by reference, which holds because it is called only within this case while the
        // locals still exist.
        auto addRow = [&](const QString &title, const QString &value, const QString &objectName) {
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            PlainLabel *key = label(title, TextStyle::Small, TextTone::Default, card);
            // A shared minimum lines up the values of both rows. It is not a fixed width: a title
            // wider than 110 pushes its own value further right.
            key->setMinimumWidth(110);
            row->addWidget(key);
            ElidedLabel *shown = elided(value, TextStyle::BodyStrong, TextTone::Default, card);
            shown->setObjectName(objectName);
            row->addWidget(shown, 1);
            layout->addLayout(row);
        };
        // The organisation row is made even when the logic has no rows; its value is then empty.
        addRow(QStringLiteral("組織"), rows ? rows->organization : QString(), QStringLiteral("accountOrganization"));
        // The divider depends on the group too, so a user without one gets no line under the
        // organisation.
        if (rows && rows->group) {
            layout->addWidget(makeRowDivider(card));
            addRow(QStringLiteral("ユーザーグループ"), *rows->group, QStringLiteral("accountUserGroup"));
        }
        break;
    }
    }
}
