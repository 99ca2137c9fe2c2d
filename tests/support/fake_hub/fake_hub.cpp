#include "fake_hub/fake_hub.h"

#include "fake_hub/http_wire.h"
#include "wait_report.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

// How the hub sits on Qt HttpServer 6.4.
//
// QAbstractHttpServer parses the requests and calls handleRequest(request, socket); the hub
// writes its answers to the socket itself, so it can answer later, never, or close instead. Two
// things 6.4 does not give are added on the same port, in front of it:
//
// - The listener is our own QTcpServer (bound to the HTTP server with bind()). It keeps each new
//   connection to itself until the first request head is complete, looking at it with peek() so
//   no byte is consumed. A WebSocket upgrade never reaches QAbstractHttpServer: 6.4.2 shows it to
//   handleRequest, but then either upgrades it itself (handler returned false and its
//   newWebSocketConnection signal is connected) or closes the connection with a warning, so
//   there is no clean way to refuse with a status. The hub either writes the refusal answer
//   itself or hands the socket to its own QWebSocketServer (handleConnection), which still finds
//   the whole handshake unread. Any other connection is handed on with
//   addPendingConnection() + newConnection(), and readyRead is raised once so the HTTP server
//   reads the bytes that are already waiting.
//
// - The raw request (target with its percent-encoding untouched, headers with their names and
//   order as sent) is read off the wire by a tap: one readyRead slot connected before the HTTP
//   server's peeks the bytes it has not seen yet, one connected after notes how many bytes the
//   server left unread. A small scanner follows the stream through bodies (Content-Length,
//   chunked) and yields the heads in order; handleRequest takes the next one. The body comes
//   from QHttpServerRequest (de-chunked).
//
// A WebSocket upgrade sent later on a keep-alive HTTP connection (no Qt client does that) reaches
// QAbstractHttpServer: it is recorded and answered as a plain request (webSocketUpgrade false),
// then Qt closes the connection with a warning.

class FakeHub::HttpServer : public QAbstractHttpServer {
public:
    explicit HttpServer(FakeHub *hub) : m_hub(hub) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        return m_hub->onHttpRequest(request, socket);
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    FakeHub *m_hub;
};

class FakeHub::Listener : public QTcpServer {
public:
    explicit Listener(FakeHub *hub) : m_hub(hub) {}

    // Gives the connection to the HTTP server bound to this listener.
    void handOver(QTcpSocket *socket)
    {
        addPendingConnection(socket);
        emit newConnection(); // QAbstractHttpServer takes it now and connects to readyRead
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_hub->onIncoming(descriptor); }

private:
    FakeHub *m_hub;
};

struct FakeHub::Connection {
    // Who reads the socket: the hub while it looks at the first head or after refusing an
    // upgrade (and then deletes it when it closes), or the HTTP server.
    enum class Owner { Sniffing, Http, Refused };
    Owner owner = Owner::Sniffing;
    int id = 0;
    QPointer<QTcpSocket> socket;
    QMetaObject::Connection sniff;
    FakeHubWire::RequestStreamScanner scanner;
    qint64 leftAfterServer = 0; // bytes the HTTP server left unread after its last readyRead
};

namespace {
constexpr qsizetype kMaxHeadBytes = 256 * 1024;

QByteArray methodName(QHttpServerRequest::Method method)
{
    const auto meta = QMetaEnum::fromType<QHttpServerRequest::Method>();
    const char *key = meta.valueToKey(static_cast<int>(method));
    return key ? QByteArray(key).toUpper() : QByteArray("UNKNOWN");
}

bool wantsClose(const RecordedRequest &request)
{
    const QByteArray connection = request.header("Connection").toLower();
    if (request.httpVersion == "HTTP/1.0") {
        return !connection.contains("keep-alive");
    }
    return connection.contains("close");
}

RecordedRequest fromHead(const FakeHubWire::RequestHead &head)
{
    RecordedRequest r;
    r.method = head.method;
    r.target = head.target;
    r.httpVersion = head.version;
    r.headers = head.headers;
    splitRequestTarget(r);
    return r;
}
// Every hub alive in the process, for answersHeldBack().
QList<const FakeHub *> &liveHubs()
{
    static QList<const FakeHub *> hubs;
    return hubs;
}
} // namespace

