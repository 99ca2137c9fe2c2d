#pragma once

#include "hub/hub_request.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The sign-in whose token the hub's requests carry, as the hub client sees it: the held token (an
// empty one included; none when nobody is signed in), and what the client tells it when the hub
// refuses that token. The signed-in session (AuthSession) is one.
class HubSignIn {
public:
    virtual ~HubSignIn() = default;
    virtual const std::optional<QString> &token() const = 0;
    // The hub answered 401 to a request that carried the held token.
    virtual void noteSignInRefused() = 0;
};

// Nobody signed in: requests carry no token.
class NoHubSignIn : public HubSignIn {
public:
    const std::optional<QString> &token() const override { return m_none; }
    void noteSignInRefused() override {}

private:
    std::optional<QString> m_none;
};

// The client of the hub's REST interface: the hub's base URL, the sign-in whose token its requests
// carry, and the GETs on their way that callers asking for the same one share. Start-up makes one
// (AppServices) with the hub's endpoint and the signed-in session and hands it to what talks to
// the hub; the conventions it applies (header sets, time limits, answers, refusals) are
// HubRequest's.
//
//     HttpRequest request = hub.request("POST", hub.url("/api/profile/name"));
//     HubRequest::setJsonBody(request, body);
//     const HttpResponse answer = co_await hub.send(std::move(request));
//     HubRequest::ensure(answer);                       // 200 only, else ApiException
class HubClient {
public:
    // baseUrl: "https://" + the hub host (Brand::hubBaseUrl()); every hub URL is this base followed
    // by a path beginning with "/api/".
    HubClient(QString baseUrl, HubSignIn &signIn);
    ~HubClient();
    HubClient(const HubClient &) = delete;
    HubClient &operator=(const HubClient &) = delete;

    const QString &baseUrl() const { return m_baseUrl; }
    const HubSignIn &signIn() const { return m_signIn; }
    // baseUrl() + path + the query, every key and value percent-encoded ("+" as "%2B").
    QUrl url(const QString &path, const HubRequest::Query &query = {}) const;

    // True when the URL has the scheme, host and port of the base URL. The bearer token is sent
    // only to such URLs.
    bool isHubOrigin(const QUrl &url) const;
    // True when the URL's host is the hub's host or one of its subdomains, whatever its scheme and
    // port (the hub's WebSocket channels). A hub named by an IP address has no subdomains, and a
    // name is never taken for the address it may resolve to ("localhost" is not "127.0.0.1").
    bool isHubHost(const QUrl &url) const;

    // The header set for url, with the token held now (see HubRequest::Headers).
    HttpHeaders headersFor(HubRequest::Headers set, const QUrl &url) const;
    // The extra headers of the opening handshake of a WebSocket channel of the hub (the
    // call-control channel): the held token as "Authorization: Bearer <token>" when the URL's host
    // is the hub's (isHubHost), none otherwise.
    HttpHeaders channelHeaders(const QUrl &url) const;

    // A request to url with that header set and time limit (0: none), headers read from the held
    // sign-in now, and answers bound to HubRequest::answerLimitBytes.
    HttpRequest request(QByteArray method, QUrl url, HubRequest::Headers headers = HubRequest::Headers::json,
                        int timeoutMs = HubRequest::defaultTimeoutMs) const;

    // Sends the request on the process's one HTTP client, with "User-Agent"
    // (HubRequest::userAgent()) and "Accept-Language: ja" unless the request names its own. Any
    // HTTP answer is returned; a request without a whole answer throws NetworkError, and one whose
    // answer passes its maxResponseBytes throws ApiException with that answer's status and
    // HubRequest::answerTooLargeMessage.
    //
    // A GET asked for while the same GET (URL, headers and limits) is on its way shares that one's
    // answer instead of taking another connection; it is aborted only once every caller's owner is
    // gone (a caller without an owner keeps it going). A 401 to a request that carried the held
    // token, while signed in, tells the sign-in (HubSignIn::noteSignInRefused).
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // send + ensure + answerObject: the calling pattern of most operations.
    QCoro::Task<nlohmann::ordered_json> fetchObject(HttpRequest request, QString operation,
                                                    HubRequest::Statuses accepted = HubRequest::okOnly);
    // send + ensure, for operations whose answer is only checked for its status.
    QCoro::Task<> call(HttpRequest request, HubRequest::Statuses accepted = HubRequest::okOnly);

    // What the requests on their way share with the client (hub_client.cpp).
    struct Flights;

private:
    QString m_baseUrl;
    HubSignIn &m_signIn;
    // Shared with the requests on their way, which may end after the client.
    std::shared_ptr<Flights> m_flights;
};
