/*
 * Turns the hub's telephony JSON into the settings of a room's number, and turns single ring
 * members, forwards and holidays back into JSON. RoomTelephonyInfo::fromJson is the entry point:
 * it reads the top-level fields and takes the lists as records of their own types. A missing field
 * gets the default given beside its read; these match the initialisers in the header, so the two
 * must change together.
 */
#include "chat/models/room_telephony_info.h"

using ChatJson::Json;

RoomRingMember RoomRingMember::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomRingMember";
    const ChatJson::Record fields(json, record);
    RoomRingMember m;
    m.userId = fields.truncatedNumber("user_id").value_or(0);
    m.name = fields.textForm("name", QString());
    // A member without the flag counts as rung. A missing order reads as 0, while a missing
    // timeout stays unset, so "no own timeout" and "0 seconds" remain distinct.
    m.ring = fields.boolean("ring").value_or(true);
    m.ringOrder = fields.truncatedNumber("ring_order").value_or(0);
    m.ringTimeout = fields.truncatedNumber("ring_timeout");
    return m;
}

// The name is not written: the entry identifies the member by user_id alone.
Json RoomRingMember::toJson() const
{
    Json o = Json::object();
    o["user_id"] = static_cast<std::int64_t>(userId);
    o["ring"] = ring;
    o["ring_order"] = static_cast<std::int64_t>(ringOrder);
    o["ring_timeout"] = ChatJson::integerOrNull(ringTimeout);
    return o;
}

// Starts from a full copy, so userId and name carry over. With order 2 and timeout 20,
// copyWith(false) gives ring false, order 2, timeout 20. The tests ask whether a value was given,
// not what it is, so false and 0 replace the old value too.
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
    const ChatJson::Record fields(json, record);
    RoomExternalForward f;
    f.number = fields.textForm("number", QString());
    f.name = fields.textForm("name");
    f.ringTimeout = fields.truncatedNumber("ring_timeout");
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
    const ChatJson::Record fields(json, record);
    RoomHoliday h;
    h.date = fields.text("date").value_or(QString());
    h.name = fields.text("name");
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
    const ChatJson::Record fields(json, record);
    RoomTelephonyInfo t;
    t.hasPhoneNumber = fields.boolean("has_phone_number").value_or(false);
    t.incomingMode = fields.text("incoming_mode").value_or(QStringLiteral("confbridge"));
    // no_answer_action wins when present. Otherwise the action is derived from voicemail_enabled:
    // false gives "hangup", true or a missing flag gives "voicemail".
    if (const auto action = fields.text("no_answer_action")) {
        t.noAnswerAction = *action;
    } else {
        const bool voicemail = fields.boolean("voicemail_enabled").value_or(true);
        t.noAnswerAction = voicemail ? QStringLiteral("voicemail") : QStringLiteral("hangup");
    }
    t.ringMembers = fields.records<RoomRingMember>("ring_members");
    t.externalForwards = fields.records<RoomExternalForward>("external_forwards");
    t.announceSoundAvailable = fields.boolean("announce_sound_available").value_or(false);
    t.recordingEnabled = fields.boolean("recording_enabled").value_or(true);
    t.transcriptionEnabled = fields.boolean("transcription_enabled").value_or(true);
    t.recordingPostToRoomEnabled = fields.boolean("recording_post_to_room_enabled").value_or(true);
    t.transcriptionPostToRoomEnabled = fields.boolean("transcription_post_to_room_enabled").value_or(true);
    t.canEditSettings = fields.boolean("can_edit_settings").value_or(false);
    t.ringTimeout = fields.truncatedNumber("ring_timeout").value_or(30);
    t.scheduleEnabled = fields.boolean("schedule_enabled").value_or(false);
    t.scheduleClosingAction = fields.text("schedule_closing_action").value_or(QStringLiteral("voicemail"));
    // A missing array leaves the list empty, which stands for every day, not for none.
    if (const Json *weekdays = fields.arrayMember("schedule_weekdays")) {
        for (const auto &d : *weekdays) {
            t.scheduleWeekdays << json::textForm(d);
        }
    }
    t.scheduleOpeningHourStart = fields.text("schedule_opening_hour_start").value_or(QStringLiteral("09:00"));
    t.scheduleOpeningHourEnd = fields.text("schedule_opening_hour_end").value_or(QStringLiteral("18:00"));
    t.syncJapaneseHolidays = fields.boolean("sync_japanese_holidays").value_or(false);
    t.holidays = fields.records<RoomHoliday>("holidays");
    t.jpHolidayCount = fields.truncatedNumber("jp_holiday_count").value_or(0);
    t.scheduleIsOpenNow = fields.boolean("schedule_is_open_now").value_or(true);
    // The agent's state sits in a nested object. Without it the three flags stay false and the
    // label stays unset.
    if (const Json *agent = fields.objectMember("ai_agent")) {
        const ChatJson::Record agentFields(*agent, record);
        t.aiAgentAvailable = agentFields.boolean("available").value_or(false);
        t.aiAgentConfigured = agentFields.boolean("configured").value_or(false);
        t.aiAgentProvisioned = agentFields.boolean("provisioned").value_or(false);
        t.aiAgentPresetLabel = agentFields.text("preset_label");
        // The preset key itself is checked for its kind but not kept.
        agentFields.text("preset");
    }
    return t;
}

// Compares with the two modes that ring nobody. A mode this code does not know counts as ringing.
bool RoomTelephonyInfo::skipsRinging() const
{
    return incomingMode == QLatin1String("none") || incomingMode == QLatin1String("announce");
}
