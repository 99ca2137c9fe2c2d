// Figures of the hub's WebSocket call path, printed beside a floor measured in the same run:
//  - µ-law encode + decode throughput (samples per second) against a plain loop over lookup
//    tables doing the same amount of work;
//  - over loopback with the fake hub: place_call to confirmed, and the media round trip of one
//    160-byte frame (microphone batch in, echoed by the hub, played), median and p99 over 500
//    frames, beside the bare WebSocket echo of the same frame.
// Run: build/bench/websocket_call_bench (not part of ctest).

#include "fake_audio_device.h"
#include "fake_hub/fake_call_hub.h"
#include "test_env.h"
#include "test_session.h"

#include "base/task_util.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/transport/call_transport.h"
#include "sip/websocket/call_control_service.h"
#include "sip/websocket/ulaw.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Nearest-rank percentile on a sorted copy, with no averaging: the result is always a measured
// value. For 500 values p = 0.99 gives ceil(495) - 1 = index 494, so five values lie above it; for
// 30 values it gives index 29, the largest. An empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

void codecFigures()
{
    constexpr int count = 8'000'000;
    QVector<float> samples(count);
    for (int i = 0; i < count; ++i) {
        // The amplitude of 0.8 also keeps the floor's unclamped table index in range.
        samples[i] = static_cast<float>(0.8 * std::sin(i * 0.0031));
    }
    // Warm-up.
    (void)Ulaw::decodeToFloat32(Ulaw::encodeFloat32(samples.mid(0, 8000)));

    QElapsedTimer timer;
    timer.start();
    const QByteArray encoded = Ulaw::encodeFloat32(samples);
    const QVector<float> decoded = Ulaw::decodeToFloat32(encoded);
    const double codecSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // The floor: one table lookup per sample each way (14-bit quantised index in, byte out),
    // no clamping, rounding or segment search.
    std::vector<std::uint8_t> encodeTable(16384);
    // Entry i stands for the 16-bit level (i - 8192) * 4, so the table runs from -32768 at 0 to
    // 32764 at 16383.
    for (int i = 0; i < 16384; ++i) {
        encodeTable[static_cast<std::size_t>(i)] = Ulaw::encodeLinear((i - 8192) * 4);
    }
    std::array<float, 256> decodeTable{};
    for (int i = 0; i < 256; ++i) {
        decodeTable[static_cast<std::size_t>(i)] =
            static_cast<float>(Ulaw::decodeLinear(static_cast<std::uint8_t>(i))) / 32768.0f;
    }
    // Restarted after both tables are filled, so building them is not timed; allocating the output
    // vectors is.
    timer.restart();
    std::vector<std::uint8_t> bytes(count);
    for (int i = 0; i < count; ++i) {
        // A sample of 0.8 becomes 6552 + 8192 = 14744 and -0.8 becomes 1640, both inside the 16384
        // entries. Samples beyond ±1 could index outside the table, as nothing clamps here.
        bytes[static_cast<std::size_t>(i)] =
            encodeTable[static_cast<std::size_t>(static_cast<int>(samples[i] * 8191.0f) + 8192)];
    }
    std::vector<float> back(count);
    for (int i = 0; i < count; ++i) {
        back[static_cast<std::size_t>(i)] = decodeTable[bytes[static_cast<std::size_t>(i)]];
    }
    const double floorSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Summing every 100000th result and printing the sum makes the output of both loops used, so
    // the optimiser cannot drop the timed work.
    double check = 0;
    for (int i = 0; i < count; i += 100000) {
        check += decoded[i] + back[static_cast<std::size_t>(i)];
    }
    std::printf("ulaw encode+decode: %.1f M samples/s   (floor, plain table loop: %.1f M samples/s)  [check %.3f]\n",
                count / codecSeconds / 1e6, count / floorSeconds / 1e6, check);
}

// Lets plain code wait for a coroutine: a wrapper sets a flag once the task completes, and the
// wait ends on that flag or after 20 s. Returns whether the wait succeeded.
bool runTask(QCoro::Task<> task)
{
    bool done = false;
    // The task and the flag are parameters rather than captures because a coroutine keeps its
    // parameters in its own frame, while captures stay in the lambda object.
    auto runner = [](QCoro::Task<> t, bool &d) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
    };
    auto r = runner(std::move(task), done);
    return FakeHubWait::until([&] { return done; }, 20000);
}

