/*
 * Builds the section once, in its constructor, in one of two forms chosen by whether the logic
 * returns a scheduled deletion text. Without that text it shows a single delete button; with it, a
 * card carrying the text and a cancel button. Clicks start the matching task on the logic and do
 * not touch the widgets. The class has no refresh of its own, so a changed state needs a newly
 * constructed section.
 */
#include "auth/ui/account_deletion_section.h"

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

AccountDeletionSection::AccountDeletionSection(FernioAccountLogic *logic, QWidget *parent)
    : QWidget(parent), m_logic(logic)
{
    QWidget *section = this;
    section->setObjectName(QStringLiteral("accountDeletionSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);
    const auto scheduled = m_logic->scheduledDeletionText();
    if (!scheduled) {
        // The busy state is read here once. While the logic reports deleting, the button comes up
        // disabled with a ring in place of the icon, so a click cannot start the task again.
        QPushButton *button =
            iconTextButton(section, QStringLiteral("accountDeleteButton"), AppIcon::DeleteOutline,
                           QStringLiteral("アカウント削除"), secondary(), TextTone::Danger, m_logic->deleting());
        connect(button, &QPushButton::clicked, this, [this] {
            fireAndForget(TASK_LABEL(FernioAccountLogic::scheduleDeletion), m_logic->scheduleDeletion());
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        // Ends the unscheduled form. The code below relies on this return, since it dereferences
        // the optional text.
        return;
    }
    QFrame *card = makeCard(section, QStringLiteral("accountScheduledCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 10, 8);
    cardLayout->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // Aligned to the top so the icon stays beside the first line when the text wraps.
    row->addWidget(makeIconLabel(AppIcon::Schedule, secondary(), 20, card), 0, Qt::AlignTop);
    PlainLabel *text = label(*scheduled, TextStyle::Body, TextTone::Default, card, PlainLabel::Wrap::WordWrap);
    text->setObjectName(QStringLiteral("accountScheduledText"));
    row->addWidget(text, 1);
    cardLayout->addLayout(row);
    QPushButton *cancel =
        iconTextButton(card, QStringLiteral("accountCancelDeletion"), AppIcon::Undo,
                       QStringLiteral("退会予約を取り消す"), primary(), TextTone::Primary, m_logic->cancelling());
    connect(cancel, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::cancelDeletion), m_logic->cancelDeletion()); });
    cardLayout->addWidget(cancel, 0, Qt::AlignRight);
    layout->addWidget(card);
}
