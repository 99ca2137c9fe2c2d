// Start-up benchmark: starts the built application offscreen in a home folder of its own, beside a
// floor (this program itself with "--floor": a plain Qt Widgets window showing the same kind of
// first screen, a phone screen with its status line, sign-in banner, first-steps card, dial pad,
// call key and sync line, in the same font and size), alternately in the same run. For each it
// measures the time from process start to the frame the user sees (the first frame in which the
// first screen is painted, which the program reports once it has been flushed; for the client
// also the first paint of its window, whatever it showed), the resident memory at that frame and
// 5 s after the start, the threads and the shared libraries mapped then (and whether the SIP stack
// is among them), the CPU time the program used in its first 5 s and from then until the start
// has settled 10 s after it (the start-up's own messages stay 8 s and then fade out), the CPU time
// the idle program uses over the next 10 s, and the CPU time it used up to its first screen (which
// a loaded machine stretches less than the wall time); it prints the medians of several runs with
// the client's ratios to the floor, and the client's start-up trace (time of each start-up step,
// median). The first start (a fresh installation that migrates and writes its settings) is
// reported apart, and the time from the process's start to its main (the dynamic loader, the
// libraries' and our static constructors), beside the floor's.
// With STARTUP_BENCH_BEFORE=<another build's fernio-client> that build is measured as well, in
// the same run and the same way, beside the floor and the client.
// Usage: startup_bench <app> [runs] [idle seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPaintEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 settledMs = 10000;

qint64 statusField(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// User and system CPU time of the process, ms.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Shared libraries mapped into the process: how many, their files' size in MB, and whether the SIP
// stack (the agent module and what it pulls in) is among them.
struct Libraries {
    double count = -1;
    double mb = -1;
    bool sipStack = false;
};

Libraries mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    Libraries out;
    if (!maps.open(QIODevice::ReadOnly)) {
        return out;
    }
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at < 0) {
            continue;
        }
        const QByteArray path = line.mid(at).trimmed();
        if (path.contains(".so")) {
            files.insert(path);
        }
    }
    out.count = static_cast<double>(files.size());
    qint64 bytes = 0;
    for (const QByteArray &path : files) {
        bytes += QFile(QString::fromUtf8(path)).size();
        out.sipStack = out.sipStack || path.contains("sip-agent") || path.contains("linphone")
                       || path.contains("mediastreamer") || path.contains("bellesip");
    }
    out.mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return out;
}

// The floor: a plain Qt Widgets phone screen, as the client's signed-out first screen shows it,
// which says when its first frame is painted as the client does: with a high-priority event,
// delivered once the frame with the screen in it has been flushed.
class FloorProbe : public QObject {
public:
    explicit FloorProbe(QWidget *screen) : m_screen(screen) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == m_screen) {
            qApp->removeEventFilter(this);
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return false;
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User) {
            return QObject::event(event);
        }
        std::printf("first-frame rss_kb=%lld\n", static_cast<long long>(statusField(getpid(), "VmRSS:")));
        std::fflush(stdout);
        return true;
    }

private:
    QWidget *m_screen;
};

