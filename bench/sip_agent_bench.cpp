// Times of the SIP agent against a local kamailio and baresip: "register" to "REGISTERED" and
// "call" to "CONFIRMED", the median of several runs, beside baresip's own registration on the
// same kamailio. Run it with bench/run_sip_agent_bench.sh (not part of ctest).

#include "platform/sip_agent/linphone_sip_agent.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Runs one command to its end.
bool run(LinphoneSipAgent &agent, const QString &method, std::optional<QVariantMap> args = std::nullopt)
{
    bool done = false;
    bool ok = true;
    auto task = [&]() -> QCoro::Task<> {
        try {
            co_await agent.invoke(method, args);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(method), e.what());
            ok = false;
        }
        done = true;
    }();
    SipPeers::waitUntil([&] { return done; }, 15000);
    return done && ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    SipPeers::KamailioPeer kamailio;
    SipPeers::KamailioPeer::Options k;
    k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
               {QStringLiteral("2001"), QStringLiteral("pw2001")},
               {QStringLiteral("2002"), QStringLiteral("pw2002")}};
    if (!kamailio.start(dir.path() + QStringLiteral("/kamailio"), k)) {
        std::fprintf(stderr, "kamailio did not start:\n%s\n", qPrintable(kamailio.log()));
        return 1;
    }
    SipPeers::BaresipPeer callee;
    SipPeers::BaresipPeer::Options b{QStringLiteral("2001"), QStringLiteral("pw2001"), kamailio.port(), {}, {}, true};
    if (!callee.start(dir.path() + QStringLiteral("/callee"), b)) {
        std::fprintf(stderr, "baresip did not start:\n%s\n", qPrintable(callee.log()));
        return 1;
    }

    std::vector<double> reg, call, peerReg;
    for (int i = 0; i < runs; ++i) {
        LinphoneSipAgent::Options o;
        o.folder = dir.path() + QStringLiteral("/agent-%1").arg(i);
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        LinphoneSipAgent agent(o);
        QString lastState;
        QObject::connect(&agent, &SipChannel::event, [&](const QVariantMap &e) {
            if (e.value(QStringLiteral("type")) != QLatin1String("log")) {
                lastState = e.value(QStringLiteral("state")).toString();
            }
        });
        run(agent, QStringLiteral("initialize"),
            QVariantMap{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("serverPort"), kamailio.port()},
                        {QStringLiteral("transport"), QStringLiteral("udp")},
                        {QStringLiteral("allowBadCert"), false},
                        {QStringLiteral("userAgent"), QStringLiteral("FernioSIP/bench (Linux; sip)")},
                        {QStringLiteral("codecs"), QStringList{QStringLiteral("PCMU/8000")}},
                        {QStringLiteral("dtmfMode"), QStringLiteral("rfc2833")}});
        QElapsedTimer t;
        t.start();
        run(agent, QStringLiteral("register"),
            QVariantMap{{QStringLiteral("username"), QStringLiteral("1001")},
                        {QStringLiteral("password"), QStringLiteral("pw1001")},
                        {QStringLiteral("domain"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("displayName"), QStringLiteral("Bench")},
                        {QStringLiteral("keepAliveMethod"), QStringLiteral("crlf")},
                        {QStringLiteral("keepAliveInterval"), 30}});
        if (!SipPeers::waitUntil([&] { return lastState == QLatin1String("REGISTERED"); }, 10000)) {
            std::fprintf(stderr, "run %d: not registered\n", i);
            return 1;
        }
        reg.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        run(agent, QStringLiteral("call"), QVariantMap{{QStringLiteral("destination"), QStringLiteral("2001")}});
        if (!SipPeers::waitUntil([&] { return lastState == QLatin1String("CONFIRMED"); }, 10000)) {
            std::fprintf(stderr, "run %d: call not confirmed\n", i);
            return 1;
        }
        call.push_back(t.nsecsElapsed() / 1e6);
        run(agent, QStringLiteral("hangup"));
        SipPeers::waitUntil([&] { return lastState == QLatin1String("ENDED"); }, 10000);
        run(agent, QStringLiteral("dispose"));

        // baresip on the same kamailio, from its start to the REGISTER kamailio accepted. Its
        // process start is included: baresip offers no command that registers anew.
        {
            SipPeers::BaresipPeer peer;
            SipPeers::BaresipPeer::Options p{
                QStringLiteral("2002"), QStringLiteral("pw2002"), kamailio.port(), {}, {}, true};
            const auto accepted = [&] { return kamailio.log().count(QStringLiteral("REGISTER ok user=2002 ")); };
            const int before = accepted();
            t.restart();
            peer.start(dir.path() + QStringLiteral("/peer-%1").arg(i), p);
            if (!SipPeers::waitUntil([&] { return accepted() > before; }, 5000)) {
                std::fprintf(stderr, "run %d: baresip did not register\n", i);
                return 1;
            }
            peerReg.push_back(t.nsecsElapsed() / 1e6);
            peer.stop();
        }
    }
    const double r = median(reg), c = median(call), pr = median(peerReg);
    std::printf("runs: %d (median)\n", runs);
    std::printf("agent   register -> REGISTERED : %8.1f ms\n", r);
    std::printf("agent   call     -> CONFIRMED  : %8.1f ms\n", c);
    std::printf("baresip start    -> REGISTERED : %8.1f ms (its process start included)\n", pr);
    std::printf("ratio agent register / baresip : %8.2f\n", pr > 0 ? r / pr : 0);
    callee.stop();
    kamailio.stop();
    return 0;
}
