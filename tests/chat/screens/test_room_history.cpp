#include "room_fixture.h"
#include "test_registry.h"

#include "base/json_util.h"
#include "base/task_util.h"
#include "chat/services/reverb_service.h"
#include "platform/app_lifecycle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace RoomTest;

namespace {
// The delay (in ms) of the latest log line that the pattern's one group reads, -1 before the first.
int lastLoggedDelay(const QRegularExpression &line)
{
    int delay = -1;
    for (const QString &l : DebugLogger::instance().recentForTests()) {
        if (const auto m = line.match(l); m.hasMatch()) {
            delay = m.captured(1).toInt();
        }
    }
    return delay;
}

// The delay of the latest reconnection the client scheduled.
int retryDelay()
{
    static const QRegularExpression line(QStringLiteral("再接続を (\\d+)ms 後に試行"));
    return lastLoggedDelay(line);
}

// The delay of the latest retry of a refused subscription.
int subscriptionRetryDelay()
{
    static const QRegularExpression line(QStringLiteral("購読を (\\d+)ms 後に再試行"));
    return lastLoggedDelay(line);
}

// The open room has subscribed, caught up once and had its first read mark answered.
bool subscribedCaughtUpAndMarked(FakeRoom &r)
{
    return r.realtime->waitForSubscriptions(r.channel())
           && waitFor([&] { return r.pageRequests(1) == 2 && r.readMarks() == 1; }) && r.hub.quietFor();
}

int indexOfFirst(const FakeHub &hub, const QString &path)
{
    const auto list = hub.requestsWhere([&](const RecordedRequest &r) { return r.path == path; });
    return list.isEmpty() ? -1 : list.first().index;
}
} // namespace

