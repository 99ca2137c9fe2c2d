#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// A group room or, converted, a direct-message room.
struct ChatRoom {
    qint64 id = 0;
    QString name;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> icon;
    std::optional<QString> iconUrl;
    std::optional<QString> lastMessage;
    bool muted = false;
    // "all", "mentions" or "none".
    QString notificationLevel = QStringLiteral("all");
    // A secret direct-message room.
    bool isSecret = false;
    // Times of day ("09:00") of the window in which notifications are delivered.
    std::optional<QString> notifyWindowStart;
    std::optional<QString> notifyWindowEnd;
    qint64 unreadCount = 0;
    // The room owns a phone number at the hub.
    bool hasPhoneNumber = false;
    // The variant the room was made in ("sip" or "chat").
    QString flavor = QStringLiteral("chat");
    bool isGroupRoom = false;

    static ChatRoom fromJson(const ChatJson::Json &json);
    // "id", "name", "created_at", "updated_at", "icon", "icon_url", "lastMessage", in this order;
    // absent values as null.
    ChatJson::Json toJson() const;

    bool operator==(const ChatRoom &) const = default;
};

// A secret direct-message room with one other person.
struct DmRoom {
    qint64 id = 0;
    // The peer's name.
    QString name = QStringLiteral("名無しさん");
    std::optional<QString> avatarUrl;
    std::optional<QString> expiresAt;
    std::optional<QString> lastMessage;

    static DmRoom fromJson(const ChatJson::Json &json);
    // The room as the room screen opens it.
    ChatRoom toChatRoom() const;

    bool operator==(const DmRoom &) const = default;
};
