// Registration and call set-up of the SIP agent against a local kamailio (digest authentication on
// REGISTER and INVITE, UDP, loopback), beside two references measured in the same run:
//   - an already-running baresip driven through its control socket (ctrl_tcp): "uanew" timed to
//     its REGISTER_OK, "dial" timed on the wire (below);
//   - SIPp on its own socket, the protocol's floor here: a REGISTER-with-digest scenario (first
//     REGISTER to the 200) and an INVITE/407/INVITE/200/ACK scenario, timed from SIPp's own
//     message trace.
// Every call goes to a SIPp answerer behind kamailio that answers at once, and is timed on the wire
// from the answerer's trace: from the call command (the agent's "call", baresip's "dial", SIPp's
// first INVITE) to the INVITE at the answerer, and to the ACK of its 200 there. (baresip reports
// CALL_ESTABLISHED some 40 ms after its ACK, so its own report times its reporting.)
// Also from the answerer's 200 to its ACK, and the hop alone: a command the agent answers at once,
// beside the same frame through a bare socket pair to a process that echoes it.
// Medians and p90 over the samples, the ratios agent/baresip and agent/SIPp, the agent's CPU per
// call, its resident memory over the calls, and its CPU and wake-ups over 10 idle seconds with one
// registered account (before any call, right after the calls and once their transactions have
// ended). The agent runs in its own process as the application runs it (SipAgentProcess); its CPU
// is that of both processes, the threads of each are listed. The waiting loop sleeps in the event
// loop; the times come from the moment each event arrived.
// Run it with bench/run_sip_agent_bench.sh [samples] (not part of ctest); the environment
// variables read below (SIP_AGENT_BENCH_*) choose another agent program, device audio, more calls
// and rests between them, or no idle phases.

#include "platform/sip_agent_process.h"
#include "platform/sip_agent_wire.h"
#include "platform/sip_channel_contract.h"
#include "sip_peers/agent_process.h"
#include "sip_peers/baresip_peer.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/sipp_peer.h"
#include "sip_peers/sound_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The wall clock in ms with a fraction: the clock of SIPp's trace.
double wallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct ThreadUse {
    double cpuMs = 0;
    // Voluntary context switches: how often the thread went to sleep, i.e. was woken.
    qint64 wakeUps = 0;
};

QString procFolder(qint64 pid) { return pid > 0 ? QStringLiteral("/proc/%1").arg(pid) : QStringLiteral("/proc/self"); }

