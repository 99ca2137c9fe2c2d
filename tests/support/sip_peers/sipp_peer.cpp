/*
 * Runs SIPp as a child process on a scenario written to the test's folder, and reads back what it
 * traced there. The start methods go through run(), which records folder, scenario name and port;
 * the reading methods build their file names from these, so they refer to the latest start. The
 * trace is read and parsed anew at each call, so a result shows what SIPp had written by then.
 */
#include "sip_peers/sipp_peer.h"

#include "sip_peers/sipp_scenarios.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace SipPeers {

SippPeer::~SippPeer() { stop(); }

QStringList SippPeer::scenarioNames() { return sippScenarioNames(); }

bool SippPeer::run(const QString &folder, const QString &scenario, const QStringList &extra, int port, int calls)
{
    // Set before the first possible failure, so after a failed start the reading methods already
    // look for the new scenario's files.
    m_folder = folder;
    m_name = scenario;
    QDir().mkpath(folder);
    const QString xml = sippScenario(scenario);
    // An unknown scenario name gives an empty text; nothing is written or started then.
    if (xml.isEmpty()) {
        return false;
    }
    const QString path = folder + QLatin1Char('/') + scenario + QStringLiteral(".xml");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write(xml.toUtf8());
    f.close();
    // A port of 0 or less means one from freePort(); port() and uri() report the result.
    m_port = port > 0 ? port : freePort();
    const int mediaPort = freePort();
    // SIPp ends by itself after -m calls, or at -timeout: 60 s for a single call, 600 s for
    // several.
    QStringList args{QStringLiteral("-sf"),
                     path,
                     QStringLiteral("-i"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"),
                     QString::number(m_port),
                     QStringLiteral("-mp"),
                     QString::number(mediaPort),
                     QStringLiteral("-m"),
                     QString::number(calls),
                     QStringLiteral("-nostdin"),
                     QStringLiteral("-trace_msg"),
                     QStringLiteral("-message_file"),
                     folder + QLatin1Char('/') + scenario + QStringLiteral("-messages.log"),
                     QStringLiteral("-trace_err"),
                     QStringLiteral("-error_file"),
                     folder + QLatin1Char('/') + scenario + QStringLiteral("-errors.log"),
                     QStringLiteral("-timeout"),
                     calls > 1 ? QStringLiteral("600s") : QStringLiteral("60s")};
    // Goes last, as a client's extra arguments hold the remote address.
    args << extra;
    return m_process.start(QStringLiteral("/usr/bin/sipp"), args,
                           folder + QLatin1Char('/') + scenario + QStringLiteral("-sipp.log"), folder);
}

// The wait of up to 10 s also ends when SIPp exits early, for example on a port already taken; the
// isRunning() after it turns that case into false.
bool SippPeer::startServer(const QString &folder, const QString &scenario, int port, int calls,
                           const QStringList &extra)
{
    if (!run(folder, scenario, extra, port, calls)) {
        return false;
    }
    // Ready once it holds its port.
    return waitUntil([this] { return !m_process.isRunning() || udpPortBound(m_port); }, 10000) && m_process.isRunning();
}

// Returns once the process is started, without waiting for the call; waitForExit() and exitCode()
// tell how it went. The user fills [service] in the scenario, the address [remote_ip] and
// [remote_port].
bool SippPeer::startClient(const QString &folder, const QString &scenario, const QString &user, int proxyPort)
{
    return run(folder, scenario, {QStringLiteral("-s"), user, QStringLiteral("127.0.0.1:%1").arg(proxyPort)}, 0);
}

bool SippPeer::startClient(const QString &folder, const QString &scenario, const QString &user, int proxyPort,
                           int calls, const QStringList &extra)
{
    return run(folder, scenario,
               QStringList{QStringLiteral("-s"), user, QStringLiteral("127.0.0.1:%1").arg(proxyPort)} + extra, 0,
               calls);
}

QString SippPeer::messages() const
{
    return readFile(m_folder + QLatin1Char('/') + m_name + QStringLiteral("-messages.log"));
}

QList<SippTracedMessage> SippPeer::tracedMessages() const
{
    // Blocks of "----- yyyy-MM-dd HH:mm:ss.uuuuuu", "UDP message sent|received ...", "", message.
    static const QRegularExpression head(QStringLiteral("^-+ (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\.(\\d{6})$"));
    QList<SippTracedMessage> out;
    const QStringList lines = messages().split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = head.match(lines[i].trimmed());
        // A head without three lines after it, as at the end of a trace still being written, is
        // skipped.
        if (!m.hasMatch() || i + 3 >= lines.size()) {
            continue;
        }
        SippTracedMessage t;
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The six digits are microseconds: "250500" adds 250.5 ms.
        t.atMs = static_cast<double>(at.toMSecsSinceEpoch()) + m.captured(2).toDouble() / 1000.0;
        t.sent = lines[i + 1].contains(QLatin1String("sent"));
        t.firstLine = lines[i + 3].trimmed();
        bool inBody = false;
        QStringList body;
        // Reads up to the next head or the end of the file. The outer loop then walks over the
        // same lines again, which match no head.
        for (int j = i + 4; j < lines.size() && !head.match(lines[j].trimmed()).hasMatch(); ++j) {
            const QString line = lines[j].trimmed();
            if (inBody) {
                body << line;
            } else if (line.isEmpty()) {
                // The first empty line ends the headers; later ones belong to the body.
                inBody = true;
            } else if (line.startsWith(QLatin1String("Call-ID:"), Qt::CaseInsensitive)) {
                t.callId = line.mid(8).trimmed();
            } else if (line.startsWith(QLatin1String("CSeq:"), Qt::CaseInsensitive)) {
                // The last word of the line: "CSeq: 1 INVITE" gives "INVITE".
                t.cseqMethod = line.section(QLatin1Char(' '), -1);
            }
        }
        // Trimming drops the blank lines between this message and the next head.
        t.body = body.join(QLatin1Char('\n')).trimmed();
        out << t;
    }
    return out;
}

QString SippPeer::lastBody(bool sent, const QString &firstLineStart, const QString &cseqMethod) const
{
    const QList<SippTracedMessage> all = tracedMessages();
    // Searched from the end, so after a re-INVITE the newer SDP is found. A match without a body
    // gives "" as well, just like no match.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->sent == sent && it->firstLine.startsWith(firstLineStart) && it->cseqMethod == cseqMethod) {
            return it->body;
        }
    }
    return {};
}

QString SippPeer::log() const
{
    return readFile(m_folder + QLatin1Char('/') + m_name + QStringLiteral("-sipp.log"))
           + readFile(m_folder + QLatin1Char('/') + m_name + QStringLiteral("-errors.log"));
}

} // namespace SipPeers
