#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// An incoming webhook through which an outside system posts into a room.
struct ChatWebhook {
    qint64 id = 0;
    std::optional<QString> name;
    // The URL to call; it carries the webhook's secret unless masked.
    QString url;
    // The hub sent the URL with its secret part hidden.
    bool masked = false;
    std::optional<QString> lastUsedAt;

    static ChatWebhook fromJson(const ChatJson::Json &json);

    bool operator==(const ChatWebhook &) const = default;
};
