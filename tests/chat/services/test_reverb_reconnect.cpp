#include "realtime_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"

#include <QRegularExpression>
#include <QTest>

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
