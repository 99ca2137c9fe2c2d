/*
 * Parses one file entry of a room; no member is required, so an empty object gives empty path and
 * name texts and size 0.
 */
#include "chat/models/room_file.h"

using ChatJson::Json;

RoomFile RoomFile::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomFile";
    const ChatJson::Record fields(json, record);
    RoomFile f;
    f.path = fields.textForm("path", QString());
    f.name = fields.textForm("name", QString());
    f.type = fields.textForm("type");
    // Read through a separate reader, not the Record whose handler throws; no number gives 0.
    f.size = json::Fields::tolerant(json).truncatedNumber("size").value_or(0);
    f.category = fields.textForm("category");
    if (const Json *user = fields.objectMember("user")) {
        f.uploaderName = json::Fields(*user).textForm("name");
    }
    return f;
}
