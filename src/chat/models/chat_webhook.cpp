#include "chat/models/chat_webhook.h"

using ChatJson::Json;

ChatWebhook ChatWebhook::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "ChatWebhook");
    ChatWebhook w;
    if (const Json *id = ChatJson::find(json, "id")) {
        w.id = ChatJson::integerOrNumericText(*id).value_or(0);
    }
    w.name = ChatJson::optionalText(json, "name");
    w.url = ChatJson::text(json, "url");
    w.masked = ChatJson::flag(json, "masked");
    w.lastUsedAt = ChatJson::optionalText(json, "last_used_at");
    return w;
}
