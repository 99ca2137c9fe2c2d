#pragma once

#include "fake_hub/fake_answer.h"
#include "fake_hub/fake_websocket.h"
#include "fake_hub/recorded_request.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;
class QWebSocketServer;

// A real HTTP/1.1 and WebSocket server on 127.0.0.1 and an ephemeral port, for every test that
// talks to the hub. Everything runs on the test's thread; tests drive it with the event loop
// (TestEnv::await, waitForRequests, ...).
//
//     FakeHub hub;
//     QVERIFY(hub.start());
//     TestSession session(hub.baseUrl());      // the client's hub is this one
//     hub.on("GET", "/api/me").reply(200, R"({"id":1})");
//     hub.on("POST", "/api/login").reply(422, R"({"errors":{}})").reply(200, "{}");
//     hub.onRegex("GET", "/api/rooms/(\\d+)").handle([](const RecordedRequest &r) {
//         return FakeAnswer::json(200, QJsonObject{{"id", r.captures[0].toInt()}});
//     });
//     ... run the code under test ...
//     QCOMPARE(hub.lastRequest().header("Authorization"), QByteArray("Bearer t"));
//
// Routes. on() matches the exact percent-decoded path, onPrefix() a path prefix, onRegex() a
// regular expression over the whole decoded path (its groups land in RecordedRequest::captures).
// The method "*" takes any method. Exact routes are tried before prefix and regex routes; within
// each group the route scripted last wins, so a test can override a fixture's route. A request
// no route takes gets 404 with the body "{}" and is recorded all the same (matched = false).
//
// Recording. Every request is recorded in arrival order with its raw target, path and query
// exactly as on the wire, all headers (names and order as sent) and the body. WebSocket upgrade
// requests are recorded too (webSocketUpgrade = true), accepted or refused.
//
// Timing. FakeAnswer delays run on real timers (keep them small); Clock's virtual time does not
// touch the hub, only the client. Qt's network access manager resends a request (once, in Qt
// 6.4) when its connection closes before any byte of an answer: a drop() that should reach the
// client as a NetworkError must be the last (repeating) answer, and is recorded twice; a drop()
// followed by a reply looks to the client like one successful request.
class FakeHub : public QObject {
    Q_OBJECT
public:
    explicit FakeHub(QObject *parent = nullptr);
    ~FakeHub() override;

    // Listens on 127.0.0.1 with a port the system picks. False when that fails.
    bool start();
    // Closes every connection and stops listening (the destructor does it too).
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT"
    // baseUrl + path + query, encoded like the client does (HttpClient::buildUrl).
    QUrl url(const QString &path, const QList<QPair<QString, QString>> &query = {}) const;
    // "ws://127.0.0.1:PORT" + pathAndQuery (taken as already encoded).
    QUrl webSocketUrl(const QString &pathAndQuery) const;

    // ---- scripted routes -------------------------------------------------------------------
    // The reference stays valid until clearRoutes() or the hub's end.
    FakeRoute &on(const QByteArray &method, const QString &path);
    FakeRoute &onPrefix(const QByteArray &method, const QString &pathPrefix);
    FakeRoute &onRegex(const QByteArray &method, const QString &pattern);
    void clearRoutes();
    // From now on every HTTP request carrying "Authorization: Bearer <token>" is answered 401
    // {"message":"Unauthenticated."}, whatever route would take it (the hub revoked the sign-in).
    // clearRoutes() forgets revoked tokens too.
    void revokeToken(const QByteArray &token) { m_revoked.insert(token); }
    void restoreToken(const QByteArray &token) { m_revoked.remove(token); }

    // ---- recorded requests -----------------------------------------------------------------
    QList<RecordedRequest> requests() const { return m_requests; }
    // Those of that method ("*" for any) and exact decoded path.
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    QList<RecordedRequest> requestsWhere(const std::function<bool(const RecordedRequest &)> &filter) const;
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    int requestCount(const QByteArray &method, const QString &path) const;
    // The last request (an invalid one, index -1, when none).
    RecordedRequest lastRequest() const;
    RecordedRequest lastRequest(const QByteArray &method, const QString &path) const;
    void clearRequests();
    // Runs the event loop until at least n requests (of that method and path) are recorded, at
    // most timeoutMs. Returns as soon as they are there. A wait that runs out warns with the last
    // requests that did arrive (method and target), as the hub's other waits do.
    bool waitForRequests(int n, int timeoutMs = 5000);
    bool waitForRequests(const QByteArray &method, const QString &path, int n, int timeoutMs = 5000);
    // For a check that something was NOT sent: runs the event loop until nothing has reached the
    // hub for quietMs of real time (no request and no WebSocket frame), counted from the call or
    // from the last arrival, whichever is later. A request the client started before the call is
    // on the wire within a few milliseconds on loopback, so it is recorded before the quiet ends
    // and the check after it sees it. At most timeoutMs: false, with a warning naming the last
    // requests, when traffic kept arriving.
    static constexpr int defaultQuietMs = 150;
    bool quietFor(int quietMs = defaultQuietMs, int timeoutMs = 5000);
    // The same for requests of that method ("*" for any) and exact decoded path alone, while other
    // traffic may go on.
    bool quietFor(const QByteArray &method, const QString &path, int quietMs = defaultQuietMs, int timeoutMs = 5000);

