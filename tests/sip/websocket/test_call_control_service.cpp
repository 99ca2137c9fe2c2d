/*
 * Drives the call control service against a fake hub, with time moved by hand instead of waited
 * for. A typical test scripts the hub's answer to the call-connection query, starts the service
 * through connect() or watchAuth(), and judges the outcome by what reached the hub and by the log,
 * from which the reconnection delays are read back. The service is a singleton, so the fixture is
 * set up and torn down around each test. Tests wait for a sign that a step has begun, such as a
 * logged delay or a received request, before they advance the clock. The back-off, URL, host and
 * rejection rules are also checked directly as tables, without a connection.
 */
#include "call_control_fixture.h"
#include "test_registry.h"

#include "base/json_util.h"
#include "base/task_util.h"
#include "hub/hub_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
CallControlService &service() { return CallControlService::instance(); }
bool logged(const QString &fragment) { return CallControlFixture::logged(fragment); }
// Reconnection delays in milliseconds, oldest first. The length of the list doubles as a signal:
// one more entry means that one more reconnection has been scheduled.
QList<int> delays() { return CallControlFixture::loggedDelays(); }

// Runs the reconnection timer through the expected delays one by one; false when a delay was
// not logged in time.
bool followDelays(FakeCallHub &calls, int count)
{
    for (int i = 0; i < count; ++i) {
        // Counted before the clock moves, so that the wait below is met by a query this delay
        // caused and not by an earlier one.
        const int queries = calls.connectionQueries();
        // Equality, not "at least": if the service logs more delays than there were turns, the
        // wait fails and the caller's schedule check fails with it.
        if (!FakeHubWait::until([&] { return delays().size() == i + 1; })) {
            return false;
        }
        // Moves virtual time by exactly the logged delay, jitter included, so the timer is due
        // without the test working out the value itself.
        Clock::advance(delays().at(i));
        if (!FakeHubWait::until([&] { return calls.connectionQueries() >= queries + 1; })) {
            qWarning() << "no query after delay" << i << "pending" << service().reconnectPendingForTests() << "attempt"
                       << service().attemptRunningForTests() << "requests" << calls.hub().requestCount()
                       << "virtual timers" << Clock::activeVirtualTimers();
            return false;
        }
    }
    // The last delay is awaited but not run. With count = 3 the function fires three delays and
    // returns once a fourth is logged, so callers compare count + 1 entries.
    return FakeHubWait::until([&] { return delays().size() == count + 1; });
}
// The messages the service hands to its listeners, in order, as Qt's JSON.
struct MessageRecorder {
    // Receiver of the connection below. The service outlives a recorder on a test's stack; when
    // this object is destroyed Qt drops the connection, so the lambda is not called with a dead
    // recorder.
    QObject context;
    QList<QJsonObject> messages;

    explicit MessageRecorder(CallControlService &service)
    {
        // The message goes through text to become a QJsonObject, which does not keep the order of
        // keys. Tests that care about key order read the raw text at the hub instead.
        QObject::connect(&service, &CallControlService::message, &context, [this](const nlohmann::ordered_json &m) {
            messages << QJsonDocument::fromJson(json::dump(m)).object();
        });
    }
    int count() const { return static_cast<int>(messages.size()); }
};
} // namespace

// Qt Test fills a table from each slot ending in _data, then runs the slot of the same name once
// per row, with init() and cleanup() around every row. Rows therefore do not build on one another.
class TestCallControlService : public QObject {
    Q_OBJECT
private:
    CallControlFixture f;

private slots:
    // Set once, before the first test. Delays of up to 300 s then pass as soon as a test advances
    // the clock.
    void initTestCase() { Clock::useVirtualTime(); }
    // When a check in init() fails, Qt Test does not run the test body, so the tests use the
    // fixture's hub and session without checking them again.
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    // ---- the back-off tables ----------------------------------------------------------------------

    void backoffTables()
    {
        // Seconds by number of earlier failures: doubling from 1, with a ceiling of 30. Entry 5
        // would be 32 and is cut to 30.
        const QList<int> ordinary{1, 2, 4, 8, 16, 30, 30, 30};
        // Doubling from 30 with a ceiling of 300: entry 4 would be 480. The first rejection in the
        // tests below waits 60 s, which is entry 1.
        const QList<int> rejected{30, 60, 120, 240, 300, 300};
        for (int n = 0; n < ordinary.size(); ++n) {
            QCOMPARE(CallControlService::backoffSeconds(n), ordinary[n]);
        }
        for (int n = 0; n < rejected.size(); ++n) {
            QCOMPARE(CallControlService::rejectedBackoffSeconds(n), rejected[n]);
        }
        // Counts outside the tables are accepted: a negative one gives the first step, and a large
        // one stays at the ceiling instead of doubling on.
        QCOMPARE(CallControlService::backoffSeconds(-3), 1);
        QCOMPARE(CallControlService::rejectedBackoffSeconds(100), 300);
    }