FakeHub::FakeHub(QObject *parent) : QObject(parent)
{
    liveHubs().append(this);
    m_webSockets = new QWebSocketServer(QStringLiteral("fake-hub"), QWebSocketServer::NonSecureMode, this);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &FakeHub::onWebSocketPending);
}

FakeHub::~FakeHub()
{
    liveHubs().removeOne(this);
    stop();
}

int FakeHub::answersHeldBack()
{
    int n = 0;
    for (const FakeHub *hub : liveHubs()) {
        n += hub->heldOpenCount() + hub->silentCount() + hub->streamingCount();
    }
    return n;
}

bool FakeHub::start()
{
    if (isListening()) {
        return true;
    }
    m_http = new HttpServer(this);
    m_listener = new Listener(this);
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        qWarning("FakeHub: cannot listen on 127.0.0.1: %s", qPrintable(m_listener->errorString()));
        delete m_listener;
        m_listener = nullptr;
        delete m_http;
        m_http = nullptr;
        return false;
    }
    m_http->bind(m_listener); // the HTTP server takes it as a child
    m_port = m_listener->serverPort();
    return true;
}

void FakeHub::stop()
{
    for (auto *c : webSocketConnections()) {
        c->abort();
    }
    for (auto &[key, c] : m_connections) {
        if (c->socket) {
            c->socket->abort();
        }
    }
    m_held.clear();
    m_silent.clear();
    m_pendingUpgrades.clear();
    if (m_http) {
        delete m_http; // with the listener and the sockets it still owns
        m_http = nullptr;
        m_listener = nullptr;
    }
    m_connections.clear();
    m_port = 0;
}

bool FakeHub::isListening() const { return m_listener && m_listener->isListening(); }

quint16 FakeHub::port() const { return m_port; }

QString FakeHub::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QUrl FakeHub::url(const QString &path, const QList<QPair<QString, QString>> &query) const
{
    return HttpClient::buildUrl(baseUrl(), path, query);
}

QUrl FakeHub::webSocketUrl(const QString &pathAndQuery) const
{
    return QUrl::fromEncoded(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery).toUtf8());
}

// ---- routes ---------------------------------------------------------------------------------

FakeRoute &FakeHub::addRoute(const QByteArray &method, FakeRoute::Match match, const QString &pattern)
{
    m_routes.push_back(std::make_unique<FakeRoute>(method, match, pattern));
    return *m_routes.back();
}

FakeRoute &FakeHub::on(const QByteArray &method, const QString &path)
{
    return addRoute(method, FakeRoute::Match::Exact, path);
}

FakeRoute &FakeHub::onPrefix(const QByteArray &method, const QString &pathPrefix)
{
    return addRoute(method, FakeRoute::Match::Prefix, pathPrefix);
}

FakeRoute &FakeHub::onRegex(const QByteArray &method, const QString &pattern)
{
    return addRoute(method, FakeRoute::Match::Regex, pattern);
}

void FakeHub::clearRoutes()
{
    m_routes.clear();
    m_revoked.clear();
}

FakeRoute *FakeHub::findRoute(const QByteArray &method, const QString &path, QStringList *captures) const
{
    for (const bool exact : {true, false}) {
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
            FakeRoute *route = it->get();
            if ((route->match() == FakeRoute::Match::Exact) != exact) {
                continue;
            }
            if (route->matches(method, path, captures)) {
                return route;
            }
        }
    }
    return nullptr;
}

// ---- recorded requests ------------------------------------------------------------------------

RecordedRequest FakeHub::record(RecordedRequest request)
{
    request.index = m_nextIndex++;
    m_requests.append(request);
    emit requestReceived(request); // a listener may clear the list: work on the copy
    return request;
}

