#pragma once

#include "platform/http_client.h"

#include <QString>
#include <QUrl>

#include <optional>

// The conventions every client of the hub's REST interface shares: the base URL, the header
// sets, the success rule and the mapping of a failed answer to a Japanese sentence.
namespace HubRequest {

// The hub base URL of the running build ("https://" + hub host).
QString baseUrl();

// True when the URL has the scheme, host and port of the hub base URL. The bearer token is sent
// only to such URLs.
bool isHubOrigin(const QUrl &url);

// "Content-Type" and "Accept" set to "application/json", and "Authorization" with "Bearer " and
// the token whenever a token is held (an empty one included) and the URL is the hub's.
HttpHeaders jsonHeaders(const QUrl &url, const std::optional<QString> &token);
// "Accept": "application/json" and the same "Authorization" rule; no "Content-Type". For
// downloads, images and multipart uploads.
HttpHeaders acceptHeaders(const QUrl &url, const std::optional<QString> &token);
// "Content-Type" and "Accept" only.
HttpHeaders plainJsonHeaders();

// The success rule of the hub's account and sign-in operations: status 200 only (201, 204 and
// every other status count as failures).
bool isSuccess(int status);

// The message of a failed answer: the first message of the first field of a 422's "errors" (in
// the order of the answer), else the answer's "message", else the fixed text for the status.
QString errorMessage(int status, const QByteArray &body);
// The fixed text for a status, used when the answer carries no usable message.
QString statusMessage(int status);

} // namespace HubRequest