QWidget *floorScreen()
{
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("phone"));
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(20, 8, 20, 8);

    auto *top = new QHBoxLayout;
    auto *state = new QLabel(QStringLiteral("● 未接続"));
    state->setObjectName(QStringLiteral("chip"));
    top->addWidget(state);
    top->addStretch();
    for (const auto icon : {QStyle::SP_DirHomeIcon, QStyle::SP_BrowserReload, QStyle::SP_FileDialogDetailedView}) {
        auto *button = new QToolButton;
        button->setIcon(screen->style()->standardIcon(icon));
        button->setAutoRaise(true);
        top->addWidget(button);
    }
    column->addLayout(top);

    auto *banner = new QFrame;
    banner->setObjectName(QStringLiteral("banner"));
    auto *bannerColumn = new QVBoxLayout(banner);
    auto *bannerText = new QLabel(QStringLiteral("Fernio にログインするとチャットや端末間の同期が使えます"));
    bannerText->setWordWrap(true);
    bannerColumn->addWidget(bannerText);
    auto *bannerButtons = new QHBoxLayout;
    bannerButtons->addWidget(new QPushButton(QStringLiteral("ログイン")));
    bannerButtons->addStretch();
    bannerButtons->addWidget(new QPushButton(QStringLiteral("使い方")));
    bannerColumn->addLayout(bannerButtons);
    column->addWidget(banner);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->addWidget(new QLabel(QStringLiteral("はじめに — 次の操作")));
    auto *step = new QHBoxLayout;
    step->addWidget(new QLabel(QStringLiteral("① SIP アカウントを準備する")));
    step->addStretch();
    step->addWidget(new QPushButton(QStringLiteral("SIP 設定を確認")));
    cardColumn->addLayout(step);
    auto *stepText =
        new QLabel(QStringLiteral("通話には SIP アカウントが必要です。組織から配信される場合は、ログインすると自動"
                                  "で同期されます。ご自分で設定が必要か分からないときは、組織の管理者に"
                                  "お問い合わせください。"));
    stepText->setWordWrap(true);
    cardColumn->addWidget(stepText);
    column->addWidget(card);
    column->addStretch();

    auto *pad = new QGridLayout;
    pad->setSpacing(20);
    const char *keys[12][2] = {{"1", ""},     {"2", "ABC"}, {"3", "DEF"},  {"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"},
                               {"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}, {"*", ""},    {"0", "+"},   {"#", ""}};
    for (int i = 0; i < 12; ++i) {
        auto *key =
            new QPushButton(QString::fromLatin1(keys[i][0]) + QLatin1Char('\n') + QString::fromLatin1(keys[i][1]));
        key->setObjectName(QStringLiteral("key"));
        key->setFixedSize(76, 76);
        pad->addWidget(key, i / 3, i % 3, Qt::AlignCenter);
    }
    column->addLayout(pad);
    auto *call = new QPushButton(QStringLiteral("☎"));
    call->setObjectName(QStringLiteral("call"));
    call->setFixedSize(70, 70);
    column->addWidget(call, 0, Qt::AlignHCenter);
    column->addWidget(new QLabel(QStringLiteral("組織配信SIPアカウント同期……失敗しました")));

    screen->setStyleSheet(QStringLiteral(
        "#phone { background: #f7f0e6; }"
        "#chip { background: #e6e0d6; border-radius: 12px; padding: 4px 8px; }"
        "#banner { background: #e6e0d6; border-radius: 12px; }"
        "#card { background: white; border-radius: 12px; }"
        "QPushButton { border: none; padding: 6px 12px; border-radius: 14px; background: #1f3a6b; color: white; }"
        "#key { background: white; color: #222; border-radius: 38px; font-size: 20px; }"
        "#call { background: #b9d8a8; border-radius: 35px; font-size: 26px; }"));
    return screen;
}

int runFloor(int argc, char **argv)
{
    std::printf("startup-main steady_ns=%lld\n", steadyNs());
    QApplication app(argc, argv);
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("Noto Sans")});
    font.setPixelSize(14);
    QApplication::setFont(font);
    QWidget *screen = floorScreen();
    FloorProbe probe(screen);
    screen->resize(430, 780);
    screen->show();
    const int code = app.exec();
    delete screen;
    return code;
}

struct Run {
    // The frame with the first screen in it.
    double firstFrameMs = -1;
    // The client's first paint of its window, whatever it showed.
    double firstPaintMs = -1;
    // From the start of the process to its main.
    double mainMs = -1;
    // CPU time (user and system, all threads) the process used up to its first frame: the part
    // of the start a loaded machine does not stretch.
    double firstFrameCpuMs = -1;
    double firstFrameRssMb = -1;
    double rssMb = -1;
    double threads = -1;
    Libraries libraries;
    // The first 5 s.
    double startCpuMs = -1;
    // From 5 s after the start until it has settled.
    double settlingCpuMs = -1;
    double idleCpuMs = -1;
    QList<QPair<QString, double>> steps;
};

