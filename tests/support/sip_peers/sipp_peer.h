#pragma once

#include "sip_peers/peer_process.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace SipPeers {

// One message of SIPp's trace: when SIPp sent or received it (its own clock, ms since the epoch
// with a fraction), and its first line.
struct SippTracedMessage {
    double atMs = 0;
    bool sent = false;
    QString firstLine;
    QString callId;
    // The method of its CSeq ("INVITE" for the answer to an INVITE).
    QString cseqMethod;
    // What follows its headers (an SDP, for example), "" when nothing does.
    QString body;
};

// SIPp running one scripted scenario (the XML scenarios of sipp_scenarios.cpp) on 127.0.0.1,
// with every message it sends and receives written to a trace file in the test's folder.
class SippPeer {
public:
    SippPeer() = default;
    ~SippPeer();

    // Names of the built-in scenarios.
    static QStringList scenarioNames();

    // A server (UAS) scenario listening on its own port: waits for one call.
    // calls: how many calls it serves before it ends by itself.
    bool startServer(const QString &folder, const QString &scenario, int port = 0, int calls = 1,
                     const QStringList &extra = {});
    // A client (UAC) scenario: places one call to sip:<user>@127.0.0.1:<port> (the proxy).
    bool startClient(const QString &folder, const QString &scenario, const QString &user, int proxyPort);
    // The same for calls in a row, with further SIPp arguments (for example "-au", "-ap", "-r").
    bool startClient(const QString &folder, const QString &scenario, const QString &user, int proxyPort, int calls,
                     const QStringList &extra);

    int port() const { return m_port; }
    QString uri() const { return QStringLiteral("sip:127.0.0.1:%1").arg(m_port); }
    bool waitForExit(int timeoutMs) { return m_process.waitForExit(timeoutMs); }
    // 0 when the scenario ran through.
    int exitCode() const { return m_process.exitCode(); }
    QString messages() const;
    QList<SippTracedMessage> tracedMessages() const;
    // The body of the last message it sent (or received) whose first line starts with that text
    // and whose CSeq names that method, "" when there is none: for example the SDP of the
    // answer to its INVITE ("SIP/2.0 200", "INVITE").
    QString lastBody(bool sent, const QString &firstLineStart, const QString &cseqMethod) const;
    QString log() const;
    void stop() { m_process.stop(1000); }

private:
    bool run(const QString &folder, const QString &scenario, const QStringList &extra, int port, int calls = 1);
    PeerProcess m_process;
    QString m_folder;
    QString m_name;
    int m_port = 0;
};

} // namespace SipPeers
