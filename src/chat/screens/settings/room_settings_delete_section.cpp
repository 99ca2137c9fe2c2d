/*
 * Shows the card with the button that deletes the room. refresh() passes the deleting() flag and a
 * builder to section(), then the list of cards to place(). buildDelete() reads the same flag and
 * makes the button either ready or busy.
 */
#include "chat/screens/settings/room_settings_delete_section.h"

#include "base/task_util.h"
#include "ui/app_icons.h"

#include "chat/screens/room_admin_widgets.h"
#include "ui/widgets/button_spinner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using Section = RoomSettingsSection;

void RoomDeleteSection::refresh(const QList<Section> &shown)
{
    QList<QFrame *> cards;
    // The first lambda returns all that buildDelete() reads from the logic, in the type m_card
    // holds.
    section(
        cards, shown, Section::deleteRoom, m_card, [this] { return m_logic->deleting(); },
        [this] { return buildDelete(); });
    place(cards);
}

QFrame *RoomDeleteSection::buildDelete()
{
    QFrame *c = card(QStringLiteral("deleteCard"), this);
    QVBoxLayout *l = cardLayout(c);
    const bool deleting = m_logic->deleting();
    QPushButton *remove = textButton(QStringLiteral("ルームを削除"),
                                     deleting ? std::nullopt : std::optional(AppIcon::DeleteOutline), c, true);
    remove->setObjectName(QStringLiteral("deleteRoom"));
    remove->setEnabled(!deleting);
    // The spinner takes the leading place, which is why the button gets no icon while deleting.
    if (deleting) {
        new ButtonSpinner(remove, 16, secondary(), ButtonSpinner::Place::Leading, 12);
    }
    connect(remove, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::deleteRoom), m_logic->deleteRoom()); });
    l->addWidget(remove, 0, Qt::AlignLeft);
    return c;
}
