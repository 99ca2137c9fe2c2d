#include "chat/models/room_telephony_info.h"

using ChatJson::Json;

RoomRingMember RoomRingMember::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomRingMember";
    ChatJson::expectObject(json, record);
    RoomRingMember m;
    m.userId = ChatJson::strictNumber(json, "user_id", record).value_or(0);
    m.name = ChatJson::text(json, "name");
    m.ring = ChatJson::strictBool(json, "ring", record).value_or(true);
    m.ringOrder = ChatJson::strictNumber(json, "ring_order", record).value_or(0);
    m.ringTimeout = ChatJson::strictNumber(json, "ring_timeout", record);
    return m;
}

Json RoomRingMember::toJson() const
{
    Json o = Json::object();
    o["user_id"] = static_cast<std::int64_t>(userId);
    o["ring"] = ring;
    o["ring_order"] = static_cast<std::int64_t>(ringOrder);
    o["ring_timeout"] = ChatJson::integerOrNull(ringTimeout);
    return o;
}

RoomRingMember RoomRingMember::copyWith(std::optional<bool> newRing, std::optional<qint64> newRingOrder,
                                        std::optional<qint64> newRingTimeout) const
{
    RoomRingMember copy = *this;
    if (newRing) {
        copy.ring = *newRing;
    }
    if (newRingOrder) {
        copy.ringOrder = *newRingOrder;
    }
    if (newRingTimeout) {
        copy.ringTimeout = newRingTimeout;
    }
    return copy;
}

RoomExternalForward RoomExternalForward::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomExternalForward";
    ChatJson::expectObject(json, record);
    RoomExternalForward f;
    f.number = ChatJson::text(json, "number");
    f.name = ChatJson::optionalText(json, "name");
    f.ringTimeout = ChatJson::strictNumber(json, "ring_timeout", record);
    return f;
}

Json RoomExternalForward::toJson() const
{
    Json o = Json::object();
    o["number"] = ChatJson::jsonText(number);
    o["name"] = ChatJson::textOrNull(name);
    o["ring_timeout"] = ChatJson::integerOrNull(ringTimeout);
    return o;
}

RoomHoliday RoomHoliday::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomHoliday";
    ChatJson::expectObject(json, record);
    RoomHoliday h;
    h.date = ChatJson::strictString(json, "date", record).value_or(QString());
    h.name = ChatJson::strictString(json, "name", record);
    return h;
}

Json RoomHoliday::toJson() const
{
    Json o = Json::object();
    o["date"] = ChatJson::jsonText(date);
    if (name) {
        o["name"] = ChatJson::jsonText(*name);
    }
    return o;
}

RoomTelephonyInfo RoomTelephonyInfo::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomTelephonyInfo";
    ChatJson::expectObject(json, record);
    RoomTelephonyInfo t;
    t.hasPhoneNumber = ChatJson::strictBool(json, "has_phone_number", record).value_or(false);
    t.incomingMode = ChatJson::strictString(json, "incoming_mode", record).value_or(QStringLiteral("confbridge"));
    if (const auto action = ChatJson::strictString(json, "no_answer_action", record)) {
        t.noAnswerAction = *action;
    } else {
        const bool voicemail = ChatJson::strictBool(json, "voicemail_enabled", record).value_or(true);
        t.noAnswerAction = voicemail ? QStringLiteral("voicemail") : QStringLiteral("hangup");
    }
    t.ringMembers = ChatJson::recordList<RoomRingMember>(json, "ring_members", record);
    t.externalForwards = ChatJson::recordList<RoomExternalForward>(json, "external_forwards", record);
    t.announceSoundAvailable = ChatJson::strictBool(json, "announce_sound_available", record).value_or(false);
    t.recordingEnabled = ChatJson::strictBool(json, "recording_enabled", record).value_or(true);
    t.transcriptionEnabled = ChatJson::strictBool(json, "transcription_enabled", record).value_or(true);
    t.recordingPostToRoomEnabled = ChatJson::strictBool(json, "recording_post_to_room_enabled", record).value_or(true);
    t.transcriptionPostToRoomEnabled =
        ChatJson::strictBool(json, "transcription_post_to_room_enabled", record).value_or(true);
    t.canEditSettings = ChatJson::strictBool(json, "can_edit_settings", record).value_or(false);
    t.ringTimeout = ChatJson::strictNumber(json, "ring_timeout", record).value_or(30);
    t.scheduleEnabled = ChatJson::strictBool(json, "schedule_enabled", record).value_or(false);
    t.scheduleClosingAction =
        ChatJson::strictString(json, "schedule_closing_action", record).value_or(QStringLiteral("voicemail"));
    if (const Json *weekdays = ChatJson::strictArray(json, "schedule_weekdays", record)) {
        for (const auto &d : *weekdays) {
            t.scheduleWeekdays << ChatJson::textForm(d);
        }
    }
    t.scheduleOpeningHourStart =
        ChatJson::strictString(json, "schedule_opening_hour_start", record).value_or(QStringLiteral("09:00"));
    t.scheduleOpeningHourEnd =
        ChatJson::strictString(json, "schedule_opening_hour_end", record).value_or(QStringLiteral("18:00"));
    t.syncJapaneseHolidays = ChatJson::strictBool(json, "sync_japanese_holidays", record).value_or(false);
    t.holidays = ChatJson::recordList<RoomHoliday>(json, "holidays", record);
    t.jpHolidayCount = ChatJson::strictNumber(json, "jp_holiday_count", record).value_or(0);
    t.scheduleIsOpenNow = ChatJson::strictBool(json, "schedule_is_open_now", record).value_or(true);
    if (const Json *agent = ChatJson::strictObject(json, "ai_agent", record)) {
        t.aiAgentAvailable = ChatJson::strictBool(*agent, "available", record).value_or(false);
        t.aiAgentConfigured = ChatJson::strictBool(*agent, "configured", record).value_or(false);
        t.aiAgentProvisioned = ChatJson::strictBool(*agent, "provisioned", record).value_or(false);
        t.aiAgentPresetLabel = ChatJson::strictString(*agent, "preset_label", record);
        // The preset key itself is checked for its kind but not kept.
        ChatJson::strictString(*agent, "preset", record);
    }
    return t;
}

bool RoomTelephonyInfo::skipsRinging() const
{
    return incomingMode == QLatin1String("none") || incomingMode == QLatin1String("announce");
}
