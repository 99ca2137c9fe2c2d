/*
 * Finds ports, waits for conditions and runs external programs for tests. Waiting processes Qt
 * events, so timers, sockets and process notifications keep working while a test blocks on a
 * condition. A program goes from start() through optional waits to stop(), which the destructor
 * also calls. After stop() its exit code is gone, but its log can still be read, as the path is
 * kept.
 */
#include "sip_peers/peer_process.h"

#include "wait_report.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QUdpSocket>

#include <csignal>

namespace SipPeers {

bool udpPortBound(int port)
{
    // An IPv6 socket that also takes IPv4 traffic is listed only in the second table. A table that
    // cannot be opened, as on a system without IPv6, is skipped.
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        f.readLine(); // the column titles
        while (!f.atEnd()) {
            // "  12: 0100007F:1F90 00000000:0000 07 ...": the local address is the second column.
            const QList<QByteArray> columns = f.readLine().simplified().split(' ');
            if (columns.size() < 2) {
                continue;
            }
            const QByteArray local = columns.at(1);
            bool ok = false;
            // The port is hexadecimal after the last colon: 1F90 is 8080.
            if (local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16) == port && ok) {
                return true;
            }
        }
    }
    return false;
}

int freePort()
{
    // Never the same port twice in one process: a peer may not have bound the last one yet.
    static QSet<int> handedOut;
    // Below the range of ephemeral ports, so that no outgoing connection holds it meanwhile.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives 10000 to 29999; Linux hands out ephemeral ports from 32768 by default.
        const quint16 port = static_cast<quint16>(10000 + QRandomGenerator::global()->bounded(20000));
        if (handedOut.contains(port)) {
            continue;
        }
        // Held while TCP is tried on the same number. Both sockets close on return, so the port is
        // free but not reserved, and the caller still has to cope with a failing bind.
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress)) {
            continue;
        }
        QTcpSocket tcp;
        if (tcp.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress)) {
            handedOut.insert(port);
            return port;
        }
    }
    return 0;
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired()) {
            // One last look, since the condition may have come true after the check at the top of
            // the loop.
            return cond();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs, const QString &awaited,
               const std::function<QString()> &arrived)
{
    return WaitReport::unlessHeld(waitUntil(cond, timeoutMs), awaited, timeoutMs, arrived);
}

QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

PeerProcess::~PeerProcess() { stop(1000); }

bool PeerProcess::start(const QString &program, const QStringList &arguments, const QString &logPath,
                        const QString &workDir)
{
    m_logPath = logPath;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of an earlier run with the same log path. These settings have to
    // be made before start() to take effect.
    m_process->setStandardOutputFile(logPath, QIODevice::Append);
    // A program that reads its standard input gets end of file at once instead of waiting.
    m_process->setStandardInputFile(QProcess::nullDevice());
    if (!workDir.isEmpty()) {
        m_process->setWorkingDirectory(workDir);
    }
    m_process->start(program, arguments);
    return m_process->waitForStarted(10000);
}

void PeerProcess::stop(int graceMs)
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // stop() can block for graceMs and, after the kill, up to 3 seconds more.
        if (!m_process->waitForFinished(graceMs)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

bool PeerProcess::isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

bool PeerProcess::waitForExit(int timeoutMs)
{
    // A process never started or already stopped counts as ended.
    if (!m_process) {
        return true;
    }
    // Waits through the event loop, not with waitForFinished(), so that other sockets and timers
    // of the test are served meanwhile.
    return waitUntil([this] { return m_process->state() == QProcess::NotRunning; }, timeoutMs,
                     QStringLiteral("exit of %1").arg(m_process->program()),
                     [this] { return QStringLiteral("still running (pid %1)").arg(m_process->processId()); });
}

int PeerProcess::exitCode() const
{
    // -1 means there is no process or it is still running, -2 that it crashed or was killed by a
    // signal; otherwise the program's own code is returned.
    if (!m_process || m_process->state() != QProcess::NotRunning) {
        return -1;
    }
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -2;
}

QString PeerProcess::log() const { return readFile(m_logPath); }

qint64 PeerProcess::pid() const { return m_process ? m_process->processId() : 0; }

} // namespace SipPeers