QList<RecordedRequest> FakeHub::requests(const QByteArray &method, const QString &path) const
{
    return requestsWhere(
        [&](const RecordedRequest &r) { return (method == "*" || r.method == method) && r.path == path; });
}

QList<RecordedRequest> FakeHub::requestsWhere(const std::function<bool(const RecordedRequest &)> &filter) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests) {
        if (filter(r)) {
            out.append(r);
        }
    }
    return out;
}

int FakeHub::requestCount(const QByteArray &method, const QString &path) const
{
    return static_cast<int>(requests(method, path).size());
}

RecordedRequest FakeHub::lastRequest() const { return m_requests.isEmpty() ? RecordedRequest() : m_requests.last(); }

RecordedRequest FakeHub::lastRequest(const QByteArray &method, const QString &path) const
{
    const auto matching = requests(method, path);
    return matching.isEmpty() ? RecordedRequest() : matching.last();
}

void FakeHub::clearRequests() { m_requests.clear(); }

QString FakeHub::requestsSeen() const
{
    QStringList seen;
    for (const RecordedRequest &r : m_requests) {
        seen << r.summary() + (r.webSocketUpgrade ? QStringLiteral(" (WebSocket upgrade)") : QString())
                    + (r.matched ? QString() : QStringLiteral(" (no route)"));
    }
    return QStringLiteral("requests ") + WaitReport::lastOf(seen);
}

bool FakeHub::waitForRequests(int n, int timeoutMs)
{
    return FakeHubWait::until([&] { return m_requests.size() >= n; }, timeoutMs, QStringLiteral("%1 requests").arg(n),
                              [this] { return requestsSeen(); });
}

bool FakeHub::waitForRequests(const QByteArray &method, const QString &path, int n, int timeoutMs)
{
    return FakeHubWait::until(
        [&] { return requestCount(method, path) >= n; }, timeoutMs,
        QStringLiteral("%1 requests %2 %3").arg(QString::number(n), QString::fromLatin1(method), path),
        [&] { return QStringLiteral("%1 of them, ").arg(requestCount(method, path)) + requestsSeen(); });
}

bool FakeHub::quietFor(int quietMs, int timeoutMs)
{
    // Request indexes only grow, so a request recorded and cleared in between still counts.
    return waitForQuiet([this] { return m_nextIndex + m_framesReceived; }, quietMs, timeoutMs,
                        QStringLiteral("no traffic for %1 ms").arg(quietMs));
}

bool FakeHub::quietFor(const QByteArray &method, const QString &path, int quietMs, int timeoutMs)
{
    return waitForQuiet(
        [&] { return static_cast<qint64>(requestCount(method, path)); }, quietMs, timeoutMs,
        QStringLiteral("no requests %1 %2 for %3 ms").arg(QString::fromLatin1(method), path, QString::number(quietMs)));
}

bool FakeHub::waitForQuiet(const std::function<qint64()> &traffic, int quietMs, int timeoutMs, const QString &what)
{
    QElapsedTimer quiet;
    quiet.start();
    qint64 seen = traffic();
    return FakeHubWait::until(
        [&] {
            const qint64 now = traffic();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return quiet.elapsed() >= quietMs;
        },
        timeoutMs, what, [this] { return requestsSeen(); });
}

// ---- held and silent answers ------------------------------------------------------------------

bool FakeHub::waitForHeld(int n, int timeoutMs)
{
    return FakeHubWait::until([&] { return m_held.size() >= n; }, timeoutMs, QStringLiteral("%1 held answers").arg(n),
                              [this] { return QStringLiteral("%1 held, ").arg(m_held.size()) + requestsSeen(); });
}

int FakeHub::release(int count)
{
    int written = 0;
    int left = count < 0 ? static_cast<int>(m_held.size()) : count;
    while (left-- > 0 && !m_held.isEmpty()) {
        Held h = m_held.takeFirst();
        if (h.socket && write(h.socket, h.answer, h.headRequest, h.close)) {
            ++written;
        }
    }
    return written;
}

