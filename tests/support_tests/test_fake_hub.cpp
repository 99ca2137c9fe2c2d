/*
 * Exercises the fake hub from the client's side: the HTTP tests script routes, send real requests
 * over loopback through HttpClient, a network manager or a bare socket, and compare both the
 * answer and what the hub recorded. The parsing tests feed the multipart and request-stream
 * parsers directly, without a hub. The WebSocket tests drive a QWebSocket against the hub's
 * endpoints and look at both ends of the connection. Hub and client share one event loop, so a
 * test has to let events run, by await or a bounded wait, before it checks a result. The class
 * that needs virtual time is registered last.
 */
#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"
#include "fake_hub/http_wire.h"

#include "base/clock.h"
#include "core/brand/brand.h"
#include "platform/http_client.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <optional>

namespace {
// Five seconds is the client's own limit, below the ten seconds TestEnv::await allows by default,
// so a request that gets no answer ends in a NetworkError and not in await's runtime_error.
HttpRequest get(const QUrl &url, HttpHeaders headers = {})
{
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headers = std::move(headers);
    r.timeoutMs = 5000;
    return r;
}

// Starts from get(), so the time limit is the same; the method is replaced after that.
HttpRequest post(const QUrl &url, const QByteArray &body, HttpHeaders headers = {})
{
    HttpRequest r = get(url, std::move(headers));
    r.method = "POST";
    r.body = body;
    return r;
}

// Any HTTP status comes back as a response, 404 and 500 included; a failure below HTTP leaves here
// as the exception that await rethrows.
HttpResponse send(const HttpRequest &request) { return TestEnv::await(HttpClient::send(request)); }

// The NetworkError a request ends in; none when it got an HTTP answer.
std::optional<NetworkError::Code> networkErrorOf(const HttpRequest &request, int timeoutMs = 10000)
{
    // Catches NetworkError alone: the std::runtime_error of an await that ran out goes on to the
    // caller and is not mistaken for a network failure.
    try {
        TestEnv::await(HttpClient::send(request), timeoutMs);
    } catch (const NetworkError &e) {
        return e.code();
    }
    return std::nullopt;
}

// Writes raw bytes to the hub over a plain socket and reads until the hub closes or the
// predicate holds for what came back.
QByteArray rawExchange(FakeHub &hub, const QByteArray &bytes, const std::function<bool(const QByteArray &)> &done)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, hub.port());
    // An empty result also stands for "could not connect", so callers compare for content they
    // expect and do not take emptiness as success.
    if (!FakeHubWait::until([&] { return socket.state() == QAbstractSocket::ConnectedState; })) {
        return {};
    }
    socket.write(bytes);
    QByteArray got;
    // Collects while FakeHubWait::until lets events run; without this the predicate would keep
    // seeing an empty array.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { got += socket.readAll(); });
    // The result of the wait is not looked at: on a time-out the caller gets what came so far and
    // its comparisons fail on that.
    FakeHubWait::until([&] { return done(got) || socket.state() == QAbstractSocket::UnconnectedState; });
    // Takes what is still in the socket's buffer when the wait ends, such as the last bytes before
    // the hub closed.
    got += socket.readAll();
    return got;
}

// The warnings logged while it lives; other messages go on to the handler before it.
class WarningCapture {
public:
    // The handler is a plain function without a context argument, so it finds its object through
    // s_current. That allows one capture at a time: the end of a second one would clear the
    // pointer for the first.
    WarningCapture() : m_previous(qInstallMessageHandler(&WarningCapture::handle)) { s_current = this; }
    ~WarningCapture()
    {
        // Puts the earlier handler back before the pointer goes, so no message reaches handle()
        // for an object that is ending.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    QStringList warnings;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Warnings stop here and do not appear in the test output, so a test that expects them
        // stays quiet and has to check the list itself.
        if (type == QtWarningMsg && s_current) {
            s_current->warnings << text;
        } else if (s_current && s_current->m_previous) {
            s_current->m_previous(type, context, text);
        }
    }

    QtMessageHandler m_previous;
    inline static WarningCapture *s_current = nullptr;
};

int countOf(const QByteArray &haystack, const QByteArray &needle)
{
    int n = 0;
    // Goes on one byte after each hit, not after the whole match, so overlapping hits count too:
    // "aa" is found twice in "aaa".
    for (qsizetype i = haystack.indexOf(needle); i >= 0; i = haystack.indexOf(needle, i + 1)) {
        ++n;
    }
    return n;
}
} // namespace

