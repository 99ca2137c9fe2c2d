// The phone screen's call set-up against a local kamailio (digest authentication, UDP, loopback),
// beside the same call placed by an already-running baresip, measured in the same run and timed on
// the wire at the called peer (SIPp answering at once, from its own message trace):
//   - from the press of the call key on the screen's dial pad (baresip: its "dial" command) to the
//     INVITE arriving at the called peer;
//   - from the 200 OK the peer sent to the caller's ACK arriving there.
// Beside them, as each side sees it: from the 200 OK to the active call card showing the connected
// call, and to baresip's CALL_ESTABLISHED event arriving through its control socket (which reaches
// the bench's driver some tens of ms after baresip's ACK, so it times the driver, not baresip).
// The phone's history is full (50 rows of 20 calls each), as a phone in use has it: each call is
// recorded into it. Medians and p90 over the calls (20 by default). Every call is hung up by the
// caller. Run it with bench/run_phone_call_bench.sh [calls] (not part of ctest); "phone_call_bench
// [calls] phone" places the phone's calls alone (for a profile of the window's side).

#include "base/json_util.h"
#include "phone/home/sip_home_screen.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/call_history_entry.h"
#include "sip_peers/agent_process.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sipp_peer.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Wall-clock milliseconds, the clock of SIPp's trace.
double wallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// steady_clock nanoseconds (baresip's event arrival times) as wall-clock milliseconds.
double steadyNsToWallMs(qint64 ns)
{
    const double offset =
        wallMs()
        - std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return ns / 1e6 + offset;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const double end = wallMs() + timeoutMs;
    while (!done()) {
        if (wallMs() > end) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Figures {
    double median = 0;
    double p90 = 0;
    size_t n = 0;
};

Figures figures(std::vector<double> v)
{
    Figures f;
    f.n = v.size();
    if (v.empty()) {
        return f;
    }
    std::sort(v.begin(), v.end());
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    f.p90 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.9))];
    return f;
}

// Per call at the called peer, in order: when its INVITE arrived, when it sent the 200 OK and when
// the ACK of that arrived.
struct PeerSide {
    double invite = 0;
    double ok = 0;
    double ack = 0;
};

std::vector<PeerSide> peerSides(const SipPeers::SippPeer &sipp)
{
    std::vector<PeerSide> out;
    QStringList order;
    QHash<QString, PeerSide> byCall;
    for (const SipPeers::SippTracedMessage &m : sipp.tracedMessages()) {
        if (!m.sent && m.firstLine.startsWith(QLatin1String("INVITE")) && !byCall.contains(m.callId)) {
            order << m.callId;
            byCall[m.callId].invite = m.atMs;
        } else if (m.sent && m.firstLine.startsWith(QLatin1String("SIP/2.0 200")) && byCall.contains(m.callId)
                   && byCall[m.callId].ok == 0) {
            byCall[m.callId].ok = m.atMs;
        } else if (!m.sent && m.firstLine.startsWith(QLatin1String("ACK")) && byCall.contains(m.callId)
                   && byCall[m.callId].ack == 0) {
            byCall[m.callId].ack = m.atMs;
        }
    }
    for (const QString &id : order) {
        out.push_back(byCall.value(id));
    }
    return out;
}

QCoro::Task<> storeActive(SipAccount account, bool &done)
{
    QList<SipAccount> accounts;
    accounts << account;
    co_await AccountRepository::saveAll(accounts);
    co_await AccountRepository::saveActiveId(account.id());
    done = true;
}

// A full call history in the store: 50 numbers called 20 times each, a minute apart, none of them
// the number the bench calls.
void storeFullHistory()
{
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int n = 0; n < 50; ++n) {
        QList<QDateTime> times;
        for (int i = 0; i < CallHistoryEntry::maxTimestamps; ++i) {
            times << start.addSecs(60 * (20 * (50 - n) - i));
        }
        const auto direction = n % 2 ? CallDirection::incoming : CallDirection::outgoing;
        rows.push_back(CallHistoryEntry(QStringLiteral("03%1").arg(51000000 + n), times.first(), direction, 65,
                                        CallHistoryEntry::maxTimestamps, times, CallEndedBy::remote)
                           .toJson());
    }
    Preferences::instance().setString(QStringLiteral("call_history_v2"), QString::fromUtf8(json::dump(rows)));
}