bool FakeHub::waitForStreaming(int n, int timeoutMs)
{
    return FakeHubWait::until(
        [&] { return m_streaming.size() >= n; }, timeoutMs, QStringLiteral("%1 streamed answers").arg(n),
        [this] { return QStringLiteral("%1 streaming, ").arg(m_streaming.size()) + requestsSeen(); });
}

qint64 FakeHub::stream(qint64 bytes)
{
    if (m_streaming.isEmpty()) {
        return 0;
    }
    Streaming &s = m_streaming.first();
    const QByteArray part = bytes < 0 ? s.left : s.left.left(bytes);
    s.left.remove(0, part.size());
    qint64 written = 0;
    if (s.socket && s.socket->state() == QAbstractSocket::ConnectedState) {
        s.socket->write(part);
        written = part.size();
    }
    if (s.left.isEmpty() || written == 0) {
        if (s.close && s.socket) {
            s.socket->disconnectFromHost(); // after the bytes are written
        }
        m_streaming.removeFirst();
    }
    return written;
}

void FakeHub::cutStream()
{
    if (m_streaming.isEmpty()) {
        return;
    }
    const Streaming s = m_streaming.takeFirst();
    if (s.socket) {
        s.socket->disconnectFromHost(); // the bytes written so far still go out
    }
}

int FakeHub::heldOpenCount() const
{
    int n = 0;
    for (const auto &h : m_held) {
        n += (h.socket && h.socket->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    }
    return n;
}

int FakeHub::silentCount() const
{
    int n = 0;
    for (const auto &s : m_silent) {
        n += (s && s->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    }
    return n;
}

int FakeHub::openConnectionCount() const
{
    int n = 0;
    for (const auto &[key, c] : m_connections) {
        n += (c->socket && c->socket->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    }
    return n;
}

// ---- connections ------------------------------------------------------------------------------

FakeHub::Connection *FakeHub::connectionOf(QObject *socket) const
{
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void FakeHub::onIncoming(qintptr descriptor)
{
    auto *socket = new QTcpSocket(m_listener);
    if (!socket->setSocketDescriptor(descriptor)) {
        qWarning("FakeHub: cannot take a connection: %s", qPrintable(socket->errorString()));
        delete socket;
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = m_nextConnectionId++;
    connection->socket = socket;
    connection->sniff = connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onSniff(socket); });
    // While the hub reads it, a connection that closes is the hub's to delete.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        Connection *c = connectionOf(socket);
        if (c && c->owner != Connection::Owner::Http) {
            socket->deleteLater();
        }
    });
    connect(socket, &QObject::destroyed, this, [this](QObject *o) { m_connections.erase(o); });
    m_connections[socket] = std::move(connection);
}

void FakeHub::onSniff(QTcpSocket *socket)
{
    Connection *c = connectionOf(socket);
    if (!c) {
        return;
    }
    QByteArray data = socket->peek(socket->bytesAvailable());
    qsizetype skip = 0;
    while (data.mid(skip, 2) == "\r\n") {
        skip += 2;
    }
    const qsizetype end = FakeHubWire::headEnd(data.mid(skip));
    if (end < 0) {
        if (data.size() > kMaxHeadBytes) {
            qWarning("FakeHub: request head too large, connection closed");
            socket->abort();
        }
        return;
    }
    disconnect(c->sniff);
    c->sniff = {};
    const auto head = FakeHubWire::parseHead(data.mid(skip, end - 4));
    if (head && head->method == "GET" && FakeHubWire::isWebSocketUpgrade(*head)) {
        RecordedRequest r = fromHead(*head);
        r.connectionId = c->id;
        r.webSocketUpgrade = true;
        handleUpgrade(socket, std::move(r));
    } else {
        handOverToHttp(socket);
    }
}

void FakeHub::handOverToHttp(QTcpSocket *socket)
{
    if (Connection *c = connectionOf(socket)) {
        c->owner = Connection::Owner::Http;
    }
    // The tap: before the HTTP server reads, feed the bytes it has not read yet to the scanner.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        Connection *c = connectionOf(socket);
        if (!c) {
            return;
        }
        const QByteArray waiting = socket->peek(socket->bytesAvailable());
        c->scanner.feed(waiting.mid(c->leftAfterServer));
    });
    m_listener->handOver(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (Connection *c = connectionOf(socket)) {
            c->leftAfterServer = socket->bytesAvailable();
        }
    });
    if (socket->bytesAvailable() > 0) {
        emit socket->readyRead(); // the bytes that arrived while we looked at them
    }
}

