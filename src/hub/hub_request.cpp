/*
 * Builds the parts of a hub request that depend on its body or kind, and turns the answer into a
 * JSON object, an ETag or an ApiException. A caller makes a request, adds a body or transfer
 * limits, sends it, then passes the answer to ensure before reading it. Refusal wording runs
 * through one routine driven by a table of texts. The last functions forward to a process-wide
 * client held as a replaceable pointer, with a lazily made one behind it.
 */
#include "hub/hub_request.h"

#include "hub/hub_client.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "platform/platform_info.h"

#include <optional>
#include <utility>

namespace HubRequest {

namespace {
// Names match without regard to case, and a match keeps its place and spelling while only its
// value changes. An absent name is appended.
void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &[key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}
} // namespace

void makeTransfer(HttpRequest &request, TransferProgress onProgress)
{
    // Call this after request(), whose 30000 ms limit and 16 MiB bound are overwritten here.
    request.timeoutMs = 0;
    request.stallTimeoutMs = transferStallTimeoutMs;
    request.maxResponseBytes = 0;
    request.onProgress = std::move(onProgress);
}

void setJsonBody(HttpRequest &request, const nlohmann::ordered_json &body, const QByteArray &contentType)
{
    setHeader(request.headers, QByteArrayLiteral("Content-Type"), contentType);
    request.body = json::dump(body);
}

void setMultipartBody(HttpRequest &request, const MultipartBody &body)
{
    // The header comes from the same body object because it carries the boundary that separates
    // the parts.
    setHeader(request.headers, QByteArrayLiteral("Content-Type"), body.contentType());
    request.body = body.body();
}

void setIfNoneMatch(HttpRequest &request, const std::optional<QString> &etag)
{
    // The value becomes part of the key by which GETs are shared, so requests with different ETags
    // do not join each other.
    if (etag && !etag->isEmpty()) {
        request.headers.append({QByteArrayLiteral("If-None-Match"), etag->toUtf8()});
    }
}

QString userAgent()
{
    QString version;
    // A failure to read the package leaves the version empty, and the text then has no slash part,
    // so a request never fails for this.
    try {
        const PackageInfo info = PlatformInfo::packageInfo();
        // Version "2.3" with build "45" gives "2.3+45"; without a build it stays "2.3".
        version = info.buildNumber.isEmpty() ? info.version : info.version + QLatin1Char('+') + info.buildNumber;
    } catch (...) {
        version.clear();
    }
    // Every request carries it: made again only when what it is made of changes (which only tests
    // do), not for each request.
    struct Made {
        BrandId brand;
        AppVariantId variant;
        QString version;
        QString text;
    };
    static std::optional<Made> made;
    const BrandId brand = Brand::current();
    const AppVariantId variant = AppVariant::current();
    // The platform is not compared, so its name and version are read only when the text is made
    // anew.
    if (made && made->brand == brand && made->variant == variant && made->version == version) {
        return made->text;
    }
    QString platform = PlatformInfo::osName();
    if (const QString os = PlatformInfo::osVersion().trimmed(); !os.isEmpty()) {
        platform += QLatin1Char(' ') + os;
    }
    QString text = Brand::valueName(brand) + QLatin1Char('-') + AppVariant::valueName(variant)
                   + (version.isEmpty() ? QString() : QLatin1Char('/') + version) + QStringLiteral(" (") + platform
                   + QLatin1Char(')');
    made = Made{brand, variant, version, text};
    return text;
}

bool isSuccess(int status) { return status == 200; }

QString RefusalTexts::forStatus(int status) const
{
    for (const auto &[named, sentence] : byStatus) {
        if (named == status) {
            return sentence;
        }
    }
    return otherwise;
}

QString refusalSentence(int status, const QByteArray &body, const RefusalTexts &texts)
{
    // With the hub's texts, {"errors":{"name":["A","B"]},"message":"M"} gives "A" for a 422 but
    // "M" for a 400, where "errors" is not looked at.
    const auto doc = json::parseOrdered(body);
    if (!doc || !doc->is_object()) {
        return texts.forStatus(status);
    }
    const json::Fields answer(*doc);
    const auto *message = answer.present("message");
    auto messageOrStatusText = [&] { return message ? json::textForm(*message) : texts.forStatus(status); };
    auto then = [&](RefusalTexts::Then next) {
        return next == RefusalTexts::Then::message ? messageOrStatusText() : texts.forStatus(status);
    };
    const auto *errors = (status == 422 || texts.errorsOfEveryStatus) ? answer.present("errors") : nullptr;
    if (errors) {
        if (!errors->is_object() || errors->empty()) {
            // With the hub's texts, a 422 with an empty "errors" gives the status's sentence even
            // when a "message" is present.
            return then(texts.afterNoFields);
        }
        // The ordered JSON type keeps the answer's own field order, so begin() is the field the
        // hub wrote first.
        const auto &messages = errors->begin().value();
        if (!messages.is_array() || messages.empty()) {
            return then(texts.afterNoMessages);
        }
        const auto &first = messages.at(0);
        if (!texts.firstMessageMustBeText) {
            return json::textForm(first);
        }
        // A first message that is empty or no text falls through to "message" below;
        // afterNoMessages does not apply to it.
        if (const auto text = json::asString(first); text && !text->isEmpty()) {
            return *text;
        }
    }
    return messageOrStatusText();
}

const RefusalTexts &hubRefusalTexts()
{
    // 422 is not in the table, so one without a usable message ends at the general sentence. The
    // remaining fields keep their defaults.
    static const RefusalTexts texts{{{400, QStringLiteral("リクエストが不正です")},
                                     {401, QStringLiteral("ログインが必要です")},
                                     {403, QStringLiteral("権限がありません")},
                                     {404, QStringLiteral("データが見つかりません")},
                                     {413, QStringLiteral("ファイルサイズが大きすぎます")}},
                                    QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。")};
    return texts;
}

QString statusMessage(int status) { return hubRefusalTexts().forStatus(status); }

QString errorMessage(int status, const QByteArray &body) { return refusalSentence(status, body, hubRefusalTexts()); }

ApiException refusal(const HttpResponse &answer)
{
    return ApiException(answer.status, errorMessage(answer.status, answer.body));
}

void ensure(const HttpResponse &answer, const Statuses &accepted)
{
    // Membership is exact: a 204 throws under okOnly and passes under okOrNoContent.
    if (!accepted.contains(answer.status)) {
        throw refusal(answer);
    }
}

nlohmann::ordered_json answerObject(const HttpResponse &answer, const QString &operation)
{
    auto parsed = json::parseOrdered(answer.body);
    if (!parsed || !parsed->is_object()) {
        throw json::FormatError(operation + QStringLiteral(": the answer is not a JSON object"));
    }
    return std::move(*parsed);
}

std::optional<QString> etagOf(const HttpResponse &answer)
{
    // A header that is present but empty gives an empty string, not none; setIfNoneMatch adds
    // nothing for either.
    if (!answer.hasHeader("etag")) {
        return std::nullopt;
    }
    return QString::fromUtf8(answer.header("etag"));
}

namespace {

// Returns a reference to the static pointer so that useDefaultClient can replace it in place.
HubClient *&usedClient()
{
    static HubClient *client = nullptr;
    return client;
}

} // namespace

HubClient &defaultClient()
{
    // Looked up on each call, so a replacement takes effect from the next call on.
    if (HubClient *client = usedClient()) {
        return *client;
    }
    // Kept to the process's end: requests of its own may still be on their way then.
    static auto *own = new HubClient(Brand::hubBaseUrl(), *new NoHubSignIn());
    return *own;
}

// Only the pointer is kept, so the caller must keep the client alive while it is in use here.
// Passing the returned pointer back later restores the earlier one.
HubClient *useDefaultClient(HubClient *client) { return std::exchange(usedClient(), client); }

QString baseUrl() { return defaultClient().baseUrl(); }
QUrl url(const QString &path, const Query &query) { return defaultClient().url(path, query); }
bool isHubOrigin(const QUrl &url) { return defaultClient().isHubOrigin(url); }
bool isHubHost(const QUrl &url) { return defaultClient().isHubHost(url); }
HttpHeaders headersFor(Headers set, const QUrl &url) { return defaultClient().headersFor(set, url); }
HttpHeaders channelHeaders(const QUrl &url) { return defaultClient().channelHeaders(url); }

HttpRequest request(QByteArray method, QUrl url, Headers headers, int timeoutMs)
{
    return defaultClient().request(std::move(method), std::move(url), headers, timeoutMs);
}

// The client is chosen when this is called; replacing the default afterwards does not move a
// request already started.
QCoro::Task<HttpResponse> send(HttpRequest request) { return defaultClient().send(std::move(request)); }

QCoro::Task<nlohmann::ordered_json> fetchObject(HttpRequest request, QString operation, Statuses accepted)
{
    return defaultClient().fetchObject(std::move(request), std::move(operation), std::move(accepted));
}

QCoro::Task<> call(HttpRequest request, Statuses accepted)
{
    return defaultClient().call(std::move(request), std::move(accepted));
}

} // namespace HubRequest
