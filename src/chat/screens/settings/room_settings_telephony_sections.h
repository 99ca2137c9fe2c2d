#pragma once

#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"
#include "chat/screens/settings/room_settings_sections.h"

#include <tuple>

// The room's telephone sections: its phone and fax numbers, how calls come in, recording and
// transcription, whom a call rings, the AI agent, what happens without an answer and the
// business hours.
class RoomTelephonySections : public RoomSettingsUi::SectionGroup {
public:
    using SectionGroup::SectionGroup;
    void refresh(const QList<RoomSettingsSection> &shown) override;

private:
    QFrame *buildPhoneNumber();
    QFrame *buildFaxNumber();
    QFrame *buildIncomingMode();
    QFrame *buildRecording();
    QFrame *buildCallTargets();
    QFrame *buildAiAgent();
    QFrame *buildNoAnswer();
    QFrame *buildSchedule();

    // The telephone record and one flag of the page (the owner, or a save on its way).
    using TelephonyInputs = std::tuple<RoomTelephonyInfo, bool>;
    RoomAdminUi::CardSlot<std::tuple<PhoneNumberCard, RoomPhoneNumberInfo, bool>> m_phone;
    RoomAdminUi::CardSlot<std::tuple<FaxNumberCard, RoomPhoneNumberInfo, bool>> m_fax;
    RoomAdminUi::CardSlot<TelephonyInputs> m_incoming;
    RoomAdminUi::CardSlot<TelephonyInputs> m_recording;
    RoomAdminUi::CardSlot<TelephonyInputs> m_callTargets;
    RoomAdminUi::CardSlot<bool> m_aiAgent;
    RoomAdminUi::CardSlot<TelephonyInputs> m_noAnswer;
    RoomAdminUi::CardSlot<TelephonyInputs> m_schedule;
};