bool FakeHub::onHttpRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Connection *c = connectionOf(socket);
    RecordedRequest r;
    if (c && c->scanner.hasHead()) {
        r = fromHead(c->scanner.takeHead());
    } else {
        qWarning("FakeHub: no raw head seen for a request; using Qt's parsed form");
        r.method = methodName(request.method());
        r.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        r.httpVersion = "HTTP/1.1";
        r.headers = request.headers();
        splitRequestTarget(r);
    }
    r.connectionId = c ? c->id : 0;
    r.body = request.body();
    FakeRoute *route = findRoute(r.method, r.path, &r.captures);
    if (!route) {
        r.captures.clear();
    }
    r.matched = route != nullptr;
    const RecordedRequest recorded = record(std::move(r));
    const QByteArray authorization = recorded.header("Authorization");
    if (authorization.startsWith("Bearer ") && m_revoked.contains(authorization.mid(7))) {
        // A revoked token gets the hub's refusal whatever it asks for; the route is not taken.
        deliver(socket, FakeAnswer(401, R"({"message":"Unauthenticated."})"), recorded.method == "HEAD",
                wantsClose(recorded));
        return true;
    }
    const FakeAnswer answer = route ? route->take(recorded) : FakeAnswer(404, "{}");
    deliver(socket, answer, recorded.method == "HEAD", wantsClose(recorded));
    return true;
}

void FakeHub::deliver(QTcpSocket *socket, const FakeAnswer &answer, bool headRequest, bool close)
{
    QPointer<QTcpSocket> guard(socket);
    switch (answer.kind) {
    case FakeAnswer::Kind::Never:
        m_silent.append(guard);
        return;
    case FakeAnswer::Kind::Hold:
        m_held.append({guard, answer, headRequest, close});
        return;
    case FakeAnswer::Kind::Stream: {
        const bool closeAfter = close || FakeHubWire::answerCloses(answer);
        const QByteArray wire = FakeHubWire::serialize(answer, headRequest, closeAfter);
        const qsizetype headEnd = wire.indexOf("\r\n\r\n") + 4;
        socket->write(wire.left(headEnd));
        m_streaming.append({guard, wire.mid(headEnd), closeAfter});
        return;
    }
    case FakeAnswer::Kind::Drop:
        if (answer.delayMs > 0) {
            QTimer::singleShot(answer.delayMs, this, [guard] {
                if (guard) {
                    guard->disconnectFromHost();
                }
            });
        } else {
            socket->disconnectFromHost();
        }
        return;
    case FakeAnswer::Kind::Reply:
        if (answer.delayMs > 0) {
            QTimer::singleShot(answer.delayMs, this, [this, guard, answer, headRequest, close] {
                if (guard) {
                    write(guard, answer, headRequest, close);
                }
            });
        } else {
            write(socket, answer, headRequest, close);
        }
        return;
    }
}

bool FakeHub::write(QTcpSocket *socket, const FakeAnswer &answer, bool headRequest, bool close)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    // A cut answer ends with the connection, the rest of its body never sent.
    const bool closeAfter = close || FakeHubWire::answerCloses(answer) || answer.cutAfterBytes >= 0;
    socket->write(FakeHubWire::serialize(answer, headRequest, closeAfter));
    if (closeAfter) {
        socket->disconnectFromHost(); // after the bytes are written
    }
    return true;
}

