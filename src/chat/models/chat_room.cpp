#include "chat/models/chat_room.h"

using ChatJson::Json;

ChatRoom ChatRoom::fromJson(const Json &json)
{
    static constexpr const char *record = "ChatRoom";
    ChatJson::expectObject(json, record);
    ChatRoom r;
    r.id = ChatJson::requiredInteger(json, "id", record);
    r.name = ChatJson::text(json, "name");
    r.createdAt = ChatJson::text(json, "created_at");
    r.updatedAt = ChatJson::text(json, "updated_at");
    r.icon = ChatJson::optionalText(json, "icon");
    r.iconUrl = ChatJson::optionalText(json, "icon_url");
    if (const Json *messages = ChatJson::find(json, "messages");
        messages && messages->is_array() && !messages->empty()) {
        r.lastMessage = ChatJson::optionalText(messages->front(), "content");
    }
    r.muted = ChatJson::flag(json, "muted");
    r.notificationLevel = ChatJson::text(json, "notification_level", QStringLiteral("all"));
    if (const Json *type = ChatJson::find(json, "type")) {
        r.isSecret = ChatJson::textForm(*type) == QLatin1String("secret");
    }
    if (const Json *window = ChatJson::find(json, "notify_window"); window && window->is_object()) {
        r.notifyWindowStart = ChatJson::optionalText(*window, "start");
        r.notifyWindowEnd = ChatJson::optionalText(*window, "end");
    }
    if (const Json *unread = ChatJson::find(json, "unread_count")) {
        r.unreadCount = ChatJson::truncatedNumber(*unread).value_or(0);
    }
    r.hasPhoneNumber = ChatJson::flag(json, "has_phone_number");
    r.flavor = ChatJson::text(json, "flavor", QStringLiteral("chat"));
    r.isGroupRoom = ChatJson::flag(json, "is_group_room");
    return r;
}

Json ChatRoom::toJson() const
{
    Json o = Json::object();
    o["id"] = static_cast<std::int64_t>(id);
    o["name"] = ChatJson::jsonText(name);
    o["created_at"] = ChatJson::jsonText(createdAt);
    o["updated_at"] = ChatJson::jsonText(updatedAt);
    o["icon"] = ChatJson::textOrNull(icon);
    o["icon_url"] = ChatJson::textOrNull(iconUrl);
    o["lastMessage"] = ChatJson::textOrNull(lastMessage);
    return o;
}

DmRoom DmRoom::fromJson(const Json &json)
{
    static constexpr const char *record = "DmRoom";
    ChatJson::expectObject(json, record);
    DmRoom d;
    d.id = ChatJson::requiredInteger(json, "id", record);
    if (const Json *peer = ChatJson::strictObject(json, "peer", record)) {
        d.name = ChatJson::text(*peer, "name", QStringLiteral("名無しさん"));
        d.avatarUrl = ChatJson::optionalText(*peer, "avatar_url");
    }
    d.expiresAt = ChatJson::optionalText(json, "expires_at");
    d.lastMessage = ChatJson::optionalText(json, "last_message");
    return d;
}

ChatRoom DmRoom::toChatRoom() const
{
    ChatRoom r;
    r.id = id;
    r.name = name;
    r.isSecret = true;
    r.flavor = QStringLiteral("chat");
    return r;
}
