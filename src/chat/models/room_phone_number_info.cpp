#include "chat/models/room_phone_number_info.h"

using ChatJson::Json;

RoomPhoneNumberInfo RoomPhoneNumberInfo::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomPhoneNumberInfo";
    ChatJson::expectObject(json, record);
    RoomPhoneNumberInfo i;
    i.phoneNumber = ChatJson::strictString(json, "phone_number", record);
    if (const Json *request = ChatJson::strictObject(json, "request", record)) {
        i.requestStatus = ChatJson::strictString(*request, "status", record);
    }
    i.faxNumber = ChatJson::strictString(json, "fax_number", record);
    if (const Json *request = ChatJson::strictObject(json, "fax_request", record)) {
        i.faxRequestStatus = ChatJson::strictString(*request, "status", record);
    }
    i.canRequestFax = ChatJson::strictBool(json, "can_request_fax", record).value_or(false);
    i.isOrgAdmin = ChatJson::strictBool(json, "is_org_admin", record).value_or(false);
    i.phoneNumberYearlyEnabled = ChatJson::strictBool(json, "phone_number_yearly_enabled", record).value_or(false);
    return i;
}
