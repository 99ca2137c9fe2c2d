// The libFuzzer target that reaches the SIP agent: each input is one UDP datagram sent over
// loopback to a started stack, the way a peer on the network reaches the user's SIP address,
// through the agent's receive path (the filter in front of the stack, then the stack's parser).
// An OPTIONS after each input waits until the stack has taken it, so that a crash belongs to
// the input that caused it. The agent runs inside the fuzzer here; the regression test
// (tests/fuzz) replays fuzz/regressions/ to the agent in its own process.

#include "sip_datagram_probe.h"

#include "platform/sip_agent/linphone_sip_agent.h"
#include "platform/sip_channel_contract.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

struct Target {
    QTemporaryDir dir;
    std::unique_ptr<LinphoneSipAgent> agent;
    std::unique_ptr<SipDatagramProbe> probe;
    int port = 0;
    QList<QByteArray> recent;
};

void run(LinphoneSipAgent &agent, const QString &method, std::optional<QVariantMap> arguments)
{
    bool done = false;
    auto task = [](LinphoneSipAgent &a, QString m, std::optional<QVariantMap> x, bool &d) -> QCoro::Task<> {
        try {
            co_await a.invoke(m, x);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(m), e.what());
            std::abort();
        }
        d = true;
    }(agent, method, std::move(arguments), done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

Target &target()
{
    static Target *t = [] {
        static int argc = 1;
        static char name[] = "fuzz_sip_datagrams";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // The stack's log lines would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        auto *made = new Target;
        LinphoneSipAgent::Options o;
        o.folder = made->dir.path();
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        made->agent = std::make_unique<LinphoneSipAgent>(o);
        SipStackSettings s;
        s.serverHost = QStringLiteral("127.0.0.1");
        s.serverPort = 9;
        s.userAgent = QStringLiteral("FernioSIP/fuzz");
        s.codecs = {QStringLiteral("PCMU/8000")};
        run(*made->agent, SipStackSettings::method, s.toArguments());
        // Starts the stack without an account: it takes requests as it does with one.
        run(*made->agent, methodName(SipPlainCommand::warmUpAudio), std::nullopt);
        auto pump = [] { QCoreApplication::processEvents(); };
        const int port = SipDatagramProbe::findStackPort(getpid(), pump);
        if (port == 0) {
            std::fprintf(stderr, "the SIP stack answers on no UDP port\n");
            std::abort();
        }
        made->port = port;
        made->probe = std::make_unique<SipDatagramProbe>(port, pump);
        return made;
    }();
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Target &t = target();
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The inputs before this one, for a finding that needs them (the stack keeps state per sender).
    t.recent.push_back(input);
    if (t.recent.size() > 16) {
        t.recent.pop_front();
    }
    if (!t.probe->sendAndProbe(input)) {
        // Whether it is deaf to this sender only, or to everyone, and for how long.
        const bool others = SipDatagramProbe(t.port, [] { QCoreApplication::processEvents(); }).probe();
        const bool later = t.probe->probe(10000);
        std::fprintf(stderr, "the SIP stack %s after this input%s\n",
                     others ? "no longer answers its sender" : "answers no one",
                     later ? " (it answered again within 10 s)" : "");
        for (qsizetype i = 0; i < t.recent.size(); ++i) {
            QFile f(QStringLiteral("sequence-%1").arg(i, 2, 10, QLatin1Char('0')));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(t.recent.at(i));
            }
        }
        std::abort();
    }
    // A call an INVITE started rings until it is declined; the next input finds no call up.
    run(*t.agent, methodName(SipPlainCommand::hangup), std::nullopt);
    return 0;
}
