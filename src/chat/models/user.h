#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// A member of a room.
struct User {
    qint64 id = 0;
    QString name;
    // "owner", "admin" or "member".
    QString role = QStringLiteral("member");
    std::optional<QString> avatarUrl;

    static User fromJson(const ChatJson::Json &json);

    bool operator==(const User &) const = default;
};

// A member of the signed-in user's organisation.
struct OrganizationMember {
    qint64 id = 0;
    QString name;
    std::optional<QString> email;
    std::optional<QString> phoneNumber;

    static OrganizationMember fromJson(const ChatJson::Json &json);

    bool operator==(const OrganizationMember &) const = default;
};