// Each test makes its own hub on its own port, so routes, recorded requests and counts start empty
// and no test depends on the order of the others.
class TestFakeHubHttp : public QObject {
    Q_OBJECT
private slots:
    void startsOnLoopbackWithEphemeralPort()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        QVERIFY(hub.isListening());
        QVERIFY(hub.port() > 0);
        QCOMPARE(hub.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(hub.port()));
        // The second hub starts while the first still listens; a fixed port would make one of the
        // two fail.
        FakeHub other;
        QVERIFY(other.start());
        QVERIFY(other.port() != hub.port());
        // A base URL the client takes for a hub as it is.
        QCOMPARE(Brand::hubBaseUrlFor(hub.baseUrl()), hub.baseUrl());
        hub.stop();
        QVERIFY(!hub.isListening());
    }

    // An empty contentType column means that the script names no type, and the test then expects
    // the hub's default, application/json.
    void scriptedAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("200 json") << 200 << QByteArray(R"({"id":1})") << QByteArray();
        QTest::newRow("201 text") << 201 << QByteArray("hello") << QByteArray("text/plain");
        QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray();
        QTest::newRow("401 json") << 401 << QByteArray(R"({"message":"no"})") << QByteArray();
        QTest::newRow("422 errors") << 422 << QByteArray(R"({"errors":{"b":["x"],"a":["y"]}})") << QByteArray();
        QTest::newRow("503 html") << 503 << QByteArray("<h1>down</h1>") << QByteArray("text/html");
    }
    void scriptedAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        FakeHub hub;
        QVERIFY(hub.start());
        // Set-Cookie is in the list twice because a list of pairs, unlike a map, can carry a
        // repeated name. X-Request-Id is read back in another letter case below.
        HttpHeaders headers{{"X-Request-Id", "r-1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
        if (!contentType.isEmpty()) {
            headers.append({"Content-Type", contentType});
        }
        hub.on("GET", "/api/me").reply(status, body, headers);

        const HttpResponse r = send(get(hub.url("/api/me")));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("x-request-id"), QByteArray("r-1"));
        // The 204 row has no body, so its content type is left unchecked.
        if (!body.isEmpty()) {
            QCOMPARE(r.header("Content-Type"), contentType.isEmpty() ? QByteArray("application/json") : contentType);
        }
        QCOMPARE(hub.requestCount(), 1);
        QVERIFY(hub.lastRequest().matched);
    }

    // header() works on the answer scripted just before it, whether it is called on the route or
    // on a FakeAnswer. The "*" route is tried with POST and DELETE to show that the method does
    // not matter to it.
    void builderShortcuts()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/a").replyJson(200, QJsonObject{{"ok", true}}).header("ETag", "\"v1\"");
        hub.on("GET", "/b").reply(FakeAnswer::text(200, "plain").header("X-A", "1"));
        hub.on("GET", "/c"); // no answer scripted: 200 "{}"
        hub.on("*", "/d").reply(202);

        HttpResponse a = send(get(hub.url("/a")));
        QCOMPARE(a.body, QByteArray(R"({"ok":true})"));
        QCOMPARE(a.header("ETag"), QByteArray("\"v1\""));
        HttpResponse b = send(get(hub.url("/b")));
        QCOMPARE(b.body, QByteArray("plain"));
        QCOMPARE(b.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(b.header("X-A"), QByteArray("1"));
        HttpResponse c = send(get(hub.url("/c")));
        QCOMPARE(c.status, 200);
        QCOMPARE(c.body, QByteArray("{}"));
        QCOMPARE(send(post(hub.url("/d"), "x")).status, 202);
        HttpRequest del = get(hub.url("/d"));
        del.method = "DELETE";
        QCOMPARE(send(del).status, 202);
    }

    // Compares the query as it went over the wire, before any decoding, because a decoded value
    // cannot show how the client escaped it.
    void rawQueryArrivesUnchanged()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/api/search").reply(200, "{}");
        const QUrl url =
            HttpClient::buildUrl(hub.baseUrl(), "/api/search", {{"q", "a+b"}, {"name", "山田 太郎"}, {"x", "1&2=3"}});
        send(get(url));
        const RecordedRequest r = hub.lastRequest();
        // The plus of "a+b" must leave as %2B, since many servers read a bare plus as a space. The
        // space in the name leaves as %20, and the "&" and "=" inside the value 1&2=3 as %26 and
        // %3D, so they do not split it.
        QCOMPARE(r.rawQuery, QByteArray("q=a%2Bb&name=%E5%B1%B1%E7%94%B0%20%E5%A4%AA%E9%83%8E&x=1%262%3D3"));
        QCOMPARE(r.target, QByteArray("/api/search?") + r.rawQuery);
        QCOMPARE(r.rawPath, QByteArray("/api/search"));
        QVERIFY(r.hasQuery);
        QCOMPARE(r.queryValue("q"), QStringLiteral("a+b"));
        QCOMPARE(r.queryValue("name"), QStringLiteral("山田 太郎"));
        QCOMPARE(r.queryValue("x"), QStringLiteral("1&2=3"));
        QCOMPARE(r.queryItems().size(), 3);
    }

    // A slash inside an id must stay part of one segment. The decoded path shows "a/b c+d", where
    // that slash looks like a separator; rawPath is where the difference can be seen.
    void rawPathKeepsEncodedSegments()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.onPrefix("GET", "/api/files/").reply(200, "{}");
        const QString id = HttpClient::encodePathSegment("a/b c+d");
        // The address is already percent-encoded, so it is read as encoded and in strict mode; Qt
        // then neither escapes it again nor repairs it.
        send(get(QUrl::fromEncoded((hub.baseUrl() + "/api/files/" + id).toUtf8(), QUrl::StrictMode)));
        const RecordedRequest r = hub.lastRequest();
        QCOMPARE(r.rawPath, QByteArray("/api/files/a%2Fb%20c%2Bd"));
        QCOMPARE(r.path, QStringLiteral("/api/files/a/b c+d"));
        QVERIFY(!r.hasQuery);
        QVERIFY(r.matched);
    }

    void headersAndBodyRecorded()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("POST", "/api/messages").reply(201, "{}");
        // The explicit length keeps the bytes behind the embedded NUL, where a constructor that
        // takes a C string would stop. Another NUL goes at the end, so a hub that handled the body
        // as text would lose bytes at either place.
        QByteArray body("{\"text\":\"こんにちは\"}\0tail", 30);
        body.append('\0');
        send(post(hub.url("/api/messages"), body,
                  {{"Authorization", "Bearer tok-1"},
                   {"x-lower-case", "v1"},
                   {"X-Twice", "a"},
                   {"Content-Type", "application/json"}}));
        const RecordedRequest r = hub.lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(r.header("X-LOWER-CASE"), QByteArray("v1"));
        QVERIFY(r.hasHeader("Content-Length"));
        // Content-Length counts bytes, not characters: each of the five kana in the body takes
        // three.
        QCOMPARE(r.header("Content-Length").toInt(), body.size());
        QVERIFY(!r.hasHeader("X-Absent"));
        QCOMPARE(r.header("X-Absent"), QByteArray());
        // header() ignores letter case, so it cannot tell whether the hub kept the name as it was
        // sent; this looks at the stored pairs directly.
        bool sawLowerName = false;
        for (const auto &[name, value] : r.headers) {
            sawLowerName = sawLowerName || name == "x-lower-case"; // the name exactly as sent
        }
        QVERIFY(sawLowerName);
        QCOMPARE(r.httpVersion, QByteArray("HTTP/1.1"));
    }

    // No route is set up, which shows that the body of an unmatched request is recorded and can be
    // parsed as well.
    void jsonBodyHelper()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        send(post(hub.url("/x"), R"({"a":1,"b":[true]})", {{"Content-Type", "application/json"}}));
        const RecordedRequest r = hub.lastRequest();
        QVERIFY(!r.matched);
        QCOMPARE(r.jsonObject().value("a").toInt(), 1);
        QCOMPARE(r.jsonObject().value("b").toArray().size(), 1);
    }

    // Each request takes the next answer from the queue and the last one stays: five requests
    // against three answers give 500, 201, 200, 200, 200.
    void answerQueueInOrderLastRepeats()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        auto &route = hub.on("GET", "/api/poll").reply(500, "first").reply(201, "second").reply(200, "last");
        QList<int> statuses;
        QList<QByteArray> bodies;
        for (int i = 0; i < 5; ++i) {
            const HttpResponse r = send(get(hub.url("/api/poll")));
            statuses << r.status;
            bodies << r.body;
        }
        QCOMPARE(statuses, QList<int>({500, 201, 200, 200, 200}));
        QCOMPARE(bodies.first(), QByteArray("first"));
        QCOMPARE(bodies.last(), QByteArray("last"));
        // The route counts each request it served, repeats of the last answer included.
        QCOMPARE(route.hits(), 5);
    }

    void laterRouteOverridesAndExactBeatsPattern()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/api/me").reply(200, "fixture");
        // The prefix route is added after the exact one and covers /api/me too, yet the exact one
        // must win; among exact routes for the same path, the one added later wins.
        hub.onPrefix("GET", "/api/").reply(200, "prefix");
        QCOMPARE(send(get(hub.url("/api/me"))).body, QByteArray("fixture"));
        QCOMPARE(send(get(hub.url("/api/other"))).body, QByteArray("prefix"));
        hub.on("GET", "/api/me").reply(200, "override");
        QCOMPARE(send(get(hub.url("/api/me"))).body, QByteArray("override"));
        // Both the exact and the prefix route are for GET, so a POST to the same path finds
        // neither and gets the 404 of an unmatched request.
        QCOMPARE(send(post(hub.url("/api/me"), "")).status, 404); // the method matters
        hub.clearRoutes();
        QCOMPARE(send(get(hub.url("/api/me"))).status, 404);
    }

    void dynamicHandler()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        // The handler runs while the request is served and may ask the hub itself. captures holds
        // the groups without the whole match, so value(0) is "42" for /api/rooms/42/messages.
        hub.onRegex("GET", R"(/api/rooms/(\d+)/messages)").handle([&hub](const RecordedRequest &r) {
            return FakeAnswer::json(200, QJsonObject{{"room", r.captures.value(0).toInt()},
                                                     {"page", r.queryValue("page")},
                                                     {"seen", hub.requestCount()}});
        });
        const HttpResponse a = send(get(hub.url("/api/rooms/42/messages", {{"page", "3"}})));
        const QJsonObject json = QJsonDocument::fromJson(a.body).object();
        QCOMPARE(json.value("room").toInt(), 42);
        QCOMPARE(json.value("page").toString(), QStringLiteral("3"));
        QCOMPARE(json.value("seen").toInt(), 1); // recorded before the handler runs
        QCOMPARE(hub.lastRequest().captures, QStringList({"42"}));
        // The pattern asks for digits, so the room "x" does not match and the request gets a 404.
        QCOMPARE(send(get(hub.url("/api/rooms/x/messages"))).status, 404);
    }

    // A handler takes one place in the queue like a fixed answer: the first request gets 503, the
    // second the handler's result. The header() behind it is added to whatever the handler
    // returns.
    void handlerInQueueWithModifiers()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/q")
            .reply(503)
            .handle([](const RecordedRequest &r) { return FakeAnswer(200, r.header("X-Echo")); })
            .header("X-Added", "yes");
        QCOMPARE(send(get(hub.url("/q"))).status, 503);
        const HttpResponse r = send(get(hub.url("/q"), {{"X-Echo", "e1"}}));
        QCOMPARE(r.body, QByteArray("e1"));
        QCOMPARE(r.header("X-Added"), QByteArray("yes"));
    }

    // An exception from a script must not escape into the event loop; it becomes a 500 whose body
    // carries the exception's text, so the test under way shows the cause.
    void throwingHandlerAnswers500()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/boom").handle([](const RecordedRequest &) -> FakeAnswer {
            throw std::runtime_error("bad script");
        });
        // Has to come before the request, because the warning is logged while the hub serves it.
        // Qt Test also fails the test if the announced message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FakeHub: the handler of GET /boom threw.*"));
        const HttpResponse r = send(get(hub.url("/boom")));
        QCOMPARE(r.status, 500);
        QVERIFY(r.body.contains("bad script"));
    }

    void delayedAnswer()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/slow").reply(200, "late").delay(120);
        QElapsedTimer t;
        t.start();
        const HttpResponse r = send(get(hub.url("/slow")));
        QCOMPARE(r.body, QByteArray("late"));
        // Allows 10 ms less than the scripted 120 ms, since timers and the elapsed clock do not
        // agree to the millisecond. There is no upper bound, so a slow machine does not fail the
        // test.
        QVERIFY2(t.elapsed() >= 110, qPrintable(QString::number(t.elapsed())));
    }

    void holdUntilReleased()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        // hold() applies to the answer just before it, here "two". As the last answer it repeats,
        // so the second and the third request are both held while the first is answered at once.
        hub.on("GET", "/held").reply(200, "one").reply(201, "two").hold();
        auto first = HttpClient::send(get(hub.url("/held")));
        QVERIFY(hub.waitForRequests(1));
        // The first answer is not held: it arrives.
        QCOMPARE(TestEnv::await(std::move(first)).body, QByteArray("one"));

        auto second = HttpClient::send(get(hub.url("/held")));
        auto third = HttpClient::send(get(hub.url("/held")));
        QVERIFY(hub.waitForHeld(2));
        // Gives an answer sent by mistake the chance to arrive; without it the two checks below
        // could pass just because no event had run.
        TestEnv::drainEvents();
        QVERIFY(!second.isReady());
        QVERIFY(!third.isReady());
        // release(1) lets the request held longest go first and returns how many answers went out;
        // without an argument it lets go all that are left, here one.
        QCOMPARE(hub.release(1), 1);
        QCOMPARE(TestEnv::await(std::move(second)).status, 201);
        QVERIFY(!third.isReady());
        QCOMPARE(hub.heldCount(), 1);
        QCOMPARE(hub.release(), 1);
        QCOMPARE(TestEnv::await(std::move(third)).body, QByteArray("two"));
        QCOMPARE(hub.heldCount(), 0);
    }

    // A held answer stays in the count after its client has gone. release() then drops it and
    // returns 0, because it counts the answers it could send and not the entries it removed.
    void heldAnswerOfGoneClientIsSkipped()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/held").reply(FakeAnswer(200).held());
        HttpRequest req = get(hub.url("/held"));
        req.timeoutMs = 100; // real time here: a short client limit
        auto task = HttpClient::send(req);
        QVERIFY(hub.waitForHeld(1));
        try {
            TestEnv::await(std::move(task));
            QFAIL("the held request should have timed out");
        } catch (const NetworkError &e) {
            QVERIFY(e.isTimeout());
        }
        // The hub has to notice the closed connection first; a release before that would still
        // find an open socket to write to.
        QVERIFY(FakeHubWait::until([&] { return hub.openConnectionCount() == 0; }));
        QCOMPARE(hub.heldCount(), 1);
        QCOMPARE(hub.release(), 0);
        QCOMPARE(hub.heldCount(), 0);
    }

    void dropGivesNetworkError()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/drop").drop();
        const auto error = networkErrorOf(get(hub.url("/drop")));
        QCOMPARE(error, std::optional(NetworkError::RemoteHostClosedError));
        // Qt 6.4 resends a request once when its connection closes before any byte of an answer.
        QCOMPARE(hub.requestCount("GET", "/drop"), 2);

        // The same on a connection that already carried an answer.
        hub.on("GET", "/fine").reply(200);
        // Leaves a connection open that has already carried an answer, so the drop that follows
        // can be tried on a reused connection and not just on a fresh one.
        QCOMPARE(send(get(hub.url("/fine"))).status, 200);
        // Starts the count again; the first part of the test already left two requests for /drop.
        hub.clearRequests();
        QCOMPARE(networkErrorOf(get(hub.url("/drop"))), std::optional(NetworkError::RemoteHostClosedError));
        QCOMPARE(hub.requestCount("GET", "/drop"), 2);
    }

    // The drop uses up the first answer and Qt's own resend gets the second, all inside one
    // send(). The caller sees plain success; the two recorded requests are the trace of the drop.
    void dropThenAnswerLooksLikeARetrySuccess()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/flaky").drop().reply(200, "ok");
        QCOMPARE(send(get(hub.url("/flaky"))).body, QByteArray("ok"));
        QCOMPARE(hub.requestCount("GET", "/flaky"), 2);
    }

    // The hub answers a path it has no route for, so the code under test does not hang on it, and
    // keeps the request with matched false so that a test can find the stray call.
    void unmatchedIs404AndRecorded()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/known").reply(200);
        const HttpResponse r = send(get(hub.url("/unknown", {{"a", "1"}})));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.body, QByteArray("{}"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(hub.requestCount(), 1);
        const RecordedRequest rec = hub.lastRequest();
        QVERIFY(!rec.matched);
        QCOMPARE(rec.path, QStringLiteral("/unknown"));
        QCOMPARE(rec.rawQuery, QByteArray("a=1"));
    }

    void multipartBodySplitIntoParts()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("POST", "/api/upload").reply(201, "{}");
        MultipartBody mp;
        mp.addField("room_id", "12");
        mp.addField("text", "一行目\r\n二行目");
        // The file data holds line breaks, NULs and a "--x" at the start of a line, which looks
        // like the beginning of a delimiter; the parser must hand it back whole. The explicit
        // length is needed because of the NULs.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0data\r\n--x", 20);
        mp.addFile("file", "/home/u/写真 \"a\".png", "image/png", png);
        send(post(hub.url("/api/upload"), mp.body(), {{"Content-Type", mp.contentType()}}));

        const RecordedRequest r = hub.lastRequest();
        QVERIFY(r.isMultipart());
        const auto parts = r.multipartParts();
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0].name, QStringLiteral("room_id"));
        QCOMPARE(parts[0].data, QByteArray("12"));
        // A plain field has no file name at all, which the optional keeps apart from an empty one.
        QVERIFY(!parts[0].fileName);
        QCOMPARE(parts[1].data, QStringLiteral("一行目\r\n二行目").toUtf8());
        QCOMPARE(parts[2].name, QStringLiteral("file"));
        // The client sends the last part of the path and writes the quotes as %22, since a bare
        // quote would end the quoted file name; the hub reports the name as sent and does not
        // decode it.
        QCOMPARE(parts[2].fileName, std::optional(QStringLiteral("写真 %22a%22.png")));
        QCOMPARE(parts[2].contentType, QByteArray("image/png"));
        QCOMPARE(parts[2].data, png);
        QCOMPARE(parts[2].header("content-disposition").left(10), QByteArray("form-data;"));
        QCOMPARE(r.multipartPart("room_id")->data, QByteArray("12"));
        QVERIFY(!r.multipartPart("absent"));
    }

    void keepAliveRequestsKeepTheirOwnRawForm()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.onPrefix("*", "/k").reply(200, "{}");
        for (int i = 0; i < 6; ++i) {
            // The body ends in text that looks like a complete request. If the hub searched for
            // request heads instead of counting body bytes, it would record /fake and shift the
            // raw form of the requests after it. The sizes grow to 35026 bytes, so a body can also
            // arrive in several pieces.
            const QByteArray body = QByteArray(i * 7000, 'x') + "\r\n\r\nGET /fake HTTP/1.1\r\n\r\n";
            send(post(hub.url(QStringLiteral("/k/%1").arg(i), {{"v", QStringLiteral("%1+").arg(i)}}), body,
                      {{"X-N", QByteArray::number(i)}}));
        }
        QCOMPARE(hub.requestCount(), 6);
        const auto all = hub.requests();
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(all[i].index, i);
            // arg() replaces the lowest-numbered marker, which is %1 in both places; the "%2" of
            // "%2B" stays as text. For i = 3 this gives "/k/3?v=3%2B".
            QCOMPARE(all[i].target, QStringLiteral("/k/%1?v=%1%2B").arg(i).toUtf8());
            QCOMPARE(all[i].header("X-N"), QByteArray::number(i));
            // 26 is the length of the fixed tail: two line breaks (4), "GET /fake HTTP/1.1" (18)
            // and two line breaks (4).
            QCOMPARE(all[i].body.size(), i * 7000 + 26);
        }
        // Qt reuses one connection for requests one after another.
        QCOMPARE(all.first().connectionId, all.last().connectionId);
    }

    // Two requests go out in one write, the first chunked and the second with a Content-Length, so
    // the hub must find the exact end of the first body to read the second head.
    void rawWireFormIsKeptExactly()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.onPrefix("*", "/").reply(200, "ok");
        const QByteArray wire = "PUT /a%2b/b%7E?x=%2b&y=a+b&z HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "X-MiXeD-Case: one\r\n"
                                "x-mixed-case: two\r\n"
                                "Transfer-Encoding: chunked\r\n"
                                "\r\n"
                                "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
                                "GET /second?q=%41 HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "Content-Length: 3\r\n"
                                "\r\n"
                                "abc";
        // Each answer ends its head with an empty line followed by the body "ok", so two such
        // places mean that both answers have come completely.
        const QByteArray got =
            rawExchange(hub, wire, [](const QByteArray &g) { return countOf(g, "\r\n\r\nok") == 2; });
        QCOMPARE(countOf(got, "HTTP/1.1 200 OK\r\n"), 2);
        QVERIFY(hub.waitForRequests(2));
        const RecordedRequest first = hub.requests()[0];
        QCOMPARE(first.method, QByteArray("PUT"));
        QCOMPARE(first.target, QByteArray("/a%2b/b%7E?x=%2b&y=a+b&z"));
        // Decoding turns %2b into "+" and %7E into "~", while target above keeps even the
        // lower-case hex digits as they were sent.
        QCOMPARE(first.path, QStringLiteral("/a+/b~"));
        QCOMPARE(first.rawQuery, QByteArray("x=%2b&y=a+b&z"));
        // A bare plus in a query stays a plus and is not turned into a space.
        QCOMPARE(first.queryValue("y"), QStringLiteral("a+b"));
        // "z" has no equals sign, so the test asks whether it is there and not for its value.
        QVERIFY(first.hasQueryItem("z"));
        QCOMPARE(first.headerValues("X-MIXED-CASE"), QList<QByteArray>({"one", "two"}));
        // Index 0 is Host; the two spellings of the same name follow in the order they were sent.
        QCOMPARE(first.headers[1].first, QByteArray("X-MiXeD-Case"));
        QCOMPARE(first.headers[2].first, QByteArray("x-mixed-case"));
        // The chunks "hello" (5 bytes) and " world" (6 bytes) are joined; the chunk sizes and the
        // extension ";ext=1" do not end up in the body.
        QCOMPARE(first.body, QByteArray("hello world"));
        const RecordedRequest second = hub.requests()[1];
        QCOMPARE(second.target, QByteArray("/second?q=%41"));
        QCOMPARE(second.body, QByteArray("abc"));
        QCOMPARE(second.connectionId, first.connectionId);
    }

    void requestsFilteredClearedAndAwaited()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        QSignalSpy received(&hub, &FakeHub::requestReceived);
        send(get(hub.url("/a")));
        send(post(hub.url("/a"), "1"));
        send(get(hub.url("/b")));
        QCOMPARE(received.count(), 3);
        QCOMPARE(hub.requests("GET", "/a").size(), 1);
        QCOMPARE(hub.requests("*", "/a").size(), 2);
        QCOMPARE(hub.lastRequest("POST", "/a").body, QByteArray("1"));
        // When nothing fits, lastRequest() returns a record that is not valid, so a test checks
        // isValid() before it trusts the fields.
        QVERIFY(!hub.lastRequest("PUT", "/a").isValid());
        QCOMPARE(hub.requestsWhere([](const RecordedRequest &r) { return r.method == "GET"; }).size(), 2);
        hub.clearRequests();
        QCOMPARE(hub.requestCount(), 0);
        QVERIFY(!hub.lastRequest().isValid());

        auto pending = HttpClient::send(get(hub.url("/later")));
        // The wait ends once the request has arrived, which can be before the client has its
        // answer; the task is awaited further down so that it does not outlive the test's hub.
        QVERIFY(hub.waitForRequests("GET", "/later", 1));
        QCOMPARE(hub.lastRequest().index, 3); // indexes go on after a clear
        TestEnv::await(std::move(pending));
        // One request was recorded after the clear, so a wait for two runs out; the 50 ms keep the
        // test short.
        QVERIFY(!hub.waitForRequests(2, 50)); // bounded: gives up
    }

    // A wait that runs out says what did arrive: the last twenty requests, method and target,
    // those no route took marked; a wait that is met says nothing.
    void aWaitThatRunsOutSaysWhatArrived()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/seen").reply(200, "{}");
        // Pages 0 to 21 make 22 requests and the POST below makes 23, so a report of the last 20
        // leaves out pages 0, 1 and 2.
        for (int page = 0; page < 22; ++page) {
            send(get(hub.url("/seen", {{"page", QString::number(page)}})));
        }
        send(post(hub.url("/nowhere"), "x"));

        // Made after the traffic, so the list holds just what the waits below log.
        WarningCapture capture;
        QVERIFY(hub.waitForRequests("GET", "/seen", 22, 20));
        QVERIFY(hub.waitForRequests(23, 20));
        QCOMPARE(capture.warnings, QStringList());

        QVERIFY(!hub.waitForRequests("POST", "/expected", 1, 20));
        QVERIFY(!hub.waitForRequests(24, 20));
        QCOMPARE(capture.warnings.size(), 2);
        const QString byPath = capture.warnings[0];
        // The report gives both counts: none of the 23 requests fits POST /expected, and the list
        // still shows all kinds of requests, as the stray one is often the explanation.
        QVERIFY2(byPath.startsWith("wait: no 1 requests POST /expected after 20 ms; arrived: 0 of them, requests 23, "
                                   "the last 20\n    GET /seen?page=3\n    GET /seen?page=4\n"),
                 qPrintable(byPath));
        QVERIFY2(byPath.endsWith("\n    GET /seen?page=21\n    POST /nowhere (no route)"), qPrintable(byPath));
        // The line break after the number matters: without it "page=20" and "page=21", which do
        // belong in the report, would match as well.
        QVERIFY2(!byPath.contains("page=2\n"), qPrintable(byPath));
        QVERIFY2(
            capture.warnings[1].startsWith("wait: no 24 requests after 20 ms; arrived: requests 23, the last 20\n"),
            qPrintable(capture.warnings[1]));
    }

    // A quiet period counts from the last arrival: a request that comes late in it starts it
    // again and is recorded by the time the wait returns.
    void aQuietPeriodWaitsOutALateRequest()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        QNetworkAccessManager network;
        QElapsedTimer elapsed;
        elapsed.start();
        // The request leaves about 60 ms into the wait. The 100 ms of quiet then start again, so
        // the wait takes at least 160 ms; one that ignored the late request would return after
        // 100.
        QTimer::singleShot(60, &network, [&] { network.get(QNetworkRequest(hub.url("/late"))); });
        QVERIFY(hub.quietFor(100));
        QCOMPARE(hub.requestCount("GET", "/late"), 1);
        QVERIFY2(elapsed.elapsed() >= 160, qPrintable(QString::number(elapsed.elapsed())));

        // A request the client has just started, not yet on the wire, is recorded as well.
        network.get(QNetworkRequest(hub.url("/sent-before")));
        QVERIFY(hub.quietFor(50));
        QCOMPARE(hub.requestCount("GET", "/sent-before"), 1);
    }

    // Requests that keep coming never let the hub go quiet; the
    // wait gives up and says so. Quiet for one path ignores traffic on others.
    void trafficThatKeepsComingIsNeverQuiet()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        QNetworkAccessManager network;
        QTimer ticks;
        // A request every 20 ms leaves no gap of 100 ms, so the wait can end just by its limit of
        // 400 ms.
        ticks.setInterval(20);
        connect(&ticks, &QTimer::timeout, &network, [&] { network.get(QNetworkRequest(hub.url("/tick"))); });
        ticks.start();
        // Makes sure the traffic has begun, so that the quiet wait does not start in the pause
        // before the first request.
        QVERIFY(hub.waitForRequests("GET", "/tick", 1));
        WarningCapture capture;
        QVERIFY(!hub.quietFor(100, 400));
        QCOMPARE(capture.warnings.size(), 1);
        // The double "no" is right: the report puts "no" before what was awaited, and that is
        // itself "no traffic for 100 ms".
        QVERIFY2(capture.warnings[0].startsWith("wait: no no traffic for 100 ms after 400 ms; arrived: requests "),
                 qPrintable(capture.warnings[0]));
        QVERIFY2(capture.warnings[0].contains("GET /tick"), qPrintable(capture.warnings[0]));
        // The requests for /tick go on during this wait and must not count for /other.
        QVERIFY(hub.quietFor("GET", "/other", 100, 400));
        QVERIFY(!hub.quietFor("*", "/tick", 100, 400));
    }
};