Run measure(const QString &program, const QStringList &arguments, const QString &home, int idleSeconds)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    Run run;
    QElapsedTimer clock;
    clock.start();
    const long long startedNs = steadyNs();
    process.start(program, arguments);
    QByteArray out;
    while (process.state() != QProcess::NotRunning && run.firstFrameMs < 0 && clock.elapsed() < 30000) {
        process.waitForReadyRead(5);
        out += process.readAllStandardOutput();
        const qsizetype at = out.indexOf("first-frame rss_kb=");
        const qsizetype end = at >= 0 ? out.indexOf('\n', at) : -1;
        if (end > at) {
            run.firstFrameMs = clock.nsecsElapsed() / 1e6;
            run.firstFrameCpuMs = cpuMs(process.processId());
            run.firstFrameRssMb = out.mid(at + 19, end - at - 19).toDouble() / 1024.0;
        }
    }
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("startup-main steady_ns=")) {
            run.mainMs = (line.mid(23).toLongLong() - startedNs) / 1e6;
        }
        if (line.startsWith("first-paint steady_ns=")) {
            run.firstPaintMs = (line.mid(22).toLongLong() - startedNs) / 1e6;
        }
        if (line.startsWith("startup-step ms=")) {
            const qsizetype space = line.indexOf(' ', 16);
            run.steps.append({QString::fromUtf8(line.mid(space + 1)), line.mid(16, space - 16).toDouble()});
        }
    }
    if (run.firstFrameMs >= 0 && idleSeconds > 0 && process.state() == QProcess::Running) {
        const qint64 pid = process.processId();
        // Memory and threads once the start has settled, 5 s after it; then the idle CPU.
        while (clock.elapsed() < 5000) {
            QThread::msleep(20);
        }
        run.rssMb = statusField(pid, "VmRSS:") / 1024.0;
        run.threads = static_cast<double>(statusField(pid, "Threads:"));
        run.libraries = mappedLibraries(pid);
        // The idle time begins once the start has settled: its messages (the longest stays 8 s
        // after the first frame, then fades out) are gone.
        const double atFive = cpuMs(pid);
        run.startCpuMs = atFive;
        while (clock.elapsed() < settledMs) {
            QThread::msleep(20);
        }
        const double before = cpuMs(pid);
        run.settlingCpuMs = before - atFive;
        QThread::msleep(static_cast<unsigned long>(idleSeconds) * 1000);
        run.idleCpuMs = cpuMs(pid) - before;
    }
    process.kill();
    process.waitForFinished(5000);
    return run;
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--floor") {
        return runFloor(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: startup_bench <path to fernio-client> [runs] [idle seconds]\n");
        return 2;
    }
    const QString program = args.at(1);
    const QString before = qEnvironmentVariable("STARTUP_BENCH_BEFORE");
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 7;
    const int idleSeconds = args.size() > 3 ? std::max(0, args.at(3).toInt()) : 10;
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList clientArguments{QStringLiteral("--report-first-frame")};

    QTemporaryDir home;
    QTemporaryDir beforeHome;
    QTemporaryDir floorHome;
    const Run fresh = measure(program, clientArguments, home.path(), 0);
    if (fresh.firstFrameMs >= 0) {
        std::printf("first start (fresh installation): first screen %.0f ms, resident %.1f MB\n", fresh.firstFrameMs,
                    fresh.firstFrameRssMb);
    }
    if (!before.isEmpty()) {
        measure(before, clientArguments, beforeHome.path(), 0);
    }
    QMap<QString, std::vector<double>> figures;
    QMap<QString, std::vector<double>> steps;
    QStringList stepOrder;
    auto keep = [&](const QString &who, const Run &r) {
        figures[who + "frame"].push_back(r.firstFrameMs);
        figures[who + "paint"].push_back(r.firstPaintMs);
        figures[who + "main"].push_back(r.mainMs);
        figures[who + "frameCpu"].push_back(r.firstFrameCpuMs);
        figures[who + "frameRss"].push_back(r.firstFrameRssMb);
        if (r.idleCpuMs >= 0) {
            figures[who + "rss"].push_back(r.rssMb);
            figures[who + "threads"].push_back(r.threads);
            figures[who + "libraries"].push_back(r.libraries.count);
            figures[who + "librariesMb"].push_back(r.libraries.mb);
            figures[who + "sipStack"].push_back(r.libraries.sipStack ? 1 : 0);
            figures[who + "startCpu"].push_back(r.startCpuMs);
            figures[who + "settlingCpu"].push_back(r.settlingCpuMs);
            figures[who + "cpu"].push_back(r.idleCpuMs);
        }
    };
    for (int i = 1; i <= runs; ++i) {
        const Run floor = measure(self, {QStringLiteral("--floor")}, floorHome.path(), idleSeconds);
        const Run client = measure(program, clientArguments, home.path(), idleSeconds);
        const Run previous =
            before.isEmpty() ? Run{} : measure(before, clientArguments, beforeHome.path(), idleSeconds);
        if (floor.firstFrameMs < 0 || client.firstFrameMs < 0 || (!before.isEmpty() && previous.firstFrameMs < 0)) {
            std::fprintf(stderr, "run %d: no first screen reported (floor %.0f, client %.0f, before %.0f)\n", i,
                         floor.firstFrameMs, client.firstFrameMs, previous.firstFrameMs);
            continue;
        }
        std::printf("run %d: floor %.0f ms %.1f MB %.0f ms CPU in 5 s | client %.0f ms %.1f MB %.0f ms CPU in 5 s", i,
                    floor.firstFrameMs, floor.rssMb, floor.startCpuMs, client.firstFrameMs, client.rssMb,
                    client.startCpuMs);
        if (!before.isEmpty()) {
            std::printf(" | before %.0f ms %.1f MB %.0f ms CPU in 5 s", previous.firstFrameMs, previous.rssMb,
                        previous.startCpuMs);
        }
        std::printf("\n");
        std::fflush(stdout);
        keep(QStringLiteral("floor."), floor);
        keep(QStringLiteral("client."), client);
        if (!before.isEmpty()) {
            keep(QStringLiteral("before."), previous);
        }
        for (const auto &[step, ms] : client.steps) {
            if (!stepOrder.contains(step)) {
                stepOrder << step;
            }
            steps[step].push_back(ms);
        }
    }
    if (figures.value(QStringLiteral("client.frame")).empty()) {
        return 1;
    }
    auto m = [&](const QString &key) { return median(figures.value(key)); };
    const bool withBefore = !figures.value(QStringLiteral("before.frame")).empty();
    // One line: the floor, the client and its ratio to the floor, and the build before with its
    // ratio.
    auto row = [&](const char *label, const char *key, const char *format, const char *unit) {
        const QString k = QString::fromLatin1(key);
        const double floor = m(QStringLiteral("floor.") + k);
        const double client = m(QStringLiteral("client.") + k);
        std::printf("%-28s", label);
        std::printf(format, floor);
        std::printf(format, client);
        std::printf("   %6.2f", floor > 0 ? client / floor : 0.0);
        if (withBefore) {
            const double previous = m(QStringLiteral("before.") + k);
            std::printf(format, previous);
            std::printf("   %6.2f", floor > 0 ? previous / floor : 0.0);
        }
        std::printf("   %s\n", unit);
    };
    const size_t n = figures.value(QStringLiteral("client.frame")).size();
    std::printf("\nmedian of %zu runs                  floor    client   / floor%s\n", n,
                withBefore ? "    before   / floor" : "");
    row("first screen painted (ms)", "frame", "  %8.0f", "");
    if (withBefore) {
        std::printf("%-28s  %8s  %8.0f   %6s  %8.0f            (the window, whatever it showed)\n",
                    "first paint of the window", "", m(QStringLiteral("client.paint")), "",
                    m(QStringLiteral("before.paint")));
    } else {
        std::printf("%-28s  %8s  %8.0f            (the window, whatever it showed)\n", "first paint of the window", "",
                    m(QStringLiteral("client.paint")));
    }
    row("start to main (ms)", "main", "  %8.0f", "");
    row("CPU to first screen (ms)", "frameCpu", "  %8.0f", "");
    row("resident at first screen", "frameRss", "  %8.1f", "MB");
    if (idleSeconds > 0) {
        row("CPU in the first 5 s (ms)", "startCpu", "  %8.0f", "");
        row("resident 5 s after start", "rss", "  %8.1f", "MB");
        row("threads 5 s after start", "threads", "  %8.0f", "");
        row("libraries 5 s after start", "libraries", "  %8.0f", "");
        row("their files (MB)", "librariesMb", "  %8.1f", "MB");
        row("SIP stack loaded (0/1)", "sipStack", "  %8.0f", "");
        row("CPU 5-10 s after start (ms)", "settlingCpu", "  %8.0f", "(the start settling: its messages fade out)");
        row("CPU over the idle seconds", "cpu", "  %8.0f", "ms (from 10 s after start, once settled)");
    }
    std::printf("\nstart-up trace of the client (ms since main, median)\n");
    for (const QString &step : stepOrder) {
        std::printf("%8.1f  %s\n", median(steps.value(step)), step.toUtf8().constData());
    }
    return 0;
}
