/*
 * Parses a webhook record, reading its id as an integer or a decimal text and using 0 when neither
 * is found.
 */
#include "chat/models/chat_webhook.h"

using ChatJson::Json;

ChatWebhook ChatWebhook::fromJson(const Json &json)
{
    const ChatJson::Record fields(json, "ChatWebhook");
    ChatWebhook w;
    w.id = fields.integerOrDecimalText("id").value_or(0);
    w.name = fields.textForm("name");
    w.url = fields.textForm("url", QString());
    w.masked = fields.isTrue("masked");
    w.lastUsedAt = fields.textForm("last_used_at");
    return w;
}
