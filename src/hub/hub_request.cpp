#include "hub/hub_request.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "platform/network_module.h"
#include "platform/platform_info.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>

namespace HubRequest {

QString baseUrl() { return Brand::hubBaseUrl(); }

QUrl url(const QString &path, const Query &query) { return HttpClient::buildUrl(baseUrl(), path, query); }

namespace {
// A URL's host as hosts are compared: lower case, without the dot that may end a full name.
QString comparableHost(const QUrl &url)
{
    QString host = url.host().toLower();
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    return host;
}
} // namespace

bool isHubOrigin(const QUrl &url)
{
    const QUrl base(baseUrl());
    return url.isValid() && url.scheme() == base.scheme() && comparableHost(url) == comparableHost(base)
           && url.port(base.scheme() == QLatin1String("https") ? 443 : 80)
                  == base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isHubHost(const QUrl &url)
{
    const QString host = comparableHost(url);
    const QString hub = comparableHost(QUrl(baseUrl()));
    if (!url.isValid() || host.isEmpty() || hub.isEmpty()) {
        return false;
    }
    if (host == hub) {
        return true;
    }
    if (NetworkModule::backend().hostAddressKind(hub) != HostAddressKind::notAnAddress) {
        return false;
    }
    return host.endsWith(QLatin1Char('.') + hub);
}

namespace {
SignIn &heldSignIn()
{
    static SignIn signIn;
    return signIn;
}

std::optional<QString> heldToken()
{
    const auto &provider = heldSignIn().token;
    return provider ? provider() : std::nullopt;
}

// The one rule for being signed in: a token is held and it is not empty.
bool signedIn(const std::optional<QString> &token) { return token && !token->isEmpty(); }

void addAuthorization(HttpHeaders &headers, const QUrl &url, const std::optional<QString> &token)
{
    if (token && isHubOrigin(url)) {
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }
}

HttpHeaders acceptOnly() { return {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}}; }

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

void setSignIn(SignIn signIn) { heldSignIn() = std::move(signIn); }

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
    HttpHeaders headers = acceptOnly();
    addAuthorization(headers, url, token);
    return headers;
}

HttpHeaders channelHeaders(const QUrl &url)
{
    HttpHeaders headers;
    if (const auto token = heldToken(); token && isHubHost(url)) {
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }
    return headers;
}

HttpHeaders headersFor(Headers set, const QUrl &url)
{
    switch (set) {
    case Headers::json:
        return jsonHeaders(url, heldToken());
    case Headers::accept:
        return acceptHeaders(url, heldToken());
    case Headers::jsonWithoutToken:
        return plainJsonHeaders();
    case Headers::acceptWithoutToken:
        return acceptOnly();
    case Headers::acceptWhenSignedIn: {
        const auto token = heldToken();
        return acceptHeaders(url, signedIn(token) ? token : std::nullopt);
    }
    case Headers::none:
        break;
    }
    return {};
}

HttpRequest request(QByteArray method, QUrl url, Headers headers, int timeoutMs)
{
    HttpRequest request;
    request.method = std::move(method);
    request.headers = headersFor(headers, url);
    request.url = std::move(url);
    request.timeoutMs = timeoutMs;
    request.maxResponseBytes = answerLimitBytes;
    return request;
}

void makeTransfer(HttpRequest &request, TransferProgress onProgress)
{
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
    setHeader(request.headers, QByteArrayLiteral("Content-Type"), body.contentType());
    request.body = body.body();
}

void setIfNoneMatch(HttpRequest &request, const std::optional<QString> &etag)
{
    if (etag && !etag->isEmpty()) {
        request.headers.append({QByteArrayLiteral("If-None-Match"), etag->toUtf8()});
    }
}

QString userAgent()
{
    QString version;
    try {
        const PackageInfo info = PlatformInfo::packageInfo();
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

namespace {

// One GET on its way to the hub, shared by every caller that asked for the same thing (the same
// URL and headers and limits) meanwhile. It is aborted only when every caller's owner is gone; a
// caller without an owner keeps it going.
struct Flight {
    OneShot<HttpResponse> answer;
    bool keptByAnyone = false;
    QList<QPointer<QObject>> owners;
    // The owner of the request on the wire; deleting it aborts the request.
    std::unique_ptr<QObject> wire = std::make_unique<QObject>();
};

std::map<QByteArray, std::shared_ptr<Flight>> &flights()
{
    static std::map<QByteArray, std::shared_ptr<Flight>> running;
    return running;
}

// Requests that may share one answer: shareable GETs without a body or a progress listener of
// their own.
std::optional<QByteArray> flightKey(const HttpRequest &request)
{
    if (!request.shareable || request.method != "GET" || !request.body.isEmpty() || request.streamedBody
        || request.onProgress) {
        return std::nullopt;
    }
    QByteArray key = request.url.toEncoded() + '\n' + QByteArray::number(request.timeoutMs) + '\n'
                     + QByteArray::number(request.stallTimeoutMs) + '\n' + QByteArray::number(request.maxResponseBytes);
    for (const auto &[name, value] : request.headers) {
        key += '\n' + name.toLower() + ':' + value;
    }
    return key;
}

void join(const std::shared_ptr<Flight> &flight, QObject *owner)
{
    if (!owner) {
        flight->keptByAnyone = true;
        return;
    }
    flight->owners.append(owner);
    const std::weak_ptr<Flight> weak = flight;
    QObject::connect(owner, &QObject::destroyed, flight->wire.get(), [weak] {
        const auto f = weak.lock();
        if (!f || f->keptByAnyone) {
            return;
        }
        for (const auto &o : f->owners) {
            if (o) {
                return;
            }
        }
        // Nobody waits for the answer any more.
        f->wire.reset();
    });
}

QCoro::Task<> fly(QByteArray key, std::shared_ptr<Flight> flight, HttpRequest request)
{
    request.owner = flight->wire.get();
    std::exception_ptr failure;
    std::optional<HttpResponse> answer;
    try {
        answer = co_await HttpClient::send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // Callers from now on start a request of their own.
    if (const auto it = flights().find(key); it != flights().end() && it->second == flight) {
        flights().erase(it);
    }
    if (failure) {
        flight->answer.fail(failure);
    } else {
        flight->answer.set(std::move(*answer));
    }
}

QCoro::Task<HttpResponse> sendShared(QByteArray key, HttpRequest request)
{
    std::shared_ptr<Flight> flight;
    if (const auto it = flights().find(key); it != flights().end()) {
        flight = it->second;
        join(flight, request.owner.data());
    } else {
        flight = std::make_shared<Flight>();
        flights()[key] = flight;
        join(flight, request.owner.data());
        fireAndForget(TASK_LABEL(fly), fly(key, flight, std::move(request)));
    }
    HttpResponse answer = co_await flight->answer;
    co_return answer;
}

// The bearer token the request carries, if any.
std::optional<QByteArray> bearerOf(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Bearer ")) {
            return value.mid(7);
        }
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<HttpResponse> send(HttpRequest request)
{
    // Every request names the client and asks for Japanese, instead of Qt's own defaults.
    bool hasAgent = false;
    bool hasLanguage = false;
    for (const auto &[name, value] : request.headers) {
        hasAgent = hasAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        hasLanguage = hasLanguage || name.compare("Accept-Language", Qt::CaseInsensitive) == 0;
    }
    if (!hasAgent) {
        request.headers.append({QByteArrayLiteral("User-Agent"), userAgent().toUtf8()});
    }
    if (!hasLanguage) {
        request.headers.append({QByteArrayLiteral("Accept-Language"), QByteArrayLiteral("ja")});
    }
    const std::optional<QByteArray> bearer = bearerOf(request);
    const std::optional<QByteArray> key = flightKey(request);
    HttpResponse answer;
    try {
        if (key) {
            answer = co_await sendShared(*key, std::move(request));
        } else {
            answer = co_await HttpClient::send(std::move(request));
        }
    } catch (const ResponseTooLarge &e) {
        // What no real answer reaches is refused unread, like an answer the hub refused.
        throw ApiException(e.status(), answerTooLargeMessage);
    }
    // The hub no longer takes the sign-in this request carried: the user has to sign in again.
    if (answer.status == 401 && bearer) {
        const auto token = heldToken();
        if (signedIn(token) && *bearer == token->toUtf8() && heldSignIn().refused) {
            heldSignIn().refused();
        }
    }
    co_return answer;
}

void forgetSharedRequestsForTests() { flights().clear(); }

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
            return then(texts.afterNoFields);
        }
        const auto &messages = errors->begin().value();
        if (!messages.is_array() || messages.empty()) {
            return then(texts.afterNoMessages);
        }
        const auto &first = messages.at(0);
        if (!texts.firstMessageMustBeText) {
            return json::textForm(first);
        }
        if (const auto text = json::asString(first); text && !text->isEmpty()) {
            return *text;
        }
    }
    return messageOrStatusText();
}

const RefusalTexts &hubRefusalTexts()
{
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
    if (!answer.hasHeader("etag")) {
        return std::nullopt;
    }
    return QString::fromUtf8(answer.header("etag"));
}

QCoro::Task<nlohmann::ordered_json> fetchObject(HttpRequest request, QString operation, Statuses accepted)
{
    const HttpResponse answer = co_await send(std::move(request));
    ensure(answer, accepted);
    co_return answerObject(answer, operation);
}

QCoro::Task<> call(HttpRequest request, Statuses accepted)
{
    const HttpResponse answer = co_await send(std::move(request));
    ensure(answer, accepted);
}

} // namespace HubRequest