// Works on byte strings without a hub or socket, so inputs that a real client would not send can
// be tried directly.
class TestFakeHubParsing : public QObject {
    Q_OBJECT
private slots:
    void multipartEdgeCases()
    {
        const QByteArray ct = "multipart/form-data; boundary=\"BB\"";
        QCOMPARE(FakeMultipart::boundary(ct), QByteArray("BB"));
        QCOMPARE(FakeMultipart::boundary("application/json"), QByteArray());
        // Covers a preamble and an epilogue that belong to no part, an escaped quote in a name, a
        // semicolon inside a quoted file name, data with a line that begins like the delimiter,
        // and a part without headers.
        const QByteArray body = "preamble\r\n--BB\r\n"
                                "Content-Disposition: form-data; name=\"a\\\"q\"; filename=\"f;1.txt\"\r\n"
                                "\r\n"
                                "\r\n--B not the end\r\n"
                                "--BB\r\n"
                                "\r\n"
                                "no headers\r\n"
                                "--BB--\r\nepilogue";
        const auto parts = FakeMultipart::parse(ct, body);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].name, QStringLiteral("a\"q"));
        QCOMPARE(parts[0].fileName, std::optional(QStringLiteral("f;1.txt")));
        // The line break at the start belongs to the data, since the empty line before it ended
        // the headers. The one before "--BB" belongs to the delimiter and is left out.
        QCOMPARE(parts[0].data, QByteArray("\r\n--B not the end"));
        QVERIFY(parts[1].headers.isEmpty());
        QCOMPARE(parts[1].data, QByteArray("no headers"));
        // Without a boundary in the content type there is nothing to split at, and the result is
        // an empty list, not one part with everything.
        QVERIFY(FakeMultipart::parse("multipart/form-data", body).isEmpty());
    }

    void scannerFollowsBodies()
    {
        FakeHubWire::RequestStreamScanner s;
        // The first body is 20 bytes long and is itself a full request head, the chunk of 4 bytes
        // is two line breaks, and a trailer follows the last chunk. A scanner that looked for
        // empty lines would report /no or lose its place before /3.
        const QByteArray stream = "POST /1 HTTP/1.1\r\nContent-Length: 20\r\n\r\nGET /no HTTP/1.1\r\n\r\n"
                                  "POST /2 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "4\r\n\r\n\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n"
                                  "GET /3 HTTP/1.1\r\n\r\n";
        // Splits the stream at every possible place, so the scanner has to keep its state between
        // calls in each line, number and body.
        for (const char c : stream) {
            s.feed(QByteArray(1, c)); // byte by byte
        }
        QStringList targets;
        while (s.hasHead()) {
            targets << QString::fromUtf8(s.takeHead().target);
        }
        QCOMPARE(targets, QStringList({"/1", "/2", "/3"}));
        QVERIFY(!s.failed());
    }
};