// The history of a room against the fake hub over HTTP and its realtime endpoint: page 1, older
// pages, live frames, catch-up after drops and resumes, read marks, the room's deletion.
class TestRoomHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Clock::useVirtualTime(); }
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    // Opening: page 1, the read mark, the subscription, then a catch-up made after subscribing
    // (a message sent between page 1 and the subscription is not lost).
    void opensSubscribesThenCatchesUp()
    {
        FakeRoom r;
        r.postMany(30);
        // Page 1 is answered; a message arrives at the hub before the subscription is made.
        r.hub.on("GET", r.messagesPath()).handle([&r](const RecordedRequest &req) {
            QJsonObject answer{{"messages", QJsonObject{{"data", r.page(req.queryValue("page").toInt())}}}};
            if (r.pageRequests(1) == 1) {
                r.post(QStringLiteral("between page 1 and the subscription"));
            }
            return FakeAnswer::json(200, answer);
        });
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(open.view.settles >= 1);
        QVERIFY(waitFor([&] { return r.readMarks() == 1; }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return ids(*open.logic->timeline()) == idRange(1, 31); }));
        // The catch-up's request came after the channel's authorisation.
        QVERIFY(r.pageOneRequestIndex(2) > indexOfFirst(r.hub, QStringLiteral("/api/broadcasting/auth")));
        QCOMPARE(r.readMarks(), 1);
        QCOMPARE(open.logic->members()->users().size(), 3);
    }

    // Three pages back, one at a time, then the end; the view stays 100 px below where it was.
    void pagesBackThroughThreePages()
    {
        FakeRoom r;
        r.postMany(130);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(81, 130));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));

        open.view.offset = 40;
        open.logic->timeline()->onScroll();
        open.logic->timeline()->onScroll(); // a second notification near the top starts nothing more
        QVERIFY(waitFor([&] { return open.logic->timeline()->page() == 2; }));
        QCOMPARE(r.pageRequests(2), 1);
        QCOMPARE(ids(*open.logic->timeline()), idRange(31, 130));
        QCOMPARE(open.view.jumps, QList<int>{140});
        QVERIFY(!open.logic->timeline()->isLoadingMore());

        open.view.offset = 100;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return open.logic->timeline()->page() == 3; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 130));

        open.view.offset = 0;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return !open.logic->timeline()->hasMore(); }));
        QCOMPARE(open.logic->timeline()->page(), 3);
        open.logic->timeline()->onScroll();
        open.view.offset = 101; // further from the top than the threshold: nothing
        open.logic->timeline()->onScroll();
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.pageRequests(4), 1);
        QCOMPARE(r.pageRequests(5), 0);
    }

    void olderPageFailureIsRetriedOnTheNextScroll()
    {
        FakeRoom r;
        r.postMany(60);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        auto &failing = r.hub.on("GET", r.messagesPath()).reply(500, "{}").handle(r.pages());
        open.view.offset = 0;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return failing.hits() >= 1 && !open.logic->timeline()->isLoadingMore(); }));
        QCOMPARE(open.logic->timeline()->page(), 1);
        QVERIFY(open.logic->timeline()->hasMore());
        QVERIFY(open.view.messages.isEmpty());
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return open.logic->timeline()->page() == 2; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 60));
    }

    // Live messages shift the hub's pages; the older page repeats none of what is shown.
    void liveMessagesThenOlderPageWithoutDuplicates()
    {
        FakeRoom r;
        r.postMany(60);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        const int settles = open.view.settles;
        for (int i = 0; i < 3; ++i) {
            r.postLive(QStringLiteral("live %1").arg(i));
        }
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 53; }));
        QVERIFY(open.view.settles >= settles + 3);
        QCOMPARE(open.logic->timeline()->newMessageCount(), 0);
        // The live messages are marked read, one request on its way at a time.
        QVERIFY(waitFor([&] { return r.readMarks() >= 2; }));
        QVERIFY(r.hub.quietFor());
        QVERIFY(r.readMarks() <= 4);
        open.view.offset = 0;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return open.logic->timeline()->page() == 2; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 63));
    }

    // Away from the end: the message counts, the button shows; back near the end it goes.
    void liveMessageWhileReadingAbove()
    {
        FakeRoom r;
        r.postMany(10);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        open.view.distance = 500;
        const int settles = open.view.settles;
        r.postLive(QStringLiteral("while reading"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 11; }));
        QCOMPARE(open.logic->timeline()->newMessageCount(), 1);
        QCOMPARE(open.view.laterJumpChecks, 1);
        QCOMPARE(open.view.settles, settles);
        open.logic->timeline()->updateJumpToBottom();
        QVERIFY(open.logic->timeline()->showJumpToBottom());
        QCOMPARE(open.logic->timeline()->newMessageCount(), 1);
        QVERIFY(waitFor([&] { return r.readMarks() == 2; }));

        open.view.distance = 250;
        open.logic->timeline()->onScroll();
        QVERIFY(!open.logic->timeline()->showJumpToBottom());
        QCOMPARE(open.logic->timeline()->newMessageCount(), 0);

        open.view.distance = 800;
        open.logic->timeline()->onScroll();
        QVERIFY(open.logic->timeline()->showJumpToBottom());
        open.logic->timeline()->jumpToBottom();
        QCOMPARE(open.view.animations, 1);
        QVERIFY(!open.logic->timeline()->showJumpToBottom());
    }

    void framesOfTheRoom()
    {
        FakeRoom r;
        r.postMany(5);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));

        // The user's own message from another device comes with the next catch-up, not live.
        r.postLive(QStringLiteral("from my phone"), me);
        // An edit of a loaded message, as a JSON text holding {"data": message}.
        QJsonObject edited = r.find(3);
        edited.insert("content", QStringLiteral("edited"));
        r.realtime->broadcast(r.channel(), QStringLiteral("message.updated"),
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"data", edited}}).toJson()));
        // An edit of a message that is not loaded, and a frame of another kind.
        r.realtime->broadcast(r.channel(), QStringLiteral("message.updated"), r.messageJson(999, 2, "x"));
        r.realtime->broadcast(r.channel(), QStringLiteral("client-typing"), QJsonObject{{"id", 1000}});
        r.postLive(QStringLiteral("marker"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 6; }));
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("1:m1 2:m2 3:edited 4:m4 5:m5 7:marker"));
        // The same message twice is shown once.
        r.realtime->broadcast(r.channel(), QStringLiteral("message.sent"), r.find(7));
        r.postLive(QStringLiteral("marker 2"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 7; }));
        QCOMPARE(ids(*open.logic->timeline()), QStringLiteral("1 2 3 4 5 7 8"));
    }

    // The catch-up after subscribing is on its way when the user saves an edit and another
    // member's edit arrives live: the catch-up was fetched before both and brings the old texts,
    // which do not replace the new ones; what it brings that is new is added.
    void catchUpFetchedBeforeEditsKeepsThem()
    {
        FakeRoom r;
        r.post(QStringLiteral("元の文"), me);
        const qint64 theirs = r.post(QStringLiteral("相手の文"));
        r.hub.on("GET", r.messagesPath()).handle([&r](const RecordedRequest &req) {
            if (r.pageRequests(1) != 2) {
                return r.pageAnswer(req);
            }
            r.post(QStringLiteral("新着"));
            FakeAnswer answer = r.pageAnswer(req);
            answer.held();
            return answer;
        });
        OpenRoom open;
        QVERIFY(r.hub.waitForHeld(1));
        QVERIFY(open.logic->composer()->startEdit(open.logic->timeline()->model()->at(0)));
        open.view.type(QStringLiteral("直した文"));
        TestEnv::await(open.logic->composer()->saveEdit());
        QJsonObject edited = r.find(theirs);
        edited.insert("content", QStringLiteral("相手が直した文"));
        r.realtime->broadcast(r.channel(), QStringLiteral("message.updated"),
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"data", edited}}).toJson()));
        QVERIFY(waitFor(
            [&] { return contents(*open.logic->timeline()) == QStringLiteral("1:直した文 2:相手が直した文"); }));
        r.hub.release();
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 3; }));
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("1:直した文 2:相手が直した文 3:新着"));
    }

    void roomCallFramesGoToTheRoomCalls()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QStringList seen;
        QObject::connect(open.logic.get(), &ChatRoomLogic::roomCallFrame,
                         [&seen](const RealtimeFrame &f) { seen << json::textForm(f.json().at("event")); });
        r.realtime->broadcast(r.channel(), QStringLiteral("room.call.started"), QJsonObject{});
        r.realtime->broadcast(r.channel(), QStringLiteral("room.call.failed"), QJsonObject{{"reason_label", "x"}});
        QVERIFY(waitFor([&] { return seen.size() == 2; }));
        QCOMPARE(seen, (QStringList{"room.call.started", "room.call.failed"}));
    }

    void frameData_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QString>("expected"); // "id:content", or "" for nothing
        const QJsonObject msg{{"id", 5}, {"content", "hi"}, {"user_id", 2}};
        const QString text = QString::fromUtf8(QJsonDocument(msg).toJson());
        const QString wrapped = QString::fromUtf8(QJsonDocument(QJsonObject{{"data", msg}}).toJson());
        QTest::newRow("object") << QJsonValue(msg) << "5:hi";
        QTest::newRow("JSON text") << QJsonValue(text) << "5:hi";
        QTest::newRow("object under data") << QJsonValue(QJsonObject{{"data", msg}}) << "5:hi";
        QTest::newRow("JSON text of an object with data") << QJsonValue(wrapped) << "5:hi";
        QTest::newRow("data as JSON text under data") << QJsonValue(QJsonObject{{"data", text}}) << "5:hi";
        QTest::newRow("three levels") << QJsonValue(QJsonObject{{"data", wrapped}}) << "5:hi";
        QTest::newRow("a null data stays at its level")
            << QJsonValue(QJsonObject{{"data", QJsonValue()}, {"id", 6}}) << "6:";
        QTest::newRow("a list") << QJsonValue(QJsonArray{msg}) << "";
        QTest::newRow("broken JSON") << QJsonValue(QStringLiteral("{\"id\": 5,")) << "";
        QTest::newRow("a number") << QJsonValue(5) << "";
        QTest::newRow("a list as text") << QJsonValue(QStringLiteral("[1,2]")) << "";
        QTest::newRow("a text holding JSON text") << QJsonValue(
            QString::fromUtf8(QJsonDocument(QJsonArray{wrapped}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
                                                  << "5:hi";
        QTest::newRow("a wrong field kind") << QJsonValue(QJsonObject{{"id", 5}, {"reactions", "x"}}) << "";
    }
    void frameData()
    {
        QFETCH(QJsonValue, data);
        QFETCH(QString, expected);
        const auto frame =
            json::parseOrdered(QJsonDocument(QJsonObject{{"event", "message.sent"}, {"data", data}}).toJson());
        QVERIFY(frame.has_value());
        const auto m = RoomRealtimeLink::parseIncomingMessage(RealtimeFrame(*frame));
        const QString got =
            m ? (m->id ? QString::number(*m->id) : QStringLiteral("-")) + QLatin1Char(':') + m->content : QString();
        QCOMPARE(got, expected);
    }

    void roomDeletedFrame()
    {
        FakeRoom r;
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // With the room's settings on top, nothing happens (and a later frame still may act).
        open.view.top = false;
        r.realtime->broadcast(r.channel(), QStringLiteral("room.deleted"), QJsonObject{});
        r.postLive(QStringLiteral("marker"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 1; }));
        QCOMPARE(open.view.closes, 0);
        QVERIFY(!open.logic->roomDeletedHandled());
        open.view.top = true;
        r.realtime->broadcast(r.channel(), QStringLiteral("room.deleted"), QJsonObject{});
        r.realtime->broadcast(r.channel(), QStringLiteral("room.deleted"), QJsonObject{});
        r.postLive(QStringLiteral("marker 2"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 2; }));
        QCOMPARE(open.view.closes, 1);
        QCOMPARE(open.view.messages, QStringList{QStringLiteral("このルームは削除されました")});
    }

    // A deletion that names another room leaves this one open, with what is typed in it; one
    // naming this room, or none, closes it.
    void roomDeletedNamingARoom_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("closes");
        QTest::newRow("this room's id") << QJsonValue(QJsonObject{{"room_id", roomId}}) << true;
        QTest::newRow("this room's id as text")
            << QJsonValue(QJsonObject{{"room_id", QString::number(roomId)}}) << true;
        QTest::newRow("this room's own record") << QJsonValue(QJsonObject{{"id", roomId}, {"name", "営業部"}}) << true;
        QTest::newRow("no room named") << QJsonValue(QJsonObject{{"deleted_by", 3}}) << true;
        QTest::newRow("another room") << QJsonValue(QJsonObject{{"room_id", 999}}) << false;
        QTest::newRow("another room's record") << QJsonValue(QJsonObject{{"id", 999}, {"name", "総務部"}}) << false;
        QTest::newRow("another room, in JSON text one level down")
            << QJsonValue(QStringLiteral(R"({"data":{"room_id":999}})")) << false;
        QTest::newRow("a room id that is no number") << QJsonValue(QJsonObject{{"room_id", "7x"}}) << false;
    }
    void roomDeletedNamingARoom()
    {
        QFETCH(QJsonValue, data);
        QFETCH(bool, closes);
        FakeRoom r;
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        const QString draft = QStringLiteral("書きかけの返事");
        open.logic->composer()->setComposerValue(draft, static_cast<int>(draft.size()), static_cast<int>(draft.size()));
        r.realtime->broadcast(r.channel(), QStringLiteral("room.deleted"), data);
        const QString ignored = QStringLiteral("RoomRealtimeLink: 別のルームの room.deleted なので閉じない room=");
        QVERIFY(waitFor([&] { return open.view.closes > 0 || DebugLogger::instance().loggedForTests(ignored); }));
        TestEnv::drainEvents();
        QCOMPARE(open.view.closes, closes ? 1 : 0);
        QCOMPARE(open.logic->roomDeletedHandled(), closes);
        if (!closes) {
            QVERIFY(open.view.messages.isEmpty());
            QCOMPARE(open.logic->composer()->draft().text(), draft);
        }
    }

    void pageOneFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "" when the room counts as deleted
        QTest::newRow("404 without a message: deleted") << 404 << QByteArray() << "";
        QTest::newRow("a hub message naming it missing")
            << 422 << QByteArray("{\"message\":\"ルームが見つかりません\"}") << "";
        QTest::newRow("500") << 500 << QByteArray("{}") << "エラーが発生しました。ご不便をおかけし申し訳ございません。";
        QTest::newRow("403") << 403 << QByteArray("{}") << "権限がありません";
    }
    void pageOneFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeRoom r;
        r.hub.on("GET", r.messagesPath()).reply(status, body).handle(r.pages());
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        if (error.isEmpty()) {
            QVERIFY(!open.logic->timeline()->loadError());
            QCOMPARE(open.view.closes, 1);
            QCOMPARE(open.view.messages, QStringList{QStringLiteral("このルームは削除されました")});
        } else {
            QCOMPARE(open.logic->timeline()->loadError().value_or(QString()), error);
            QCOMPARE(open.view.closes, 0);
            QCOMPARE(open.logic->timeline()->page(), 1);
            QVERIFY(open.logic->timeline()->hasMore());
        }
        // The later steps still run: read mark and realtime connection.
        QVERIFY(waitFor([&] { return r.readMarks() == 1; }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        if (!error.isEmpty()) {
            // The retry shows the spinner again and loads page 1.
            r.post(QStringLiteral("back"));
            fireAndForget(QStringLiteral("test.retry"), open.logic->timeline()->reloadMessages());
            QVERIFY(open.logic->timeline()->isLoading());
            QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
            QVERIFY(!open.logic->timeline()->loadError());
            QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("1:back"));
        }
    }

    // The socket drops; the client reconnects by itself, subscribes again and catches up.
    void dropThenCatchUpFillsTheGap()
    {
        FakeRoom r;
        r.postMany(20);
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        r.post(QStringLiteral("while away 1"));
        r.post(QStringLiteral("while away 2"));
        r.realtime->lastConnection()->abort();
        QVERIFY(waitFor([] { return retryDelay() >= 0; }));
        Clock::advance(retryDelay() + 1);
        QVERIFY(r.realtime->waitForSubscriptions(r.channel(), 2));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 22; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 22));
        QVERIFY(r.pageRequests(1) == 3);
        // The new connection delivers live messages.
        r.postLive(QStringLiteral("after"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 23; }));
    }

    // The path dies without a FIN or RST while the room is open: the live messages of that time
    // are lost on the way. The client's ping after the activity timeout goes unanswered; it
    // reconnects, subscribes again and the catch-up brings what was missed.
    void aHalfOpenPathIsNoticedAndTheRoomCatchesUp()
    {
        FakeRoom r;
        r.postMany(20);
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        FakeWebSocketConnection *dead = r.realtime->lastConnection();
        r.realtime->stopAnswering(dead);
        const qint64 diedAt = Clock::monotonicMs();
        r.postLive(QStringLiteral("while the path is dead 1"));
        r.postLive(QStringLiteral("while the path is dead 2"));
        TestEnv::drainEvents();
        QCOMPARE(open.logic->timeline()->model()->count(), 20);

        Clock::advance(FakeRealtime::defaultActivitySeconds * 1000);
        QVERIFY(waitFor([&] { return FakeRealtime::framesFrom(dead, QStringLiteral("pusher:ping")) == 1; }));
        QCOMPARE(retryDelay(), -1);
        Clock::advance(ReverbService::pongTimeoutMs);
        QVERIFY(waitFor([] { return retryDelay() >= 0; }));
        Clock::advance(retryDelay());
        QVERIFY(r.realtime->waitForSubscriptions(r.channel(), 2));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 22; }));
        // The time from the dead path to the room caught up, in the client's own time.
        qInfo("from the dead path to the room caught up: %lld ms", Clock::monotonicMs() - diedAt);
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 22));
        QCOMPARE(r.pageRequests(1), 3);
        r.postLive(QStringLiteral("after"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 23; }));
    }

    // The server refuses the room's subscription (a signature out of step): the room's link
    // reports it, the client asks the hub for a new authorisation on the back-off, and once the
    // server takes it the room is live and catches up.
    void aRefusedSubscriptionIsReportedThenRetried()
    {
        FakeRoom r;
        r.postMany(3);
        r.realtime->spoilAuthorisations(1);
        RoomParts parts;
        TestEnv::await(parts.timeline.loadMessages());
        QCOMPARE(parts.timeline.model()->count(), 3);
        QCOMPARE(r.pageRequests(1), 1);
        RoomRealtimeLink link(roomId, parts.timeline);
        QVERIFY(!TestEnv::await(link.connectReverb()));
        QVERIFY(!link.isLive());
        QCOMPARE(r.realtime->rejectedSubscriptions(), 1);
        QCOMPARE(r.realtime->authorisationRequests(), 1);
        TestEnv::drainEvents();
        QCOMPARE(r.pageRequests(1), 1);

        QVERIFY(waitFor([] { return subscriptionRetryDelay() >= 0; }));
        Clock::advance(subscriptionRetryDelay());
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QCOMPARE(r.realtime->authorisationRequests(), 2);
        // Taken at last: live, and what the channel missed comes from page 1 again.
        QVERIFY(waitFor([&] { return link.isLive() && r.pageRequests(1) == 2; }));
        r.postLive(QStringLiteral("live"));
        QVERIFY(waitFor([&] { return parts.timeline.model()->count() == 4; }));
        QCOMPARE(parts.timeline.model()->at(3).content, QStringLiteral("live"));
        link.dropReverb();
    }

    // The server takes the room's subscription late, after the link's wait for it: when the wait
    // runs out the room may catch up, but the channel is not live; when the confirmation comes it
    // is, and the room catches up again with what the channel did not bring meanwhile.
    void aSubscriptionConfirmedAfterTheWaitIsLiveOnlyThen()
    {
        FakeRoom r;
        r.postMany(3);
        r.realtime->holdSubscriptions();
        RoomParts parts;
        TestEnv::await(parts.timeline.loadMessages());
        RoomRealtimeLink link(roomId, parts.timeline);
        QCoro::Task<bool> connecting = link.connectReverb();
        QVERIFY(waitFor([&] { return r.realtime->heldSubscriptions() == 1; }));
        Clock::advance(RoomRealtimeLink::subscriptionWaitMs - 1);
        TestEnv::drainEvents();
        QVERIFY(!connecting.isReady());
        Clock::advance(1);
        QVERIFY(TestEnv::await(std::move(connecting)));
        QVERIFY(!link.isLive());

        r.post(QStringLiteral("before the confirmation"));
        r.realtime->releaseSubscriptions();
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return link.isLive() && parts.timeline.model()->count() == 4; }));
        QCOMPARE(r.pageRequests(1), 2);
        r.postLive(QStringLiteral("live"));
        QVERIFY(waitFor([&] { return parts.timeline.model()->count() == 5; }));
        QCOMPARE(parts.timeline.model()->at(4).content, QStringLiteral("live"));
        link.dropReverb();
    }

    // Live messages in a burst: one read mark on its way at a time, and when it ends one more,
    // which left after the latest message was shown and so marks it; nothing after that.
    void aBurstOfLiveMessagesPostsOneReadMarkAtATime()
    {
        constexpr int burst = 50;
        FakeRoom r;
        r.postMany(5);
        OpenRoom open;
        QVERIFY(subscribedCaughtUpAndMarked(r));
        r.hub.on("POST", r.readPath()).reply(200, "{}").hold();
        for (int i = 0; i < burst; ++i) {
            r.postLive(QStringLiteral("burst %1").arg(i));
        }
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 5 + burst; }));
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.hub.heldCount(), 1);
        QCOMPARE(r.readMarks(), 2);
        r.hub.release();
        QVERIFY(r.hub.waitForHeld(1));
        QCOMPARE(r.readMarks(), 3);
        r.hub.release();
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.hub.heldCount(), 0);
        QCOMPARE(r.readMarks(), 3);

        // The same burst with every mark answered at once, for the figure.
        r.hub.on("POST", r.readPath()).reply(200, "{}");
        const int before = r.readMarks();
        for (int i = 0; i < burst; ++i) {
            r.postLive(QStringLiteral("answered burst %1").arg(i));
        }
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 5 + 2 * burst; }));
        QVERIFY(r.hub.quietFor());
        qInfo("read-mark requests for a burst of %d live messages, each answered at once: %d", burst,
              r.readMarks() - before);
    }

    // A read mark that fails is still owed: it goes again on the back-off (1, 2, 4, 8, 16 s),
    // marking whatever came meanwhile; after the last step it waits for the next message.
    void aFailedReadMarkIsPostedAgain()
    {
        FakeRoom r;
        r.postMany(5);
        OpenRoom open;
        QVERIFY(subscribedCaughtUpAndMarked(r));
        r.hub.on("POST", r.readPath()).reply(500, "{}").hold();
        r.postLive(QStringLiteral("first"));
        QVERIFY(r.hub.waitForHeld(1));
        r.postLive(QStringLiteral("second"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 7; }));
        r.hub.release();
        r.hub.on("POST", r.readPath()).reply(500, "{}");
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.readMarks(), 2);

        int marks = 2;
        for (const int seconds : {1, 2, 4, 8, 16}) {
            Clock::advance(seconds * 1000 - 1);
            QVERIFY(r.hub.quietFor());
            QCOMPARE(r.readMarks(), marks);
            Clock::advance(1);
            QVERIFY(waitFor([&] { return r.readMarks() == marks + 1; }));
            QVERIFY(r.hub.quietFor()); // its answer is back and the next step started
            ++marks;
        }
        // Past the next step the back-off would have (30 s), in steps the client's pings keep up with.
        for (int i = 0; i < 2; ++i) {
            Clock::advance(20000);
            QVERIFY(r.hub.quietFor());
        }
        QCOMPARE(r.readMarks(), marks);

        // The hub is back: the next message's mark goes at once, and a failure is retried until
        // it arrives.
        r.hub.on("POST", r.readPath()).reply(500, "{}").reply(200, "{}");
        r.postLive(QStringLiteral("third"));
        QVERIFY(waitFor([&] { return r.readMarks() == marks + 1; }));
        QVERIFY(r.hub.quietFor());
        Clock::advance(1000);
        QVERIFY(waitFor([&] { return r.readMarks() == marks + 2; }));
        for (int i = 0; i < 2; ++i) {
            Clock::advance(20000);
            QVERIFY(r.hub.quietFor());
        }
        QCOMPARE(r.readMarks(), marks + 2);
    }

    // The server refuses the room's connection for good (4001): the client stops instead of
    // retrying for ever, the room shows its pages, and the window coming back connects again.
    void aServersRefusalWaitsForTheWindowToComeBack()
    {
        FakeRoom r;
        r.postMany(5);
        r.realtime->refuseConnectionsWith(4001);
        OpenRoom open;
        QVERIFY(waitFor([&] { return !open.logic->timeline()->isLoading(); }));
        QVERIFY(r.realtime->waitForConnections(1));
        QVERIFY(waitFor([] {
            return DebugLogger::instance().loggedForTests(
                QStringLiteral("ReverbService: サーバが code=4001 で切断（再接続しない）"));
        }));
        Clock::advance(5 * 60 * 1000);
        TestEnv::drainEvents();
        QCOMPARE(r.realtime->connections().size(), 1);
        QCOMPARE(retryDelay(), -1);

        r.realtime->refuseConnectionsWith(0);
        r.post(QStringLiteral("while refused"));
        AppLifecycle::instance().emitResumedForTests();
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 6; }));
        r.postLive(QStringLiteral("live"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 7; }));
    }

    // More than a page arrived while away: the list is page 1 again, nothing in between missing.
    void gapLargerThanAPageReloadsPageOne()
    {
        FakeRoom r;
        r.postMany(20);
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        open.view.offset = 0;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return !open.logic->timeline()->hasMore(); }));
        r.postMany(60);
        r.realtime->lastConnection()->abort();
        QVERIFY(waitFor([] { return retryDelay() >= 0; }));
        Clock::advance(retryDelay() + 1);
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 50; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(31, 80));
        QCOMPARE(open.logic->timeline()->page(), 1);
        QVERIFY(open.logic->timeline()->hasMore());
        open.view.offset = 0;
        open.logic->timeline()->onScroll();
        QVERIFY(waitFor([&] { return open.logic->timeline()->page() == 2; }));
        QCOMPARE(ids(*open.logic->timeline()), idRange(1, 80));
    }

    // Back to the foreground: a new client subscribes first, then the catch-up runs.
    void resumeReplacesTheClientThenCatchesUp()
    {
        FakeRoom r;
        r.postMany(5);
        OpenRoom open;
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        FakeWebSocketConnection *first = r.realtime->lastConnection();
        int pausedSeen = 0;
        QObject::connect(open.logic.get(), &ChatRoomLogic::paused, [&] { ++pausedSeen; });
        AppLifecycle::instance().emitPausedForTests();
        QCOMPARE(pausedSeen, 1);
        r.post(QStringLiteral("while paused"));
        AppLifecycle::instance().emitResumedForTests();
        QVERIFY(waitFor([&] { return !first->isOpen(); }));
        QCOMPARE(first->closeCode(), 1000);
        QVERIFY(r.realtime->waitForSubscriptions(r.channel(), 2));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 6; }));
        const auto connections = r.realtime->connections();
        QCOMPARE(connections.size(), 2);
        // The catch-up was asked for after the new subscription's authorisation.
        const auto auths = r.hub.requests("POST", QStringLiteral("/api/broadcasting/auth"));
        QCOMPARE(auths.size(), 2);
        QVERIFY(r.pageOneRequestIndex(3) > auths[1].index);
        // Frames of the old client are gone with it; the new one delivers.
        r.postLive(QStringLiteral("live"));
        QVERIFY(waitFor([&] { return open.logic->timeline()->model()->count() == 7; }));
    }

    void closingWhilePageOneLoadsLeavesNothingBehind()
    {
        FakeRoom r;
        r.hub.on("GET", r.messagesPath()).reply(200, "{\"messages\":{\"data\":[]}}").hold();
        {
            OpenRoom open;
            QVERIFY(r.hub.waitForHeld(1));
            open.logic.reset();
        }
        r.hub.release();
        TestEnv::drainEvents();
        QVERIFY(waitFor([&] { return r.hub.heldCount() == 0; }));
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.readMarks(), 0);
        QCOMPARE(r.realtime->connections().size(), 0);
    }

    void closingDisconnectsTheClient()
    {
        FakeRoom r;
        auto open = std::make_unique<OpenRoom>();
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        FakeWebSocketConnection *connection = r.realtime->lastConnection();
        open.reset();
        QVERIFY(waitFor([&] { return !connection->isOpen(); }));
        QCOMPARE(connection->closeCode(), 1000);
    }
};

APP_TEST(TestRoomHistory);
#include "test_room_history.moc"
