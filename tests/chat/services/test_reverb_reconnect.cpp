#include "realtime_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>

namespace {
const QString room7 = QStringLiteral("private-chat.room-7");

struct Retry {
    int delayMs;
    int retry;
};

// The reconnections the client has logged so far: the delay and the retry count of each.
QList<Retry> loggedRetries()
{
    static const QRegularExpression line(
        QStringLiteral("^ReverbService: WebSocket 切断、再接続を (\\d+)ms 後に試行 \\(retry=(\\d+)\\)$"));
    QList<Retry> out;
    for (const QString &l : DebugLogger::instance().recentForTests()) {
        const auto m = line.match(l);
        if (m.hasMatch()) {
            out << Retry{m.captured(1).toInt(), m.captured(2).toInt()};
        }
    }
    return out;
}

bool waitForRetries(int n)
{
    return FakeHubWait::until([n] { return loggedRetries().size() >= n; });
}

// The delay of a retry: whole seconds of the back-off plus 0..999 ms.
bool withinBackoff(int delayMs, int seconds) { return delayMs >= seconds * 1000 && delayMs <= seconds * 1000 + 999; }

// The retries of a refused subscription the client has logged: their delays.
QList<int> loggedSubscriptionRetries()
{
    static const QRegularExpression line(
        QStringLiteral("^ReverbService: 購読を (\\d+)ms 後に再試行 channel=private-chat\\.room-7 \\(retry=(\\d+)\\)$"));
    QList<int> out;
    for (const QString &l : DebugLogger::instance().recentForTests()) {
        if (const auto m = line.match(l); m.hasMatch()) {
            out << m.captured(1).toInt();
        }
    }
    return out;
}
} // namespace

