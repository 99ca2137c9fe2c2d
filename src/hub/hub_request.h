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

class HubClient;
class MultipartBody;

// The conventions by which every client of the hub's REST interface (sign-in and account, chat,
// SIP-account sync, directory, caller-ID prefixes, push, version check, feedback) builds, sends and
// reads its requests: the header sets, the time limit, the success statuses, the mapping of a
// refused answer to ApiException and the parsed answer object. The base URL, the token and the
// sending are the hub client's (HubClient); a caller not handed one reaches the process's through
// the functions at the end.
//
//     HttpRequest request = hub.request("POST", hub.url("/api/profile/name"));
//     HubRequest::setJsonBody(request, body);
//     const HttpResponse answer = co_await hub.send(std::move(request));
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

// The success rule of the account and sign-in operations: status 200 only.
bool isSuccess(int status);

// How one client of the hub tells a refused answer to the user: its table of fixed sentences by
// status, and how it reads the answer's "errors" (the hub's map of each refused field to its list
// of messages).
struct RefusalTexts {
    // Where an "errors" that gives no message leads.
    enum class Then { statusText, message };

    QList<QPair<int, QString>> byStatus;
    // The sentence of every status the table does not name.
    QString otherwise;
    // A 422's "errors" only, or the "errors" of every refused answer.
    bool errorsOfEveryStatus = false;
    // An "errors" that is no object or an empty one.
    Then afterNoFields = Then::statusText;
    // A first field whose messages are no list or an empty one.
    Then afterNoMessages = Then::statusText;
    // The first message counts only as a text that is not empty (else any value, in its text form).
    bool firstMessageMustBeText = false;

    QString forStatus(int status) const;
};
// The sentence of a refused answer: the first message of the first field of its "errors" (in the
// order of the answer), else its "message" in text form, else the table's sentence for the status.
// A body that is no JSON object gives the table's sentence.
QString refusalSentence(int status, const QByteArray &body, const RefusalTexts &texts);
// The texts of the hub's own operations: 400, 401, 403, 404 and 413 have their own sentence, a
// 422's "errors" is read and one that gives no message ends at the status's sentence.
const RefusalTexts &hubRefusalTexts();

// The message of a refused answer by the hub's texts.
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

// ---- the process's hub client ------------------------------------------------------------------
// For the callers not handed a hub client yet: the one start-up made (AppServices), or a test;
// until one is made, a client of the process's own over Brand::hubBaseUrl() with nobody signed
// in. The functions after these two are that client's members (see HubClient).
HubClient &defaultClient();
// Makes client the one defaultClient() gives (nullptr: the process's own); returns the one before.
HubClient *useDefaultClient(HubClient *client);

QString baseUrl();
QUrl url(const QString &path, const Query &query = {});
bool isHubOrigin(const QUrl &url);
bool isHubHost(const QUrl &url);
HttpHeaders headersFor(Headers set, const QUrl &url);
HttpHeaders channelHeaders(const QUrl &url);
HttpRequest request(QByteArray method, QUrl url, Headers headers = Headers::json, int timeoutMs = defaultTimeoutMs);
QCoro::Task<HttpResponse> send(HttpRequest request);
QCoro::Task<nlohmann::ordered_json> fetchObject(HttpRequest request, QString operation, Statuses accepted = okOnly);
QCoro::Task<> call(HttpRequest request, Statuses accepted = okOnly);

} // namespace HubRequest
