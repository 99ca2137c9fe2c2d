// Realtime delivery benchmark: the fake hub's realtime endpoint (Pusher protocol 7 over a real
// WebSocket on 127.0.0.1) runs in a thread of its own and sends a burst of room events; the
// realtime client on the main thread receives them. For each event it measures the time from the
// hub's send to the client's delivery on its messages signal (median and p99 over the burst),
// and the CPU time of the client's thread per 1,000 events. Beside it, the same burst is read by
// a bare QWebSocket that only parses each frame's JSON: the floor of socket, framing and parsing,
// measured in the same run.
// Usage: realtime_bench [events per burst] [bursts]
#include "auth/auth_service.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "fake_hub/fake_hub.h"
#include "fake_hub/fake_realtime.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>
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

const QString channel = QStringLiteral("private-chat.room-7");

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
        realtime.reset();
        hub.reset();
    }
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

// The same for a frame as the client hands it over.
qint64 sentNsOf(const nlohmann::ordered_json &frame)
{
    const auto *data = json::member(frame, "data");
    const auto inner = data ? json::unwrapJsonText(*data) : std::nullopt;
    return inner ? json::Fields::tolerant(*inner).text("sentNs").value_or(QString()).toLongLong() : 0;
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // HTTP and WebSockets from the network code linked into the benchmark.
    TestEnv::useNetworkBackend();
    const QStringList args = QCoreApplication::arguments();
    const int events = args.size() > 1 ? std::max(100, args.at(1).toInt()) : 5000;
    const int bursts = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 5;
    DebugLogger::instance().resetForTests();
    QLoggingCategory::setFilterRules(QStringLiteral("fernio.realtime.info=false"));

    QThread hubThread;
    HubSide hubSide;
    hubSide.moveToThread(&hubThread);
    hubThread.start();
    runOn(&hubSide, [&] { hubSide.start(); });
    Brand::setHubBaseUrlForTests(hubSide.hub->baseUrl());
    AuthService::setStateForTests(QStringLiteral("bench-token"), 1);

    // The client under test.
    ReverbService client;
    Result clientResult;
    Result bareResult;
    std::vector<double> clientLatency;
    int clientSeen = 0;
    QObject listener;
    client.listenToChannel(&listener, channel, [&](const nlohmann::ordered_json &frame) {
        if (json::Fields::tolerant(frame).text("event") == QLatin1String("message.sent")) {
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

    runOn(&hubSide, [&] { hubSide.stop(); });
    hubThread.quit();
    hubThread.wait();
    return 0;
}
