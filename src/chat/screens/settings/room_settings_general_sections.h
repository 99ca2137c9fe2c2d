#pragma once

#include "chat/screens/settings/room_settings_sections.h"

#include <optional>
#include <tuple>

// The room's general sections: its header (icon and name), the notification level and the hours
// in which notifications are sent.
class RoomGeneralSections : public RoomSettingsUi::SectionGroup {
public:
    using SectionGroup::SectionGroup;
    void refresh(const QList<RoomSettingsSection> &shown) override;

private:
    QFrame *buildHeader();
    QFrame *buildNotificationLevel();
    QFrame *buildNotifyWindow();

    RoomAdminUi::CardSlot<std::tuple<std::optional<QString>, QString>> m_header;
    RoomAdminUi::CardSlot<std::tuple<QString, bool>> m_level;
    RoomAdminUi::CardSlot<std::tuple<std::optional<TimeOfDay>, std::optional<TimeOfDay>, bool, bool>> m_window;
};
