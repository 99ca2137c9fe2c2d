/*
 * Decides which URLs may carry the bearer token, builds header sets around that decision, and
 * turns a refused answer into text for the user. Both header builders that take a token pass it
 * through addAuthorization, which leaves it out for another origin without failing the call. The
 * functions here hold no state of their own; the origin check reads the base URL afresh each time.
 */
#include "auth/hub_request.h"

#include "base/json_util.h"
#include "core/brand/brand.h"

namespace HubRequest {

QString baseUrl() { return Brand::hubBaseUrl(); }

bool isHubOrigin(const QUrl &url)
{
    const QUrl base(baseUrl());
    // A missing port counts as the default of the base's scheme, so with an https base a URL
    // naming port 443 matches one naming none, while port 8443 does not.
    return url.isValid() && url.scheme() == base.scheme() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0
           && url.port(base.scheme() == QLatin1String("https") ? 443 : 80)
                  == base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

namespace {
void addAuthorization(HttpHeaders &headers, const QUrl &url, const std::optional<QString> &token)
{
    if (token && isHubOrigin(url)) {
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }
}
} // namespace

HttpHeaders plainJsonHeaders()
{
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
}

HttpHeaders jsonHeaders(const QUrl &url, const std::optional<QString> &token)
{
    HttpHeaders headers = plainJsonHeaders();
    addAuthorization(headers, url, token);
    return headers;
}

HttpHeaders acceptHeaders(const QUrl &url, const std::optional<QString> &token)
{
    HttpHeaders headers{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    addAuthorization(headers, url, token);
    return headers;
}

bool isSuccess(int status) { return status == 200; }

QString statusMessage(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("リクエストが不正です");
    case 401:
        return QStringLiteral("ログインが必要です");
    case 403:
        return QStringLiteral("権限がありません");
    case 404:
        return QStringLiteral("データが見つかりません");
    case 413:
        return QStringLiteral("ファイルサイズが大きすぎます");
    default:
        return QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。");
    }
}

QString errorMessage(int status, const QByteArray &body)
{
    const auto doc = json::parseOrdered(body);
    // A body that is not a JSON object, such as a proxy's HTML page, still yields a readable text.
    if (!doc || !doc->is_object()) {
        return statusMessage(status);
    }
    if (status == 422) {
        const auto errors = doc->find("errors");
        if (errors != doc->end() && !errors->is_null()) {
            // A failing "errors" goes straight to the fixed text, without a look at "message".
            if (!errors->is_object() || errors->empty()) {
                return statusMessage(status);
            }
            // For {"errors":{"email":["A","B"],"name":["C"]}} the result is "A"; this relies on
            // the parser keeping the fields in their written order.
            const auto &first = errors->begin().value();
            if (!first.is_array() || first.empty()) {
                return statusMessage(status);
            }
            return json::textForm(first.at(0));
        }
    }
    // Also reached by a 422 whose "errors" is absent or null.
    const auto message = doc->find("message");
    if (message != doc->end() && !message->is_null()) {
        return json::textForm(*message);
    }
    return statusMessage(status);
}

} // namespace HubRequest
