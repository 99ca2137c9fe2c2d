/*
 * Runs a ReverbService client over real loopback sockets against a scripted hub and checks both
 * ends: the requests and frames the server received, and the console lines, log lines and state
 * flags on the client. A typical test builds a RealtimeRig, sets any special greeting before
 * connect(), fetches the server's end of the socket with lastConnection(), then subscribes or
 * pushes frames. Sending and receiving are asynchronous, so a test waits for an effect before
 * asserting it, and drains events before asserting that something did not happen. Log lines
 * outlive a single test, which is why init() clears them. Functions ending in _data supply the
 * rows for the test of the same name.
 */
#include "realtime_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/task_util.h"
#include "build_settings/build_settings.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>

namespace {
// The channel name as it travels on the wire. The first test subscribes through
// ChatConfig::roomChannel(7) and then waits for this string, which ties the two spellings
// together.
const QString room7 = QStringLiteral("private-chat.room-7");

// Returns the earliest subscribe frame the server holds for this connection. With none it returns
// an empty object, so a comparison with the expected frame fails cleanly instead of reading a
// missing element.
QJsonObject subscribeFrameOf(FakeWebSocketConnection *connection)
{
    for (const QJsonObject &frame : connection->jsonMessages()) {
        if (frame.value(QStringLiteral("event")) == QLatin1String("pusher:subscribe")) {
            return frame;
        }
    }
    return {};
}

// Used mainly to prove absence: a result of 0 means that no subscription was sent on this socket,
// whatever its channel.
int subscribeFrames(FakeWebSocketConnection *connection)
{
    return FakeRealtime::framesFrom(connection, QStringLiteral("pusher:subscribe"));
}

// Text that is malformed or not an object becomes an empty object, so a later lookup gives an
// empty string and the comparison fails.
QJsonObject parsed(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }
} // namespace

