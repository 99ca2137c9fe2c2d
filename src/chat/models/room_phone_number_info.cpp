/*
 * Reads a room's phone and fax numbers, with the status of each request, from the hub's JSON;
 * absent numbers and statuses stay unset, and the flags fall back to false.
 */
#include "chat/models/room_phone_number_info.h"

using ChatJson::Json;

RoomPhoneNumberInfo RoomPhoneNumberInfo::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomPhoneNumberInfo";
    const ChatJson::Record fields(json, record);
    RoomPhoneNumberInfo i;
    i.phoneNumber = fields.text("phone_number");
    // The status is nested in the request object. Without that object it stays unset, so
    // isPending() is false.
    if (const Json *request = fields.objectMember("request")) {
        i.requestStatus = ChatJson::Record(*request, record).text("status");
    }
    i.faxNumber = fields.text("fax_number");
    if (const Json *request = fields.objectMember("fax_request")) {
        i.faxRequestStatus = ChatJson::Record(*request, record).text("status");
    }
    i.canRequestFax = fields.boolean("can_request_fax").value_or(false);
    i.isOrgAdmin = fields.boolean("is_org_admin").value_or(false);
    i.phoneNumberYearlyEnabled = fields.boolean("phone_number_yearly_enabled").value_or(false);
    return i;
}
