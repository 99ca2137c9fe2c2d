/*
 * Lists, creates, deletes and regenerates webhooks through the hub, where listing and creating are
 * addressed by room but deleting and regenerating by the webhook's own id.
 */
#include "chat/services/chat_api_service.h"

#include "chat/services/chat_api_service_requests.h"

using namespace ChatApiRequests;

// ---- webhooks ----------------------------------------------------------------------------

QCoro::Task<QList<ChatWebhook>> ChatApiService::fetchWebhooks(qint64 roomId)
{
    const Json answer =
        co_await request("GET", roomUrl(roomId, QStringLiteral("/webhooks")), std::nullopt, "fetchWebhooks");
    co_return ChatJson::Record(answer, "fetchWebhooks").records<ChatWebhook>("webhooks");
}

QCoro::Task<ChatWebhook> ChatApiService::createWebhook(qint64 roomId, QString name)
{
    // An empty name is left out of the body instead of being sent as an empty text.
    const Json body = name.isEmpty() ? Json::object() : object("name", text(name));
    const Json answer = co_await request("POST", roomUrl(roomId, QStringLiteral("/webhooks")), body, "createWebhook");
    co_return ChatWebhook::fromJson(ChatJson::Record(answer, "createWebhook").requiredObject("webhook"));
}

QCoro::Task<> ChatApiService::deleteWebhook(qint64 webhookId)
{
    co_await call("DELETE", hubUrl(QStringLiteral("/api/chat/webhooks/") + id(webhookId)));
}

QCoro::Task<ChatWebhook> ChatApiService::regenerateWebhook(qint64 webhookId)
{
    const Json answer = co_await request(
        "POST", hubUrl(QStringLiteral("/api/chat/webhooks/") + id(webhookId) + QStringLiteral("/regenerate")),
        std::nullopt, "regenerateWebhook");
    // Regenerating answers with a webhook record just as creating does, so callers should go on
    // with the returned one.
    co_return ChatWebhook::fromJson(ChatJson::Record(answer, "regenerateWebhook").requiredObject("webhook"));
}
