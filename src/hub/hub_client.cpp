#include "hub/hub_client.h"

#include "base/one_shot.h"
#include "base/task_util.h"
#include "platform/network_module.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>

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

// The one rule for being signed in: a token is held and it is not empty.
bool signedIn(const std::optional<QString> &token) { return token && !token->isEmpty(); }

HttpHeaders acceptOnly() { return {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}}; }

HttpHeaders plainJsonHeaders()
{
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
}

HttpHeaders bearer(const QString &token)
{
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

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

// What the requests on their way share with the client: the GETs others may join, and the
// sign-in to tell of a refusal (none once the client is gone).
struct HubClient::Flights {
    std::map<QByteArray, std::shared_ptr<Flight>> running;
    HubSignIn *signIn = nullptr;
};

namespace {

QCoro::Task<> fly(std::shared_ptr<HubClient::Flights> flights, QByteArray key, std::shared_ptr<Flight> flight,
                  HttpRequest request);

} // namespace

HubClient::HubClient(QString baseUrl, HubSignIn &signIn)
    : m_baseUrl(std::move(baseUrl)), m_signIn(signIn), m_flights(std::make_shared<Flights>())
{
    m_flights->signIn = &signIn;
}

HubClient::~HubClient() { m_flights->signIn = nullptr; }

QUrl HubClient::url(const QString &path, const HubRequest::Query &query) const
{
    return HttpClient::buildUrl(m_baseUrl, path, query);
}

bool HubClient::isHubOrigin(const QUrl &url) const
{
    const QUrl base(m_baseUrl);
    return url.isValid() && url.scheme() == base.scheme() && comparableHost(url) == comparableHost(base)
           && url.port(base.scheme() == QLatin1String("https") ? 443 : 80)
                  == base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

bool HubClient::isHubHost(const QUrl &url) const
{
    const QString host = comparableHost(url);
    const QString hub = comparableHost(QUrl(m_baseUrl));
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

HttpHeaders HubClient::headersFor(HubRequest::Headers set, const QUrl &url) const
{
    using HubRequest::Headers;
    const std::optional<QString> &token = m_signIn.token();
    // The token goes only to the hub's own origin.
    const bool withToken = token && isHubOrigin(url);
    HttpHeaders headers;
    switch (set) {
    case Headers::json:
        headers = plainJsonHeaders();
        break;
    case Headers::accept:
        headers = acceptOnly();
        break;
    case Headers::jsonWithoutToken:
        return plainJsonHeaders();
    case Headers::acceptWithoutToken:
        return acceptOnly();
    case Headers::acceptWhenSignedIn:
        headers = acceptOnly();
        if (withToken && signedIn(token)) {
            headers += bearer(*token);
        }
        return headers;
    case Headers::none:
        return {};
    }
    if (withToken) {
        headers += bearer(*token);
    }
    return headers;
}

HttpHeaders HubClient::channelHeaders(const QUrl &url) const
{
    if (const auto &token = m_signIn.token(); token && isHubHost(url)) {
        return bearer(*token);
    }
    return {};
}

HttpRequest HubClient::request(QByteArray method, QUrl url, HubRequest::Headers headers, int timeoutMs) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.headers = headersFor(headers, url);
    request.url = std::move(url);
    request.timeoutMs = timeoutMs;
    request.maxResponseBytes = HubRequest::answerLimitBytes;
    return request;
}

namespace {

QCoro::Task<> fly(std::shared_ptr<HubClient::Flights> flights, QByteArray key, std::shared_ptr<Flight> flight,
                  HttpRequest request)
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
    if (const auto it = flights->running.find(key); it != flights->running.end() && it->second == flight) {
        flights->running.erase(it);
    }
    if (failure) {
        flight->answer.fail(failure);
    } else {
        flight->answer.set(std::move(*answer));
    }
}

QCoro::Task<HttpResponse> sendShared(std::shared_ptr<HubClient::Flights> flights, QByteArray key, HttpRequest request)
{
    std::shared_ptr<Flight> flight;
    if (const auto it = flights->running.find(key); it != flights->running.end()) {
        flight = it->second;
        join(flight, request.owner.data());
    } else {
        flight = std::make_shared<Flight>();
        flights->running[key] = flight;
        join(flight, request.owner.data());
        fireAndForget(TASK_LABEL(fly), fly(flights, key, flight, std::move(request)));
    }
    HttpResponse answer = co_await flight->answer;
    co_return answer;
}

// The client's part of send, as a free coroutine: it holds the shared state, not the client, so a
// client gone before the answer is never touched.
QCoro::Task<HttpResponse> sendVia(std::shared_ptr<HubClient::Flights> flights, HttpRequest request)
{
    // Every request names the client and asks for Japanese, instead of Qt's own defaults.
    bool hasAgent = false;
    bool hasLanguage = false;
    for (const auto &[name, value] : request.headers) {
        hasAgent = hasAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        hasLanguage = hasLanguage || name.compare("Accept-Language", Qt::CaseInsensitive) == 0;
    }
    if (!hasAgent) {
        request.headers.append({QByteArrayLiteral("User-Agent"), HubRequest::userAgent().toUtf8()});
    }
    if (!hasLanguage) {
        request.headers.append({QByteArrayLiteral("Accept-Language"), QByteArrayLiteral("ja")});
    }
    const std::optional<QByteArray> bearer = bearerOf(request);
    const std::optional<QByteArray> key = flightKey(request);
    HttpResponse answer;
    try {
        if (key) {
            answer = co_await sendShared(flights, *key, std::move(request));
        } else {
            answer = co_await HttpClient::send(std::move(request));
        }
    } catch (const ResponseTooLarge &e) {
        // What no real answer reaches is refused unread, like an answer the hub refused.
        throw ApiException(e.status(), HubRequest::answerTooLargeMessage);
    }
    // The hub no longer takes the sign-in this request carried: the user has to sign in again.
    if (answer.status == 401 && bearer && flights->signIn) {
        const auto &token = flights->signIn->token();
        if (signedIn(token) && *bearer == token->toUtf8()) {
            flights->signIn->noteSignInRefused();
        }
    }
    co_return answer;
}

} // namespace

QCoro::Task<HttpResponse> HubClient::send(HttpRequest request) { return sendVia(m_flights, std::move(request)); }

QCoro::Task<nlohmann::ordered_json> HubClient::fetchObject(HttpRequest request, QString operation,
                                                           HubRequest::Statuses accepted)
{
    const HttpResponse answer = co_await sendVia(m_flights, std::move(request));
    HubRequest::ensure(answer, accepted);
    co_return HubRequest::answerObject(answer, operation);
}

QCoro::Task<> HubClient::call(HttpRequest request, HubRequest::Statuses accepted)
{
    const HttpResponse answer = co_await sendVia(m_flights, std::move(request));
    HubRequest::ensure(answer, accepted);
}
