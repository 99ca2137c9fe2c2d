/*
 * Turns a method, a path and an optional body into a hub request, sends it through HubRequest and
 * reads the answer. JSON requests all start in jsonRequest; sendJson then returns the raw
 * response, request the answer object and call nothing. File transfers start in transferRequest
 * instead, which has its own time limits. sendJson and sendMultipart do not check the status, so
 * their callers run ensure before reading the body.
 */
#include "chat/services/chat_api_service_requests.h"

namespace ChatApiRequests {

QString id(qint64 value) { return QString::number(value); }

QUrl hubUrl(const QString &path, const Query &query) { return HubRequest::url(path, query); }

QUrl roomUrl(qint64 roomId, const QString &rest)
{
    // The rest brings its own leading slash: room 7 with "/users" gives /api/chat/room/7/users.
    return hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + rest);
}

QUrl telephonyUrl(qint64 roomId, const QString &rest)
{
    return hubUrl(QStringLiteral("/api/chat/rooms/") + id(roomId) + rest);
}

HttpRequest jsonRequest(QByteArray method, QUrl url, const std::optional<Json> &body)
{
    HttpRequest request = HubRequest::request(std::move(method), std::move(url), HubRequest::Headers::json,
                                              ChatApiService::requestTimeoutMs);
    // No value means no body at all, which differs from an empty object: that is sent as {}.
    if (body) {
        HubRequest::setJsonBody(request, *body, QByteArrayLiteral("application/json; charset=utf-8"));
    }
    return request;
}

QCoro::Task<HttpResponse> sendJson(QByteArray method, QUrl url, std::optional<Json> body)
{
    co_return co_await HubRequest::send(jsonRequest(std::move(method), std::move(url), body));
}

HttpRequest transferRequest(QByteArray method, QUrl url, ChatApiService::TransferProgress onProgress)
{
    // No timeout is passed, unlike in jsonRequest, so a large file is not cut off by the limit
    // meant for short calls.
    HttpRequest request = HubRequest::request(std::move(method), std::move(url), HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    return request;
}

QCoro::Task<HttpResponse> sendMultipart(QUrl url, MultipartBody multipart, ChatApiService::TransferProgress onProgress)
{
    HttpRequest request = transferRequest("POST", std::move(url), std::move(onProgress));
    HubRequest::setMultipartBody(request, multipart);
    co_return co_await HubRequest::send(std::move(request));
}

QCoro::Task<QByteArray> download(QUrl url, ChatApiService::TransferProgress onProgress)
{
    const HttpResponse response =
        co_await HubRequest::send(transferRequest("GET", std::move(url), std::move(onProgress)));
    // Stricter than the default of ensure, which also accepts a created status.
    HubRequest::ensure(response, okOnly);
    co_return response.body;
}

void ensure(const HttpResponse &response, const Statuses &statuses) { HubRequest::ensure(response, statuses); }

Json answerObject(const HttpResponse &response, const char *operation)
{
    return HubRequest::answerObject(response, QLatin1String(operation));
}

// The operation is kept as a pointer and viewed without copying, so it must outlive the request,
// as a string literal does.
QCoro::Task<Json> request(QByteArray method, QUrl url, std::optional<Json> body, const char *operation,
                          Statuses statuses)
{
    co_return co_await HubRequest::fetchObject(jsonRequest(std::move(method), std::move(url), body),
                                               QLatin1String(operation), std::move(statuses));
}

QCoro::Task<> call(QByteArray method, QUrl url, std::optional<Json> body, Statuses statuses)
{
    co_await HubRequest::call(jsonRequest(std::move(method), std::move(url), body), std::move(statuses));
}

Json text(const QString &value) { return ChatJson::jsonText(value); }

// qint64 is long long, while std::int64_t is plain long on 64-bit Linux; the cast hands Json the
// standard type on each platform.
Json integer(qint64 value) { return static_cast<std::int64_t>(value); }

} // namespace ChatApiRequests