void printRow(const char *what, const Figures &f)
{
    std::printf("  %-56s %8.2f %8.2f %5zu\n", what, f.median, f.p90, f.n);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const bool phoneOnly = argc > 2 && std::strcmp(argv[2], "phone") == 0;
    QTemporaryDir dir;
    Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>());
    SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>());
    storeFullHistory();

    const int calleePort = SipPeers::freePort();
    SipPeers::KamailioPeer kamailio;
    SipPeers::KamailioPeer::Options k;
    k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")}, {QStringLiteral("2001"), QStringLiteral("pw2001")}};
    k.routes = {{QStringLiteral("4000"), QStringLiteral("sip:127.0.0.1:%1").arg(calleePort)}};
    if (!kamailio.start(dir.path() + QStringLiteral("/kamailio"), k)) {
        std::fprintf(stderr, "kamailio did not start:\n%s\n", qPrintable(kamailio.log()));
        return 1;
    }
    SipPeers::SippPeer callee;
    if (!callee.startServer(dir.path() + QStringLiteral("/sipp-callee"), QStringLiteral("uas_answer_hung_up"),
                            calleePort, 2 * calls)) {
        std::fprintf(stderr, "SIPp did not start:\n%s\n", qPrintable(callee.log()));
        return 1;
    }

    // ---- the phone screen over the real agent, in its own process ---------------------------
    SipAgentProcess agent(
        SipPeers::agentProcessOptions(SipPeers::loopbackAgent(dir.path() + QStringLiteral("/agent"))));
    SipChannel::setInstance(&agent);

    SipAccountFields fields;
    fields.id = QStringLiteral("bench");
    fields.label = QStringLiteral("bench");
    fields.server = QStringLiteral("127.0.0.1:%1").arg(kamailio.port());
    fields.sipUri = QStringLiteral("sip:1001@127.0.0.1");
    fields.password = QStringLiteral("pw1001");
    // SIPp answers plain RTP only.
    fields.mediaEncryption = MediaEncryption::none;
    bool stored = false;
    auto storing = storeActive(SipAccount(fields), stored);
    waitFor([&] { return stored; }, 5000);

    std::vector<double> phoneInvite, phoneAck, phoneCard;
    {
        LayerHost host;
        host.resize(420, 820);
        auto *screen = new SIPHomeScreen({});
        host.navigator()->push(screen, QStringLiteral("home"));
        host.show();
        SipHomeLogic &logic = *screen->logic();
        if (!waitFor([&] { return logic.registration().regState() == RegistrationState::registered; }, 20000)) {
            std::fprintf(stderr, "the phone did not register\n");
            return 1;
        }
        double confirmedAt = 0;
        QObject::connect(&logic, &SipHomeLogic::changed, &logic, [&] {
            if (logic.call().state() == CallState::confirmed && confirmedAt == 0
                && screen->cardLabel().startsWith(QStringLiteral("通話中"))) {
                confirmedAt = wallMs();
            }
        });
        std::vector<double> pressed;
        std::vector<double> shown;
        for (int i = 0; i < calls; ++i) {
            for (const QChar c : QStringLiteral("4000")) {
                screen->dialKey(QString(c))->click();
            }
            confirmedAt = 0;
            pressed.push_back(wallMs());
            screen->callButton()->click();
            if (!waitFor([&] { return confirmedAt > 0; }, 10000)) {
                std::fprintf(stderr, "phone call %d was not confirmed\n", i);
                return 1;
            }
            shown.push_back(confirmedAt);
            screen->inCallHangUpButton()->click();
            waitFor([&] { return logic.call().state() == CallState::ended; }, 5000);
            waitFor([&] { return logic.call().state() == CallState::none; }, 5000);
        }
        const std::vector<PeerSide> peer = peerSides(callee);
        for (int i = 0; i < calls && i < static_cast<int>(peer.size()); ++i) {
            phoneInvite.push_back(peer[i].invite - pressed[i]);
            if (peer[i].ack > 0) {
                phoneAck.push_back(peer[i].ack - peer[i].ok);
            }
            phoneCard.push_back(shown[i] - peer[i].ok);
        }
    }
    SipHomeLogic::resetSharedForTests();
    const Figures pi = figures(phoneInvite), pa = figures(phoneAck), pc = figures(phoneCard);
    const char *header = "Phone screen call set-up on 127.0.0.1 (kamailio, digest auth on INVITE, UDP), ms\n";
    if (phoneOnly) {
        std::printf("%s", header);
        std::printf("  %-56s %8s %8s %5s\n", "", "median", "p90", "n");
        printRow("phone   call key -> INVITE at the called peer", pi);
        printRow("phone   200 OK sent by the peer -> ACK at the peer", pa);
        printRow("phone   200 OK sent by the peer -> card \"通話中\"", pc);
        callee.stop();
        SipChannel::setInstance(nullptr);
        kamailio.stop();
        return 0;
    }

    // ---- the same call from baresip ---------------------------------------------------------
    SipPeers::BaresipPeer baresip;
    SipPeers::BaresipPeer::Options b;
    b.user = QStringLiteral("2001");
    b.password = QStringLiteral("pw2001");
    b.registrarPort = kamailio.port();
    b.autoAnswer = false;
    if (!baresip.start(dir.path() + QStringLiteral("/baresip"), b)) {
        std::fprintf(stderr, "baresip did not start:\n%s\n", qPrintable(baresip.log()));
        return 1;
    }
    auto arrivalOf = [&](const QString &type, int from) -> qint64 {
        const auto events = baresip.events();
        const auto times = baresip.eventArrivalsNs();
        for (int i = from; i < events.size(); ++i) {
            if (events[i].value(QStringLiteral("type")).toString() == type) {
                return times.value(i, -1);
            }
        }
        return -1;
    };
    std::vector<double> dialled, established;
    for (int i = 0; i < calls; ++i) {
        const int from = baresip.events().size();
        dialled.push_back(wallMs());
        baresip.command(QStringLiteral("dial"), QStringLiteral("sip:4000@127.0.0.1"));
        qint64 at = -1;
        if (!waitFor([&] { return (at = arrivalOf(QStringLiteral("CALL_ESTABLISHED"), from)) >= 0; }, 10000)) {
            std::fprintf(stderr, "baresip call %d was not established:\n%s\n%s\n", i,
                         qPrintable(baresip.log().right(3000)), qPrintable(callee.log().right(2000)));
            return 1;
        }
        established.push_back(steadyNsToWallMs(at));
        baresip.command(QStringLiteral("hangup"));
        waitFor([&] { return arrivalOf(QStringLiteral("CALL_CLOSED"), from) >= 0; }, 5000);
    }
    callee.waitForExit(10000);
    const std::vector<PeerSide> peer = peerSides(callee);
    std::vector<double> baresipInvite, baresipAck, baresipEstablished, baresipEventLate;
    for (int i = 0; i < calls && calls + i < static_cast<int>(peer.size()); ++i) {
        const PeerSide &p = peer[calls + i];
        baresipInvite.push_back(p.invite - dialled[i]);
        if (p.ack > 0) {
            baresipAck.push_back(p.ack - p.ok);
            baresipEventLate.push_back(established[i] - p.ack);
        }
        baresipEstablished.push_back(established[i] - p.ok);
    }

    const Figures bi = figures(baresipInvite), ba = figures(baresipAck), be = figures(baresipEstablished),
                  bl = figures(baresipEventLate);
    std::printf("%s", header);
    std::printf("  %-56s %8s %8s %5s\n", "", "median", "p90", "n");
    std::printf("  on the wire, at the called peer:\n");
    printRow("phone   call key -> INVITE at the called peer", pi);
    printRow("baresip dial     -> INVITE at the called peer", bi);
    printRow("phone   200 OK sent by the peer -> ACK at the peer", pa);
    printRow("baresip 200 OK sent by the peer -> ACK at the peer", ba);
    std::printf("  as each side shows it:\n");
    printRow("phone   200 OK sent by the peer -> card \"通話中\"", pc);
    printRow("baresip 200 OK sent by the peer -> CALL_ESTABLISHED", be);
    printRow("baresip ACK at the peer -> CALL_ESTABLISHED at the driver", bl);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("ratios (medians, on the wire): INVITE phone/baresip %.2f; 200 OK to ACK phone/baresip %.2f\n",
                ratio(pi.median, bi.median), ratio(pa.median, ba.median));
    baresip.stop();
    callee.stop();
    SipChannel::setInstance(nullptr);
    kamailio.stop();
    return 0;
}
