#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Helpers shared by the real SIP peers that tests start on 127.0.0.1.
namespace SipPeers {

// A port number that is free on 127.0.0.1 for both UDP and TCP right now.
int freePort();

// Whether some process holds a UDP socket on that local port, read from the kernel's socket
// tables (a probing bind would race with the peer that is about to take the port).
bool udpPortBound(int port);

// Runs the event loop until cond() holds, at most timeoutMs; returns whether it held.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs);
// The same for a wait that says, when it runs out, what it waited for and what did arrive
// (WaitReport::unlessHeld; arrived() is called only then).
bool waitUntil(const std::function<bool()> &cond, int timeoutMs, const QString &awaited,
               const std::function<QString()> &arrived);

// The text of a file, "" when it cannot be read.
QString readFile(const QString &path);

// One peer program: its output goes to a log file in the test's folder; stop() ends it
// (SIGTERM, then SIGKILL after a bounded wait).
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess();

    bool start(const QString &program, const QStringList &arguments, const QString &logPath,
               const QString &workDir = {});
    void stop(int graceMs = 3000);
    bool isRunning() const;
    // Waits for the program to end on its own, at most timeoutMs.
    bool waitForExit(int timeoutMs);
    int exitCode() const;
    QString log() const;
    QString logPath() const { return m_logPath; }
    qint64 pid() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_logPath;
};

} // namespace SipPeers