namespace {
// A small protocol speaker: answers each text frame with "echo:" + text, each binary frame
// reversed, and greets each new connection.
class EchoSpeaker : public FakeWebSocketSpeaker {
public:
    using FakeWebSocketSpeaker::FakeWebSocketSpeaker;
    // Lets a test see that the speaker was told of a closed connection.
    int closedCount = 0;

protected:
    void onConnected(FakeWebSocketConnection *c) override { c->sendText("hello"); }
    void onText(FakeWebSocketConnection *c, const QString &text) override { c->sendText("echo:" + text); }
    void onBinary(FakeWebSocketConnection *c, const QByteArray &data) override
    {
        // Works on a copy, as the frame's data comes in as const. Reversing shows that the bytes
        // passed through the speaker and were not just sent back by the endpoint.
        QByteArray reversed = data;
        std::reverse(reversed.begin(), reversed.end());
        c->sendBinary(reversed);
    }
    void onClosed(FakeWebSocketConnection *) override { ++closedCount; }
};

// Gathers what the client end of a socket sees, for tests to poll with FakeHubWait::until. The
// slots are connected in the constructor, so nothing that follows open() is missed.
struct ClientSocket {
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    bool connected = false;
    bool disconnected = false;
    QList<QAbstractSocket::SocketError> errors;

