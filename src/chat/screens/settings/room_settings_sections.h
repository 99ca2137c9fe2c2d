#pragma once

#include "chat/screens/card_slot.h"
#include "chat/screens/settings/room_settings_logic.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PlainLabel;
class QFrame;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace RoomSettingsUi {

// A row of controls without margins.
QWidget *hbox(QWidget *parent, QHBoxLayout **layout, int spacing = 8);
// A title row's "編集" button for the owner.
QPushButton *editButton(const QString &objectName, QWidget *parent);
PlainLabel *ownerOnlyNote(QWidget *parent,
                          const QString &text = QStringLiteral("編集はルームのオーナーのみ可能です。"));
// The section's name in a card's property "roomSection".
QString sectionName(RoomSettingsSection section);

// One group of the room settings page's section cards, in a column of its own. Each card is built
// again only when what it shows changed; the others stay the same widgets.
class SectionGroup : public QWidget {
public:
    SectionGroup(RoomSettingsLogic *logic, QWidget *parent);

    // Brings the group's cards to the logic's state for the sections now shown.
    virtual void refresh(const QList<RoomSettingsSection> &shown) = 0;
    // The group's cards now shown, in order.
    const QList<QFrame *> &cards() const { return m_cards; }

protected:
    // Adds the section's card to cards when the section is shown (built again only when
    // inputs() differs from the inputs of its last build); drops it otherwise.
    template <typename Inputs, typename MakeInputs, typename Build>
    void section(QList<QFrame *> &cards, const QList<RoomSettingsSection> &shown, RoomSettingsSection which,
                 RoomAdminUi::CardSlot<Inputs> &slot, MakeInputs &&inputs, Build &&build)
    {
        if (!shown.contains(which)) {
            slot.drop();
            return;
        }
        if (QFrame *card = slot.update(inputs(), build)) {
            card->setProperty("roomSection", sectionName(which));
            cards << card;
        }
    }
    // Shows these cards in this order; the group hides while it has none.
    void place(const QList<QFrame *> &cards);
    // Runs a step of the logic that nobody awaits.
    static void run(const QString &label, QCoro::Task<> &&task);

    RoomSettingsLogic *m_logic;

private:
    QVBoxLayout *m_column;
    QList<QFrame *> m_cards;
};

} // namespace RoomSettingsUi
