// Start-up benchmark: starts the built application offscreen in a home folder of its own,
// measures the time from process start to the first painted frame of the shell and the resident
// memory at that moment, and prints the medians of several runs. The first start (a fresh
// installation that migrates and writes its settings) is reported apart.
// Usage: startup_bench <app> [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: startup_bench <path to fernio-client> [runs]\n");
        return 2;
    }
    const QString program = args.at(1);
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 7;

    std::vector<double> times;
    std::vector<double> memory;
    QTemporaryDir home;
    for (int i = 0; i <= runs; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        process.start(program, {QStringLiteral("--exit-after-first-frame")});
        double elapsed = -1;
        double rssMb = -1;
        QByteArray out;
        while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            const int at = out.indexOf("first-frame rss_kb=");
            if (at >= 0 && elapsed < 0) {
                elapsed = clock.nsecsElapsed() / 1e6;
                const int end = out.indexOf('\n', at);
                if (end > at) {
                    rssMb = out.mid(at + 19, end - at - 19).toDouble() / 1024.0;
                }
            }
            if (clock.elapsed() > 30000) {
                process.kill();
                break;
            }
            if (elapsed >= 0 && process.state() == QProcess::NotRunning) {
                break;
            }
        }
        process.waitForFinished(5000);
        if (elapsed < 0) {
            std::fprintf(stderr, "run %d: no first frame reported\n", i);
            continue;
        }
        if (i == 0) {
            std::printf("first start (fresh installation): first frame %.0f ms, resident %.1f MB\n", elapsed, rssMb);
            continue;
        }
        std::printf("run %d: first frame %.0f ms, resident %.1f MB\n", i, elapsed, rssMb);
        times.push_back(elapsed);
        memory.push_back(rssMb);
    }
    if (times.empty()) {
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::printf("median of %zu runs: first frame %.0f ms, resident memory %.1f MB\n", times.size(), median(times),
                median(memory));
    return 0;
}