void loopbackFigures()
{
    Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>());
    SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>());
    FakeHub hub;
    if (!hub.start()) {
        std::printf("fake hub did not start\n");
        return;
    }
    TestSession session(hub.baseUrl());
    FakeCallHub calls(hub, QStringLiteral("tok-1"));
    calls.answerWebSocket();
    calls.autoReadyCalls(false);
    FakeMediaServer::Script script;
    // A round trip is recognised only by the played sample count growing, so the tone is off and
    // the echo is the audio to wait for.
    script.sendTone = false;
    script.echo = true;
    calls.media().setDefaultScript(script);
    session.signIn(QStringLiteral("tok-1"), 7);
    runTask(CallControlService::instance().connect());
    // The state of the channel decides here, since a finished task alone does not prove a
    // connection.
    if (!CallControlService::instance().isConnected()) {
        std::printf("control channel did not connect\n");
        return;
    }

    // Declared before the transport, which is handed its address, so it is destroyed after it.
    FakeAudioDevice device;
    WebSocketCallCoordinator::Dependencies deps;
    deps.session.urlBuilder = calls.mediaUrlBuilder();
    deps.session.audioDevice = &device;
    CallTransport transport(SipClient(), deps);
    transport.start();
    // Running totals, not flags: each wait compares with the value read before its action, so
    // events of earlier calls cannot satisfy it.
    int confirmed = 0;
    int ended = 0;
    QObject::connect(&transport, &CallTransport::event, [&](const SipEventPtr &e) {
        if (const auto *s = e->as<CallStateEvent>()) {
            confirmed += s->state == CallState::confirmed ? 1 : 0;
            ended += s->state == CallState::ended ? 1 : 0;
        }
    });

    std::vector<double> setup;
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer t;
        t.start();
        // Read before the call is placed, because the confirmation may already arrive while
        // runTask is waiting.
        const int before = confirmed;
        runTask(transport.call(QStringLiteral("0312345678")));
        FakeHubWait::until([&] { return confirmed > before; }, 10000);
        setup.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        // The first 29 calls are hung up and seen to end before the next one starts; the last
        // stays up to carry the media frames below.
        if (run < 29) {
            const int endedBefore = ended;
            runTask(transport.hangup());
            FakeHubWait::until([&] { return ended > endedBefore; }, 10000);
        }
    }
    std::printf("place_call to confirmed: median %.2f ms, p99 %.2f ms (%zu calls)\n", percentile(setup, 0.5),
                percentile(setup, 0.99), setup.size());

    const QVector<float> batch(160, 0.25f);
    std::vector<double> trips;
    // One frame is under way at a time. The first 20 trips are left out as warm-up, which leaves
    // 500.
    for (int i = 0; i < 520; ++i) {
        const qsizetype before = device.playedSampleCount();
        QElapsedTimer t;
        t.start();
        device.capture(batch);
        // Any growth of the count ends the trip, so it measures the first played samples, not the
        // whole batch.
        FakeHubWait::until([&] { return device.playedSampleCount() > before; }, 5000);
        if (i >= 20) {
            trips.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
        }
    }
    runTask(transport.hangup());

    // The peer: a bare WebSocket echo of the same frame on the same hub.
    QWebSocket bare;
    bare.open(calls.media().urlFor(QStringLiteral("bare")));
    FakeHubWait::until([&] { return bare.state() == QAbstractSocket::ConnectedState; });
    int echoes = 0;
    QObject::connect(&bare, &QWebSocket::binaryMessageReceived, [&](const QByteArray &) { ++echoes; });
    std::vector<double> bareTrips;
    // As long as the call's encoded frame, one byte per sample; only its arrival is counted, not
    // its content.
    const QByteArray frame(160, static_cast<char>(0xFF));
    for (int i = 0; i < 520; ++i) {
        const int before = echoes;
        QElapsedTimer t;
        t.start();
        bare.sendBinaryMessage(frame);
        FakeHubWait::until([&] { return echoes > before; }, 5000);
        if (i >= 20) {
            bareTrips.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
        }
    }
    bare.close();
    std::printf("media round trip per frame: median %.0f us, p99 %.0f us (%zu frames)   "
                "(bare WebSocket echo: median %.0f us, p99 %.0f us)\n",
                percentile(trips, 0.5), percentile(trips, 0.99), trips.size(), percentile(bareTrips, 0.5),
                percentile(bareTrips, 0.99));
    // The transport is shut down while the control channel is still connected; the channel, held
    // by a shared instance, is closed last.
    runTask(transport.dispose());
    runTask(CallControlService::instance().disconnect());
}

// Drops debug and info messages and sends the rest to stderr, so stdout carries just the figures.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // HTTP and WebSockets from the network code linked into the benchmark.
    TestEnv::useNetworkBackend();
    qInstallMessageHandler(quiet);
    // Runs before any hub or session exists, so no network work shares the processor time of the
    // codec loops.
    codecFigures();
    loopbackFigures();
    return 0;
}