    // A hub that does not choose the WebSocket path is asked again after 1, 2, 4, 8, 16 s and
    // then every 30 s, each plus the jitter (read from the logged delays, the timer driven).
    void pollsTheHubOnTheOrdinarySchedule_data()
    {
        QTest::addColumn<int>("jitter");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("no jitter") << 0 << QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000};
        // The jitter is added after the ceiling, in milliseconds: the first delay is 1 × 1000 +
        // 999 = 1999, and the longest is 30999 rather than 30000.
        QTest::newRow("largest jitter") << 999 << QList<int>{1999, 2999, 4999, 8999, 16999, 30999, 30999};
    }
    void pollsTheHubOnTheOrdinarySchedule()
    {
        QFETCH(int, jitter);
        QFETCH(QList<int>, expected);
        // A fixed jitter makes the delays comparable to the millisecond. It is captured by value,
        // so the function does not refer to this row's local variable.
        CallControlService::setJitterForTests([jitter] { return jitter; });
        f.calls->connectionRoute().replyJson(200, QJsonObject{{"method", "sip"}});
        // Started without being awaited, because the test follows the attempt through the logged
        // delays while followDelays() waits.
        fireAndForget(QStringLiteral("test"), service().connect());
        // Seven delays are expected, so six are run and the seventh is only seen in the log.
        QVERIFY(followDelays(*f.calls, expected.size() - 1));
        QCOMPARE(delays(), expected);
        QVERIFY(!service().usesWebSocket());
        QVERIFY(!service().isConnected());
        QVERIFY(logged(QStringLiteral("CallControlService: WebSocket 方式ではないので繋がない method=sip")));
        // Belongs to the seventh delay: retries count from 0, and entry 6 of the ordinary table is
        // 30 s. The zero shows that a hub choosing another method does not count as a rejection.
        QVERIFY(logged(QStringLiteral("(retry=6 rejected=0)")));
    }

    // A control URL on the hub's host that the client refuses counts as a rejection: 60, 120,
    // 240, 300 s, 300 s, and nothing is sent to it.
    void refusedControlUrlsBackOffAsRejections_data()
    {
        QTest::addColumn<QString>("url");
        // Both rows name the hub's own address, so the host rule is met and the scheme alone
        // causes the refusal.
        QTest::newRow("https") << "https://127.0.0.1:1/control";
        QTest::newRow("another scheme") << "ftp://127.0.0.1/control";
    }
    void refusedControlUrlsBackOffAsRejections()
    {
        QFETCH(QString, url);
        // This single scripted answer serves each query of the test, which is why all five delays
        // follow the rejection schedule.
        f.calls->connectionRoute().replyJson(200, QJsonObject{{"method", "websocket"}, {"control_channel_url", url}});
        fireAndForget(QStringLiteral("test"), service().connect());
        QVERIFY(followDelays(*f.calls, 4));
        // Entries 1 to 5 of the rejection table: 60, 120 and 240 s, then 300 s twice, as 480 is
        // over the ceiling.
        QCOMPARE(delays(), (QList<int>{60000, 120000, 240000, 300000, 300000}));
        // The hub did choose the WebSocket path, so a refused URL does not send calls back to the
        // native path, unlike a URL on another host.
        QVERIFY(service().usesWebSocket());
        QVERIFY(logged(QStringLiteral(" rejected=true")));
        QCOMPARE(f.calls->controlConnectionCount(), 0);
    }

    // Judges scheme and host only; whether the host belongs to the hub is a separate rule, which
    // is why wss to any name passes here. The loopback ws rows also need the fixture's hub not to
    // be an https one, since plainWsIsRefusedAgainstAnHttpsHub gets the opposite answer for the
    // same kind of URL.
    void controlUrlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("wss anywhere") << "wss://calls.example.jp/control" << true;
        QTest::newRow("ws to loopback in a development build") << "ws://127.0.0.1:9/control" << true;
        QTest::newRow("ws to localhost in a development build") << "ws://localhost:9/control" << true;
        QTest::newRow("ws to another host") << "ws://calls.example.jp/control" << false;
        QTest::newRow("https") << "https://calls.example.jp/control" << false;
    }
    void controlUrlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(CallControlService::isAllowedControlUrl(QUrl(url)), allowed);
    }

    // The hub token goes only to the hub's host and its subdomains, on any port.
    void hubHostRule_data()
    {
        QTest::addColumn<QString>("hub");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hubs");
        const QString named = QStringLiteral("https://hub.example.jp");
        const QString local = QStringLiteral("http://127.0.0.1:8000");
        QTest::newRow("the hub's host") << named << "wss://hub.example.jp/control" << true;
        QTest::newRow("a subdomain on another port") << named << "wss://calls.hub.example.jp:8443/control" << true;
        // Case makes no difference, and neither does the final dot that marks a fully qualified
        // name.
        QTest::newRow("written in capitals, with the final dot") << named << "wss://CALLS.Hub.Example.JP./c" << true;
        // The text does end in "hub.example.jp", but a subdomain needs a dot in front of it, so
        // comparing endings without the dot would let this row through.
        QTest::newRow("a name that only ends like it") << named << "wss://evilhub.example.jp/control" << false;
        QTest::newRow("the hub's name in front of another") << named << "wss://hub.example.jp.evil.jp/c" << false;
        QTest::newRow("the parent domain") << named << "wss://example.jp/control" << false;
        // What stands before the @ is user info; the host of this URL is evil.jp.
        QTest::newRow("the hub's name as user info") << named << "wss://hub.example.jp@evil.jp/control" << false;
        QTest::newRow("an address for a named hub") << named << "wss://192.0.2.1/control" << false;
        QTest::newRow("the local hub's address") << local << "ws://127.0.0.1:8000/control" << true;
        QTest::newRow("the local hub's address, another port") << local << "ws://127.0.0.1:9/control" << true;
        QTest::newRow("localhost for a hub named by its address") << local << "ws://localhost:8000/control" << false;
        // The subdomain rule is for names. With an address as the hub, the host must match it
        // exactly.
        QTest::newRow("an address has no subdomains") << local << "ws://calls.127.0.0.1:8000/control" << false;
        QTest::newRow("another loopback address") << local << "ws://127.0.0.2:8000/control" << false;
        QTest::newRow("the address for a hub named localhost") << "http://localhost:8000"
                                                               << "ws://127.0.0.1:8000/control" << false;
    }
    void hubHostRule()
    {
        QFETCH(QString, hub);
        QFETCH(QString, url);
        QFETCH(bool, hubs);
        // The rule is asked of the session's hub, so each row needs a session of its own, built
        // with that row's hub URL.
        TestSession session(hub);
        QCOMPARE(session.hub().isHubHost(QUrl(url)), hubs);
    }

    // A control URL on another host gets no connection and no token; calls go back to the
    // native path, and the hub is asked again on the ordinary schedule.
    void controlUrlOnAnotherHostGetsNoToken_data()
    {
        QTest::addColumn<QString>("url"); // %1: the fake hub's port
        // Same machine and same port as the hub, yet refused, because the host is spelled
        // differently.
        QTest::newRow("localhost for the hub at 127.0.0.1") << "ws://localhost:%1/control";
        // This URL breaks the scheme rule as well, being plain ws to a host that is not loopback.
        // The ordinary delay expected below shows that the host is judged first; otherwise it
        // would count as a rejection.
        QTest::newRow("another address") << "ws://192.0.2.1/control";
        QTest::newRow("another name") << "wss://calls.example.jp/control";
        // Begins with the hub's address and port, but these are user info here, and the connection
        // would go to 192.0.2.1.
        QTest::newRow("the hub's address as user info") << "ws://127.0.0.1:%1@192.0.2.1/control";
    }
    void controlUrlOnAnotherHostGetsNoToken()
    {
        QFETCH(QString, url);
        // Starts from a working channel, so that the later checks show the WebSocket path being
        // given up and not merely never taken.
        QVERIFY(f.connectChannel());
        QVERIFY(service().usesWebSocket());
        const QString foreign = url.contains(QStringLiteral("%1")) ? url.arg(f.hub->port()) : url;
        // The earlier answers must be cleared first, or the next query could still be given the
        // URL that worked.
        f.calls->connectionRoute().clearAnswers().replyJson(
            200, QJsonObject{{"method", "websocket"}, {"control_channel_url", foreign}});
        // The close follows the connection at once, before any pong, so its delay may be a
        // rejection's. The test therefore advances by the delay it finds in the log instead of a
        // fixed 1000 ms.
        f.calls->control()->close(QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        const int queries = f.calls->connectionQueries();
        Clock::advance(delays().constLast());
        QVERIFY(FakeHubWait::until([] { return delays().size() == 2; }));
        QCOMPARE(f.calls->connectionQueries(), queries + 1);
        QVERIFY(
            logged(QStringLiteral("CallControlService: 制御チャネルの URL がハブのホストではないので繋がない host=")));
        QVERIFY(!service().usesWebSocket());
        QVERIFY(!service().isConnected());
        QCOMPARE(delays().constLast(), 1000); // the ordinary schedule, not a rejection's
        QCOMPARE(f.calls->controlConnectionCount(), 1);
        // Looks at the requests of the whole hub, not just the control endpoint, so an upgrade
        // sent to another path would be counted too. The one found is that of the first channel.
        const auto upgrades = f.hub->requestsWhere([](const RecordedRequest &r) { return r.webSocketUpgrade; });
        QCOMPARE(upgrades.size(), 1);
    }

    // An https hub withdraws the allowance for plain ws to loopback, while wss to the same address
    // stays allowed.
    void plainWsIsRefusedAgainstAnHttpsHub()
    {
        // The rule takes no hub as argument; this session is what makes the hub an https one, so
        // it has to stay in scope until both calls are done.
        const TestSession session(QStringLiteral("https://hub.example.jp"));
        QVERIFY(!CallControlService::isAllowedControlUrl(QUrl(QStringLiteral("ws://127.0.0.1:9/control"))));
        QVERIFY(CallControlService::isAllowedControlUrl(QUrl(QStringLiteral("wss://127.0.0.1:9/control"))));
    }

    // A network failure, and a handshake that does not complete within 15 s, are ordinary.
    void failedHandshakesAreOrdinary_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::newRow("closed port") << false;
        QTest::newRow("server silent past the time limit") << true;
    }
    void failedHandshakesAreOrdinary()
    {
        QFETCH(bool, silentServer);
        // TLS to the plain fake hub never completes; nothing listens on port 1.
        const QString url = silentServer ? QStringLiteral("wss://127.0.0.1:%1/control").arg(f.hub->port())
                                         : QStringLiteral("wss://127.0.0.1:1/control");
        f.calls->connectionRoute().replyJson(200, QJsonObject{{"method", "websocket"}, {"control_channel_url", url}});
        fireAndForget(QStringLiteral("test"), service().connect());
        if (silentServer) {
            // The clock may move only once the attempt has reached the handshake. Moved earlier,
            // it would use up the 15 s before there was a handshake to limit.
            QVERIFY(FakeHubWait::until(
                [] { return logged(QStringLiteral("CallControlService: 制御チャネルに繋ぐ url=")); }));
            Clock::advance(CallControlService::connectTimeoutMs);
        }
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QCOMPARE(delays(), QList<int>{1000});
        QVERIFY(logged(QStringLiteral(" rejected=false")));
        // Ties each row to its own cause: the time-limit message must be there for the silent
        // server and absent for the closed port, though both end in the same delay.
        QCOMPARE(logged(QStringLiteral("接続が時間内に完了しませんでした")), silentServer);
    }

    // Once the hub has chosen the WebSocket path, an error status, JSON that is not an object, or
    // a body that is not JSON leaves the choice as it was. Without this, one bad answer would move
    // calls to the native path.
    void answersThatDoNotChangeThePath()
    {
        // First the hub chooses the path (with a URL the client refuses), then answers 500.
        const QString longBody = QString(400, QLatin1Char('x'));
        // The answers are served in this order, one per query: connect() takes the first, and the
        // three delays run below take the others.
        f.calls->connectionRoute()
            .replyJson(200, QJsonObject{{"method", "websocket"}, {"control_channel_url", "https://127.0.0.1:1/"}})
            .reply(500, longBody.toUtf8())
            .reply(200, "[1,2]")
            .reply(200, "not json");
        fireAndForget(QStringLiteral("test"), service().connect());
        QVERIFY(followDelays(*f.calls, 3));
        QVERIFY(service().usesWebSocket());
        QVERIFY(
            logged(QStringLiteral("CallControlService: 接続方式を取得できない status=500 body=") + longBody.left(300)));
        // With the check before it, this pins the cut exactly: 300 characters of the body are
        // logged, and a 301st is not.
        QVERIFY(!logged(longBody.left(301)));
        QVERIFY(logged(QStringLiteral("CallControlService: 応答を解釈できない")));
        QVERIFY(logged(QStringLiteral("CallControlService: 接続方式の取得に失敗")));
    }

    // Signing in with no token stands for being signed out. The sign-in is checked before the
    // request is made, so the result is empty and the hub's query count stays at 0.
    void signedOutMakesNoRequest()
    {
        f.session->signIn(std::nullopt);
        QVERIFY(!TestEnv::await(service().fetchControlChannelUrl()));
        QVERIFY(logged(QStringLiteral("CallControlService: 未ログインなので繋がない")));
        QCOMPARE(f.calls->connectionQueries(), 0);
    }

    // The call-connection query has a time limit: a hub that never answers makes an ordinary
    // failure after 15 s instead of stalling the path until restart.
    void aSilentConnectionQueryTimesOut()
    {
        f.calls->connectionRoute().neverAnswer();
        fireAndForget(QStringLiteral("test"), service().connect());
        // The query must have reached the hub before the clock moves, so that its time limit is
        // already running.
        QVERIFY(f.hub->waitForRequests("GET", QStringLiteral("/api/me/call-connection"), 1));
        // Stops one millisecond short of the limit. Together with the advance by 1 below, this
        // fixes the limit to the millisecond.
        Clock::advance(CallControlService::connectionQueryTimeoutMs - 1);
        // Gives a timeout that came too early the chance to be handled and logged; without it the
        // empty list would prove little.
        TestEnv::drainEvents();
        QVERIFY(delays().isEmpty());
        Clock::advance(1);
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QCOMPARE(delays(), QList<int>{1000});
        QVERIFY(logged(QStringLiteral("CallControlService: 接続方式の取得に失敗")));
    }

    // ---- the channel -------------------------------------------------------------------------------

    void connectsWithTheBearerAndLogsTheUrlWithoutItsQuery()
    {
        // The argument becomes the query of the control URL, and the text to look for in the log
        // at the end.
        f.calls->answerWebSocket(QStringLiteral("ticket=s3cr3t-ticket"));
        // Awaited here, since the attempt ends once the channel is open and the state can be
        // checked straight away.
        TestEnv::await(service().connect());
        QVERIFY(service().isConnected());
        // The hub's side of the connection can turn up a little later than the client's, so it is
        // awaited before its request is read.
        QVERIFY(f.calls->waitForControl(1));
        const RecordedRequest upgrade = f.calls->control()->request();
        QCOMPARE(upgrade.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(f.hub->lastRequest("GET", QStringLiteral("/api/me/call-connection")).header("Accept"),
                 QByteArray("application/json"));
        // This finds a fragment and would also match a line that went on with the query, hence the
        // search through the recent lines below.
        QVERIFY(logged(QStringLiteral("CallControlService: 制御チャネルに繋いだ url=ws://127.0.0.1:%1/control")
                           .arg(f.hub->port())));
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            QVERIFY2(!line.contains(QStringLiteral("s3cr3t")), qPrintable(line));
        }
    }

    // A 401 in the handshake is not counted as a rejection: the next try comes after 1000 ms, not
    // 60000. connect() itself still completes, and the failure shows only in the state and the
    // log.
    void aRefusedUpgradeIsAnOrdinaryFailure()
    {
        f.calls->answerWebSocket();
        f.calls->controlEndpoint().refuse(401);
        TestEnv::await(service().connect());
        QVERIFY(!service().isConnected());
        QCOMPARE(delays(), QList<int>{1000});
        QVERIFY(logged(QStringLiteral("CallControlService: 制御チャネルに繋げない url=")));
    }

    // A server close soon after connecting, before any pong, looks like a rejection.
    void serverCloseVerdict_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<int>("delay");
        QTest::newRow("after 10 s") << 10000 << true << 60000;
        // The last millisecond of the 30 s window; rejectionVerdict covers 30000 itself, which is
        // already outside it.
        QTest::newRow("after 29.999 s") << 29999 << true << 60000;
        // By 40 s one ping has gone unanswered, but the client gives up only at 60 s, so it is
        // still the server that closes first.
        QTest::newRow("after 40 s") << 40000 << false << 1000;
    }
    void serverCloseVerdict()
    {
        QFETCH(int, afterMs);
        QFETCH(bool, rejected);
        QFETCH(int, delay);
        // With answered pings, the 40 s row would be ordinary because of the pong from the 30 s
        // ping. Silence leaves the age of the channel as the only reason.
        f.calls->setAnswerPings(false);
        QVERIFY(f.connectChannel());
        Clock::advance(afterMs);
        f.calls->control()->close(QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QVERIFY(logged(QStringLiteral("CallControlService: 制御チャネルが切れた code=1000 rejected=")
                       + (rejected ? QStringLiteral("true") : QStringLiteral("false"))));
        QCOMPARE(delays(), QList<int>{delay});
        QVERIFY(!service().isConnected());
    }

    // A close counts as a rejection when three things hold together: the connection time is known,
    // less than 30000 ms have passed, and no pong was seen. Each of the last three rows breaks one
    // of them.
    void rejectionVerdict_data()
    {
        QTest::addColumn<int>("connectedAt"); // -1: not known
        QTest::addColumn<int>("now");
        QTest::addColumn<bool>("pongSeen");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("10 s, no pong") << 0 << 10000 << false << true;
        QTest::newRow("10 s, a pong") << 0 << 10000 << true << false;
        QTest::newRow("30 s, no pong") << 0 << 30000 << false << false;
        QTest::newRow("not connected") << -1 << 10000 << false << false;
    }
    void rejectionVerdict()
    {
        QFETCH(int, connectedAt);
        QFETCH(int, now);
        QFETCH(bool, pongSeen);
        QFETCH(bool, rejected);
        const std::optional<qint64> at = connectedAt < 0 ? std::nullopt : std::optional<qint64>(connectedAt);
        QCOMPARE(CallControlService::looksRejected(at, now, pongSeen), rejected);
    }

    // A pong before the server's early close makes it an ordinary failure.
    void aPongBeforeAnEarlyCloseIsOrdinary()
    {
        QVERIFY(f.connectChannel());
        MessageRecorder spy(service());
        // Pongs are not handed to listeners, so the recorder cannot show that this one arrived.
        // The marker sent after it on the same channel can.
        f.calls->sendControl(QJsonObject{{"type", "pong"}});
        f.calls->sendControl(QJsonObject{{"type", "marker"}});
        QTRY_COMPARE(spy.count(), 1); // the pong was read before the marker
        // Ten seconds is an age at which serverCloseVerdict expects a rejection, so the pong alone
        // makes the difference.
        Clock::advance(10000);
        f.calls->control()->close(QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QVERIFY(logged(QStringLiteral("rejected=false")));
        QCOMPARE(delays(), QList<int>{1000});
    }

    // Without pongs: a ping at 30 s, the close with 1001 at 60 s, then an ordinary reconnection.
    void aSilentServerIsDroppedAtSixtySeconds()
    {
        f.calls->setAnswerPings(false);
        QVERIFY(f.connectChannel());
        // Kept from before the close, so that the close code can be read from this same connection
        // afterwards.
        FakeWebSocketConnection *control = f.calls->control();
        Clock::advance(CallControlService::pingIntervalMs);
        QVERIFY(FakeHubWait::until([&] { return f.calls->controlMessages("ping").size() == 1; }));
        QVERIFY(control->isOpen());
        // When the second interval ends without a pong, the client closes the channel instead of
        // sending another ping, so the count at the end is still 1.
        Clock::advance(CallControlService::pingIntervalMs);
        QVERIFY(control->waitForClosed());
        QCOMPARE(control->closeCode(), 1001);
        QVERIFY(logged(QStringLiteral("CallControlService: pong が返らないので繋ぎ直す")));
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QCOMPARE(delays(), QList<int>{1000});
        QCOMPARE(f.calls->controlMessages("ping").size(), 1);
    }

    void answeredPingsKeepTheChannel()
    {
        QVERIFY(f.connectChannel());
        MessageRecorder spy(service());
        // Four intervals make 120 s, twice the age at which a silent server is dropped.
        for (int i = 1; i <= 4; ++i) {
            Clock::advance(CallControlService::pingIntervalMs);
            QVERIFY(FakeHubWait::until([&] { return f.calls->controlMessages("ping").size() == i; }));
            // The hub answered the ping; a marker after it shows the pong has been read.
            f.calls->sendControl(QJsonObject{{"type", "marker"}});
            QTRY_COMPARE(spy.count(), i);
        }
        QVERIFY(service().isConnected());
        QVERIFY(delays().isEmpty());
    }

    // ---- receiving ---------------------------------------------------------------------------------

    void broadcastsEveryObjectButPong()
    {
        QVERIFY(f.connectChannel());
        MessageRecorder spy(service());
        // Of the six frames sent here, two reach the listeners: the objects that are not a pong.
        // The array, the loose text and the binary frame do not.
        f.calls->control()->sendText(QStringLiteral("[1,2,3]"));
        f.calls->control()->sendText(QStringLiteral("not json"));
        f.calls->sendControl(QJsonObject{{"type", "pong"}});
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        // An object without a type is passed on all the same, and its log line shows type=null.
        f.calls->sendControl(QJsonObject{{"foo", 1}});
        f.calls->control()->sendBinary(QByteArray("\x01\x02", 2));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.messages.at(0).value("type").toString(), QStringLiteral("call_answered"));
        QCOMPARE(spy.messages.at(1).value("foo").toInt(), 1);
        QVERIFY(logged(QStringLiteral("CallControlService: 受け取った type=call_answered")));
        QVERIFY(logged(QStringLiteral("CallControlService: 受け取った type=null")));
        QVERIFY(!logged(QStringLiteral("受け取った type=pong")));
        // Exactly two such lines, although three of the frames carry no JSON object.
        QTRY_COMPARE(
            DebugLogger::instance().recentForTests().filter(QStringLiteral("受け取った内容を解釈できない")).size(), 2);
    }

    // ---- sending -----------------------------------------------------------------------------------

    void placesCallsInTheHubsKeyOrderAndLogsOnlyTheLength()
    {
        // Without a channel the call is turned down with false. The number check at the end covers
        // this attempt's log lines as well.
        QVERIFY(!service().placeCall(QStringLiteral("0312345678"), {}));
        QVERIFY(logged(QStringLiteral("CallControlService: 制御チャネルに繋いでいないので発信を依頼できない")));
        QVERIFY(f.connectChannel());
        QVERIFY(service().placeCall(QStringLiteral("0312345678"),
                                    UpstreamOptions{true, QStringLiteral("201"), QStringLiteral("pbx.example")}));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        // Compared as raw text, because parsing into a QJsonObject would hide a change in the
        // order of the keys.
        const QString raw = f.calls->control()->texts().last();
        QCOMPARE(raw, QStringLiteral(R"({"type":"place_call","to":"0312345678","use_upstream":true,)"
                                     R"("upstream_username":"201","upstream_domain":"pbx.example"})"));
        // The log gets the number of digits, 10 for "0312345678", and whether an upstream is used.
        QVERIFY(logged(QStringLiteral("CallControlService: 発信を依頼する 桁数=10 上流=true")));
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            QVERIFY2(!line.contains(QStringLiteral("0312345678")), qPrintable(line));
        }
    }

    void decisionsGoOutWhenConnected()
    {
        QVERIFY(f.connectChannel());
        QVERIFY(service().answerCall(QStringLiteral("c1")));
        QVERIFY(service().rejectCall(QStringLiteral("c2")));
        // A decision without a call id is refused even while connected, and does not count among
        // the messages below.
        QVERIFY(!service().answerCall(QString()));
        QVERIFY(logged(QStringLiteral("CallControlService: 通話 ID が無いので answer_call を送れない")));
        // An empty name counts messages of whatever type, here one answer_call and one
        // reject_call.
        QVERIFY(f.calls->waitForControlMessages(QString(), 2));
        const auto sent = f.calls->controlMessages();
        QCOMPARE(sent.at(0), (QJsonObject{{"type", "answer_call"}, {"call_id", "c1"}}));
        QCOMPARE(sent.at(1), (QJsonObject{{"type", "reject_call"}, {"call_id", "c2"}}));
    }

    // A decision made while the channel is down waits up to 30 s for the next connection.
    void queuedDecisionsAreSentWhileFresh_data()
    {
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("20 s") << 20000 << true;
        // The limit is inclusive: a decision aged 30000 ms is still sent.
        QTest::newRow("exactly 30 s") << 30000 << true;
        QTest::newRow("40 s") << 40000 << false;
    }
    void queuedDecisionsAreSentWhileFresh()
    {
        QFETCH(int, ageMs);
        QFETCH(bool, sent);
        // False means "not sent now", not "lost": the decision is kept and may still go out on
        // connection.
        QVERIFY(!service().rejectCall(QStringLiteral("c1")));
        QVERIFY(!service().rejectCall(QString())); // nothing to queue without an id
        QVERIFY(logged(QStringLiteral(
            "CallControlService: 制御チャネルに繋いでいないので reject_call を控えた（繋いだ時点で送る）")));
        // The age runs from the moment of the decision, so the clock is moved before the channel
        // opens.
        Clock::advance(ageMs);
        QVERIFY(f.connectChannel());
        TestEnv::drainEvents();
        // For a stale decision the condition holds at once. The quiet period after it then leaves
        // time for a wrong message to show up before the count is checked.
        QVERIFY(FakeHubWait::until([&] { return !sent || f.calls->controlMessages("reject_call").size() == 1; }));
        QVERIFY(f.hub->quietFor());
        QCOMPARE(f.calls->controlMessages("reject_call").size(), sent ? 1 : 0);
        QCOMPARE(logged(QStringLiteral("CallControlService: 控えた reject_call は古いので送らない")), !sent);
    }

    // Twelve reports while down: the newest ten go out in order on connection, each with its
    // keys in order and "at" last, before the queued decisions.
    void reportsKeepTheNewestTen()
    {
        for (int i = 1; i <= 12; ++i) {
            service().reportCall({{QStringLiteral("call_id"), json::toJson(QStringLiteral("r%1").arg(i))},
                                  {QStringLiteral("outcome"), "audio_started"},
                                  {QStringLiteral("attempts"), 1},
                                  {QStringLiteral("ringtone_playing"), false}});
            Clock::advance(1);
        }
        service().answerCall(QStringLiteral("c1"));
        // A report is logged when it is made, not when it is sent: r1 has its line here although
        // it is one of the two dropped from the queue.
        QVERIFY(logged(QStringLiteral("CallControlService: 通話の経過 outcome=audio_started call_id=r1")));
        QVERIFY(f.connectChannel());
        // Ten reports and one decision. Reports r1 and r2 were pushed out by r11 and r12.
        QVERIFY(f.calls->waitForControlMessages(QString(), 11));
        const QStringList texts = f.calls->control()->texts();
        QCOMPARE(texts.size(), 11);
        static const QRegularExpression at(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
        for (int i = 0; i < 10; ++i) {
            // Parsed with an order-keeping parser, since the order of the keys is what the next
            // lines check.
            const auto report = json::parseOrdered(texts[i].toUtf8());
            QVERIFY(report && report->is_object());
            QStringList keys;
            for (auto it = report->begin(); it != report->end(); ++it) {
                keys << QString::fromStdString(it.key());
            }
            // The caller passes the four keys in the middle; the service puts "type" in front and
            // "at" behind them.
            QCOMPARE(keys, (QStringList{"type", "call_id", "outcome", "attempts", "ringtone_playing", "at"}));
            // The oldest report kept is r3, so text 0 must carry r3 and text 9 must carry r12.
            QCOMPARE(json::asString((*report)["call_id"]), QStringLiteral("r%1").arg(i + 3));
            QVERIFY2(at.match(*json::asString((*report)["at"])).hasMatch(), qPrintable(texts[i]));
        }
        QCOMPARE(json::asString(json::parseOrdered(texts[10].toUtf8())->at("type")), QStringLiteral("answer_call"));
    }

    // ---- following the sign-in -----------------------------------------------------------------------

    void signOutWhileWaitingStopsAndSignInConnectsAtOnce()
    {
        f.calls->connectionRoute().reply(500, "{}");
        // Already signed in, so following the sign-in starts an attempt by itself; the 500 answer
        // turns it into a waiting reconnection.
        service().watchAuth();
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        f.session->signIn(std::nullopt);
        // signIn() changes the state and raise() announces it. They must come in this order, so
        // that the service reads the new state when it is told of the change.
        f.session->session().authRevision().raise();
        QTRY_VERIFY(logged(QStringLiteral("CallControlService: 制御チャネルを閉じた")));
        QVERIFY(!service().reconnectPendingForTests());
        // Far beyond the 1 s that was pending. A timer left running would show as a second query.
        Clock::advance(120000);
        QVERIFY(f.hub->quietFor());
        QCOMPARE(f.calls->connectionQueries(), 1);

        f.calls->answerWebSocket();
        f.session->signIn(QStringLiteral("tok-1"), 7);
        f.session->session().authRevision().raise();
        // The clock is not advanced after the sign-in, so this connection comes from the
        // announcement and not from a timer.
        QVERIFY(f.calls->waitForControl(1));
        QTRY_VERIFY(service().isConnected());
        QCOMPARE(f.calls->connectionQueries(), 2);
    }

    // After sign-out the channel is closed and calls go back to the native path.
    void signOutClosesTheChannelAndLeavesTheWebSocketPath()
    {
        service().watchAuth();
        f.calls->answerWebSocket();
        f.session->session().authRevision().raise();
        QVERIFY(f.calls->waitForControl(1));
        QTRY_VERIFY(service().isConnected());
        QVERIFY(service().usesWebSocket());
        FakeWebSocketConnection *control = f.calls->control();
        f.session->signIn(std::nullopt);
        f.session->session().authRevision().raise();
        QVERIFY(control->waitForClosed());
        // A sign-out closes normally with 1000, whereas dropping a silent server uses 1001.
        QCOMPARE(control->closeCode(), 1000);
        QTRY_VERIFY(!service().isConnected());
        QVERIFY(!service().usesWebSocket());
    }

    // A sign-out while the call-connection query is under way: its answer opens nothing.
    void signOutDuringTheQueryOpensNothing()
    {
        f.calls->answerWebSocket();
        f.calls->connectionRoute().hold();
        service().watchAuth();
        // The query is now held at the hub, so the sign-out below is sure to fall between the
        // question and its answer.
        QVERIFY(f.hub->waitForHeld(1));
        f.session->signIn(std::nullopt);
        f.session->session().authRevision().raise();
        f.hub->release();
        // The end of the attempt must be awaited first, because the checks that nothing was opened
        // mean something only after the released answer has been dealt with.
        QVERIFY(FakeHubWait::until([] { return !service().attemptRunningForTests(); }));
        QVERIFY(f.hub->quietFor());
        QCOMPARE(f.calls->controlConnectionCount(), 0);
        QVERIFY(!service().isConnected());
        QVERIFY(!service().usesWebSocket());
        // An attempt given up because of a sign-out is not a failure, so no reconnection is
        // scheduled.
        QVERIFY(delays().isEmpty());
    }

    // A sign-out while the handshake runs: the channel is closed as soon as it has opened.
    void signOutDuringTheHandshakeClosesTheChannel()
    {
        f.calls->answerWebSocket();
        // Runs while the hub is deciding on the upgrade, which places the sign-out inside the
        // handshake. Returning no answer of its own lets the upgrade go through.
        f.calls->controlEndpoint().decideUpgrade([this](const RecordedRequest &) -> std::optional<FakeAnswer> {
            f.session->signIn(std::nullopt);
            f.session->session().authRevision().raise();
            return std::nullopt;
        });
        service().watchAuth();
        QVERIFY(f.calls->waitForControl(1));
        FakeWebSocketConnection *control = f.calls->controlEndpoint().lastConnection();
        QVERIFY(control->waitForClosed());
        QVERIFY(FakeHubWait::until([] { return !service().attemptRunningForTests(); }));
        QVERIFY(!service().isConnected());
        // One channel did open, as the wait above shows; what counts is that none is left open.
        QCOMPARE(f.calls->openControlCount(), 0);
        QVERIFY(logged(QStringLiteral("CallControlService: 繋ぐ途中でログイン状態が変わったので閉じる")));
    }

    // One channel at a time: connect while a reconnection waits takes its place; two connects
    // at once make one attempt.
    void neverTwoChannels()
    {
        f.calls->connectionRoute().reply(500, "{}");
        fireAndForget(QStringLiteral("test"), service().connect());
        QVERIFY(FakeHubWait::until([] { return delays().size() == 1; }));
        QVERIFY(service().reconnectPendingForTests());
        f.calls->answerWebSocket();
        // The clock does not move here, so the new attempt replaces the pending 1 s wait instead
        // of following from it. The second call finds the first under way and adds nothing.
        fireAndForget(QStringLiteral("test"), service().connect());
        fireAndForget(QStringLiteral("test"), service().connect());
        QVERIFY(f.calls->waitForControl(1));
        QTRY_VERIFY(service().isConnected());
        QVERIFY(!service().reconnectPendingForTests());
        // Long enough for the replaced timer to have fired had it survived. The two queries are
        // the failed one and the one shared by both connects.
        Clock::advance(60000);
        QVERIFY(f.hub->quietFor());
        QCOMPARE(f.calls->connectionQueries(), 2);
        QCOMPARE(f.calls->controlConnectionCount(), 1);
        // With the channel open, connect() returns without asking the hub again.
        TestEnv::await(service().connect());
        QCOMPARE(f.calls->connectionQueries(), 2);
    }
};
APP_TEST(TestCallControlService);

#include "test_call_control_service.moc"
