#pragma once

#include "core/errors/api_exception.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class MultipartBody;

// The one way every client of the hub's REST interface (sign-in and account, chat, SIP-account
// sync, directory, caller-ID prefixes, push, version check, feedback) builds, sends and reads its
// requests: the base URL, the header sets, the time limit, the success statuses, the mapping of a
// refused answer to ApiException and the parsed answer object.
//
//     HttpRequest request = HubRequest::request("POST", HubRequest::url("/api/profile/name"));
//     HubRequest::setJsonBody(request, body);
//     const HttpResponse answer = co_await HubRequest::send(std::move(request));
//     HubRequest::ensure(answer);                       // 200 only, else ApiException
//     const auto object = HubRequest::answerObject(answer, "AuthService.updateName");
//
// Clients whose Part gives them a status set of their own (the SIP-account sync, the directory)
// send with the same builder and judge HttpResponse::status themselves.
namespace HubRequest {

using Query = QList<QPair<QString, QString>>;
// The statuses an operation takes as success.
using Statuses = QList<int>;

inline const Statuses okOnly{200};
inline const Statuses createdOrOk{200, 201};
inline const Statuses okOrNoContent{200, 204};

// The time limit of an ordinary request, from sending to the last byte of the answer.
inline constexpr int defaultTimeoutMs = 30000;
// Uploads and file downloads have no limit on their whole time: they fail only when no byte
// moved either way for this long, so a long transfer that keeps moving is never cut off.
inline constexpr int transferStallTimeoutMs = 30000;
// The most bytes of an answer of the hub's interface that a request takes, far above the largest
// real answers (the whole organisation directory, a room list of thousands of rooms); a longer
// answer is given up before it is read to its end or parsed, and fails as a
// refused answer (ApiException with answerTooLargeMessage). Transfers of files have no bound.
inline constexpr qint64 answerLimitBytes = 16 * 1024 * 1024;
// Told of each step forward of a transfer (see HttpRequest::onProgress); may be empty.
using TransferProgress = std::function<void(const HttpProgress &)>;

// The hub base URL of the running build ("https://" + hub host); every hub URL is this base
// followed by a path beginning with "/api/".
QString baseUrl();
// baseUrl() + path + the query, every key and value percent-encoded ("+" as "%2B").
QUrl url(const QString &path, const Query &query = {});

// True when the URL has the scheme, host and port of the hub base URL. The bearer token is sent
// only to such URLs.
bool isHubOrigin(const QUrl &url);
// True when the URL's host is the hub's host or one of its subdomains, whatever its scheme and
// port (the hub's WebSocket channels). A hub named by an IP address has no subdomains, and a
// name is never taken for the address it may resolve to ("localhost" is not "127.0.0.1").
bool isHubHost(const QUrl &url);

// The header sets of the hub's requests. "The token" is the held hub token (an empty one
// included), sent as "Authorization: Bearer <token>" only to the hub's own origin.
enum class Headers {
    json,               // "Content-Type" and "Accept" "application/json", and the token
    accept,             // "Accept" "application/json" and the token (GETs, downloads, uploads)
    jsonWithoutToken,   // "Content-Type" and "Accept" only (the one-time-code steps)
    acceptWithoutToken, // "Accept" only (the e-mail check)
    acceptWhenSignedIn, // "Accept", and the token only while signed in (the version check)
    none,               // nothing (public pictures)
};

HttpHeaders headersFor(Headers set, const QUrl &url);
// The underlying sets for an explicit token.
HttpHeaders jsonHeaders(const QUrl &url, const std::optional<QString> &token);
HttpHeaders acceptHeaders(const QUrl &url, const std::optional<QString> &token);
HttpHeaders plainJsonHeaders();

// A request to url with that header set and time limit (0: none), headers read from the held
// sign-in now, and answers bound to answerLimitBytes.
HttpRequest request(QByteArray method, QUrl url, Headers headers = Headers::json, int timeoutMs = defaultTimeoutMs);
// Makes the request an upload or a file download: no limit on its whole time, only the stall
// limit (transferStallTimeoutMs), with onProgress told of each step, and no bound on the answer.
void makeTransfer(HttpRequest &request, TransferProgress onProgress = {});
// The body as compact UTF-8 JSON text, with "Content-Type" set to contentType (replacing the
// set's own, in its place).
void setJsonBody(HttpRequest &request, const nlohmann::ordered_json &body,
                 const QByteArray &contentType = QByteArrayLiteral("application/json"));
// The multipart body with its "Content-Type".
void setMultipartBody(HttpRequest &request, const MultipartBody &body);
// "If-None-Match" with the ETag when one is given and it is not empty.
void setIfNoneMatch(HttpRequest &request, const std::optional<QString> &etag);

// The client's name in "User-Agent": brand and variant, version and build, platform
// ("fernio-sip/1.0.0+1 (Linux 12)").
QString userAgent();

// Sends the request on the process's one HTTP client, with "User-Agent" (userAgent()) and
// "Accept-Language: ja" unless the request names its own. Any HTTP answer is returned; a request
// without a whole answer throws NetworkError, and one whose answer passes its maxResponseBytes
// throws ApiException with that answer's status and answerTooLargeMessage.
//
// A GET asked for while the same GET (URL, headers and limits) is on its way shares that one's
// answer instead of taking another connection; it is aborted only once every caller's owner is
// gone (a caller without an owner keeps it going). A 401 to a request that carried the held
// token marks the sign-in as refused (AuthService::signInRefused).
QCoro::Task<HttpResponse> send(HttpRequest request);

// Test control: GETs still on their way are no longer shared with later callers.
void forgetSharedRequestsForTests();

// The success rule of the account and sign-in operations: status 200 only.
bool isSuccess(int status);

// The message of a refused answer: the first message of the first field of a 422's "errors" (in
// the order of the answer), else the answer's "message", else the fixed text for the status.
QString errorMessage(int status, const QByteArray &body);
// The fixed text for a status, used when the answer carries no usable message.
QString statusMessage(int status);
// The message of an answer given up for its size.
inline const QString answerTooLargeMessage = QStringLiteral("サーバーからの応答が大きすぎるため読み込めませんでした");
// The error of a refused answer: its status and errorMessage.
ApiException refusal(const HttpResponse &answer);
// Throws refusal(answer) unless its status is one of accepted.
void ensure(const HttpResponse &answer, const Statuses &accepted = okOnly);
// The answer body as a JSON object; anything else throws json::FormatError naming the operation.
nlohmann::ordered_json answerObject(const HttpResponse &answer, const QString &operation);

// The answer's ETag, none when it carries no ETag header.
std::optional<QString> etagOf(const HttpResponse &answer);

// send + ensure + answerObject: the calling pattern of most operations.
QCoro::Task<nlohmann::ordered_json> fetchObject(HttpRequest request, QString operation, Statuses accepted = okOnly);
// send + ensure, for operations whose answer is only checked for its status.
QCoro::Task<> call(HttpRequest request, Statuses accepted = okOnly);

} // namespace HubRequest
