#pragma once

#include "chat/screens/settings/room_settings_sections.h"

// The owner's button that deletes the room, with a spinner while the deletion is on its way.
class RoomDeleteSection : public RoomSettingsUi::SectionGroup {
public:
    using SectionGroup::SectionGroup;
    void refresh(const QList<RoomSettingsSection> &shown) override;

private:
    QFrame *buildDelete();

    RoomAdminUi::CardSlot<bool> m_card;
};
