// Realtime delivery benchmark: the fake hub's realtime endpoint (Pusher protocol 7 over a real
// WebSocket on 127.0.0.1) runs in a thread of its own and sends a burst of room events; the
// realtime client on the main thread receives them. For each event it measures the time from the
// hub's send to the client's delivery on its messages signal (median and p99 over the burst),
// and the CPU time of the client's thread per 1,000 events. Beside it, the same burst is read by
// a bare QWebSocket that only parses each frame's JSON: the floor of socket, framing and parsing,
// measured in the same run.
// Then the idle client: signed in, the room list with a room open on top in a shown window, its
// realtime socket subscribed to the room, and the shell's 15 s badge poll; the CPU this process
// spends outside the hub's thread over the idle seconds, and the requests the hub saw meanwhile.
// Beside it, a plain Qt client in a window of the same size (a list view of the same page) makes
// those same requests at the same offsets through one QNetworkAccessManager, parses each answer
// once, and keeps a bare QWebSocket on the same channel answering the hub's pings.
// Usage: realtime_bench [events per burst] [bursts] [idle seconds]
#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_logic.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "chat/services/chat_api_service.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"
#include "chat/widgets/message_list_model.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "fake_hub/fake_hub.h"
#include "fake_hub/fake_realtime.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "test_env.h"
#include "test_session.h"
#include "ui/app_style.h"
#include "ui/ui_test_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QStringListModel>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const QString channel = QStringLiteral("private-chat.room-7");
constexpr qint64 roomId = 7;
constexpr int pingMs = 30000; // the hub's activity timeout

// A request as the hub saw it during the idle window, with its arrival time.
struct SeenRequest {
    QByteArray method;
    QByteArray target;
    qint64 atNs = 0;
};

QString messageText(int i)
{
    return QStringLiteral("明日の会議は 10 時からです。会議室 B に集合してください。 #%1").arg(i);
}

// The hub's side, living in its own thread.
class HubSide : public QObject {
public:
    std::unique_ptr<FakeHub> hub;
    std::unique_ptr<FakeRealtime> realtime;

    void start()
    {
        hub = std::make_unique<FakeHub>();
        hub->start();
        realtime = std::make_unique<FakeRealtime>(*hub);
    }
    void stop()
    {
        pings.reset();
        realtime.reset();
        hub.reset();
    }

    // Sends count new messages of the room as "message.sent", ids from firstId on.
    void roomBurst(int count, int firstId)
    {
        for (int i = 0; i < count; ++i) {
            const int id = firstId + i;
            realtime->broadcast(channel, QStringLiteral("message.sent"),
                                QJsonObject{{"id", id},
                                            {"user_id", 2},
                                            {"sender", QStringLiteral("山田")},
                                            {"sender_type", "user"},
                                            {"content", messageText(id)},
                                            {"created_at", "2026-01-05T09:30:00"}});
        }
    }