    ClientSocket()
    {
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { disconnected = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &t) { texts << t; });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [this](const QByteArray &b) { binaries << b; });
        // In QWebSocket "error" is both a getter and a signal; the overload with the argument
        // picks the signal.
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket,
                         [this](QAbstractSocket::SocketError e) { errors << e; });
    }
};
} // namespace

// Looks at both ends of each connection. The two ends learn of an opening or a close at different
// moments, so the tests wait for the side they are about to check.
class TestFakeHubWebSocket : public QObject {
    Q_OBJECT
private slots:
    // Frames a client keeps sending are traffic too: the hub is not quiet while they come.
    void framesKeepTheHubFromGoingQuiet()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.webSocket("/ws");
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/ws"));
        // The frames need an open socket; ticks before that would send nothing and the hub could
        // seem quiet.
        QVERIFY(FakeHubWait::until([&] { return client.connected; }));
        QTimer frames;
        frames.setInterval(20);
        connect(&frames, &QTimer::timeout, &client.socket, [&] { client.socket.sendTextMessage("x"); });
        frames.start();
        WarningCapture capture;
        QVERIFY(!hub.quietFor(100, 400));
        QCOMPARE(capture.warnings.size(), 1);
        // Once the frames stop the same hub does go quiet, so it was the traffic that failed the
        // first wait and not the open connection.
        frames.stop();
        QVERIFY(hub.quietFor(50));
    }
    void connectRecordSendClose()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        auto &endpoint = hub.webSocket("/app/");
        QSignalSpy connectedSpy(&endpoint, &FakeWebSocketEndpoint::connected);
        ClientSocket client;
        // The endpoint was registered for "/app/" and takes any path below it. The connection
        // keeps the full path and the raw query, so "a%2Bb" can be checked in both forms.
        QNetworkRequest req(hub.webSocketUrl("/app/fernio-chat?protocol=7&client=a%2Bb"));
        req.setRawHeader("X-Client", "desktop");
        client.socket.open(req);
        QVERIFY(FakeHubWait::until([&] { return client.connected; }));
        QVERIFY(hub.waitForWebSocketConnections(1));
        QCOMPARE(connectedSpy.count(), 1);

        FakeWebSocketConnection *c = endpoint.lastConnection();
        QVERIFY(c);
        QCOMPARE(c->path(), QStringLiteral("/app/fernio-chat"));
        QCOMPARE(c->rawQuery(), QByteArray("protocol=7&client=a%2Bb"));
        QCOMPARE(c->queryValue("client"), QStringLiteral("a+b"));
        QCOMPARE(c->header("x-client"), QByteArray("desktop"));
        QVERIFY(c->request().webSocketUpgrade);
        // The upgrade is recorded like any HTTP request, so a test that counts requests has to
        // count it too.
        QCOMPARE(hub.requestCount(), 1);
        QVERIFY(hub.lastRequest().webSocketUpgrade);
        QVERIFY(hub.lastRequest().matched);

        client.socket.sendTextMessage(R"({"event":"pusher:ping","data":{}})");
        client.socket.sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
        // Text and binary frames count together here; texts() and binaries() then split them by
        // kind, while frames() keeps the order of arrival.
        QVERIFY(c->waitForFrames(2));
        QCOMPARE(c->texts(), QStringList({R"({"event":"pusher:ping","data":{}})"}));
        QCOMPARE(c->binaries(), QList<QByteArray>({QByteArray("\x00\x01\x02", 3)}));
        QCOMPARE(c->jsonMessages().first().value("event").toString(), QStringLiteral("pusher:ping"));
        QVERIFY(!c->frames()[0].binary);
        QVERIFY(c->frames()[1].binary);

        c->sendText("from hub");
        c->sendJson(QJsonObject{{"event", "x"}});
        c->sendBinary(QByteArray("\xff\x00", 2));
        // Each list fills from its own signal, so the wait asks for both before the contents are
        // compared.
        QVERIFY(FakeHubWait::until([&] { return client.texts.size() == 2 && client.binaries.size() == 1; }));
        QCOMPARE(client.texts, QStringList({"from hub", R"({"event":"x"})"}));
        QCOMPARE(client.binaries.first(), QByteArray("\xff\x00", 2));

        // Codes from 4000 to 4999 are left to applications by the WebSocket standard, so Qt's enum
        // has no name for 4009 and the number is cast.
        c->close(static_cast<QWebSocketProtocol::CloseCode>(4009), "bye");
        QVERIFY(FakeHubWait::until([&] { return client.disconnected; }));
        QCOMPARE(static_cast<int>(client.socket.closeCode()), 4009);
        QCOMPARE(client.socket.closeReason(), QStringLiteral("bye"));
        QVERIFY(c->waitForClosed());
        QVERIFY(!c->isOpen());
    }

    // A wait for frames that runs out lists the frames that did arrive, binary ones by size.
    void aFramesWaitThatRunsOutListsTheFrames()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        auto &endpoint = hub.webSocket("/app/");
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/app/x"));
        QVERIFY(endpoint.waitForConnections(1));
        FakeWebSocketConnection *c = endpoint.lastConnection();
        client.socket.sendTextMessage(R"({"a":1})");
        client.socket.sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
        QVERIFY(c->waitForFrames(2));

        WarningCapture capture;
        QVERIFY(!c->waitForFrames(3, 20));
        QVERIFY(!endpoint.waitForConnections(2, 20));
        // Compared as a whole, since the wording is what someone reads after a failed wait. The id
        // differs from run to run and is therefore filled in.
        QCOMPARE(
            capture.warnings,
            QStringList({QStringLiteral("wait: no 3 frames after 20 ms; arrived: connection %1 (/app/x, open): "
                                        "frames 2\n    {\"a\":1}\n    binary, 3 bytes")
                             .arg(c->id()),
                         QStringLiteral("wait: no 2 connections on /app/ after 20 ms; arrived: 1 accepted (1 open), "
                                        "0 refused")}));
    }

    void clientCloseCodeIsSeen()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        auto &endpoint = hub.webSocket("/call");
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/call/7"));
        QVERIFY(endpoint.waitForConnections(1));
        FakeWebSocketConnection *c = endpoint.lastConnection();
        QSignalSpy closedSpy(c, &FakeWebSocketConnection::closed);
        // The hub can have accepted while the client has not yet read the answer; closing at that
        // point would break off the handshake and send no close code.
        QVERIFY(FakeHubWait::until([&] { return client.connected; }));
        client.socket.close(QWebSocketProtocol::CloseCodeGoingAway, "leaving");
        QVERIFY(c->waitForClosed());
        QCOMPARE(closedSpy.count(), 1);
        QCOMPARE(c->closeCode(), static_cast<int>(QWebSocketProtocol::CloseCodeGoingAway));
        QCOMPARE(c->closeReason(), QStringLiteral("leaving"));
    }

    void upgradeRefusedWithStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("409") << 409;
        QTest::newRow("401") << 401;
    }
    void upgradeRefusedWithStatus()
    {
        QFETCH(int, status);
        FakeHub hub;
        QVERIFY(hub.start());
        auto &endpoint = hub.webSocket("/media").refuse(status, R"({"message":"busy"})");
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/media/room-1"));
        // Qt may report a refused upgrade as an error, a disconnect or both, so either one ends
        // the wait; the next wait lets the socket settle before its state is checked.
        QVERIFY(FakeHubWait::until([&] { return client.disconnected || !client.errors.isEmpty(); }));
        QVERIFY(FakeHubWait::until([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(!client.connected);
        QVERIFY(!client.errors.isEmpty());
        QVERIFY2(client.socket.errorString().contains(QString::number(status)),
                 qPrintable(client.socket.errorString()));
        // A refused upgrade counts on its own and makes no connection object, but the request
        // behind it is still recorded.
        QCOMPARE(endpoint.refusedCount(), 1);
        QCOMPARE(endpoint.connectionCount(), 0);
        QCOMPARE(hub.requestCount(), 1);
        QVERIFY(hub.lastRequest().webSocketUpgrade);
        QCOMPARE(hub.lastRequest().path, QStringLiteral("/media/room-1"));
        QVERIFY(hub.webSocketConnections().isEmpty());

        // The same path accepts again once told so.
        endpoint.accept();
        ClientSocket again;
        again.socket.open(hub.webSocketUrl("/media/room-1"));
        QVERIFY(FakeHubWait::until([&] { return again.connected; }));
        QCOMPARE(endpoint.connectionCount(), 1);
    }

    void upgradeSeenRawAndRefusedAtTheWire()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        // The function returns an answer to refuse the upgrade with, or nothing to accept it. It
        // sees the decoded query: "bad%2B" arrives as "bad+" and is refused, while "good" passes.
        hub.webSocket("/ws").decideUpgrade([](const RecordedRequest &r) -> std::optional<FakeAnswer> {
            if (r.queryValue("token") != "good") {
                return FakeAnswer(401, R"({"message":"token"})").header("WWW-Authenticate", "Bearer");
            }
            return std::nullopt;
        });
        const QByteArray wire = "GET /ws/x?token=bad%2B HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "\r\n";
        // The predicate is never met, so the exchange reads until the hub closes the connection,
        // as its "Connection: close" announces. A bare socket is used because QWebSocket would not
        // hand over the refusal's headers and body.
        const QByteArray got = rawExchange(hub, wire, [](const QByteArray &) { return false; });
        QVERIFY2(got.startsWith("HTTP/1.1 401 Unauthorized\r\n"), got.constData());
        QVERIFY(got.contains("WWW-Authenticate: Bearer\r\n"));
        QVERIFY(got.contains("Connection: close\r\n"));
        QVERIFY(got.endsWith(R"({"message":"token"})"));
        QCOMPARE(hub.lastRequest().target, QByteArray("/ws/x?token=bad%2B"));

        ClientSocket ok;
        ok.socket.open(hub.webSocketUrl("/ws/x?token=good"));
        QVERIFY(FakeHubWait::until([&] { return ok.connected; }));
    }

    // An endpoint exists, but for another prefix; the upgrade must fail with 404 and be recorded
    // as unmatched, as a plain request to an unknown path is.
    void upgradeWithoutEndpointIs404()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.webSocket("/app/");
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/other"));
        QVERIFY(FakeHubWait::until(
            [&] { return client.socket.state() == QAbstractSocket::UnconnectedState && !client.errors.isEmpty(); }));
        QVERIFY(!client.connected);
        QVERIFY(client.socket.errorString().contains("404"));
        QVERIFY(!hub.lastRequest().matched);
    }

    void speakerAttachesToAPath()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        EchoSpeaker echo(hub.webSocket("/echo"));
        // /echo/quiet/2 fits both prefixes and must go to the longer one. No speaker is attached
        // there, so its client gets neither a greeting nor an echo.
        hub.webSocket("/echo/quiet"); // the longer prefix takes its own paths
        ClientSocket client;
        client.socket.open(hub.webSocketUrl("/echo/1"));
        QVERIFY(FakeHubWait::until([&] { return client.texts.size() == 1; }));
        QCOMPARE(client.texts.first(), QStringLiteral("hello"));
        client.socket.sendTextMessage("abc");
        client.socket.sendBinaryMessage("xyz");
        // Two texts are expected, the greeting and the echo; the binary answer comes in a list of
        // its own.
        QVERIFY(FakeHubWait::until([&] { return client.texts.size() == 2 && client.binaries.size() == 1; }));
        QCOMPARE(client.texts.last(), QStringLiteral("echo:abc"));
        QCOMPARE(client.binaries.first(), QByteArray("zyx"));
        // Asking for a path that already has an endpoint returns that endpoint, with its
        // connections and its speaker.
        QCOMPARE(hub.webSocket("/echo").lastConnection()->texts(), QStringList({"abc"})); // still recorded

        ClientSocket quiet;
        quiet.socket.open(hub.webSocketUrl("/echo/quiet/2"));
        QVERIFY(hub.webSocket("/echo/quiet").waitForConnections(1));
        QVERIFY(FakeHubWait::until([&] { return quiet.connected; }));
        quiet.socket.sendTextMessage("nobody answers");
        QVERIFY(hub.webSocket("/echo/quiet").lastConnection()->waitForFrames(1));
        QVERIFY(quiet.texts.isEmpty());
        QCOMPARE(hub.webSocket("/echo").connectionCount(), 1);

        client.socket.close();
        QVERIFY(FakeHubWait::until([&] { return echo.closedCount == 1; }));
    }

    void severalConnectionsAndHttpOnTheSamePort()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/api/me").reply(200, "me");
        auto &endpoint = hub.webSocket("/app/");
        QSignalSpy hubSpy(&hub, &FakeHub::webSocketConnected);
        ClientSocket a;
        ClientSocket b;
        a.socket.open(hub.webSocketUrl("/app/a"));
        b.socket.open(hub.webSocketUrl("/app/b"));
        // A plain request is served while both upgrades are under way, which shows that the hub
        // tells the two kinds apart on one port.
        QCOMPARE(send(get(hub.url("/api/me"))).body, QByteArray("me"));
        QVERIFY(endpoint.waitForConnections(2));
        QCOMPARE(hubSpy.count(), 2);
        QStringList paths;
        for (auto *c : hub.webSocketConnections()) {
            paths << c->path();
        }
        // Which of the two connects first is not fixed, so the paths are sorted before they are
        // compared.
        paths.sort();
        QCOMPARE(paths, QStringList({"/app/a", "/app/b"}));
        endpoint.closeAll();
        QVERIFY(FakeHubWait::until([&] { return a.disconnected && b.disconnected; }));
        QCOMPARE(static_cast<int>(a.socket.closeCode()), static_cast<int>(QWebSocketProtocol::CloseCodeGoingAway));
    }

    // Ends the hub with a WebSocket open, one request held and one left without an answer. Each
    // client must then see its connection end and not wait for its own time limit. The unique_ptr
    // lets the test destroy the hub halfway.
    void stoppingClosesEverything()
    {
        auto hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        hub->on("GET", "/held").hold();
        hub->on("GET", "/silent").neverAnswer();
        auto &endpoint = hub->webSocket("/app/");
        ClientSocket ws;
        ws.socket.open(hub->webSocketUrl("/app/x"));
        QVERIFY(endpoint.waitForConnections(1));
        auto held = HttpClient::send(get(hub->url("/held")));
        auto silent = HttpClient::send(get(hub->url("/silent")));
        // Both requests must have reached the hub first; one that was still on its way would test
        // a refused connection and not the closing of a waiting one.
        QVERIFY(hub->waitForHeld(1));
        QVERIFY(FakeHubWait::until([&] { return hub->silentCount() == 1; }));
        // Taken while the hub still exists; it is used after the reset to show that the port no
        // longer listens.
        const QUrl heldUrl = hub->url("/held");

        hub.reset();
        QVERIFY(FakeHubWait::until([&] { return ws.disconnected; }));
        // Goes over pointers because a task can be moved but not copied; each is moved into await
        // in its turn.
        for (auto *task : {&held, &silent}) {
            try {
                TestEnv::await(std::move(*task));
                QFAIL("the request should have failed");
            } catch (const NetworkError &e) {
                // Closed, or refused when Qt resends it to the port nobody listens on any more.
                QVERIFY2(e.code() == NetworkError::RemoteHostClosedError
                             || e.code() == NetworkError::ConnectionRefusedError,
                         qPrintable(NetworkError::codeName(e.code())));
            }
        }
        QCOMPARE(networkErrorOf(get(heldUrl)), std::optional(NetworkError::ConnectionRefusedError));
    }
};

