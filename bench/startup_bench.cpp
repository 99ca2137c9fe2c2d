// Start-up benchmark: starts the built application offscreen in a home folder of its own, beside a
// minimal Qt Widgets window (this program itself with "--floor") as the floor, alternately in the
// same run. For each it measures the time from process start to the first painted frame, the
// resident memory at that frame and 5 s after the start, the threads then, the CPU time the program
// uses from then until the start has settled 10 s after it (the start-up's own messages stay 8 s and
// then fade out), the CPU time the idle program uses over the next 10 s, and the CPU time it used up
// to its first frame (which a loaded machine stretches less than the wall time); it prints the
// medians of several runs with the client's ratios to the floor, and the client's start-up trace
// (time of each start-up step, median). The first start (a fresh installation that migrates and
// writes its settings) is reported apart, and the time from the process's start to its main (the
// dynamic loader, the libraries' and our static constructors), beside the floor's.
// Usage: startup_bench <app> [runs] [idle seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPaintEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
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

// The floor: a window with nothing in it, which says when its first frame is painted, as the
// client does: with a high-priority event, delivered once the frame has been flushed.
class FloorWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_done) {
            return;
        }
        m_done = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User) {
            return QWidget::event(event);
        }
        std::printf("first-frame rss_kb=%lld\n", static_cast<long long>(statusField(getpid(), "VmRSS:")));
        std::fflush(stdout);
        return true;
    }

private:
    bool m_done = false;
};

int runFloor(int argc, char **argv)
{
    std::printf("startup-main steady_ns=%lld\n", steadyNs());
    QApplication app(argc, argv);
    FloorWindow window;
    window.resize(420, 760);
    window.show();
    return app.exec();
}

struct Run {
    double firstFrameMs = -1;
    // From the start of the process to its main.
    double mainMs = -1;
    // CPU time (user and system, all threads) the process used up to its first frame: the part
    // of the start a loaded machine does not stretch.
    double firstFrameCpuMs = -1;
    double firstFrameRssMb = -1;
    double rssMb = -1;
    double threads = -1;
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
        // The idle time begins once the start has settled: its messages (the longest stays 8 s
        // after the first frame, then fades out) are gone.
        const double atFive = cpuMs(pid);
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
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 7;
    const int idleSeconds = args.size() > 3 ? std::max(0, args.at(3).toInt()) : 10;
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList clientArguments{QStringLiteral("--report-first-frame")};

    QTemporaryDir home;
    QTemporaryDir floorHome;
    const Run fresh = measure(program, clientArguments, home.path(), 0);
    if (fresh.firstFrameMs >= 0) {
        std::printf("first start (fresh installation): first frame %.0f ms, resident %.1f MB\n", fresh.firstFrameMs,
                    fresh.firstFrameRssMb);
    }
    QMap<QString, std::vector<double>> figures;
    QMap<QString, std::vector<double>> steps;
    QStringList stepOrder;
    auto keep = [&](const QString &who, const Run &r) {
        figures[who + "frame"].push_back(r.firstFrameMs);
        figures[who + "main"].push_back(r.mainMs);
        figures[who + "frameCpu"].push_back(r.firstFrameCpuMs);
        figures[who + "frameRss"].push_back(r.firstFrameRssMb);
        if (r.idleCpuMs >= 0) {
            figures[who + "rss"].push_back(r.rssMb);
            figures[who + "threads"].push_back(r.threads);
            figures[who + "settlingCpu"].push_back(r.settlingCpuMs);
            figures[who + "cpu"].push_back(r.idleCpuMs);
        }
    };
    for (int i = 1; i <= runs; ++i) {
        const Run floor = measure(self, {QStringLiteral("--floor")}, floorHome.path(), idleSeconds);
        const Run client = measure(program, clientArguments, home.path(), idleSeconds);
        if (floor.firstFrameMs < 0 || client.firstFrameMs < 0) {
            std::fprintf(stderr, "run %d: no first frame reported (floor %.0f, client %.0f)\n", i, floor.firstFrameMs,
                         client.firstFrameMs);
            continue;
        }
        std::printf("run %d: floor %.0f ms %.1f MB %.0f threads %.0f ms CPU | client %.0f ms %.1f MB %.0f threads %.0f "
                    "ms CPU\n",
                    i, floor.firstFrameMs, floor.rssMb, floor.threads, floor.idleCpuMs, client.firstFrameMs,
                    client.rssMb, client.threads, client.idleCpuMs);
        std::fflush(stdout);
        keep(QStringLiteral("floor."), floor);
        keep(QStringLiteral("client."), client);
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
    auto m = [&](const char *key) { return median(figures.value(QString::fromLatin1(key))); };
    const size_t n = figures.value(QStringLiteral("client.frame")).size();
    std::printf("\nmedian of %zu runs            floor      client     client / floor\n", n);
    std::printf("first paint (ms)          %8.0f   %8.0f   %8.2f\n", m("floor.frame"), m("client.frame"),
                m("client.frame") / m("floor.frame"));
    std::printf("start to main (ms)        %8.0f   %8.0f   %8.2f\n", m("floor.main"), m("client.main"),
                m("client.main") / m("floor.main"));
    std::printf("CPU to first paint (ms)   %8.0f   %8.0f   %8.2f\n", m("floor.frameCpu"), m("client.frameCpu"),
                m("client.frameCpu") / m("floor.frameCpu"));
    std::printf("resident at first paint   %8.1f   %8.1f   %8.2f   MB\n", m("floor.frameRss"), m("client.frameRss"),
                m("client.frameRss") / m("floor.frameRss"));
    if (idleSeconds > 0) {
        std::printf("resident 5 s after start  %8.1f   %8.1f   %8.2f   MB\n", m("floor.rss"), m("client.rss"),
                    m("client.rss") / m("floor.rss"));
        std::printf("threads 5 s after start   %8.0f   %8.0f\n", m("floor.threads"), m("client.threads"));
        std::printf("CPU 5-10 s after start    %8.0f   %8.0f   ms (the start settling: its messages fade out)\n",
                    m("floor.settlingCpu"), m("client.settlingCpu"));
        std::printf("CPU over %d idle seconds  %8.0f   %8.0f   ms (from 10 s after start, once settled)\n", idleSeconds,
                    m("floor.cpu"), m("client.cpu"));
    }
    std::printf("\nstart-up trace of the client (ms since main, median)\n");
    for (const QString &step : stepOrder) {
        std::printf("%8.1f  %s\n", median(steps.value(step)), step.toUtf8().constData());
    }
    return 0;
}