// Reconnection, time limits and disconnecting, with the client's timers on virtual time: the
// back-off is read from the logged delays and the clock is moved by exactly those.
class TestReverbReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Clock::useVirtualTime(); }
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    void backoffGrowsWhileTheServerClosesAndResetsOnConfirmation()
    {
        RealtimeRig rig;
        using G = FakeRealtime::Greeting;
        rig.realtime->queueGreetings({G::closeWithoutConfirm, G::closeWithoutConfirm, G::closeWithoutConfirm});
        RealtimeConsole console;
        ReverbService client;
        int reconnected = 0;
        client.setOnReconnected([&] {
            ++reconnected;
            // The owner subscribes again from the hook.
            fireAndForget(QStringLiteral("test.resubscribe"), client.subscribe(room7));
        });

        // The first attempt fails to its caller: the socket closed before the confirmation.
        const auto error = TestEnv::awaitError(client.connect());
        QVERIFY(error && error->contains(QStringLiteral("WebSocket closed before connect")));
        const QString host = QStringLiteral("host=127.0.0.1:") + QString::number(rig.hub->port());
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: 接続確立前に")),
                 QStringList{QStringLiteral("ReverbService: 接続確立前に WebSocket がクローズ ") + host});
        QVERIFY(loggedLines(QStringLiteral("ReverbService: connect 失敗 "))
                    .value(0)
                    .startsWith(QStringLiteral("ReverbService: connect 失敗 ") + host + QStringLiteral("  ERROR: ")));
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: socket closed")));
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: connect failed")));

        // Each failed attempt schedules the next one with the next delay: about 1, 2, then 4 s.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(waitForRetries(i + 1));
            const Retry r = loggedRetries().at(i);
            QCOMPARE(r.retry, i + 1);
            QVERIFY2(withinBackoff(r.delayMs, 1 << i), qPrintable(QString::number(r.delayMs)));
            QVERIFY(client.isReconnectPending());
            QCOMPARE(rig.realtime->connections().size(), i + 1);
            // Nothing happens a millisecond early.
            Clock::advance(r.delayMs - 1);
            QVERIFY(client.isReconnectPending());
            Clock::advance(1);
            QVERIFY(rig.realtime->waitForConnections(i + 2));
        }
        // The fourth connection is confirmed: the hook runs once and subscribes again.
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QCOMPARE(reconnected, 1);
        QCOMPARE(client.retryCount(), 0);
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: reconnected")));

        // A drop after a confirmed connection starts again at about 1 s.
        rig.realtime->lastConnection()->close(QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY(waitForRetries(4));
        const Retry afterConfirmation = loggedRetries().at(3);
        QCOMPARE(afterConfirmation.retry, 1);
        QVERIFY(withinBackoff(afterConfirmation.delayMs, 1));
        Clock::advance(afterConfirmation.delayMs);
        QVERIFY(rig.realtime->waitForSubscriptions(room7, 2));
        QCOMPARE(reconnected, 2);
        QCOMPARE(loggedRetries().size(), 4);
        client.disconnect();
    }

    void backoffCapsAtThirtySeconds()
    {
        RealtimeRig rig;
        rig.realtime->setDefaultGreeting(FakeRealtime::Greeting::closeWithoutConfirm);
        ReverbService client;
        QVERIFY(TestEnv::awaitError(client.connect()).has_value());
        const QList<int> seconds{1, 2, 4, 8, 16, 30, 30};
        for (int i = 0; i < seconds.size(); ++i) {
            QVERIFY(waitForRetries(i + 1));
            const Retry r = loggedRetries().at(i);
            QCOMPARE(r.retry, i + 1);
            QVERIFY2(withinBackoff(r.delayMs, seconds[i]), qPrintable(QString::number(r.delayMs)));
            Clock::advance(r.delayMs);
        }
        client.disconnect();
    }

    // A server that takes the upgrade but never confirms: connect() fails after 10 s, the socket
    // is closed by the client, and the client tries again on the back-off.
    void confirmationTimeOutClosesTheSocketAndReconnects()
    {
        RealtimeRig rig;
        rig.realtime->queueGreetings({FakeRealtime::Greeting::silent});
        ReverbService client;
        int reconnected = 0;
        client.setOnReconnected([&] { ++reconnected; });
        auto connecting = client.connect();
        QVERIFY(rig.realtime->waitForConnections(1));
        FakeWebSocketConnection *stale = rig.realtime->lastConnection();

        Clock::advance(ReverbService::connectTimeoutMs - 1);
        QVERIFY(loggedRetries().isEmpty());
        Clock::advance(1);
        const auto error = TestEnv::awaitError(std::move(connecting));
        QVERIFY(error && error->contains(QStringLiteral("10000ms")));
        QVERIFY(stale->waitForClosed());
        QCOMPARE(stale->closeCode(), 1000);
        QCOMPARE(loggedRetries().size(), 1);
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: connect 失敗")).size(), 1);

        Clock::advance(loggedRetries().at(0).delayMs);
        QVERIFY(rig.realtime->waitForConnections(2));
        QTRY_COMPARE(reconnected, 1);
        QCOMPARE(client.socketId(), std::optional<QString>(rig.realtime->socketIdOf(rig.realtime->lastConnection())));
        client.disconnect();
    }

    // After a timed-out attempt the client lives on its newer socket alone: the old one cannot
    // make it drop the live one, a ping is answered on the socket that sent it, and a room event
    // arrives once.
    void aLeftOverSocketNeverDisturbsTheLiveOne()
    {
        RealtimeRig rig;
        rig.realtime->queueGreetings({FakeRealtime::Greeting::silent});
        ReverbService client;
        client.setOnReconnected([&] { fireAndForget(QStringLiteral("test.resubscribe"), client.subscribe(room7)); });
        FrameRecorder recorder(client);
        auto connecting = client.connect();
        QVERIFY(rig.realtime->waitForConnections(1));
        FakeWebSocketConnection *stale = rig.realtime->lastConnection();
        Clock::advance(ReverbService::connectTimeoutMs);
        QVERIFY(TestEnv::awaitError(std::move(connecting)).has_value());
        Clock::advance(loggedRetries().at(0).delayMs);
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        FakeWebSocketConnection *live = rig.realtime->lastConnection();
        QVERIFY(live != stale);

        // What the old socket does now never reaches the client.
        rig.realtime->confirm(stale);
        rig.realtime->sendPing(stale);
        stale->abort();
        live->clearFrames();
        rig.realtime->sendPing(live);
        QVERIFY(live->waitForFrames(1));
        QCOMPARE(live->texts(), QStringList{QStringLiteral("{\"event\":\"pusher:pong\"}")});
        QCOMPARE(rig.realtime->broadcast(room7, QStringLiteral("message.sent"), QJsonObject{{QStringLiteral("id"), 5}}),
                 1);
        QTRY_COMPARE(recorder.count(QStringLiteral("message.sent")), 1);
        QCOMPARE(recorder.count(QStringLiteral("pusher:connection_established")), 1);
        QCOMPARE(loggedRetries().size(), 1);
        QVERIFY(client.hasSocket());
        QVERIFY(!client.isReconnectPending());
        QCOMPARE(rig.realtime->subscriptionCount(room7), 1);
        client.disconnect();
    }

    // A connection that drops with an error schedules one reconnection, not one per signal.
    void aBrokenConnectionSchedulesOneReconnection()
    {
        RealtimeRig rig;
        RealtimeConsole console;
        ReverbService client;
        TestEnv::await(client.connect());
        rig.realtime->lastConnection()->abort();
        QVERIFY(waitForRetries(1));
        TestEnv::drainEvents();
        QCOMPARE(loggedRetries().size(), 1);
        QVERIFY(withinBackoff(loggedRetries().at(0).delayMs, 1));
        QVERIFY(client.isReconnectPending());
        QVERIFY(!client.hasSocket());
        client.disconnect();
    }

    // The path dies without a FIN or RST: the server falls silent and the socket stays open. After
    // the server's activity timeout (capped at 120 s) the client pings; when nothing answers in
    // 30 s it closes, reconnects on the back-off and its owner subscribes again.
    void aHalfOpenPathIsPingedThenReplaced_data()
    {
        QTest::addColumn<int>("announcedSeconds");
        QTest::addColumn<int>("silenceCloseMs");
        QTest::addColumn<int>("pingAfterMs");
        QTest::newRow("the server's 30 s") << 30 << FakeRealtime::defaultSilenceCloseMs << 30000;
        QTest::newRow("a server's 300 s, capped at 120 s") << 300 << 0 << 120000;
    }
    void aHalfOpenPathIsPingedThenReplaced()
    {
        QFETCH(int, announcedSeconds);
        QFETCH(int, silenceCloseMs);
        QFETCH(int, pingAfterMs);
        RealtimeRig rig;
        rig.realtime->setActivityTimeout(announcedSeconds, silenceCloseMs);
        RealtimeConsole console;
        ReverbService client;
        int reconnected = 0;
        client.setOnReconnected([&] {
            ++reconnected;
            fireAndForget(QStringLiteral("test.resubscribe"), client.subscribe(room7));
        });
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QCOMPARE(client.activityTimeoutMs(), pingAfterMs);
        FakeWebSocketConnection *dead = rig.realtime->lastConnection();
        rig.realtime->stopAnswering(dead);

        Clock::advance(pingAfterMs - 1);
        QCOMPARE(FakeRealtime::framesFrom(dead, QStringLiteral("pusher:ping")), 0);
        Clock::advance(1);
        QVERIFY(FakeHubWait::until([&] { return FakeRealtime::framesFrom(dead, QStringLiteral("pusher:ping")) == 1; }));
        QCOMPARE(dead->jsonMessages().constLast(),
                 (QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:ping")},
                              {QStringLiteral("data"), QJsonObject{}}}));
        // Nothing comes back: 30 s later the path counts as dead.
        Clock::advance(ReverbService::pongTimeoutMs - 1);
        QVERIFY(client.hasSocket());
        QVERIFY(loggedRetries().isEmpty());
        Clock::advance(1);
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: pusher:ping に")),
                 QStringList{
                     QStringLiteral("ReverbService: pusher:ping に 30 秒応答がないため切断して再接続 host=127.0.0.1:")
                     + QString::number(rig.hub->port())});
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: no answer to ping")));
        QCOMPARE(loggedRetries().size(), 1);
        QVERIFY(withinBackoff(loggedRetries().at(0).delayMs, 1));
        QVERIFY(!client.hasSocket());
        // The client closes the dead socket, its close unanswered, and does not wait for it.
        QVERIFY(dead->waitForClosed());
        QCOMPARE(dead->unansweredCloses(), QList<int>{1000});
        QCOMPARE(dead->unansweredPings(), 0);

        Clock::advance(loggedRetries().at(0).delayMs);
        QVERIFY(rig.realtime->waitForSubscriptions(room7, 2));
        QCOMPARE(reconnected, 1);
        QVERIFY(rig.realtime->lastConnection() != dead);
        QCOMPARE(rig.realtime->subscriptionsOf(rig.realtime->lastConnection()), QStringList{room7});
        client.disconnect();
    }

    // The path dies while the client still has much to write (a long frame fills what the path
    // holds): the dead socket cannot even finish writing, so its close cannot finish either. The
    // client drops it after its grace time, and meanwhile connects again as usual.
    void aCloseThatCannotFinishIsCutShort()
    {
        RealtimeRig rig;
        ReverbService client;
        client.setOnReconnected([&] { fireAndForget(QStringLiteral("test.resubscribe"), client.subscribe(room7)); });
        TestEnv::await(client.connect());
        FakeWebSocketConnection *dead = rig.realtime->lastConnection();
        rig.realtime->stopAnswering(dead);
        const QString longChannel(16 * 1024 * 1024, QLatin1Char('c'));
        QVERIFY(TestEnv::await(client.subscribe(longChannel)));

        Clock::advance(FakeRealtime::defaultActivitySeconds * 1000 + ReverbService::pongTimeoutMs);
        QVERIFY(waitForRetries(1));
        const QString cutShort = QStringLiteral("ReverbService: WebSocket のクローズが 5 秒で終わらないため破棄");
        Clock::advance(loggedRetries().at(0).delayMs);
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QVERIFY(rig.hub->quietFor());
        QVERIFY(loggedLines(cutShort).isEmpty());
        QVERIFY(dead->unansweredCloses().isEmpty()); // still behind the long frame
        Clock::advance(ReverbService::closeGraceMs - loggedRetries().at(0).delayMs - 1);
        QVERIFY(loggedLines(cutShort).isEmpty());
        Clock::advance(1);
        QCOMPARE(loggedLines(cutShort),
                 QStringList{cutShort + QStringLiteral(" host=127.0.0.1:") + QString::number(rig.hub->port())});
        QCOMPARE(rig.realtime->connections().size(), 2);
        QVERIFY(rig.realtime->lastConnection()->isOpen());
        client.disconnect();
    }

    // A half-open path of the fake answers nothing at any layer, the WebSocket's own included: a
    // WebSocket ping gets no pong and a close no closing handshake; what the client sent is seen
    // on the wire all the same.
    void aHalfOpenPathAnswersNothingAtAnyLayer()
    {
        RealtimeRig rig;
        QWebSocket peer;
        int pongs = 0;
        QObject::connect(&peer, &QWebSocket::pong, [&] { ++pongs; });
        QStringList heard;
        QObject::connect(&peer, &QWebSocket::textMessageReceived, [&](const QString &text) { heard << text; });
        peer.open(rig.hub->webSocketUrl(QStringLiteral("/app/") + rig.realtime->appKey()
                                        + QStringLiteral("?protocol=7&client=peer&version=1.0")));
        QVERIFY(rig.realtime->waitForConnections(1));
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        QVERIFY(FakeHubWait::until([&] { return heard.size() == 1; }));
        // Answered while the path lives.
        peer.ping();
        QVERIFY(FakeHubWait::until([&] { return pongs == 1; }));

        rig.realtime->stopAnswering(connection);
        peer.ping();
        peer.sendTextMessage(QStringLiteral(R"({"event":"pusher:ping","data":{}})"));
        peer.sendTextMessage(QString(70000, QLatin1Char('x'))); // a frame with a 64-bit length
        QVERIFY(FakeHubWait::until([&] { return connection->texts().size() == 2; }));
        QVERIFY(rig.hub->quietFor());
        QCOMPARE(pongs, 1);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(connection->unansweredPings(), 1);
        QCOMPARE(FakeRealtime::framesFrom(connection, QStringLiteral("pusher:ping")), 1);
        QCOMPARE(connection->texts().at(1).size(), 70000);
        QCOMPARE(rig.realtime->pingsFrom(connection), 0);
        QVERIFY(connection->isOpen());
        // The client's close gets no closing handshake back; its own end of the connection is
        // what ends it.
        peer.close(QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(connection->waitForClosed());
        QCOMPARE(connection->unansweredCloses(), QList<int>{1000});
        QCOMPARE(heard.size(), 1);
    }

    // A real server closes a connection it has heard nothing from for 120 s (after announcing 30)
    // with 4201, even while it sends the client events. The client's pings keep its connection
    // open, in a quiet room and in a busy one where only the server speaks; a client that only
    // listens, beside it, is closed.
    void aConnectionIsKeptOpenByThePing_data()
    {
        QTest::addColumn<bool>("busy"); // the server sends the room an event every 10 s
        QTest::newRow("a quiet room") << false;
        QTest::newRow("a busy room, the client silent") << true;
    }
    void aConnectionIsKeptOpenByThePing()
    {
        QFETCH(bool, busy);
        RealtimeRig rig;
        ReverbService client;
        FrameRecorder recorder(client);
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        QWebSocket listener;
        listener.open(rig.hub->webSocketUrl(QStringLiteral("/app/") + rig.realtime->appKey()
                                            + QStringLiteral("?protocol=7&client=listener&version=1.0")));
        QVERIFY(rig.realtime->waitForConnections(2));
        FakeWebSocketConnection *quiet = rig.realtime->lastConnection();

        // Five activity timeouts: 150 s, past the server's 120.
        int events = 0;
        for (int seconds = 10; seconds <= 150; seconds += 10) {
            Clock::advance(10000);
            if (busy) {
                QCOMPARE(rig.realtime->broadcast(room7, QStringLiteral("message.sent"),
                                                 QJsonObject{{QStringLiteral("id"), ++events}}),
                         1);
                QTRY_COMPARE(recorder.count(QStringLiteral("message.sent")), events);
            }
            if (seconds % FakeRealtime::defaultActivitySeconds == 0) {
                const int pings = seconds / FakeRealtime::defaultActivitySeconds;
                QVERIFY(FakeHubWait::until([&] { return rig.realtime->pingsFrom(connection) == pings; }));
                QTRY_COMPARE(recorder.count(QStringLiteral("pusher:pong")), pings);
            }
        }
        QVERIFY(quiet->waitForClosed());
        QCOMPARE(quiet->closeCode(), 4201);
        QVERIFY(connection->isOpen());
        QCOMPARE(rig.realtime->connections().size(), 2);
        QVERIFY(loggedRetries().isEmpty());
        QVERIFY(loggedLines(QStringLiteral("ReverbService: pusher:ping に")).isEmpty());
        QCOMPARE(rig.realtime->broadcast(room7, QStringLiteral("message.sent"),
                                         QJsonObject{{QStringLiteral("id"), events + 1}}),
                 1);
        QTRY_COMPARE(recorder.count(QStringLiteral("message.sent")), events + 1);
        client.disconnect();
    }

    // The server's close code (or the code of its pusher:error) decides what follows: 4000-4099
    // no reconnection until the owner connects again, 4100-4199 the back-off, 4200-4299 about a
    // second each time, never sooner. Every connection here is refused with the code.
    void serverCodesDecideTheReconnection_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("errorFrame");
        QTest::addColumn<QList<int>>("delaySeconds"); // the first three reconnections; none: stops
        QTest::addColumn<QString>("follows");
        QTest::newRow("4001 unknown key, error and close") << 4001 << true << QList<int>{} << "（再接続しない）";
        QTest::newRow("4001 close only") << 4001 << false << QList<int>{} << "（再接続しない）";
        QTest::newRow("4009 unauthorised connection") << 4009 << true << QList<int>{} << "（再接続しない）";
        QTest::newRow("4100 over capacity") << 4100 << true << QList<int>{1, 2, 4} << "（間をおいて再接続）";
        QTest::newRow("4100 close only") << 4100 << false << QList<int>{1, 2, 4} << "（間をおいて再接続）";
        QTest::newRow("4200 reconnect, error and close") << 4200 << true << QList<int>{1, 1, 1} << "（すぐに再接続）";
        QTest::newRow("4200 close only") << 4200 << false << QList<int>{1, 1, 1} << "（すぐに再接続）";
        QTest::newRow("4201 no pong") << 4201 << false << QList<int>{1, 1, 1} << "（すぐに再接続）";
    }
    void serverCodesDecideTheReconnection()
    {
        QFETCH(int, code);
        QFETCH(bool, errorFrame);
        QFETCH(QList<int>, delaySeconds);
        QFETCH(QString, follows);
        RealtimeRig rig;
        rig.realtime->refuseConnectionsWith(code, errorFrame);
        ReverbService client;
        QVERIFY(TestEnv::awaitError(client.connect()).has_value());
        const QString line = QStringLiteral("ReverbService: サーバが code=") + QString::number(code)
                             + QStringLiteral(" で切断") + follows;
        QVERIFY(FakeHubWait::until([&] { return !loggedLines(line).isEmpty(); }));
        if (delaySeconds.isEmpty()) {
            TestEnv::drainEvents();
            QVERIFY(client.isStoppedByServer());
            QVERIFY(!client.isReconnectPending());
            QVERIFY(!client.hasSocket());
            Clock::advance(10 * 60 * 1000);
            QVERIFY(rig.hub->quietFor());
            QCOMPARE(rig.realtime->connections().size(), 1);
            QVERIFY(loggedRetries().isEmpty());
            // The owner's next connect (a sign-in, the window coming back) tries again.
            rig.realtime->refuseConnectionsWith(0);
            TestEnv::await(client.connect());
            QVERIFY(!client.isStoppedByServer());
            QCOMPARE(rig.realtime->connections().size(), 2);
            client.disconnect();
            return;
        }
        for (int i = 0; i < delaySeconds.size(); ++i) {
            QVERIFY(waitForRetries(i + 1));
            const Retry r = loggedRetries().at(i);
            QVERIFY2(withinBackoff(r.delayMs, delaySeconds[i]), qPrintable(QString::number(r.delayMs)));
            Clock::advance(r.delayMs - 1);
            QCOMPARE(rig.realtime->connections().size(), i + 1);
            Clock::advance(1);
            QVERIFY(rig.realtime->waitForConnections(i + 2));
        }
        QVERIFY(!client.isStoppedByServer());
        client.disconnect();
    }

    // A subscription the server refuses (a signature out of step) is made again on the back-off,
    // each time with a new authorisation from the hub, until the server takes it.
    void aRefusedSubscriptionIsRetriedWithANewAuthorisation()
    {
        RealtimeRig rig;
        rig.realtime->spoilAuthorisations(2);
        RealtimeConsole console;
        ReverbService client;
        FrameRecorder recorder(client);
        TestEnv::await(client.connect());
        QVERIFY(TestEnv::await(client.subscribe(room7)));
        QTRY_COMPARE(recorder.count(QStringLiteral("pusher:subscription_error")), 1);
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: サーバが購読を拒否")),
                 QStringList{QStringLiteral("ReverbService: サーバが購読を拒否 channel=private-chat.room-7 status=401 "
                                            "error=The connection is unauthorized.")});
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: subscription refused")));
        QVERIFY(client.isSubscriptionRetryPending(room7));

        for (int i = 0; i < 2; ++i) {
            QVERIFY(FakeHubWait::until([&] { return loggedSubscriptionRetries().size() == i + 1; }));
            const int delay = loggedSubscriptionRetries().at(i);
            QVERIFY2(withinBackoff(delay, 1 << i), qPrintable(QString::number(delay)));
            Clock::advance(delay - 1);
            QCOMPARE(rig.realtime->authorisationRequests(), i + 1);
            Clock::advance(1);
            QVERIFY(FakeHubWait::until([&] { return rig.realtime->authorisationRequests() == i + 2; }));
        }
        // The third authorisation is taken, and no further one is asked for.
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QCOMPARE(rig.realtime->rejectedSubscriptions(), 2);
        Clock::advance(20000);
        QCOMPARE(rig.realtime->authorisationRequests(), 3);
        QCOMPARE(loggedSubscriptionRetries().size(), 2);
        // The socket and its confirmation stayed the same all along.
        QCOMPARE(rig.realtime->connections().size(), 1);
        QVERIFY(loggedRetries().isEmpty());
        client.disconnect();
    }

    // A retry whose authorisation the hub does not give (a refusal, a failure of its own) is not
    // the last one: the next comes on the same back-off, on the same connection, until the hub
    // authorises it and the server takes it.
    void aRetryWhoseAuthorisationFailsIsRetriedOnTheBackOff_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused, 403") << 403;
        QTest::newRow("the hub's failure, 500") << 500;
    }
    void aRetryWhoseAuthorisationFailsIsRetriedOnTheBackOff()
    {
        QFETCH(int, status);
        RealtimeRig rig;
        rig.realtime->spoilAuthorisations(1);
        ReverbService client;
        FrameRecorder recorder(client);
        TestEnv::await(client.connect());
        QVERIFY(TestEnv::await(client.subscribe(room7)));
        QTRY_COMPARE(recorder.count(QStringLiteral("pusher:subscription_error")), 1);
        rig.realtime->refuseAuthorisation(status);

        // Two retries are not authorised; the third is.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(FakeHubWait::until([&] { return loggedSubscriptionRetries().size() == i + 1; }));
            const int delay = loggedSubscriptionRetries().at(i);
            QVERIFY2(withinBackoff(delay, 1 << i), qPrintable(QString::number(delay)));
            QVERIFY(client.isSubscriptionRetryPending(room7));
            if (i == 2) {
                rig.realtime->refuseAuthorisation(0);
            }
            Clock::advance(delay - 1);
            QCOMPARE(rig.realtime->authorisationRequests(), i + 1);
            Clock::advance(1);
            QVERIFY(FakeHubWait::until([&] { return rig.realtime->authorisationRequests() == i + 2; }));
        }
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: broadcasting 認可に失敗し購読を中止")).size(), 2);
        QVERIFY(!client.isSubscriptionRetryPending(room7));
        Clock::advance(20000);
        QVERIFY(rig.hub->quietFor());
        QCOMPARE(rig.realtime->authorisationRequests(), 4);
        QCOMPARE(loggedSubscriptionRetries().size(), 3);
        QCOMPARE(rig.realtime->connections().size(), 1);
        QVERIFY(loggedRetries().isEmpty());
        client.disconnect();
    }

    void disconnectStopsReconnecting()
    {
        RealtimeRig rig;
        ReverbService client;
        TestEnv::await(client.connect());
        FakeWebSocketConnection *first = rig.realtime->lastConnection();

        // Closed for good while connected: code 1000, and no reconnection however long we wait.
        client.disconnect();
        QVERIFY(first->waitForClosed());
        QCOMPARE(first->closeCode(), 1000);
        Clock::advance(120000);
        QVERIFY(rig.hub->quietFor());
        QVERIFY(loggedRetries().isEmpty());
        QCOMPARE(rig.hub->requestsWhere([](const RecordedRequest &r) { return r.webSocketUpgrade; }).size(), 1);

        // Closed while a reconnection is pending: the pending one is cancelled.
        TestEnv::await(client.connect());
        rig.realtime->lastConnection()->close();
        QVERIFY(waitForRetries(1));
        QVERIFY(client.isReconnectPending());
        client.disconnect();
        QVERIFY(!client.isReconnectPending());
        Clock::advance(120000);
        QVERIFY(rig.hub->quietFor());
        QCOMPARE(rig.hub->requestsWhere([](const RecordedRequest &r) { return r.webSocketUpgrade; }).size(), 2);
    }
};

APP_TEST(TestReverbReconnect);

#include "test_reverb_reconnect.moc"