// Last in this file: it switches the process to virtual time, which cannot be switched back.
class TestFakeHubClientTimeLimit : public QObject {
    Q_OBJECT
private slots:
    void neverAnswerMeetsTheClientTimeLimit()
    {
        // Comes before the request, so that the client's 30 s limit runs on the virtual clock and
        // the test does not really wait that long.
        Clock::useVirtualTime();
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("GET", "/api/slow").neverAnswer();
        HttpRequest req = get(hub.url("/api/slow"));
        req.timeoutMs = 30000;
        auto task = HttpClient::send(req);
        // The request must be under way before the clock moves; advancing earlier would say
        // nothing about a hub that stays silent.
        QVERIFY(hub.waitForRequests(1));
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        QCOMPARE(hub.silentCount(), 1);
        // Goes to 1 ms before the limit and lets events run, which would show a limit that fires
        // too early; the next 1 ms makes it exactly 30000.
        Clock::advance(29999);
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        Clock::advance(1);
        try {
            // These 2 s are real time: await uses QDeadlineTimer, which the virtual clock does not
            // move.
            TestEnv::await(std::move(task), 2000);
            QFAIL("a request never answered must fail");
        } catch (const NetworkError &e) {
            QVERIFY(e.isTimeout());
            QVERIFY(e.isOffline());
        }
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() == 0; })); // the client hung up
        // Unlike a dropped connection, a time-out is not followed by a resend, so there is still
        // one request.
        QCOMPARE(hub.requestCount(), 1);
    }
};

// Static objects of one file are initialised from top to bottom, so these lines register the
// classes in this order. The class that switches to virtual time has to stay last, because the
// tests above measure real time.
APP_TEST(TestFakeHubHttp);
APP_TEST(TestFakeHubParsing);
APP_TEST(TestFakeHubWebSocket);
APP_TEST(TestFakeHubClientTimeLimit);

#include "test_fake_hub.moc"