// The realtime client against the fake hub's protocol-7 endpoint over loopback, in real time.
class TestReverbService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. Several tests
    // compare the complete list of matching log lines, so a line left by an earlier run would make
    // them fail.
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    void connectsAndSubscribesThroughTheHubsAuthorisation()
    {
        // The steps depend on each other: connect() yields the socket id, the id and channel go
        // into the authorisation request, and the signature that comes back goes into the
        // subscribe frame.
        RealtimeRig rig;
        RealtimeConsole console;
        ReverbService client;
        TestEnv::await(client.connect());

        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        QVERIFY(connection);
        QCOMPARE(connection->path(), QStringLiteral("/app/") + QString::fromUtf8(BuildSettings::realtimeAppKey()));
        QCOMPARE(connection->rawQuery(), QByteArray("protocol=7&client=fernio-desktop&version=1.0"));
        // The id is read from the server's side and then compared with the client's, so the test
        // needs no fixed value. The dot only confirms the two-part shape of the default greeting's
        // id.
        const QString socketId = rig.realtime->socketIdOf(connection);
        QVERIFY(socketId.contains(QLatin1Char('.')));
        QCOMPARE(client.socketId(), std::optional<QString>(socketId));

        TestEnv::await(client.subscribe(ChatConfig::roomChannel(7)));
        // The end of subscribe() on the client does not show that the server has read the frame,
        // so this waits for the server's side before the frame is inspected.
        QVERIFY(rig.realtime->waitForSubscriptions(room7));

        // The hub was asked for exactly this socket and channel, with the user's token.
        const auto authRequests = rig.hub->requests("POST", QStringLiteral("/api/broadcasting/auth"));
        // QCOMPARE leaves the test function on a mismatch, so the element at index 0 is read only
        // when exactly one request exists.
        QCOMPARE(authRequests.size(), 1);
        QCOMPARE(authRequests[0].jsonObject(),
                 (QJsonObject{{QStringLiteral("socket_id"), socketId}, {QStringLiteral("channel_name"), room7}}));
        QCOMPARE(authRequests[0].header("Authorization"), QByteArray("Bearer tok-rt"));

        // The subscribe frame carries the hub's signed auth, which the endpoint accepted.
        QCOMPARE(subscribeFrameOf(connection),
                 (QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                              {QStringLiteral("data"),
                               QJsonObject{{QStringLiteral("channel"), room7},
                                           {QStringLiteral("auth"), rig.realtime->authFor(socketId, room7)}}}}));
        QCOMPARE(rig.realtime->rejectedSubscriptions(), 0);

        QVERIFY(console.lines().contains(QStringLiteral("Reverb: connection established")));
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: subscribed to private-chat.room-7")));
        // The two texts checked above belong to the console alone; neither may turn up among the
        // log lines.
        QVERIFY(loggedLines(QStringLiteral("Reverb:")).isEmpty());
        client.disconnect();
    }

    void socketIdShapes_data()
    {
        // The enum travels as an int, a type that Qt's test tables already know, and is cast back
        // where it is used.
        QTest::addColumn<int>("greeting");
        QTest::newRow("JSON text with a text id") << int(FakeRealtime::Greeting::confirm);
        QTest::newRow("object with a numeric id") << int(FakeRealtime::Greeting::confirmAsObject);
    }
    void socketIdShapes()
    {
        QFETCH(int, greeting);
        RealtimeRig rig;
        // The greeting is what the server says to a new connection, so it has to be chosen before
        // connect().
        rig.realtime->setDefaultGreeting(FakeRealtime::Greeting(greeting));
        ReverbService client;
        TestEnv::await(client.connect());
        const QString expected = rig.realtime->socketIdOf(rig.realtime->lastConnection());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(client.socketId(), std::optional<QString>(expected));
        if (FakeRealtime::Greeting(greeting) == FakeRealtime::Greeting::confirmAsObject) {
            QCOMPARE(expected, QStringLiteral("4201")); // the number's decimal text, no ".0"
        }
        // The id works for the hub's signature either way.
        TestEnv::await(client.subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
    }

    void subscribeBeforeTheConfirmationIsDropped()
    {
        // With the silent greeting the socket is open but has no id yet. A private channel's
        // signature covers that id, so subscribe() must give up before it asks the hub for
        // anything.
        RealtimeRig rig;
        rig.realtime->setDefaultGreeting(FakeRealtime::Greeting::silent);
        RealtimeConsole console;
        ReverbService client;
        // The task is kept rather than awaited here: it cannot finish until confirm() is called
        // further down, and waiting now would block the test.
        auto connecting = client.connect();
        QVERIFY(rig.realtime->waitForConnections(1));
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();

        TestEnv::await(client.subscribe(room7));
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: private channel")),
                 QStringList{QStringLiteral("ReverbService: private channel を認可できず破棄 "
                                            "channel=private-chat.room-7 socketId=null authorizer=あり")});
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: cannot authorize private channel")));
        QCOMPARE(rig.realtime->authorisationRequests(), 0);

        // The late confirmation lets the pending connect() finish. The count of 0 after it shows
        // that the dropped subscription was not stored and sent once the id became known.
        rig.realtime->confirm(connection);
        TestEnv::await(std::move(connecting));
        QCOMPARE(subscribeFrames(connection), 0);
    }

    void subscribeWithoutASocketIsDropped()
    {
        RealtimeRig rig;
        RealtimeConsole console;
        ReverbService client;
        // There was no connect() at all. The whole list of client log lines is compared, so the
        // missing socket must be the only complaint, without the private channel message of the
        // previous test, although this channel is private too.
        TestEnv::await(client.subscribe(room7));
        QCOMPARE(loggedLines(QStringLiteral("ReverbService:")),
                 QStringList{QStringLiteral("ReverbService: 未接続のため購読できず破棄 channel=private-chat.room-7")});
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Reverb: not connected, cannot subscribe")});
        QCOMPARE(rig.realtime->authorisationRequests(), 0);
    }

    void publicChannelFrameCarriesOnlyTheChannel()
    {
        RealtimeRig rig;
        ReverbService client;
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(QStringLiteral("updates")));
        QVERIFY(rig.realtime->waitForSubscriptions(QStringLiteral("updates")));
        // The whole object is compared, so an extra auth member would fail the test even if it
        // were null or empty.
        QCOMPARE(subscribeFrameOf(rig.realtime->lastConnection()),
                 (QJsonObject{
                     {QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                     {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), QStringLiteral("updates")}}}}));
        QCOMPARE(rig.realtime->authorisationRequests(), 0);
    }

    void refusedAuthorisationSendsNoSubscription_data()
    {
        QTest::addColumn<QString>("channel");
        // A value of 0 means that no refusal is forced: the hub then applies its own rule to the
        // channel name. The test expects status 403 in the log for both rows.
        QTest::addColumn<int>("refuseStatus");
        QTest::newRow("hub answers 403") << room7 << 403;
        QTest::newRow("channel the hub does not grant") << QStringLiteral("private-chat.room-x") << 0;
    }
    void refusedAuthorisationSendsNoSubscription()
    {
        QFETCH(QString, channel);
        QFETCH(int, refuseStatus);
        RealtimeRig rig;
        if (refuseStatus) {
            rig.realtime->refuseAuthorisation(refuseStatus);
        }
        RealtimeConsole console;
        ReverbService client;
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(channel));
        // Exactly one request: a refusal is not tried again.
        QCOMPARE(rig.realtime->authorisationRequests(), 1);
        // The refusal is reported at two levels: the API service logs the HTTP status, then the
        // client logs that it gave up subscribing. Both comparisons take the full list, so a
        // repeated line fails as well.
        QCOMPARE(
            loggedLines(QStringLiteral("ChatApiService.authorizeChannel")),
            QStringList{QStringLiteral("ChatApiService.authorizeChannel: broadcasting 認可に失敗 status=403 channel=")
                        + channel + QStringLiteral("（購読しない）")});
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: broadcasting")),
                 QStringList{QStringLiteral("ReverbService: broadcasting 認可に失敗し購読を中止 channel=") + channel});
        QVERIFY(console.lines().contains(QStringLiteral("Reverb: authorization failed, not subscribing")));
        // Gives a wrongly queued frame the chance to reach the server. Without this, a count of 0
        // could just mean that the test looked too early.
        TestEnv::drainEvents();
        QCOMPARE(subscribeFrames(rig.realtime->lastConnection()), 0);
    }

    // The bearer token and the channel request go to the hub's own origin only: a redirect to
    // another origin is not followed, so the other host sees nothing and nothing is subscribed.
    void authorisationIsNotFollowedToAnotherOrigin()
    {
        RealtimeRig rig;
        FakeHub elsewhere;
        QVERIFY(elsewhere.start());
        // The second host would answer with a usable auth value, so following the redirect would
        // show up twice: as a request here and as a subscribe frame on the socket.
        elsewhere.on("POST", QStringLiteral("/api/broadcasting/auth")).reply(200, "{\"auth\":\"k:s\"}");
        // Status 307 asks the caller to repeat the same POST with its body at the new address, so
        // a client that obeyed it would hand the socket id and channel to the other host.
        rig.hub->on("POST", QStringLiteral("/api/broadcasting/auth"))
            .reply(307, "{}", {{"Location", elsewhere.url(QStringLiteral("/api/broadcasting/auth")).toEncoded()}});
        ReverbService client;
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(room7));
        QCOMPARE(elsewhere.requestCount(), 0);
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: broadcasting")).size(), 1);
        TestEnv::drainEvents();
        QCOMPARE(subscribeFrames(rig.realtime->lastConnection()), 0);
    }

    void pingIsAnsweredWithPongOnTheSameSocket()
    {
        RealtimeRig rig;
        ReverbService client;
        TestEnv::await(client.connect());
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        // Empties the record so that waitForFrames(1) and the list below concern only what the
        // client sends after the ping. The reply must be this exact text, with no data member.
        connection->clearFrames();
        rig.realtime->sendPing(connection);
        QVERIFY(connection->waitForFrames(1));
        QCOMPARE(connection->texts(), QStringList{QStringLiteral("{\"event\":\"pusher:pong\"}")});
        QCOMPARE(rig.realtime->pongsFrom(connection), 1);
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: pusher:ping")),
                 QStringList{QStringLiteral("ReverbService: pusher:ping に pong を返した")});
    }

    void serverErrorsAreLogged_data()
    {
        // The error payload may be an object or a string. A string that parses as JSON is read
        // like the object; any other string is taken whole as the message, and the code is logged
        // as 不明.
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QString>("line");
        // What follows: "stays" (only logged), "stops" (4000-4099: no reconnection), "reconnects"
        // (4100-4299).
        QTest::addColumn<QString>("follows");
        QTest::newRow("object") << QJsonValue(
            QJsonObject{{QStringLiteral("code"), 4001}, {QStringLiteral("message"), QStringLiteral("m")}})
                                << QStringLiteral("code=4001 message=m") << "stops";
        QTest::newRow("JSON text") << QJsonValue(QStringLiteral("{\"code\":4100,\"message\":\"over capacity\"}"))
                                   << QStringLiteral("code=4100 message=over capacity") << "reconnects";
        QTest::newRow("plain text") << QJsonValue(QStringLiteral("接続が多すぎます"))
                                    << QStringLiteral("code=不明 message=接続が多すぎます") << "stays";
        QTest::newRow("message only") << QJsonValue(QJsonObject{{QStringLiteral("message"), QStringLiteral("x")}})
                                      << QStringLiteral("code=不明 message=x") << "stays";
        // With no message member the payload's own compact JSON takes the message's place, so the
        // log line still shows what arrived.
        QTest::newRow("code only") << QJsonValue(QJsonObject{{QStringLiteral("code"), 4201}})
                                   << QStringLiteral("code=4201 message={\"code\":4201}") << "reconnects";
        QTest::newRow("a code outside the closing ranges")
            << QJsonValue(QJsonObject{{QStringLiteral("code"), 4301}, {QStringLiteral("message"), QStringLiteral("y")}})
            << QStringLiteral("code=4301 message=y") << "stays";
        // The server's own text is cut to 300 characters with its length, and kept on one line.
        QTest::newRow("a message of 100000 characters over two lines")
            << QJsonValue(
                   QJsonObject{{QStringLiteral("code"), 4001},
                               {QStringLiteral("message"), QStringLiteral("a\n") + QString(99998, QLatin1Char('b'))}})
            << QStringLiteral("code=4001 message=a\\n") + QString(298, QLatin1Char('b'))
                   + QStringLiteral("…（全 100000 文字）")
            << "stops";
    }
    void serverErrorsAreLogged()
    {
        QFETCH(QJsonValue, data);
        // The text expected after the fixed prefix. In the longest row the message has 2 + 99998 =
        // 100000 characters; the first 300 are kept, which are the a, the line break and 298 b's.
        // The break is then written as a backslash and an n, and the full length follows.
        QFETCH(QString, line);
        QFETCH(QString, follows);
        RealtimeRig rig;
        ReverbService client;
        TestEnv::await(client.connect());
        rig.realtime->sendError(rig.realtime->lastConnection(), data);
        const QString prefix = QStringLiteral("ReverbService: サーバからエラー通知 ");
        QVERIFY(FakeHubWait::until([&] { return !loggedLines(prefix).isEmpty(); }));
        QCOMPARE(loggedLines(prefix), QStringList{prefix + line});
        // A code of the closing ranges ends the connection by those ranges; others are only logged.
        QCOMPARE(client.hasSocket(), follows == QLatin1String("stays"));
        QCOMPARE(client.isReconnectPending(), follows == QLatin1String("reconnects"));
        QCOMPARE(client.isStoppedByServer(), follows == QLatin1String("stops"));
        if (follows != QLatin1String("stays")) {
            QVERIFY(rig.realtime->lastConnection()->waitForClosed());
        }
    }

    // Frames that are not a JSON object are logged and dropped; they never reach the handler of
    // uncaught errors, and the frames after them still arrive, all in order.
    void junkFramesAreDroppedAndEveryFrameArrivesInOrder()
    {
        RealtimeRig rig;
        rig.realtime->setDefaultGreeting(FakeRealtime::Greeting::junkThenConfirm);
        QStringList uncaught;
        setUncaughtErrorSink([&](const QString &label, std::exception_ptr) { uncaught << label; });
        ReverbService client;
        // Attached before connect() so that the confirmation itself is recorded as the first
        // frame.
        FrameRecorder recorder(client);
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        QCOMPARE(rig.realtime->broadcast(room7, QStringLiteral("message.sent"),
                                         QJsonObject{{QStringLiteral("id"), 41},
                                                     {QStringLiteral("content"), QStringLiteral("こんにちは")}}),
                 1);
        // This is valid JSON but not an object, so it must be dropped just like text that does not
        // parse.
        rig.realtime->lastConnection()->sendText(QStringLiteral("\"just a string\""));
        // An object nested deeper than any frame of the protocol is not read either.
        const int deep = json::maxNestingDepth + 1;
        rig.realtime->lastConnection()->sendText(QStringLiteral("{\"event\":\"message.sent\",\"data\":")
                                                 + QString(deep, QLatin1Char('[')) + QString(deep, QLatin1Char(']'))
                                                 + QLatin1Char('}'));
        rig.realtime->broadcast(room7, QStringLiteral("message.updated"), QJsonObject{{QStringLiteral("id"), 41}});
        // The four frames are the confirmation, the subscription's success and the two room
        // events. The last broadcast follows the junk on the same socket, so its arrival proves
        // that the junk before it was already handled.
        QTRY_COMPARE(recorder.frames.size(), 4);
        setUncaughtErrorSink({});

        QCOMPARE(recorder.events(), (QStringList{QStringLiteral("pusher:connection_established"),
                                                 QStringLiteral("pusher_internal:subscription_succeeded"),
                                                 QStringLiteral("message.sent"), QStringLiteral("message.updated")}));
        // Room events keep their data as the JSON text the hub sent.
        const QJsonObject sent = recorder.frames[2];
        QCOMPARE(sent.value(QStringLiteral("channel")).toString(), room7);
        QCOMPARE(
            parsed(sent.value(QStringLiteral("data")).toString().toUtf8()).value(QStringLiteral("content")).toString(),
            QStringLiteral("こんにちは"));
        // Two of the four are the string and the deeply nested frame sent above; the other two
        // come from the greeting, ahead of the confirmation.
        QCOMPARE(loggedLines(QStringLiteral("ReverbService: JSON オブジェクトではないフレームを破棄")).size(), 4);
        QVERIFY(uncaught.isEmpty());
        QVERIFY(client.hasSocket());
    }

    // A room's listener sees only the frames of its own channel; the raw stream sees them all.
    void aFrameOfAnotherChannelDoesNotReachTheRoom()
    {
        RealtimeRig rig;
        ReverbService client;
        // Takes the unfiltered stream and serves as the control: it proves that the foreign frames
        // did reach the client, so their absence from roomEvents is due to the filter.
        FrameRecorder all(client);
        QObject roomContext;
        QStringList roomEvents;
        client.listenToChannel(&roomContext, room7, [&](const RealtimeFrame &frame) {
            const json::Fields fields(frame.json());
            roomEvents << fields.text("event").value_or(QString()) + QLatin1Char('@')
                              + fields.text("channel").value_or(QString());
        });
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        // This name begins with the whole of room 7's name, so matching by prefix instead of
        // equality would let a neighbouring room's deletion through.
        rig.realtime->sendEvent(connection, QStringLiteral("private-chat.room-70"), QStringLiteral("room.deleted"),
                                QJsonObject{});
        rig.realtime->sendEvent(connection, QStringLiteral("private-chat.room-8"), QStringLiteral("message.sent"),
                                QJsonObject{{QStringLiteral("id"), 1}});
        connection->sendJson(QJsonObject{{QStringLiteral("event"), QStringLiteral("room.deleted")}}); // no channel
        rig.realtime->sendEvent(connection, room7, QStringLiteral("message.sent"),
                                QJsonObject{{QStringLiteral("id"), 2}});
        // The frame for room 7 is sent last on the same socket, so once two message.sent events
        // are recorded the three frames before it have been delivered too.
        QTRY_COMPARE(all.count(QStringLiteral("message.sent")), 2);
        // One is from room-70 and the other is the frame without a channel, which belongs to no
        // room.
        QCOMPARE(all.count(QStringLiteral("room.deleted")), 2);
        QCOMPARE(roomEvents, (QStringList{QStringLiteral("pusher_internal:subscription_succeeded@private-chat.room-7"),
                                          QStringLiteral("message.sent@private-chat.room-7")}));
    }

    // Frames reach every listener as they are read, in order, each frame to all before the next.
    // A listener may close the client as a room does (disconnect, then deleteLater) or delete it
    // outright in the middle of a burst: the listeners after it still get that frame while the
    // client lives, nothing read later reaches anyone, and nothing breaks.
    void aListenerThatClosesTheClientEndsTheDeliveryCleanly_data()
    {
        QTest::addColumn<bool>("deleteOutright");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        // deleteLater() waits for the event loop, so the client is still alive when the current
        // frame goes on to the second listener, which therefore also sees the deletion.
        QTest::newRow("closed as a room closes") << false << QStringList{"1", "deleted"} << QStringList{"1", "deleted"};
        // Here the client is gone before the second listener's turn, so that listener ends with
        // the first message only.
        QTest::newRow("deleted outright") << true << QStringList{"1", "deleted"} << QStringList{"1"};
    }
    void aListenerThatClosesTheClientEndsTheDeliveryCleanly()
    {
        QFETCH(bool, deleteOutright);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        RealtimeRig rig;
        auto *client = new ReverbService;
        // Becomes null when the client is destroyed, by either route, which a raw pointer could
        // not show. Once the burst has started, the test body must look only at this guard.
        const QPointer<ReverbService> guard(client);
        // Turns a frame into a short label: the deletion has no id and gets a fixed word, while a
        // message with id 1 becomes "1". The payload is taken in its parsed form if there is one,
        // otherwise as it came.
        const auto name = [](const RealtimeFrame &f) {
            return f.event() == QLatin1String("room.deleted")
                       ? QStringLiteral("deleted")
                       : json::Fields::tolerant(f.data() ? *f.data() : f.rawData()).textForm("id", QString());
        };
        QObject firstContext;
        QObject secondContext;
        QStringList seenFirst;
        QStringList seenSecond;
        // Registered first so that it is called first; the listener that closes the client must
        // run ahead of the other for the rows to mean anything. The subscription's success also
        // arrives on this channel and is skipped to keep the lists to room events.
        client->listenToChannel(&firstContext, room7, [&](const RealtimeFrame &f) {
            if (f.event() == QLatin1String("pusher_internal:subscription_succeeded")) {
                return;
            }
            seenFirst << name(f);
            if (f.event() == QLatin1String("room.deleted")) {
                if (deleteOutright) {
                    // Runs while the client is still delivering this very frame, so the delivery
                    // loop must not touch the client or its listener list after the callback
                    // returns.
                    delete client;
                } else {
                    client->disconnect();
                    client->deleteLater();
                }
            }
        });
        client->listenToChannel(&secondContext, room7, [&](const RealtimeFrame &f) {
            if (f.event() != QLatin1String("pusher_internal:subscription_succeeded")) {
                seenSecond << name(f);
            }
        });
        TestEnv::await(client->connect());
        TestEnv::await(client->subscribe(room7));
        QVERIFY(rig.realtime->waitForSubscriptions(room7));
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        // The four frames are sent without waiting in between, so that messages 2 and 3 follow
        // closely behind the deletion. Neither id may appear in either list.
        rig.realtime->broadcast(room7, QStringLiteral("message.sent"), QJsonObject{{QStringLiteral("id"), 1}});
        rig.realtime->broadcast(room7, QStringLiteral("room.deleted"), QJsonObject{});
        rig.realtime->broadcast(room7, QStringLiteral("message.sent"), QJsonObject{{QStringLiteral("id"), 2}});
        rig.realtime->broadcast(room7, QStringLiteral("message.sent"), QJsonObject{{QStringLiteral("id"), 3}});
        QVERIFY(connection->waitForClosed());
        // Both routes must end in a normal closing handshake, so deleting the client outright has
        // to close the socket with 1000 just as disconnect() does.
        QCOMPARE(connection->closeCode(), 1000);
        // The deferred deletion needs turns of the event loop, hence the retrying check. The
        // events are then drained so that a late delivery would still land in the lists before
        // they are compared.
        QTRY_VERIFY(!guard);
        TestEnv::drainEvents();
        QCOMPARE(seenFirst, first);
        QCOMPARE(seenSecond, second);
    }

    void disconnectClosesWithCode1000()
    {
        RealtimeRig rig;
        ReverbService client;
        TestEnv::await(client.connect());
        FakeWebSocketConnection *connection = rig.realtime->lastConnection();
        client.disconnect();
        // Checked before any waiting: disconnect() must change the client's state at once, while
        // the server learns of the closing later.
        QVERIFY(client.isClosed());
        QVERIFY(!client.hasSocket());
        QVERIFY(connection->waitForClosed());
        QCOMPARE(connection->closeCode(), 1000);
        // A closing that the client asked for is not logged as a lost connection.
        QVERIFY(loggedLines(QStringLiteral("ReverbService: WebSocket 切断")).isEmpty());
    }

    // The owner may drop the client while connect() waits: the wait ends with an error instead
    // of resuming into a destroyed client.
    void destroyingTheClientWhileConnectingFailsTheWait()
    {
        RealtimeRig rig;
        rig.realtime->setDefaultGreeting(FakeRealtime::Greeting::silent);
        auto client = std::make_unique<ReverbService>();
        auto connecting = client->connect();
        // Makes sure that the socket has reached the server, so the client is destroyed in the gap
        // between opening and confirmation and not before the attempt began.
        QVERIFY(rig.realtime->waitForConnections(1));
        client.reset();
        // A value here means that the task ended with an error. The coroutine must be woken for
        // that; a task that was simply forgotten would never finish.
        QVERIFY(TestEnv::awaitError(std::move(connecting)).has_value());
        QVERIFY(rig.realtime->lastConnection()->waitForClosed());
    }

    void endpointFollowsTheBuildsHub_data()
    {
        QTest::addColumn<QString>("hubBase");
        QTest::addColumn<QString>("expected");
        const QString rest = QStringLiteral("/app/") + QString::fromUtf8(BuildSettings::realtimeAppKey())
                             + QStringLiteral("?protocol=7&client=fernio-desktop&version=1.0");
        // The base address names no port, yet the expected URL states 443 explicitly. On loopback,
        // as in the next row, the base's own port is kept: http on 8123 becomes ws on 8123.
        QTest::newRow("hub host") << QStringLiteral("https://fernio.app")
                                  << QStringLiteral("wss://fernio.app:443") + rest;
        QTest::newRow("loopback development hub")
            << QStringLiteral("http://127.0.0.1:8123") << QStringLiteral("ws://127.0.0.1:8123") + rest;
        QTest::newRow("localhost development hub")
            << QStringLiteral("http://localhost:9000") << QStringLiteral("ws://localhost:9000") + rest;
        // Plain ws only on loopback; any other host is reached over TLS on 443.
        QTest::newRow("plain http elsewhere")
            << QStringLiteral("http://hub.example.jp") << QStringLiteral("wss://hub.example.jp:443") + rest;
    }
    void endpointFollowsTheBuildsHub()
    {
        QFETCH(QString, hubBase);
        QFETCH(QString, expected);
        // The session supplies the hub address that the static endpointUrl() reads, so it is a
        // named object that lives past the call. No client is created and no socket is opened.
        const TestSession session(hubBase);
        QCOMPARE(ReverbService::endpointUrl().toString(QUrl::FullyEncoded), expected);
    }

    void subscribePayloadAndChannelKinds()
    {
        // The kind is decided by how the name starts, hyphen included: "privatechannel" lacks the
        // hyphen and "chat.room-7" lacks the prefix, so both count as public and would be
        // subscribed without authorisation.
        QVERIFY(ReverbService::isPrivateChannel(room7));
        QVERIFY(ReverbService::isPrivateChannel(QStringLiteral("presence-team")));
        QVERIFY(!ReverbService::isPrivateChannel(QStringLiteral("chat.room-7")));
        QVERIFY(!ReverbService::isPrivateChannel(QStringLiteral("privatechannel")));
        // Without a signature the auth member is left out rather than written as null. Comparing
        // the bytes also fixes the order of the members and the compact form.
        QCOMPARE(json::dump(ReverbService::buildSubscribePayload(QStringLiteral("a"), std::nullopt)),
                 QByteArray("{\"event\":\"pusher:subscribe\",\"data\":{\"channel\":\"a\"}}"));
        QCOMPARE(
            json::dump(ReverbService::buildSubscribePayload(room7, QStringLiteral("k:s"))),
            QByteArray(
                "{\"event\":\"pusher:subscribe\",\"data\":{\"channel\":\"private-chat.room-7\",\"auth\":\"k:s\"}}"));
    }
};

// The generated .moc source is included below because the Q_OBJECT class is defined in a .cpp and
// not in a header; without it the class's meta-object code would be missing at link time.
APP_TEST(TestReverbService);

#include "test_reverb_service.moc"
