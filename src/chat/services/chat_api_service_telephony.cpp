/*
 * Turns each room telephony operation into an HTTP exchange with the hub under the room's
 * telephony address. Reads go through request, and the JSON answer is handed to the reader of the
 * result type, while writes that return nothing go through call. placeRoomCall differs: it uses
 * sendJson to see the status and body itself and picks the error to throw. The methods keep no
 * state between them, so none depends on another having run first.
 */
#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "chat/services/chat_api_service_requests.h"

using namespace ChatApiRequests;

namespace {

// The fixed sentence of a refused outside call, by the hub's "code"; none for other codes.
std::optional<QString> placeCallRefusal(const QString &code)
{
    // Built on the first call and kept for the life of the process. Codes are compared exactly,
    // case included.
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("no_room_number"), QStringLiteral("このルームには電話番号が割り当てられていません。")},
        {QStringLiteral("free_plan"),
         QStringLiteral("外線発信は現在ご利用いただけません。組織の管理者にご確認ください。")},
        {QStringLiteral("monthly_cap_exceeded"), QStringLiteral("今月の通話上限に達したため発信できません。")},
        {QStringLiteral("not_member"), QStringLiteral("このルームのメンバーではありません。")},
        {QStringLiteral("originate_failed"), QStringLiteral("発信に失敗しました。時間をおいて再度お試しください。")},
    };
    for (const auto &[k, v] : table) {
        if (k == code) {
            return v;
        }
    }
    // An unlisted code gives none instead of a general sentence, so that placeRoomCall can still
    // fall back to the refusal built from the whole response.
    return std::nullopt;
}

} // namespace

// ---- room telephony, calls, numbers and AI agent -----------------------------------------

QCoro::Task<RoomTelephonyInfo> ChatApiService::fetchRoomTelephony(qint64 roomId)
{
    co_return RoomTelephonyInfo::fromJson(co_await request(
        "GET", telephonyUrl(roomId, QStringLiteral("/telephony-mode")), std::nullopt, "fetchRoomTelephony"));
}

// A partial update: an option that is not set leaves its key out of the body. With only
// ringTimeout set to 20, the body holds "ring_timeout" and nothing else. With nothing set, an
// empty object is still sent.
QCoro::Task<> ChatApiService::updateRoomTelephonySettings(qint64 roomId, RoomTelephonySettingsUpdate settings)
{
    Json body = Json::object();
    if (settings.noAnswerAction) {
        body["no_answer_action"] = text(*settings.noAnswerAction);
    }
    if (settings.ringTimeout) {
        body["ring_timeout"] = integer(*settings.ringTimeout);
    }
    if (settings.incomingMode) {
        body["incoming_mode"] = text(*settings.incomingMode);
    }
    // Tests whether a list was given, not whether it has entries, so an empty list still sends its
    // key.
    if (settings.externalForwards) {
        body["external_forwards"] = ChatJson::listOf(*settings.externalForwards, &RoomExternalForward::toJson);
    }
    if (settings.ringMembers) {
        body["ring_members"] = ChatJson::listOf(*settings.ringMembers, &RoomRingMember::toJson);
    }
    // The condition looks at the optional, not at the bool inside it. A value of false is
    // therefore sent, which is how a switch is turned off; testing the bool would lose that.
    if (settings.recordingEnabled) {
        body["recording_enabled"] = *settings.recordingEnabled;
    }
    if (settings.transcriptionEnabled) {
        body["transcription_enabled"] = *settings.transcriptionEnabled;
    }
    if (settings.recordingPostToRoomEnabled) {
        body["recording_post_to_room_enabled"] = *settings.recordingPostToRoomEnabled;
    }
    if (settings.transcriptionPostToRoomEnabled) {
        body["transcription_post_to_room_enabled"] = *settings.transcriptionPostToRoomEnabled;
    }
    co_await call("PUT", telephonyUrl(roomId, QStringLiteral("/telephony-settings")), std::move(body));
}

QCoro::Task<> ChatApiService::updateRoomSchedule(qint64 roomId, bool enabled, RoomScheduleUpdate parts)
{
    // Unlike the other parts, "enabled" goes out on each update, so a caller that only changes the
    // hours must also pass the state it wants to keep. For example, enabled true with just a
    // closing action sends those two keys.
    Json body = object("enabled", enabled);
    if (parts.weekdays) {
        body["weekdays"] = ChatJson::textList(*parts.weekdays);
    }
    if (parts.openingHourStart) {
        body["opening_hour_start"] = text(*parts.openingHourStart);
    }
    if (parts.openingHourEnd) {
        body["opening_hour_end"] = text(*parts.openingHourEnd);
    }
    if (parts.closingAction) {
        body["closing_action"] = text(*parts.closingAction);
    }
    if (parts.syncJapaneseHolidays) {
        body["sync_japanese_holidays"] = *parts.syncJapaneseHolidays;
    }
    if (parts.holidays) {
        body["holidays"] = ChatJson::listOf(*parts.holidays, &RoomHoliday::toJson);
    }
    co_await call("PUT", telephonyUrl(roomId, QStringLiteral("/telephony-schedule")), std::move(body));
}

