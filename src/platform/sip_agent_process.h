#pragma once

#include "platform/sip_agent_options.h"
#include "platform/sip_channel.h"

#include "base/clock.h"

#include <QList>
#include <QMap>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QProcess;
class SipAgentWire;
template <typename T>
class OneShot;

// The SIP user agent of the application in a process of its own (the agent executable beside
// the application), behind SipChannel: a crash or a hang of the SIP library ends that process,
// never the window. Commands and events cross a Unix socket pair created for the one child (no
// name in the file system, so no other program can connect), with the values of the contract
// exactly as given (sip_agent_wire.h). The process starts with the first command, not before.
//
// It is supervised. When it ends, or leaves a command unanswered for commandTimeoutMs (it is
// then killed):
//   - every command sent to it fails with NativeChannelError("AGENT_STOPPED", ...);
//   - each account it was asked to register gets a failed registration, and a call that was up
//     fails, both with stoppedText() as the reason (the phone screen shows it);
//   - the exit, with its signal, goes to the listeners as a "log" event (the debug log);
//   - a new agent starts after a back-off and is given again what the last one had accepted: the
//     last "initialize", the active account's "register" and each "registerAccount", and also
//     such a command it was given and had not answered yet (the account the user chose last).
//     Commands that come meanwhile wait for it.
//   - the calls it had established are ended at the far end by the new agent: while an agent
//     runs, it reports each established call's dialog here (SipDialogRecord) and reports its
//     end; the supervisor keeps them outside the agent, hands those of a dead agent to the next
//     one, which sends a BYE within each, and forgets each once that agent reports its BYE
//     answered or given up.
// After restartsPerMinute restarts within a minute it stops restarting (agentStopped()): the
// accounts fail with gaveUpText(), and until a user's action starts it again (restartByUser())
// every command is answered without an agent: "hasActiveCall" with false, the others fail at
// once with AGENT_STOPPED and gaveUpText(). None of them starts an agent, so that automatic
// traffic (a status query, a registration after a sync or the network's return) cannot undo the
// limit. An "unregister", "unregisterAccount" or "dispose" meanwhile fails the same way, and the
// account it would end is no longer given to the next agent.
//
// A restart counts for a minute, and longer while no agent has got going since: an agent has got
// going once it has answered everything it was given when it started (the settings and
// registrations replayed to it, what waited for it). So an agent that never answers its first
// commands (killed after commandTimeoutMs each time, fewer times a minute than the limit) stops
// as a crashing one does, after restartsPerMinute restarts in a row.
//
// The calls the last agent left are ended at the far end also when the limit is reached: an
// agent is started for that alone (after the first restart delay; it is given no command, does
// not count as a restart, and goes once their BYEs are answered or have given up, at most
// endingLimitMs), the state staying stopped. The user's restart meanwhile hands it the rest. When
// the application goes while such calls are kept with no agent running, one is started for them
// and given exitGraceMs like a running agent.
//
// The agent's contact carries the same "+sip.instance" in every run (options.agent.instanceId),
// so the registrar replaces the binding a dead agent left instead of forking calls to it.
class SipAgentProcess : public SipChannel {
    Q_OBJECT
public:
    struct Options {
        // The agent executable.
        QString program;
        // An empty folder is the application's data folder + "/sip"; an empty instance id the
        // stored one (storedInstanceId()). Both are taken when the first agent starts.
        SipAgentOptions agent;
        // How long the command at the head of the line may go unanswered. Above the longest
        // command that waits for the far end: a hold waits up to 10 s for its re-INVITE's answer.
        int commandTimeoutMs = 20000;
        // The wait before the first, second, ... restart within a minute; the last one repeats.
        QList<int> restartDelaysMs{500, 2000, 5000};
        int restartsPerMinute = 4;
        // How long the agent may take to release its stack (and unregister) when the channel
        // goes away.
        int exitGraceMs = 3000;
        // How long an agent started only to end the calls of a stopped one may run: above the
        // 32 s a BYE waits for its answer.
        int endingLimitMs = 40000;
    };