    // ---- held answers (FakeAnswer::held(), FakeRoute::hold()) --------------------------------
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Held answers whose client is still connected as the hub sees it. A client's hang-up reaches
    // the hub a little after the client has given up (Qt closes the connection on its own
    // network thread): wait for this to drop before asserting that release() skips them.
    int heldOpenCount() const;
    bool waitForHeld(int n, int timeoutMs = 5000);
    // Sends the oldest count held answers (all when count < 0), in arrival order. Returns how many
    // were written; one whose client has gone away is skipped.
    int release(int count = -1);
    // Over every hub alive in the process: the answers held, never given or still streaming, that
    // is the requests of the client that stay out until a test moves them on.
    static int answersHeldBack();
    // ---- streamed answers (FakeAnswer::streamed()) -------------------------------------------
    // Streamed answers whose body is not all written yet.
    int streamingCount() const { return static_cast<int>(m_streaming.size()); }
    bool waitForStreaming(int n, int timeoutMs = 5000);
    // Writes the next bytes (all that are left when bytes < 0) of the oldest unfinished streamed
    // answer's body as they go on the wire (chunk framing included). Returns how many were
    // written (0 when its client has gone). With the last byte the answer is done.
    qint64 stream(qint64 bytes = -1);
    // Drops the connection of the oldest unfinished streamed answer; the rest is never sent.
    void cutStream();

    // Requests answered with never() whose connections are still open (and silent).
    int silentCount() const;
    // HTTP connections that are open now (WebSocket connections not counted).
    int openConnectionCount() const;

    // ---- WebSockets ------------------------------------------------------------------------
    // The endpoint for upgrades whose decoded path starts with the prefix (the longest matching
    // prefix takes an upgrade). The same prefix gives the same endpoint; endpoints live as long as
    // the hub (clearRoutes() leaves them). An upgrade no endpoint takes is refused with 404 "{}".
    FakeWebSocketEndpoint &webSocket(const QString &pathPrefix);
    // Every accepted connection over all endpoints, in order of connection.
    QList<FakeWebSocketConnection *> webSocketConnections() const;
    bool waitForWebSocketConnections(int n, int timeoutMs = 5000);
    // Subprotocols the hub agrees to when a client asks for them.
    void setWebSocketSubprotocols(const QStringList &protocols);

signals:
    void requestReceived(const RecordedRequest &request);
    void webSocketConnected(FakeWebSocketConnection *connection);

private:
    class HttpServer;
    class Listener;
    struct Connection;
    struct Held {
        QPointer<QTcpSocket> socket;
        FakeAnswer answer;
        bool headRequest = false;
        bool close = false;
    };
    struct Streaming {
        QPointer<QTcpSocket> socket;
        QByteArray left; // the body as it goes on the wire
        bool close = false;
    };
    struct PendingUpgrade {
        RecordedRequest request;
        QPointer<FakeWebSocketEndpoint> endpoint;
        QPointer<QTcpSocket> wire;
    };

    void onIncoming(qintptr descriptor);
    void onSniff(QTcpSocket *socket);
    void handOverToHttp(QTcpSocket *socket);
    void handleUpgrade(QTcpSocket *socket, RecordedRequest request);
    bool onHttpRequest(const QHttpServerRequest &request, QTcpSocket *socket);
    void onWebSocketPending();
    Connection *connectionOf(QObject *socket) const;
    FakeRoute *findRoute(const QByteArray &method, const QString &path, QStringList *captures) const;
    FakeWebSocketEndpoint *findEndpoint(const QString &path) const;
    RecordedRequest record(RecordedRequest request);
    void deliver(QTcpSocket *socket, const FakeAnswer &answer, bool headRequest, bool close);
    // Writes the answer's status, headers and body (a held answer goes out as a reply).
    bool write(QTcpSocket *socket, const FakeAnswer &answer, bool headRequest, bool close);
    FakeRoute &addRoute(const QByteArray &method, FakeRoute::Match match, const QString &pattern);
    // The last requests recorded, for the message of a wait that ran out.
    QString requestsSeen() const;
    // Waits until traffic() has not changed for quietMs (see quietFor).
    bool waitForQuiet(const std::function<qint64()> &traffic, int quietMs, int timeoutMs, const QString &what);

    HttpServer *m_http = nullptr;
    Listener *m_listener = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    quint16 m_port = 0;

    std::vector<std::unique_ptr<FakeRoute>> m_routes;
    QSet<QByteArray> m_revoked;
    QList<RecordedRequest> m_requests;
    int m_nextIndex = 0;
    qint64 m_framesReceived = 0; // WebSocket frames over all connections, ever
    int m_nextConnectionId = 1;
    int m_nextWebSocketId = 1;
    std::unordered_map<QObject *, std::unique_ptr<Connection>> m_connections;
    QList<Held> m_held;
    QList<Streaming> m_streaming;
    QList<QPointer<QTcpSocket>> m_silent;
    std::map<QString, FakeWebSocketEndpoint *> m_endpoints;
    QList<QPointer<FakeWebSocketConnection>> m_webSocketConnections;
    QHash<quint16, PendingUpgrade> m_pendingUpgrades; // by the client's port
};