// The underscore in text_ matters: a parameter called text would hide the text() helper that the
// body needs.
QCoro::Task<> ChatApiService::registerRoomAnnounceSound(qint64 roomId, QString voiceGender, QString text_)
{
    // The voice comes first in the parameters but second in the body. Both are QString, so
    // swapping them would still compile.
    co_await call("POST", telephonyUrl(roomId, QStringLiteral("/announce-sound")),
                  object("audio_text", text(text_), "gender", text(voiceGender)));
}

QCoro::Task<> ChatApiService::deleteRoomAnnounceSound(qint64 roomId)
{
    co_await call("DELETE", telephonyUrl(roomId, QStringLiteral("/announce-sound")), std::nullopt, okOrNoContent);
}

QCoro::Task<QList<ConferenceParticipant>> ChatApiService::fetchConferenceParticipants(qint64 roomId)
{
    const Json answer = co_await request("GET", telephonyUrl(roomId, QStringLiteral("/conference-participants")),
                                         std::nullopt, "fetchConferenceParticipants", okOnly);
    co_return ConferenceParticipant::listFromResponse(answer);
}

QCoro::Task<> ChatApiService::placeRoomCall(qint64 roomId, QString number)
{
    // Sent with sendJson because a refusal is told apart by the "code" in its body, which is read
    // below.
    const HttpResponse response =
        co_await sendJson("POST", telephonyUrl(roomId, QStringLiteral("/calls")), object("to", text(number)));
    // Only 202 counts as placed. Any other status, even 200, goes on to the refusal below and
    // throws.
    if (response.status == 202) {
        co_return;
    }
    // Each check that fails falls through to the general refusal: a body that is not JSON, one
    // that is not an object, a missing "code" or an unlisted one. So "free_plan" throws its fixed
    // sentence, while an unlisted code such as "busy" reaches HubRequest::refusal.
    const auto parsed = json::parseOrdered(response.body);
    if (parsed && parsed->is_object()) {
        if (const auto code = json::Fields::tolerant(*parsed).text("code")) {
            if (const auto refusal = placeCallRefusal(*code)) {
                throw AppException(*refusal);
            }
        }
    }
    throw HubRequest::refusal(response);
}

QCoro::Task<CallTarget> ChatApiService::fetchCallTarget(qint64 roomId)
{
    co_return CallTarget::fromJson(
        co_await request("GET", telephonyUrl(roomId, QStringLiteral("/call-target")), std::nullopt, "fetchCallTarget"));
}

QCoro::Task<RoomPhoneNumberInfo> ChatApiService::fetchPhoneNumberRequest(qint64 roomId)
{
    co_return RoomPhoneNumberInfo::fromJson(co_await request(
        "GET", telephonyUrl(roomId, QStringLiteral("/phone-number-request")), std::nullopt, "fetchPhoneNumberRequest"));
}

QCoro::Task<> ChatApiService::requestPhoneNumber(qint64 roomId, QString billingInterval, QString kind)
{
    // Only choices that differ from "voice" and "monthly" are written, so the hub has to read a
    // missing key as that value. Kind "voice" with interval "yearly" sends just
    // "billing_interval", and "voice" with "monthly" sends an empty object.
    Json body = Json::object();
    if (kind != QLatin1String("voice")) {
        body["kind"] = text(kind);
    }
    if (billingInterval != QLatin1String("monthly")) {
        body["billing_interval"] = text(billingInterval);
    }
    co_await call("POST", telephonyUrl(roomId, QStringLiteral("/phone-number-request")), std::move(body));
}

QCoro::Task<RoomAiAgentConfig> ChatApiService::fetchRoomAiAgent(qint64 roomId)
{
    co_return RoomAiAgentConfig::fromJson(co_await request("GET", telephonyUrl(roomId, QStringLiteral("/ai-agent")),
                                                           std::nullopt, "fetchRoomAiAgent", okOnly));
}

QCoro::Task<RoomAiAgentSaveResult> ChatApiService::updateRoomAiAgent(qint64 roomId, RoomAiAgentSettings settings)
{
    const Json answer = co_await request("PUT", telephonyUrl(roomId, QStringLiteral("/ai-agent")),
                                         settings.toRequestJson(), "updateRoomAiAgent", okOnly);
    RoomAiAgentSaveResult result;
    const ChatJson::Record fields(answer, "updateRoomAiAgent");
    result.synced = fields.isTrue("synced");
    result.message = fields.textForm("message", QString());
    // The settings returned are those in the hub's answer, not the ones just sent. If the answer
    // has no such object, they are read from an empty one, so they need not match what the caller
    // saved.
    const Json *stored = fields.objectMember("settings");
    result.settings = RoomAiAgentSettings::fromJson(stored ? *stored : Json::object());
    co_return result;
}