    // The answers of a signed-in chat user's hub: 30 rooms, no direct messages, the unread count,
    // the room's newest page of 50, its members and an empty conference. The hub pings every
    // realtime connection once per activity timeout, as a real one does to a quiet socket.
    void installIdleRoutes()
    {
        QJsonArray rooms;
        for (int i = 1; i <= 30; ++i) {
            rooms.append(QJsonObject{{"id", i},
                                     {"name", QStringLiteral("営業部 第%1グループ").arg(i)},
                                     {"updated_at", "2026-01-05T09:00:00Z"},
                                     {"unread_count", i % 3},
                                     {"flavor", "chat"},
                                     {"messages", QJsonArray{QJsonObject{{"content", messageText(i)}}}}});
        }
        QJsonArray page;
        for (int i = 1; i <= 50; ++i) {
            page.append(QJsonObject{{"id", i},
                                    {"user_id", i % 5 == 0 ? 1 : 2},
                                    {"sender", i % 5 == 0 ? QStringLiteral("自分") : QStringLiteral("山田")},
                                    {"sender_type", "user"},
                                    {"content", messageText(i)},
                                    {"created_at", "2026-01-05T09:00:00"}});
        }
        const auto fixed = [](const QJsonObject &body) {
            const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
            return [bytes](const RecordedRequest &) { return FakeAnswer(200, bytes); };
        };
        hub->on("GET", QStringLiteral("/api/chat/room")).handle(fixed(QJsonObject{{"rooms", rooms}}));
        hub->on("GET", QStringLiteral("/api/chat/dm")).handle(fixed(QJsonObject{{"dms", QJsonArray{}}}));
        hub->on("GET", QStringLiteral("/api/chat/unread-count")).handle(fixed(QJsonObject{{"unread_count", 3}}));
        hub->on("GET", QStringLiteral("/api/chat/room/%1/messages").arg(roomId))
            .handle(fixed(QJsonObject{{"messages", QJsonObject{{"data", page}}}}));
        hub->on("POST", QStringLiteral("/api/chat/room/%1/read").arg(roomId)).handle(fixed(QJsonObject{}));
        hub->on("GET", QStringLiteral("/api/chat/room/%1/users").arg(roomId))
            .handle(fixed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 1}, {"name", "自分"}},
                                                           QJsonObject{{"id", 2}, {"name", "山田"}}}}}));
        hub->on("GET", QStringLiteral("/api/chat/rooms/%1/conference-participants").arg(roomId))
            .handle(fixed(QJsonObject{{"participants", QJsonArray{}}}));
        QObject::connect(hub.get(), &FakeHub::requestReceived, hub.get(), [this](const RecordedRequest &r) {
            if (recording) {
                seen.push_back({r.method, r.target, nowNs()});
            }
        });
        pings = std::make_unique<QTimer>();
        pings->setInterval(pingMs);
        QObject::connect(pings.get(), &QTimer::timeout, pings.get(), [this] {
            for (FakeWebSocketConnection *connection : realtime->connections()) {
                if (connection->isOpen()) {
                    realtime->sendPing(connection);
                    ++pingsSent;
                }
            }
        });
        pings->start();
    }

    std::unique_ptr<QTimer> pings;
    bool recording = false;
    std::vector<SeenRequest> seen;
    int pingsSent = 0;
    // Sends count events to every subscriber of the channel, each stamped with its send time.
    void burst(int count)
    {
        for (int i = 0; i < count; ++i) {
            realtime->broadcast(
                channel, QStringLiteral("message.sent"),
                QJsonObject{{QStringLiteral("seq"), i},
                            {QStringLiteral("sentNs"), QString::number(nowNs())},
                            {QStringLiteral("content"), QStringLiteral("こんにちは、今日の会議は 15 時からです。")},
                            {QStringLiteral("user_id"), 12},
                            {QStringLiteral("sender"), QStringLiteral("山田 太郎")}});
        }
    }
};

void runOn(QObject *target, const std::function<void()> &fn)
{
    QSemaphore done;
    QMetaObject::invokeMethod(
        target,
        [&] {
            fn();
            done.release();
        },
        Qt::QueuedConnection);
    // The main thread keeps serving its own sockets meanwhile.
    while (!done.tryAcquire(1, 1)) {
        QCoreApplication::processEvents();
    }
}

struct Result {
    std::vector<double> latencyUs;
    double cpuMs = 0;
};

qint64 sentNsOf(const QJsonObject &frame)
{
    const QJsonObject data = QJsonDocument::fromJson(frame.value(QStringLiteral("data")).toString().toUtf8()).object();
    return data.value(QStringLiteral("sentNs")).toString().toLongLong();
}

// The same for a frame as the client hands it over, its data read already.
qint64 sentNsOf(const RealtimeFrame &frame)
{
    const auto *data = frame.data();
    return data ? json::Fields::tolerant(*data).text("sentNs").value_or(QString()).toLongLong() : 0;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return condition();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// A bare QWebSocket reader of the channel: the protocol steps by hand, then one JSON parse per
// frame and nothing else.
struct BareReader {
    HubSide &hub;
    QWebSocket socket;
    std::vector<double> latencyUs;
    int seen = 0;
    std::optional<QString> socketId;
    bool subscribed = false;

    explicit BareReader(HubSide &h) : hub(h)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString event = frame.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("message.sent")) {
                latencyUs.push_back((nowNs() - sentNsOf(frame)) / 1e3);
                ++seen;
            } else if (event == QLatin1String("pusher:connection_established")) {
                socketId = QJsonDocument::fromJson(frame.value(QStringLiteral("data")).toString().toUtf8())
                               .object()
                               .value(QStringLiteral("socket_id"))
                               .toString();
            } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
                subscribed = true;
            } else if (event == QLatin1String("pusher:ping")) {
                socket.sendTextMessage(QStringLiteral("{\"event\":\"pusher:pong\",\"data\":{}}"));
            }
        });
    }
    bool open()
    {
        socket.open(ReverbService::endpointUrl());
        if (!waitUntil([this] { return socketId.has_value(); }, 5000)) {
            return false;
        }
        QString auth;
        runOn(&hub, [&] { auth = hub.realtime->authFor(*socketId, channel); });
        socket.sendTextMessage(QString::fromUtf8(json::dump(ReverbService::buildSubscribePayload(channel, auth))));
        return waitUntil([this] { return subscribed; }, 5000);
    }
    void close()
    {
        socket.close();
        waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
};