// ---- WebSockets -------------------------------------------------------------------------------

FakeWebSocketEndpoint &FakeHub::webSocket(const QString &pathPrefix)
{
    auto it = m_endpoints.find(pathPrefix);
    if (it == m_endpoints.end()) {
        it = m_endpoints.emplace(pathPrefix, new FakeWebSocketEndpoint(pathPrefix, this)).first;
    }
    return *it->second;
}

FakeWebSocketEndpoint *FakeHub::findEndpoint(const QString &path) const
{
    FakeWebSocketEndpoint *best = nullptr;
    for (const auto &[prefix, endpoint] : m_endpoints) {
        if (path.startsWith(prefix) && (!best || prefix.size() > best->pathPrefix().size())) {
            best = endpoint;
        }
    }
    return best;
}

void FakeHub::handleUpgrade(QTcpSocket *socket, RecordedRequest request)
{
    FakeWebSocketEndpoint *endpoint = findEndpoint(request.path);
    request.matched = endpoint != nullptr;
    const RecordedRequest recorded = record(std::move(request));
    const std::optional<FakeAnswer> refusal = endpoint ? endpoint->decide(recorded) : FakeAnswer(404, "{}");
    if (refusal) {
        if (endpoint) {
            endpoint->noteRefused();
        }
        // The connection stays ours: read and forget whatever else the client sends, answer
        // with the refusal and close.
        if (Connection *c = connectionOf(socket)) {
            c->owner = Connection::Owner::Refused;
        }
        socket->readAll();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        deliver(socket, *refusal, false, true);
        return;
    }
    m_pendingUpgrades.insert(socket->peerPort(), {recorded, endpoint, socket});
    // The socket is the WebSocket server's from now on; it no longer counts as disconnected here.
    m_connections.erase(socket);
    socket->disconnect(this);
    m_webSockets->handleConnection(socket);
    if (socket->bytesAvailable() > 0) {
        emit socket->readyRead(); // the handshake is already waiting
    }
}

void FakeHub::onWebSocketPending()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket *ws = m_webSockets->nextPendingConnection();
        if (!ws) {
            break;
        }
        const auto it = m_pendingUpgrades.find(ws->peerPort());
        if (it == m_pendingUpgrades.end() || !it->endpoint) {
            qWarning("FakeHub: a WebSocket connection without its upgrade request; closed");
            if (it != m_pendingUpgrades.end()) {
                m_pendingUpgrades.erase(it);
            }
            ws->abort();
            ws->deleteLater();
            continue;
        }
        const PendingUpgrade pending = *it;
        m_pendingUpgrades.erase(it);
        auto *connection = new FakeWebSocketConnection(ws, pending.request, m_nextWebSocketId++, pending.wire);
        connect(connection, &FakeWebSocketConnection::textReceived, this, [this] { ++m_framesReceived; });
        connect(connection, &FakeWebSocketConnection::binaryReceived, this, [this] { ++m_framesReceived; });
        pending.endpoint->adopt(connection);
        m_webSocketConnections.append(connection);
        emit webSocketConnected(connection);
    }
}

QList<FakeWebSocketConnection *> FakeHub::webSocketConnections() const
{
    QList<FakeWebSocketConnection *> out;
    for (const auto &c : m_webSocketConnections) {
        if (c) {
            out.append(c);
        }
    }
    return out;
}

bool FakeHub::waitForWebSocketConnections(int n, int timeoutMs)
{
    return FakeHubWait::until(
        [&] { return m_webSocketConnections.size() >= n; }, timeoutMs,
        QStringLiteral("%1 WebSocket connections").arg(n),
        [this] { return QStringLiteral("%1 accepted, ").arg(m_webSocketConnections.size()) + requestsSeen(); });
}

void FakeHub::setWebSocketSubprotocols(const QStringList &protocols)
{
    m_webSockets->setSupportedSubprotocols(protocols);
}
