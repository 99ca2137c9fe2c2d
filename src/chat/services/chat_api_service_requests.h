#pragma once

#include "chat/services/chat_api_service.h"
#include "hub/hub_request.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

// How the chat client builds, sends and reads its hub requests; every endpoint goes through these.
namespace ChatApiRequests {

using Json = ChatJson::Json;
using Query = QList<QPair<QString, QString>>;
using Statuses = HubRequest::Statuses;
using HubRequest::createdOrOk;
using HubRequest::okOnly;
using HubRequest::okOrNoContent;

QString id(qint64 value);

QUrl hubUrl(const QString &path, const Query &query = {});
// "/api/chat/room/{id}" and what follows.
QUrl roomUrl(qint64 roomId, const QString &rest = {});
// "/api/chat/rooms/{id}" and what follows: the room's telephony.
QUrl telephonyUrl(qint64 roomId, const QString &rest);

// A JSON request with the JSON header set; a body is sent as UTF-8 JSON text.
HttpRequest jsonRequest(QByteArray method, QUrl url, const std::optional<Json> &body = std::nullopt);
QCoro::Task<HttpResponse> sendJson(QByteArray method, QUrl url, std::optional<Json> body = std::nullopt);

// An upload or a download of a file, with the accept header set: no limit on its whole time,
// only on a stall (see ChatApiService::transferStallTimeoutMs).
HttpRequest transferRequest(QByteArray method, QUrl url, ChatApiService::TransferProgress onProgress);
// A multipart upload built in memory.
QCoro::Task<HttpResponse> sendMultipart(QUrl url, MultipartBody multipart, ChatApiService::TransferProgress onProgress);
// The answer body of a GET on 200.
QCoro::Task<QByteArray> download(QUrl url, ChatApiService::TransferProgress onProgress);

void ensure(const HttpResponse &response, const Statuses &statuses = createdOrOk);
Json answerObject(const HttpResponse &response, const char *operation);
// The answer object of a JSON request.
QCoro::Task<Json> request(QByteArray method, QUrl url, std::optional<Json> body, const char *operation,
                          Statuses statuses = createdOrOk);
// A request whose answer is only checked for its status.
QCoro::Task<> call(QByteArray method, QUrl url, std::optional<Json> body = std::nullopt,
                   Statuses statuses = createdOrOk);

// An object of key and value arguments, in their order. (No initializer lists: GCC cannot keep
// their arrays across a co_await of the same expression.)
inline void put(Json &) {}

template <typename V, typename... Rest>
void put(Json &o, const char *key, V &&value, Rest &&...rest)
{
    o[key] = Json(std::forward<V>(value));
    put(o, std::forward<Rest>(rest)...);
}

template <typename... Args>
Json object(Args &&...args)
{
    Json o = Json::object();
    put(o, std::forward<Args>(args)...);
    return o;
}

Json text(const QString &value);
Json integer(qint64 value);

} // namespace ChatApiRequests