// CPU time (ms) and wake-ups of each thread of a process (0: this one), by "tid name".
QHash<QString, ThreadUse> threadUse(qint64 pid)
{
    QHash<QString, ThreadUse> out;
    QDir tasks(procFolder(pid) + QStringLiteral("/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString stat = QString::fromLatin1(f.readAll());
        const int open = stat.indexOf(QLatin1Char('('));
        const int close = stat.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = stat.mid(close + 2).split(QLatin1Char(' '));
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        ThreadUse use;
        use.cpuMs = ticks * 1000.0 / sysconf(_SC_CLK_TCK);
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:")) {
                    use.wakeUps = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                }
            }
        }
        out.insert(tid + QLatin1Char(' ') + stat.mid(open + 1, close - open - 1), use);
    }
    return out;
}

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time (ms) of another process so far, 0 when there is none.
double processCpuMs(qint64 pid)
{
    QFile f(procFolder(pid) + QStringLiteral("/stat"));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QString stat = QString::fromLatin1(f.readAll());
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Resident memory (KiB) of another process, 0 when there is none.
qint64 residentKiB(qint64 pid)
{
    QFile f(procFolder(pid) + QStringLiteral("/status"));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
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
    f.p90 = v[std::min(v.size() - 1, static_cast<size_t>(0.9 * static_cast<double>(v.size())))];
    return f;
}

// Sleeps in the event loop until cond() holds (checked when events come and every 5 ms), at most
// timeoutMs.
bool waitFor(const std::function<bool()> &cond, int timeoutMs)
{
    if (cond()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (cond()) {
            loop.quit();
        }
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return cond();
}

// One agent with every event's arrival time.
class TimedAgent {
public:
    explicit TimedAgent(const QString &folder)
    {
        SipAgentOptions agentOptions = SipPeers::loopbackAgent(folder);
        if (qEnvironmentVariableIntValue("SIP_AGENT_BENCH_DEVICES") != 0) {
            agentOptions.audioMode = SipAgentOptions::AudioMode::devices;
        }
        SipAgentProcess::Options options = SipPeers::agentProcessOptions(agentOptions);
        // SIP_AGENT_BENCH_PROGRAM: another agent executable driven by this build (an earlier
        // build's agent, or a wrapper that starts this one under strace or a profiler).
        const QString program = qEnvironmentVariable("SIP_AGENT_BENCH_PROGRAM");
        if (!program.isEmpty()) {
            options.program = program;
        }
        agent = std::make_unique<SipAgentProcess>(options);
        QObject::connect(agent.get(), &SipChannel::event, [this](const QVariantMap &e) {
            if (e.value(SipEventKey::type) != SipEventType::log) {
                seen.push_back({e.value(SipEventKey::state).toString(), nowNs()});
            }
        });
    }

    bool run(const QString &method, std::optional<QVariantMap> args = std::nullopt)
    {
        bool done = false;
        bool ok = true;
        auto task = [](SipChannel &a, QString m, std::optional<QVariantMap> x, bool &d, bool &good) -> QCoro::Task<> {
            try {
                co_await a.invoke(m, x);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(m), e.what());
                good = false;
            }
            d = true;
        }(*agent, method, std::move(args), done, ok);
        waitFor([&] { return done; }, 15000);
        return done && ok;
    }

    // The arrival of the first event in that state after index from; -1 when none came in time.
    qint64 waitState(const QString &state, size_t from, int timeoutMs = 10000)
    {
        qint64 at = -1;
        waitFor(
            [&] {
                for (size_t i = from; i < seen.size(); ++i) {
                    if (seen[i].state == state) {
                        at = seen[i].atNs;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return at;
    }

    struct Seen {
        QString state;
        qint64 atNs;
    };
    std::unique_ptr<SipAgentProcess> agent;
    std::vector<Seen> seen;
};

SipStackSettings stackFor(int port)
{
    SipStackSettings s;
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverPort = port;
    s.userAgent = QStringLiteral("FernioSIP/bench (Linux; sip)");
    s.codecs = {QStringLiteral("PCMU/8000")};
    s.dtmfMode = QStringLiteral("rfc2833");
    return s;
}

QVariantMap registration1001()
{
    return SipRegistration{QStringLiteral("1001"),
                           QStringLiteral("pw1001"),
                           QStringLiteral("127.0.0.1"),
                           QStringLiteral("Bench"),
                           QStringLiteral("crlf"),
                           30,
                           std::nullopt}
        .toArguments();
}

// Per Call-ID of a SIPp client trace: the first request sent to the first 200 received, in ms.
std::vector<double> sippSetupTimes(const SipPeers::SippPeer &sipp, const QString &method)
{
    QHash<QString, double> started;
    QHash<QString, double> answered;
    for (const SipPeers::SippTracedMessage &m : sipp.tracedMessages()) {
        if (m.sent && m.firstLine.startsWith(method) && !started.contains(m.callId)) {
            started.insert(m.callId, m.atMs);
        } else if (!m.sent && m.firstLine.startsWith(QLatin1String("SIP/2.0 200")) && !answered.contains(m.callId)) {
            answered.insert(m.callId, m.atMs);
        }
    }
    std::vector<double> out;
    for (auto it = started.cbegin(); it != started.cend(); ++it) {
        if (answered.contains(it.key())) {
            out.push_back(answered.value(it.key()) - it.value());
        }
    }
    return out;
}

// The calls a SIPp answerer took, in the order they came: when the INVITE arrived, when its 200
// left and when the ACK of the 200 arrived (-1 when none did), each on SIPp's clock.
struct AnsweredCall {
    double inviteAtMs = -1;
    double okAtMs = -1;
    double ackAtMs = -1;
};
std::vector<AnsweredCall> answeredCalls(const SipPeers::SippPeer &answerer)
{
    QHash<QString, size_t> byCallId;
    std::vector<AnsweredCall> out;
    for (const SipPeers::SippTracedMessage &m : answerer.tracedMessages()) {
        if (m.sent) {
            if (m.firstLine.startsWith(QLatin1String("SIP/2.0 200")) && m.cseqMethod == QLatin1String("INVITE")
                && byCallId.contains(m.callId) && out[byCallId.value(m.callId)].okAtMs < 0) {
                out[byCallId.value(m.callId)].okAtMs = m.atMs;
            }
            continue;
        }
        if (m.firstLine.startsWith(QLatin1String("INVITE ")) && !byCallId.contains(m.callId)) {
            byCallId.insert(m.callId, out.size());
            out.push_back({m.atMs, -1, -1});
        } else if (m.firstLine.startsWith(QLatin1String("ACK ")) && byCallId.contains(m.callId)) {
            AnsweredCall &call = out[byCallId.value(m.callId)];
            if (call.ackAtMs < 0) {
                call.ackAtMs = m.atMs;
            }
        }
    }
    return out;
}

// The first INVITE of each call a SIPp caller placed, in order, on SIPp's clock.
std::vector<double> firstInvitesSent(const SipPeers::SippPeer &caller)
{
    QHash<QString, bool> seen;
    std::vector<double> out;
    for (const SipPeers::SippTracedMessage &m : caller.tracedMessages()) {
        if (m.sent && m.firstLine.startsWith(QLatin1String("INVITE ")) && !seen.contains(m.callId)) {
            seen.insert(m.callId, true);
            out.push_back(m.atMs);
        }
    }
    return out;
}

// Calls timed on the wire: from each call's start (on SIPp's clock) to its INVITE and to its ACK at
// the answerer, and from the answerer's 200 to that ACK; the i-th start is the i-th call the
// answerer took (the calls go one after another).
struct WireTimes {
    std::vector<double> toInvite;
    std::vector<double> toAck;
    std::vector<double> okToAck;
};
WireTimes wireTimes(const std::vector<double> &startsMs, const SipPeers::SippPeer &answerer)
{
    WireTimes out;
    const std::vector<AnsweredCall> calls = answeredCalls(answerer);
    for (size_t i = 0; i < startsMs.size() && i < calls.size(); ++i) {
        out.toInvite.push_back(calls[i].inviteAtMs - startsMs[i]);
        if (calls[i].ackAtMs >= 0) {
            out.toAck.push_back(calls[i].ackAtMs - startsMs[i]);
            if (calls[i].okAtMs >= 0) {
                out.okToAck.push_back(calls[i].ackAtMs - calls[i].okAtMs);
            }
        }
    }
    return out;
}

// A SIPp answerer on the port kamailio routes "4000" to, for `calls` calls; its trace is read once
// it has served them.
bool startAnswerer(SipPeers::SippPeer &answerer, const QString &folder, int port, int calls)
{
    if (!answerer.startServer(folder, QStringLiteral("uas_answer_hung_up"), port, calls)) {
        std::fprintf(stderr, "the SIPp answerer did not start:\n%s\n", qPrintable(answerer.log()));
        return false;
    }
    return true;
}
WireTimes answererTimes(SipPeers::SippPeer &answerer, const std::vector<double> &startsMs)
{
    answerer.waitForExit(10000);
    answerer.stop();
    return wireTimes(startsMs, answerer);
}

// Sleeps in the event loop for ms (nothing of the bench runs meanwhile).
void idleFor(int ms)
{
    QEventLoop idle;
    QTimer::singleShot(ms, &idle, &QEventLoop::quit);
    idle.exec();
}

// The hop alone: a command the agent answers at once ("hasActiveCall", on its SIP thread with the
// stack running), from the call of invoke to its answer here, as the application sends it.
std::vector<double> commandRoundTrips(SipChannel &agent, int samples)
{
    std::vector<double> out;
    for (int i = 0; i < samples; ++i) {
        qint64 answeredAt = -1;
        const qint64 t0 = nowNs();
        auto task = [](SipChannel &a, qint64 &at) -> QCoro::Task<> {
            try {
                co_await a.invoke(methodName(SipPlainCommand::hasActiveCall));
                at = nowNs();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "hasActiveCall failed: %s\n", e.what());
                at = 0;
            }
        }(agent, answeredAt);
        waitFor([&] { return answeredAt >= 0; }, 5000);
        if (answeredAt <= 0) {
            break;
        }
        out.push_back((answeredAt - t0) / 1e6);
    }
    return out;
}

// Its floor: the same command frame through a bare socket pair to another process that writes each
// frame back as soon as it has read it, read here by the same wire the application reads its agent
// with.
std::vector<double> bareRoundTrips(int samples)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0 || ::write(fds[1], buffer, static_cast<size_t>(n)) != n) {
                _exit(0);
            }
        }
    }
    ::close(fds[1]);
    std::vector<double> out;
    {
        SipAgentWire wire(fds[0]);
        qint64 echoedAt = -1;
        QObject::connect(&wire, &SipAgentWire::frame, [&echoedAt](const QByteArray &) { echoedAt = nowNs(); });
        const QByteArray frame = SipAgentMessage::encode(
            SipAgentMessage::Command{1, methodName(SipPlainCommand::hasActiveCall), std::nullopt});
        for (int i = 0; i < samples && child > 0; ++i) {
            echoedAt = -1;
            const qint64 t0 = nowNs();
            wire.send(frame);
            waitFor([&] { return echoedAt >= 0; }, 5000);
            if (echoedAt < 0) {
                break;
            }
            out.push_back((echoedAt - t0) / 1e6);
        }
    }
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return out;
}