    explicit SipAgentProcess(Options options, QObject *parent = nullptr);
    ~SipAgentProcess() override;

    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments = std::nullopt) override;
    bool agentStopped() const override { return m_state == State::stopped || m_state == State::ending; }
    void restartByUser() override;

    // The running agent's process id; 0 while there is none.
    qint64 processId() const;
    // How many agent processes were started.
    int starts() const { return m_starts; }
    // The dialogs of established calls kept for the next agent, by SipDialogRecord::key().
    QStringList keptDialogs() const { return m_dialogs.keys(); }

    // The reason the accounts and a call fail with when the agent stopped and is being restarted,
    // and once it is no longer restarted by itself.
    static QString stoppedText();
    static QString gaveUpText();

    // The instance id of this installation's agent: made once and kept in the preferences under
    // instanceIdKey, so that it stays the same across restarts of the agent and of the
    // application.
    static QString storedInstanceId();
    static inline const QString instanceIdKey = QStringLiteral("sip_agent_instance_id");

private:
    struct Pending {
        quint64 id = 0;
        QString method;
        std::optional<QVariantMap> arguments;
        // Null for what the supervisor replays to a restarted agent itself.
        std::shared_ptr<OneShot<QVariant>> reply;
    };
    // ending: stopped, while an agent started only to end the calls the last one left runs.
    enum class State { idle, running, restarting, stopped, ending };

    void enqueue(Pending pending);
    bool answeredWithoutAgent(const Pending &pending);
    void answerWhileStopped(const Pending &pending);
    void onDialogReport(const QString &key, const std::optional<QVariantMap> &record);
    void start();
    // Starts an agent process; what first() sends is the first thing it reads. False when no
    // process could be started (why: the reason).
    bool launch(const std::function<void()> &first, QString *why);
    void sendDialogs();
    // What a new agent is given: what the last one had accepted, then what waited for it.
    void handOver();
    void startEnding();
    void endingOver(const QString &why);
    void send(Pending pending);
    void onFrame(const QByteArray &payload);
    void onReply(quint64 id, bool ok, const QVariant &result, const QString &code, const QString &message);
    void remember(const Pending &done);
    void noteCall(const QVariantMap &event);
    // The agent is gone or must go: why is for the log.
    void stopped(const QString &why, const QString &code = QStringLiteral("AGENT_STOPPED"));
    // Ends the process if it still runs; the line for the log of its exit, when known already.
    std::optional<QString> letGo(QProcess *process, const QString &why);
    // Closes the socket and lets the process go (letGo); null also when there was none.
    std::optional<QString> dropAgent(const QString &why);
    void log(const QString &line);
    void armCommandTimer();
    // Drops from m_restartsAt what no longer counts (see the class comment).
    void forgetOldRestarts(qint64 now);

    Options m_options;
    State m_state = State::idle;
    QProcess *m_process = nullptr;
    SipAgentWire *m_wire = nullptr;
    std::deque<Pending> m_sent;
    std::deque<Pending> m_waiting;
    quint64 m_nextId = 1;
    int m_starts = 0;
    bool m_dying = false;
    AppTimer m_commandTimer;
    AppTimer m_restartTimer;
    AppTimer m_endingTimer;
    // When each counted restart was decided (Clock::monotonicMs).
    std::deque<qint64> m_restartsAt;
    // The running agent has not yet answered all it was given when it started.
    bool m_startingUp = false;
    // When an agent last got going; -1: none yet.
    qint64 m_wentAt = -1;
    // What a restarted agent is given again.
    std::optional<QVariantMap> m_initialize;
    std::optional<QVariantMap> m_active;
    QList<std::pair<QString, QVariantMap>> m_orgAccounts;
    bool m_callUp = false;
    // The dialogs of the agent's established calls (SipDialogRecord::toMap), by key.
    QMap<QString, QVariantMap> m_dialogs;
};
