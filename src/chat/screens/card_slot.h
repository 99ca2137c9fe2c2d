#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace RoomAdminUi {

// One card of a settings page, built again only when what it shows changed: `inputs` holds
// everything the card reads and is compared with the inputs of its last build. A kept card stays
// the same widget, so its focus, its accessible children and the page's scroll position stay too.
template <typename Inputs>
class CardSlot {
public:
    // The card for these inputs: the current one when they equal those of its last build, else a
    // new one from build().
    template <typename Build>
    QFrame *update(const Inputs &inputs, Build &&build)
    {
        if (current(inputs)) {
            return m_card;
        }
        drop();
        m_card = build();
        m_inputs = inputs;
        return m_card;
    }

    // Whether the card now shown was built from these inputs.
    bool current(const Inputs &inputs) const { return m_card && m_inputs && *m_inputs == inputs; }

    // Takes the card off the page at once and deletes it later (the control that asked for the
    // change may still be on the stack).
    void drop()
    {
        if (m_card) {
            m_card->hide();
            m_card->setParent(nullptr);
            m_card->deleteLater();
        }
        m_card.clear();
        m_inputs.reset();
    }

    QFrame *card() const { return m_card; }

private:
    QPointer<QFrame> m_card;
    std::optional<Inputs> m_inputs;
};

// Puts cards into column in that order (then a stretch when asked) unless `shown` already holds
// them in that order; shown becomes cards. Kept cards are moved, not built again.
inline void placeCards(QVBoxLayout *column, QList<QFrame *> &shown, const QList<QFrame *> &cards, bool stretch = true)
{
    if (shown == cards && column->count() == cards.size() + (stretch ? 1 : 0)) {
        return;
    }
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item;
    }
    for (QFrame *card : cards) {
        column->addWidget(card);
        // Shown now, not from the event loop: the page never has a frame without its cards.
        card->show();
    }
    if (stretch) {
        column->addStretch(1);
    }
    shown = cards;
}

} // namespace RoomAdminUi