// Runs the event loop for ms without waking it up on its own.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct IdleFigures {
    double cpuMs = 0;       // this process outside the hub's thread
    double eventsCpuMs = 0; // the UI thread per 1,000 room events afterwards
    std::vector<SeenRequest> requests;
    int pings = 0;
    qint64 startNs = 0;
};

// Idles for ms after starting whileIdle: the CPU outside the hub's thread and what the hub saw.
IdleFigures measureIdle(HubSide &hub, int ms, const std::function<void(qint64 startNs)> &whileIdle)
{
    IdleFigures out;
    double hubCpu0 = 0;
    int pings0 = 0;
    runOn(&hub, [&] {
        hubCpu0 = threadCpuMs();
        pings0 = hub.pingsSent;
        hub.seen.clear();
        hub.recording = true;
    });
    const double cpu0 = processCpuMs();
    out.startNs = nowNs();
    whileIdle(out.startNs);
    idleFor(ms);
    const double cpu1 = processCpuMs();
    double hubCpu1 = 0;
    runOn(&hub, [&] {
        hubCpu1 = threadCpuMs();
        hub.recording = false;
        out.requests.swap(hub.seen);
        out.pings = hub.pingsSent - pings0;
    });
    out.cpuMs = (cpu1 - cpu0) - (hubCpu1 - hubCpu0);
    return out;
}

ChatRoom idleRoom()
{
    ChatRoom room;
    room.id = roomId;
    room.name = QStringLiteral("営業部 第7グループ");
    return room;
}

// The shell's badge poll, as start-up wires it: the unread count now and every 15 s.
QCoro::Task<> fetchBadge() { co_await ChatApiService::fetchChatUnreadCount(); }

// The UI thread's CPU per 1,000 new messages of the room, from the burst's start until shown()
// reaches the count and the window has painted what followed.
double roomEventsCpu(HubSide &hub, int events, const std::function<int()> &shown, int target)
{
    const double cpu0 = threadCpuMs();
    runOn(&hub, [&] { hub.roomBurst(events, 1000); });
    waitUntil([&] { return shown() >= target; }, 60000);
    idleFor(200);
    if (shown() < target) {
        std::fprintf(stderr, "room events incomplete: %d of %d\n", shown(), target);
    }
    return (threadCpuMs() - cpu0) * 1000.0 / events;
}

// Our client: the room list with the room open on top, and the badge poll; then room events.
IdleFigures idleClient(HubSide &hub, int ms, int events)
{
    UiTestWindow w(QSize(480, 800));
    w.exposed();
    fireAndForget(QStringLiteral("bench.rooms"), w.navigator()->push(new ChatRoomListScreen, QStringLiteral("rooms")));
    fireAndForget(QStringLiteral("bench.room"), ChatRoomScreen::openWithNavigator(w.navigator(), idleRoom()));
    AppTimer badge;
    badge.setInterval(15000);
    QObject::connect(&badge, &AppTimer::timeout, &badge,
                     [] { fireAndForget(QStringLiteral("bench.badge"), fetchBadge()); });
    fireAndForget(QStringLiteral("bench.badge"), fetchBadge());
    badge.start();
    idleFor(3000); // the room's first page, its members and the list are in
    IdleFigures out = measureIdle(hub, ms, [](qint64) {});
    auto *screen = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
    if (!screen) {
        std::fprintf(stderr, "the room is not open\n");
        return out;
    }
    const int before = screen->logic()->timeline()->model()->count();
    out.eventsCpuMs = roomEventsCpu(
        hub, events, [screen] { return screen->logic()->timeline()->model()->count(); }, before + events);
    // Every new message is followed by its read mark; the floor starts once they are all in.
    int answered = -1;
    for (int count = 0; count != answered;) {
        answered = count;
        idleFor(500);
        runOn(&hub, [&] { count = hub.hub->requestCount(); });
    }
    return out;
}