// The agent's own turns, where the agent counts them (an agent before the counters: -1).
template <typename Agent>
qint64 turnsOf(const Agent &agent)
{
    if constexpr (requires { agent.counters().turns; }) {
        return agent.counters().turns;
    } else {
        return -1;
    }
}

// The agent's process, when it runs in one.
template <typename Agent>
qint64 agentPid(const Agent &agent)
{
    if constexpr (requires { agent.processId(); }) {
        return agent.processId();
    } else {
        return 0;
    }
}

// 10 idle seconds: the CPU of this process and of the agent's, the agent's turns and each
// thread's CPU and wake-ups.
struct Idle {
    double cpuMs = 0;
    double agentCpuMs = 0;
    qint64 turns = 0;
    QStringList threads;
};

template <typename Agent>
Idle measureIdle(const Agent &agent)
{
    Idle out;
    const qint64 pid = agentPid(agent);
    const qint64 turnsBefore = turnsOf(agent);
    QHash<QString, ThreadUse> before = threadUse(0);
    const QHash<QString, ThreadUse> agentBefore = threadUse(pid);
    const double cpuBefore = cpuMs();
    const double agentCpuBefore = processCpuMs(pid);
    idleFor(10000);
    out.cpuMs = cpuMs() - cpuBefore;
    out.agentCpuMs = processCpuMs(pid) - agentCpuBefore;
    out.turns = turnsBefore < 0 ? -1 : turnsOf(agent) - turnsBefore;
    auto list = [&out](const QHash<QString, ThreadUse> &was, const QHash<QString, ThreadUse> &now, const char *who) {
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const ThreadUse before = was.value(it.key());
            const double spent = it.value().cpuMs - before.cpuMs;
            const qint64 woken = it.value().wakeUps - before.wakeUps;
            if (spent > 0 || woken > 0) {
                out.threads << QStringLiteral("%1%2: %3 ms, %4 wake-ups")
                                   .arg(QLatin1String(who), it.key())
                                   .arg(spent, 0, 'f', 0)
                                   .arg(woken);
            }
        }
    };
    list(before, threadUse(0), "");
    if (pid > 0) {
        list(agentBefore, threadUse(pid), "agent process ");
    }
    out.threads.sort();
    return out;
}

