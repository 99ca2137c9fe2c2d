#pragma once

#include "chat/models/chat_webhook.h"
#include "chat/screens/settings/room_settings_sections.h"

#include <tuple>

class QLineEdit;

// The room's webhooks: the list, and for the owner the name field and the button that issues one.
// The name field lives on when the card is built again (it keeps what is typed and its focus).
class RoomWebhooksSection : public RoomSettingsUi::SectionGroup {
public:
    RoomWebhooksSection(RoomSettingsLogic *logic, QWidget *parent);
    void refresh(const QList<RoomSettingsSection> &shown) override;

private:
    QFrame *buildWebhooks();

    // The owner, loading, the webhooks, the list unavailable, one being issued.
    RoomAdminUi::CardSlot<std::tuple<bool, bool, QList<ChatWebhook>, bool, bool>> m_card;
    QLineEdit *m_name = nullptr;
};
