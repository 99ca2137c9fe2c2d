/*
 * Parses group rooms and secret direct-message rooms from the hub's JSON and writes a room back as
 * a shorter object. Both parsers go through ChatJson::Record, so a value that is not an object or
 * that lacks an id throws FormatError. A DmRoom becomes a ChatRoom through toChatRoom, so code
 * written for ChatRoom can take either kind.
 */
#include "chat/models/chat_room.h"

using ChatJson::Json;

ChatRoom ChatRoom::fromJson(const Json &json)
{
    static constexpr const char *record = "ChatRoom";
    const ChatJson::Record fields(json, record);
    // A second reader over the same value, used for messages, notify_window and unread_count; the
    // other members go through the Record, whose handler throws.
    const auto loose = json::Fields::tolerant(json);
    ChatRoom r;
    r.id = fields.requiredInteger("id");
    r.name = fields.textForm("name", QString());
    r.createdAt = fields.textForm("created_at", QString());
    r.updatedAt = fields.textForm("updated_at", QString());
    r.icon = fields.textForm("icon");
    r.iconUrl = fields.textForm("icon_url");
    // The first entry of the list supplies the last message. The empty check is needed because
    // front() on an empty array is undefined.
    if (const Json *messages = loose.arrayMember("messages"); messages && !messages->empty()) {
        r.lastMessage = json::Fields(messages->front()).textForm("content");
    }
    r.muted = fields.isTrue("muted");
    r.notificationLevel = fields.textForm("notification_level", QStringLiteral("all"));
    r.isSecret = fields.textForm("type") == QLatin1String("secret");
    if (const Json *window = loose.objectMember("notify_window")) {
        const json::Fields notifyWindow(*window);
        r.notifyWindowStart = notifyWindow.textForm("start");
        r.notifyWindowEnd = notifyWindow.textForm("end");
    }
    r.unreadCount = loose.truncatedNumber("unread_count").value_or(0);
    r.hasPhoneNumber = fields.isTrue("has_phone_number");
    r.flavor = fields.textForm("flavor", QStringLiteral("chat"));
    r.isGroupRoom = fields.isTrue("is_group_room");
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
    const ChatJson::Record fields(json, record);
    DmRoom d;
    d.id = fields.requiredInteger("id");
    // Without a peer the name keeps the struct's default, the same placeholder a nameless peer
    // gets.
    if (const Json *peer = fields.objectMember("peer")) {
        const json::Fields peerFields(*peer);
        d.name = peerFields.textForm("name", QStringLiteral("名無しさん"));
        d.avatarUrl = peerFields.textForm("avatar_url");
    }
    d.expiresAt = fields.textForm("expires_at");
    d.lastMessage = fields.textForm("last_message");
    return d;
}

// The avatar, expiry and last message are not carried over, and the remaining fields keep their
// defaults, such as notificationLevel "all" and unreadCount 0.
ChatRoom DmRoom::toChatRoom() const
{
    ChatRoom r;
    r.id = id;
    r.name = name;
    r.isSecret = true;
    r.flavor = QStringLiteral("chat");
    return r;
}