void printIdle(const char *what, const Idle &idle)
{
    const QString turns = idle.turns < 0 ? QStringLiteral("not counted") : QString::number(idle.turns);
    std::printf("  idle 10 s %s: process CPU %.0f ms (this process %.0f, agent process %.0f), agent turns %s\n", what,
                idle.cpuMs + idle.agentCpuMs, idle.cpuMs, idle.agentCpuMs, qPrintable(turns));
    for (const QString &t : idle.threads) {
        std::printf("    %s\n", qPrintable(t));
    }
}

void printRow(const char *what, const Figures &f)
{
    std::printf("  %-50s %8.2f %8.2f %5zu\n", what, f.median, f.p90, f.n);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    // "--agent-only <label>": the agent's rows only (a build of another version of the agent,
    // run beside this one by run_sip_agent_bench.sh).
    const bool agentOnly = argc > 2 && std::strcmp(argv[2], "--agent-only") == 0;
    const char *agentOnlyLabel = argc > 3 ? argv[3] : "agent";
    // SIP_AGENT_BENCH_NO_IDLE=1: the set-up times only, without the idle minute (for runs repeated
    // side by side).
    const bool measureIdleTimes = qEnvironmentVariableIntValue("SIP_AGENT_BENCH_NO_IDLE") == 0;
    // SIP_AGENT_BENCH_CALLS=<n>: the agent places n calls instead of one per sample (its memory
    // over many calls).
    const int calls = std::max(samples, qEnvironmentVariableIntValue("SIP_AGENT_BENCH_CALLS"));
    // SIP_AGENT_BENCH_REST_EVERY=<n>: 34 s without a call after every n calls, once their INVITE
    // transactions have ended (each holds its messages for 32 s on UDP), the agent's memory read
    // after each rest.
    const int restEvery = qEnvironmentVariableIntValue("SIP_AGENT_BENCH_REST_EVERY");
    QTemporaryDir dir;
    // SIP_AGENT_BENCH_DEVICES=1: the agent's audio through a sound server of the bench's own (a
    // virtual microphone and speaker) instead of files, as the application runs it.
    SipPeers::SoundServer sound(dir.path() + QStringLiteral("/sound"));
    if (qEnvironmentVariableIntValue("SIP_AGENT_BENCH_DEVICES") != 0 && !sound.start()) {
        std::fprintf(stderr, "the sound server did not start:\n%s\n", qPrintable(sound.log()));
        return 1;
    }

    // "4000": a SIPp answerer, started anew for each caller's calls, one call per sample.
    const int answerPort = SipPeers::freePort();
    SipPeers::KamailioPeer kamailio;
    SipPeers::KamailioPeer::Options k;
    k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
               {QStringLiteral("2001"), QStringLiteral("pw2001")},
               {QStringLiteral("2002"), QStringLiteral("pw2002")},
               {QStringLiteral("2003"), QStringLiteral("pw2003")},
               {QStringLiteral("3001"), QStringLiteral("pw3001")}};
    k.routes = {{QStringLiteral("4000"), QStringLiteral("sip:127.0.0.1:%1").arg(answerPort)}};
    if (!kamailio.start(dir.path() + QStringLiteral("/kamailio"), k)) {
        std::fprintf(stderr, "kamailio did not start:\n%s\n", qPrintable(kamailio.log()));
        return 1;
    }
    // ---- the agent: first registration with the stack's start, re-registration, calls -----
    std::vector<double> init, firstReg, reReg, call, hop;
    std::vector<qint64> resident; // the agent's, before the first call and after each
    std::vector<qint64> rested;   // the agent's, after each rest
    WireTimes agentWire;
    double cpuPerCall = 0;
    Idle idleRegistered, idleAfterCalls, idleLater;
    {
        for (int i = 0; i < samples; ++i) {
            TimedAgent a(dir.path() + QStringLiteral("/first-%1").arg(i));
            const qint64 i0 = nowNs();
            a.run(SipStackSettings::method, stackFor(kamailio.port()).toArguments());
            // "initialize" starts the agent's process (this build; an older one created the core
            // there); "register" creates (this build) and starts the stack.
            init.push_back((nowNs() - i0) / 1e6);
            const qint64 t0 = nowNs();
            a.run(SipRegistration::method, registration1001());
            const qint64 at = a.waitState(SipStateText::registered, 0);
            if (at < 0) {
                std::fprintf(stderr, "first registration %d did not succeed\n", i);
                return 1;
            }
            firstReg.push_back((at - t0) / 1e6);
            a.run(methodName(SipPlainCommand::dispose));
        }

        TimedAgent a(dir.path() + QStringLiteral("/agent"));
        a.run(SipStackSettings::method, stackFor(kamailio.port()).toArguments());
        a.run(SipRegistration::method, registration1001());
        if (a.waitState(SipStateText::registered, 0) < 0) {
            std::fprintf(stderr, "the agent did not register\n");
            return 1;
        }
        for (int i = 0; i < samples; ++i) {
            const size_t from = a.seen.size();
            // A request that differs each time: the agent keeps a registration asked for again
            // with the same request.
            QVariantMap again = registration1001();
            again.insert(QStringLiteral("displayName"), QStringLiteral("Bench %1").arg(i));
            const qint64 t0 = nowNs();
            a.run(SipRegistration::method, again);
            const qint64 at = a.waitState(SipStateText::registered, from);
            if (at < 0) {
                std::fprintf(stderr, "re-registration %d did not succeed\n", i);
                return 1;
            }
            reReg.push_back((at - t0) / 1e6);
        }
        hop = commandRoundTrips(*a.agent, 5 * samples);
        // Registered, no call yet; the last REGISTER's transaction has ended (it lingers 5 s
        // on UDP for a retransmitted answer).
        if (measureIdleTimes) {
            idleFor(6000);
            idleRegistered = measureIdle(*a.agent);
        }

        SipPeers::SippPeer answerer;
        if (!startAnswerer(answerer, dir.path() + QStringLiteral("/answer-agent"), answerPort, calls)) {
            return 1;
        }
        std::vector<double> starts;
        const double cpuBefore = cpuMs() + processCpuMs(agentPid(*a.agent));
        resident.push_back(residentKiB(agentPid(*a.agent)));
        for (int i = 0; i < calls; ++i) {
            const size_t from = a.seen.size();
            starts.push_back(wallMs());
            const qint64 t0 = nowNs();
            a.run(SipCallRequest::method, SipCallRequest{QStringLiteral("4000"), std::nullopt}.toArguments());
            const qint64 at = a.waitState(SipStateText::confirmed, from);
            if (at < 0) {
                std::fprintf(stderr, "call %d was not confirmed\n", i);
                return 1;
            }
            call.push_back((at - t0) / 1e6);
            a.run(methodName(SipPlainCommand::hangup));
            a.waitState(SipStateText::ended, from);
            resident.push_back(residentKiB(agentPid(*a.agent)));
            if (restEvery > 0 && (i + 1) % restEvery == 0) {
                idleFor(34000);
                rested.push_back(residentKiB(agentPid(*a.agent)));
            }
        }
        cpuPerCall = (cpuMs() + processCpuMs(agentPid(*a.agent)) - cpuBefore) / calls;
        const qint64 lastCallEnded = nowNs();
        agentWire = answererTimes(answerer, starts);

        // Right after the calls: their INVITE transactions still stand (32 s on UDP, to absorb a
        // retransmitted answer); the agent stops their retransmission timers at the first answer.
        if (measureIdleTimes) {
            idleFor(500);
            idleAfterCalls = measureIdle(*a.agent);
        }
        // Once they have ended: what every call leaves behind, if anything.
        if (measureIdleTimes) {
            idleFor(std::max<qint64>(0, 34000 - (nowNs() - lastCallEnded) / 1000000));
            idleLater = measureIdle(*a.agent);
        }
        a.run(methodName(SipPlainCommand::dispose));
    }
    std::vector<double> firstTotal;
    for (size_t i = 0; i < init.size() && i < firstReg.size(); ++i) {
        firstTotal.push_back(init[i] + firstReg[i]);
    }
    const Figures in = figures(init), fr = figures(firstReg), rr = figures(reReg), ca = figures(call),
                  total = figures(firstTotal), ai = figures(agentWire.toInvite), aa = figures(agentWire.toAck),
                  ao = figures(agentWire.okToAck), ah = figures(hop);
    auto printAgent = [&](const char *label) {
        std::printf("%s: SIP agent on 127.0.0.1 (kamailio, digest auth, UDP), ms\n", label);
        std::printf("  %-50s %8s %8s %5s\n", "", "median", "p90", "n");
        printRow("agent  initialize (first command)", in);
        printRow("agent  first register (stack start included)", fr);
        printRow("agent  initialize + first register", total);
        printRow("agent  re-register (stack running)", rr);
        printRow("agent  call -> INVITE at the answerer (wire)", ai);
        printRow("agent  call -> ACK at the answerer (wire)", aa);
        printRow("agent  200 -> ACK at the answerer (wire)", ao);
        printRow("agent  call -> CONFIRMED (its event)", ca);
        printRow("agent  command round trip (hasActiveCall)", ah);
        std::printf("  agent CPU per call (set-up and hang-up, this and the agent's process): %.2f ms\n", cpuPerCall);
        if (resident.size() > 1 && resident.front() > 0) {
            // Before the first call, then after every tenth of the calls.
            std::printf("  agent resident memory (VmRSS) before the first call: %lld KiB; after call",
                        static_cast<long long>(resident.front()));
            size_t shown = 0;
            for (size_t k = 1; k <= 10; ++k) {
                const size_t after = std::max<size_t>(1, (resident.size() - 1) * k / 10);
                if (after != shown) {
                    std::printf(" %zu: %lld", after, static_cast<long long>(resident[after]));
                    shown = after;
                }
            }
            std::printf(" KiB\n");
        }
        if (!rested.empty()) {
            std::printf("  agent resident memory 34 s after call");
            for (size_t k = 0; k < rested.size(); ++k) {
                std::printf(" %zu: %lld", (k + 1) * restEvery, static_cast<long long>(rested[k]));
            }
            std::printf(" KiB\n");
        }
        if (measureIdleTimes) {
            printIdle("registered, before any call", idleRegistered);
            printIdle("right after the calls", idleAfterCalls);
            printIdle("34 s after the last call", idleLater);
        }
    };
    if (agentOnly) {
        printAgent(agentOnlyLabel);
        kamailio.stop();
        return 0;
    }
    printAgent("this build");

    // ---- baresip, already running ------------------------------------------------------------
    SipPeers::BaresipPeer driver; // 2002, already running, driven through ctrl_tcp
    if (!driver.start(dir.path() + QStringLiteral("/driver"),
                      {QStringLiteral("2002"), QStringLiteral("pw2002"), kamailio.port(), {}, {}, false})) {
        std::fprintf(stderr, "baresip (driver) did not start:\n%s\n", qPrintable(driver.log()));
        return 1;
    }

    std::vector<double> peerReg, peerCall, peerStarts;
    auto arrivalOf = [](const SipPeers::BaresipPeer &p, const QString &type, int from) -> qint64 {
        const auto events = p.events();
        const auto times = p.eventArrivalsNs();
        for (int i = from; i < events.size(); ++i) {
            if (events[i].value(QStringLiteral("type")).toString() == type) {
                return times.value(i, -1);
            }
        }
        return -1;
    };
    const QString aor =
        QStringLiteral("<sip:2003@127.0.0.1:%1>;auth_pass=pw2003;outbound=\"sip:127.0.0.1:%1\";regint=600")
            .arg(kamailio.port());
    for (int i = 0; i < samples; ++i) {
        const int from = driver.events().size();
        const qint64 t0 = nowNs();
        driver.command(QStringLiteral("uanew"), aor);
        qint64 at = -1;
        waitFor([&] { return (at = arrivalOf(driver, QStringLiteral("REGISTER_OK"), from)) >= 0; }, 5000);
        if (at < 0) {
            std::fprintf(stderr, "baresip registration %d did not succeed:\n%s\n", i,
                         qPrintable(driver.log().right(2000)));
            return 1;
        }
        peerReg.push_back((at - t0) / 1e6);
        const int before = driver.events().size();
        driver.command(QStringLiteral("uadel"), QStringLiteral("sip:2003@127.0.0.1"));
        waitFor([&] { return arrivalOf(driver, QStringLiteral("UNREGISTERING"), before) >= 0; }, 2000);
    }
    SipPeers::SippPeer peerAnswerer;
    if (!startAnswerer(peerAnswerer, dir.path() + QStringLiteral("/answer-baresip"), answerPort, samples)) {
        return 1;
    }
    for (int i = 0; i < samples; ++i) {
        const int from = driver.events().size();
        peerStarts.push_back(wallMs());
        const qint64 t0 = nowNs();
        driver.command(QStringLiteral("dial"), QStringLiteral("sip:4000@127.0.0.1"));
        qint64 at = -1;
        waitFor([&] { return (at = arrivalOf(driver, QStringLiteral("CALL_ESTABLISHED"), from)) >= 0; }, 5000);
        if (at < 0) {
            std::fprintf(stderr, "baresip call %d was not established\n", i);
            return 1;
        }
        peerCall.push_back((at - t0) / 1e6);
        driver.command(QStringLiteral("hangup"));
        waitFor([&] { return arrivalOf(driver, QStringLiteral("CALL_CLOSED"), from) >= 0; }, 5000);
    }
    const WireTimes peerWire = answererTimes(peerAnswerer, peerStarts);

    // ---- SIPp, the floor ---------------------------------------------------------------------
    const QStringList credentials{QStringLiteral("-au"),    QStringLiteral("3001"), QStringLiteral("-ap"),
                                  QStringLiteral("pw3001"), QStringLiteral("-r"),   QStringLiteral("20")};
    SipPeers::SippPeer registrar;
    registrar.startClient(dir.path() + QStringLiteral("/sipp-reg"), QStringLiteral("uac_register_digest"),
                          QStringLiteral("3001"), kamailio.port(), samples, credentials);
    registrar.waitForExit(60000);
    const std::vector<double> sippReg = sippSetupTimes(registrar, QStringLiteral("REGISTER"));
    SipPeers::SippPeer sippAnswerer;
    if (!startAnswerer(sippAnswerer, dir.path() + QStringLiteral("/answer-sipp"), answerPort, samples)) {
        return 1;
    }
    SipPeers::SippPeer caller;
    caller.startClient(dir.path() + QStringLiteral("/sipp-call"), QStringLiteral("uac_invite_digest"),
                       QStringLiteral("3001"), kamailio.port(), samples, credentials);
    caller.waitForExit(60000);
    const std::vector<double> sippCall = sippSetupTimes(caller, QStringLiteral("INVITE"));
    const WireTimes sippWire = answererTimes(sippAnswerer, firstInvitesSent(caller));

    // ---- the hop's floor: a bare socket round trip to another process ---------------------------
    const std::vector<double> bare = bareRoundTrips(5 * samples);

    const Figures br = figures(peerReg), bc = figures(peerCall), sr = figures(sippReg), sc = figures(sippCall),
                  bi = figures(peerWire.toInvite), ba = figures(peerWire.toAck), si = figures(sippWire.toInvite),
                  sa = figures(sippWire.toAck), bo = figures(peerWire.okToAck), so = figures(sippWire.okToAck),
                  bh = figures(bare);
    std::printf("This build beside baresip and SIPp on 127.0.0.1 (kamailio, digest auth, UDP), ms\n");
    std::printf("  %-50s %8s %8s %5s\n", "", "median", "p90", "n");
    printRow("agent  re-register (stack running)", rr);
    printRow("baresip register (already running, uanew)", br);
    printRow("SIPp   register with digest (floor)", sr);
    std::printf("  calls to a SIPp answerer behind kamailio, on the wire (the answerer's trace):\n");
    printRow("agent  call -> INVITE at the answerer", ai);
    printRow("baresip dial -> INVITE at the answerer", bi);
    printRow("SIPp   first INVITE -> INVITE at answerer (floor)", si);
    printRow("agent  call -> ACK at the answerer", aa);
    printRow("baresip dial -> ACK at the answerer", ba);
    printRow("SIPp   first INVITE -> ACK at answerer (floor)", sa);
    printRow("agent  200 -> ACK at the answerer", ao);
    printRow("baresip 200 -> ACK at the answerer", bo);
    printRow("SIPp   200 -> ACK at the answerer (floor)", so);
    std::printf("  the hop alone, from the command's send to its answer here:\n");
    printRow("agent  command round trip (hasActiveCall)", ah);
    printRow("bare socket round trip to another process (floor)", bh);
    std::printf("  as each reports it:\n");
    printRow("agent  call -> CONFIRMED", ca);
    printRow("baresip dial -> CALL_ESTABLISHED", bc);
    printRow("SIPp   first INVITE -> 200 (floor)", sc);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("ratios (medians): re-register agent/baresip %.2f, agent/SIPp %.2f; call to INVITE at the answerer "
                "agent/baresip %.2f, agent/SIPp %.2f; call to ACK at the answerer agent/baresip %.2f, "
                "agent/SIPp %.2f; 200 to ACK agent/baresip %.2f; command round trip agent/bare %.2f\n",
                ratio(rr.median, br.median), ratio(rr.median, sr.median), ratio(ai.median, bi.median),
                ratio(ai.median, si.median), ratio(aa.median, ba.median), ratio(aa.median, sa.median),
                ratio(ao.median, bo.median), ratio(ah.median, bh.median));
    driver.stop();
    kamailio.stop();
    return 0;
}
