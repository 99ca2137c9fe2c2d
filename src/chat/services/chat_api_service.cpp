/*
 * Covers header selection, raw downloads and realtime channel authorisation for the hub client.
 * The requests themselves go through shared helpers, and only the channel authorisation turns
 * failures into an empty result instead of letting them reach the caller.
 */
#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "chat/services/chat_api_service_requests.h"
#include "core/log/debug_logger.h"

using namespace ChatApiRequests;

HttpHeaders ChatApiService::imageHeadersFor(const QUrl &url)
{
    return HubRequest::headersFor(HubRequest::Headers::accept, url);
}

// The parameters are taken by value so that they live in the coroutine frame while the download is
// suspended.
QCoro::Task<QByteArray> ChatApiService::fetchBytes(QUrl url, TransferProgress onProgress)
{
    co_return co_await download(std::move(url), std::move(onProgress));
}

QCoro::Task<std::optional<QString>> ChatApiService::authorizeChannel(QString socketId, QString channelName)
{
    try {
        const HttpResponse response =
            co_await sendJson("POST", hubUrl(QStringLiteral("/api/broadcasting/auth")),
                              object("socket_id", text(socketId), "channel_name", text(channelName)));
        // Only 200 counts; even a 204 ends here with no authorisation.
        if (response.status != 200) {
            DebugLogger::instance().log(
                QStringLiteral("ChatApiService.authorizeChannel: broadcasting 認可に失敗 status=")
                + QString::number(response.status) + QStringLiteral(" channel=") + channelName
                + QStringLiteral("（購読しない）"));
            co_return std::nullopt;
        }
        const auto parsed = json::parseOrdered(response.body);
        if (!parsed) {
            // Caught by the handler below, so it is logged and becomes an empty result.
            throw ChatJson::FormatError(QStringLiteral("authorizeChannel: the answer is not JSON"));
        }
        // Valid JSON such as [] has no fields to read.
        if (!parsed->is_object()) {
            co_return std::nullopt;
        }
        co_return json::Fields(*parsed).textForm("auth");
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("ChatApiService.authorizeChannel: 認可リクエストで例外 channel=")
                                        + channelName + QStringLiteral("（購読しない）"),
                                    std::current_exception());
    }
    co_return std::nullopt;
}
