#include "chat/models/room_file.h"

using ChatJson::Json;

RoomFile RoomFile::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomFile";
    ChatJson::expectObject(json, record);
    RoomFile f;
    f.path = ChatJson::text(json, "path");
    f.name = ChatJson::text(json, "name");
    f.type = ChatJson::optionalText(json, "type");
    if (const Json *size = ChatJson::find(json, "size")) {
        f.size = ChatJson::truncatedNumber(*size).value_or(0);
    }
    f.category = ChatJson::optionalText(json, "category");
    if (const Json *user = ChatJson::strictObject(json, "user", record)) {
        f.uploaderName = ChatJson::optionalText(*user, "name");
    }
    return f;
}
