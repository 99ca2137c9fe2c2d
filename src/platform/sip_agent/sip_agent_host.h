#pragma once

#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <set>

class LinphoneSipAgent;
class OneShotEvent;
class SipAgentWire;

// The agent process's end of the local socket (see SipAgentProcess): every command that comes in
// goes to the agent as it comes (the agent's SIP thread reads them itself and runs them one at a
// time, in order), its answer goes back, and every event of the agent goes out as it is emitted,
// so the application reads events and answers in the order the agent made them. When the
// application's end closes (the application went away, or gave up on this agent), the agent
// releases its stack and the process may end, once the dialogs it was asked to end have been
// (their BYEs answered or given up). Beside them, the agent's word on its dialogs goes out as it
// comes, and the dialogs the application asks it to end (those of an agent before it) go to it
// at once, outside the line of commands.
class SipAgentHost : public QObject {
    Q_OBJECT
public:
    // descriptor: the agent's end of the socket (taken over); agent: the SIP agent it serves.
    SipAgentHost(int descriptor, LinphoneSipAgent &agent, QObject *parent = nullptr);
    ~SipAgentHost() override;

signals:
    void finished();

private:
    void endDialog(const QVariantMap &record);
    QCoro::Task<> finish();

    LinphoneSipAgent &m_agent;
    SipAgentWire *m_wire;
    bool m_finishing = false;
    // The dialogs being ended for the agent before this one, and what waits for the last of them.
    std::set<QString> m_ending;
    std::shared_ptr<OneShotEvent> m_endingDone;
};