// The floor: a plain window with a list view of the same page, a bare socket on the channel
// answering the hub's pings, and the client's requests sent again at the same offsets, each answer
// parsed once.
IdleFigures idleFloor(HubSide &hub, int ms, const IdleFigures &client, int events)
{
    QListView view;
    QStringList texts;
    for (int i = 1; i <= 50; ++i) {
        texts << messageText(i);
    }
    QStringListModel model(texts);
    view.setModel(&model);
    view.setWordWrap(true);
    view.resize(480, 800);
    view.show();
    BareReader bare(hub);
    if (!bare.open()) {
        std::fprintf(stderr, "bare socket did not subscribe\n");
    }
    QNetworkAccessManager network;
    const QString base = hub.hub->baseUrl();
    const auto send = [&network, base](const SeenRequest &r) {
        QNetworkRequest request(QUrl(base + QString::fromLatin1(r.target)));
        request.setRawHeader("Authorization", "Bearer bench-token");
        request.setRawHeader("Accept", "application/json");
        QNetworkReply *reply =
            r.method == "POST" ? network.post(request, QByteArray("{}")) : network.sendCustomRequest(request, r.method);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            QJsonDocument::fromJson(reply->readAll());
            reply->deleteLater();
        });
    };
    IdleFigures out = measureIdle(hub, ms, [&](qint64) {
        for (const SeenRequest &r : client.requests) {
            QTimer::singleShot(static_cast<int>((r.atNs - client.startNs) / 1000000), &network, [send, r] { send(r); });
        }
    });
    // Room events: each frame and its data parsed, the text appended to the shown list and the
    // room's read mark posted, as the room does for every new message.
    QNetworkRequest read(QUrl(base + QStringLiteral("/api/chat/room/%1/read").arg(roomId)));
    read.setRawHeader("Authorization", "Bearer bench-token");
    read.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QObject::connect(&bare.socket, &QWebSocket::textMessageReceived, &view, [&](const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        if (frame.value(QStringLiteral("event")).toString() != QLatin1String("message.sent")) {
            return;
        }
        const QJsonObject data =
            QJsonDocument::fromJson(frame.value(QStringLiteral("data")).toString().toUtf8()).object();
        const int row = model.rowCount();
        model.insertRows(row, 1);
        model.setData(model.index(row), data.value(QStringLiteral("content")).toString());
        QNetworkReply *reply = network.post(read, QByteArray("{}"));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    out.eventsCpuMs = roomEventsCpu(
        hub, events, [&model] { return model.rowCount(); }, model.rowCount() + events);
    bare.close();
    return out;
}

void reportIdle(int seconds, const IdleFigures &client, const IdleFigures &floor)
{
    const double perMinute = 60.0 / seconds;
    std::printf("idle, signed in, room list with the room open, %d s (CPU outside the hub's thread)\n", seconds);
    std::printf("  %-34s CPU %6.1f ms (%5.1f ms a minute), %zu requests, %d pings answered\n", "client", client.cpuMs,
                client.cpuMs * perMinute, client.requests.size(), client.pings);
    std::printf("  %-34s CPU %6.1f ms (%5.1f ms a minute), %zu requests, %d pings answered\n",
                "floor: QNetworkAccessManager + bare", floor.cpuMs, floor.cpuMs * perMinute, floor.requests.size(),
                floor.pings);
    std::printf("  ratio %.2fx; then room events into the open room: %.2f ms per 1,000 events against %.2f (%.2fx)\n",
                floor.cpuMs > 0 ? client.cpuMs / floor.cpuMs : 0.0, client.eventsCpuMs, floor.eventsCpuMs,
                floor.eventsCpuMs > 0 ? client.eventsCpuMs / floor.eventsCpuMs : 0.0);
    std::printf("  the requests, a minute:\n");
    QMap<QByteArray, QPair<int, int>> kinds;
    for (const SeenRequest &r : client.requests) {
        ++kinds[r.method + ' ' + r.target].first;
    }
    for (const SeenRequest &r : floor.requests) {
        ++kinds[r.method + ' ' + r.target].second;
    }
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        std::printf("    %5.1f (floor %5.1f)  %s\n", it.value().first * perMinute, it.value().second * perMinute,
                    it.key().constData());
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyAppStyle(app);
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>());
    SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>());
    AppVariant::setCurrentForTests(AppVariantId::chat);
    // HTTP and WebSockets from the network code linked into the benchmark.
    TestEnv::useNetworkBackend();
    const QStringList args = QCoreApplication::arguments();
    const int events = args.size() > 1 ? std::max(100, args.at(1).toInt()) : 5000;
    const int bursts = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 5;
    const int idleSeconds = args.size() > 3 ? std::max(5, args.at(3).toInt()) : 60;
    DebugLogger::instance().resetForTests();
    QLoggingCategory::setFilterRules(QStringLiteral("fernio.realtime.info=false"));

    QThread hubThread;
    HubSide hubSide;
    hubSide.moveToThread(&hubThread);
    hubThread.start();
    runOn(&hubSide, [&] { hubSide.start(); });
    TestSession session(hubSide.hub->baseUrl());
    session.signIn(QStringLiteral("bench-token"), 1);

    // The client under test.
    ReverbService client;
    Result clientResult;
    Result bareResult;
    std::vector<double> clientLatency;
    int clientSeen = 0;
    QObject listener;
    client.listenToChannel(&listener, channel, [&](const RealtimeFrame &frame) {
        if (frame.event() == QLatin1String("message.sent")) {
            clientLatency.push_back((nowNs() - sentNsOf(frame)) / 1e3);
            ++clientSeen;
        }
    });
    try {
        TestEnv::await(client.connect());
        TestEnv::await(client.subscribe(channel));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "connect failed: %s\n", e.what());
        return 1;
    }

    // The floor: a bare socket on the same endpoint and channel that only parses each frame.
    BareReader bare(hubSide);
    if (!bare.open()) {
        std::fprintf(stderr, "bare socket did not subscribe\n");
        return 1;
    }

    // Latency: each burst goes to both readers at once.
    std::printf("realtime delivery, fake hub on 127.0.0.1 in its own thread, %d events per burst, %d bursts\n", events,
                bursts);
    for (int b = 0; b < bursts; ++b) {
        const int clientBefore = clientSeen;
        const int bareBefore = bare.seen;
        runOn(&hubSide, [&] { hubSide.burst(events); });
        if (!waitUntil([&] { return clientSeen - clientBefore >= events && bare.seen - bareBefore >= events; },
                       60000)) {
            std::fprintf(stderr, "burst %d incomplete: client %d bare %d\n", b, clientSeen - clientBefore,
                         bare.seen - bareBefore);
            return 1;
        }
    }
    clientResult.latencyUs.swap(clientLatency);
    bareResult.latencyUs.swap(bare.latencyUs);

    // CPU of the main thread per 1,000 events, each reader alone on the channel.
    auto cpuRun = [&](const std::function<int()> &seen) {
        const int before = seen();
        const double cpu0 = threadCpuMs();
        runOn(&hubSide, [&] { hubSide.burst(events); });
        waitUntil([&] { return seen() - before >= events; }, 60000);
        return (threadCpuMs() - cpu0) * 1000.0 / events;
    };
    bare.close();
    const double clientCpu = cpuRun([&] { return clientSeen; });
    client.disconnect();
    BareReader alone(hubSide);
    alone.open();
    const double bareCpu = cpuRun([&] { return alone.seen; });
    alone.close();

    const auto report = [](const char *name, const Result &r, double cpuPer1000) {
        std::printf("  %-34s median %8.0f us   p99 %8.0f us   CPU %6.2f ms per 1,000 events\n", name,
                    percentile(r.latencyUs, 0.5), percentile(r.latencyUs, 0.99), cpuPer1000);
    };
    report("ReverbService -> messages signal", clientResult, clientCpu);
    report("floor: bare QWebSocket + JSON parse", bareResult, bareCpu);
    std::printf("  (latency: from the hub's send of each event to its delivery; the whole burst is sent at once,\n"
                "   so the latency of later events includes the queue of earlier ones)\n");

    runOn(&hubSide, [&] { hubSide.installIdleRoutes(); });
    const int roomEvents = std::min(events, 1000);
    const IdleFigures idle = idleClient(hubSide, idleSeconds * 1000, roomEvents);
    const IdleFigures idleFloorFigures = idleFloor(hubSide, idleSeconds * 1000, idle, roomEvents);
    reportIdle(idleSeconds, idle, idleFloorFigures);

    runOn(&hubSide, [&] { hubSide.stop(); });
    hubThread.quit();
    hubThread.wait();
    return 0;
}
