#pragma once

#include "platform/sip_agent_options.h"
#include "platform/sip_agent_wire.h"
#include "platform/sip_channel.h"

class SipDialogEnder;
struct SipDialogRecord;

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The SIP user agent of the application: a SipChannel that answers the commands of the call
// engine with a real SIP stack (liblinphone). The application runs it in a process of its own
// (sip_agent_main.cpp, behind SipAgentHost), so that a crash of the library never ends the
// window. The stack lives on a thread of its own (started with the first command): commands run
// there one at a time in order of arrival, and the stack's callbacks leave as event maps
// delivered on the process's main thread, in order, each before the answer of the command that
// caused it. A command starts when the one before it has ended; a hold or resume ends when the
// far end has taken the new media direction (or the call is lost, or 10 s have passed).
//
// In the agent's process the commands come on the application's socket, which the SIP thread
// reads itself (serve()): a command reaches the stack the moment it arrives, without waking the
// main thread first.
//
// The stack is iterated at once after every command and every socket event, every millisecond
// while a registration, a call set-up or a hold is waiting for an answer, every
// iterateIntervalMs during a call, and otherwise not at all: the thread sleeps in the stack's
// own main loop until its next due timer or socket event.
//
// Every file of the stack (its configuration, databases, the WAV files of file audio) lives
// under one folder: by default the application's data folder + "/sip".
class LinphoneSipAgent : public SipChannel {
    Q_OBJECT
public:
    using AudioMode = SipAgentOptions::AudioMode;

    // What the agent process passes on from its command line, and, for a test that drives the
    // agent inside its own process, a clock.
    struct Options : SipAgentOptions {
        // Monotonic milliseconds for the agent's own pacing (how long it stays quick after a
        // command or an event); empty: the steady clock. Tests drive it.
        std::function<qint64()> clockMs;
    };

    // What the agent did, read by tests and the benchmark.
    struct Counters {
        int stacksCreated = 0;
        bool threadStarted = false;
        qint64 turns = 0;
        qint64 sleeps = 0;
        qint64 idleSleeps = 0;
        // The last sleep the agent allowed the stack, in ms; idleSleepMs() when it left the
        // wake-up to the stack's own timers.
        int lastSleepMs = 0;
        // The entries of the stack's own call history, as of the last command.
        int stackCallLogs = 0;
    };
    Counters counters() const;
    static int idleSleepMs();

    explicit LinphoneSipAgent(QObject *parent = nullptr);
    explicit LinphoneSipAgent(Options options, QObject *parent = nullptr);
    ~LinphoneSipAgent() override;

    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments = std::nullopt) override;

    // The folder the agent keeps its files in.
    QString folder() const;

    // Ends, at the far end, a dialog that an agent before this one held when it ended (its BYE
    // leaves at once, the stack plays no part: see SipDialogEnder); dialogOver follows.
    void endDialog(const SipDialogRecord &record);

    // What comes on the application's socket once the SIP thread reads it (serve()), handed to
    // context's thread in order, the answers among the events (each after the events its command
    // caused).
    struct Intake {
        QObject *context = nullptr;
        // The answer of a command.
        std::function<void(const SipAgentMessage::Reply &reply)> reply;
        // The application's word on a dialog to end (SipAgentMessage::EndDialog), at once, outside
        // the line of commands.
        std::function<void(const QVariantMap &record)> endDialog;
        // The socket ended (reason), or brought what is no message (unreadable): nothing more
        // is read from it, and the agent has closed its own descriptor of it.
        std::function<void(const QString &reason, bool unreadable)> ended;
    };
    // Reads commands from that socket (a descriptor of its own, taken over) on the SIP thread,
    // which starts now; each runs in the line of commands as it arrives.
    void serve(int descriptor, Intake intake);

signals:
    // What the application keeps of each established call, so that the agent after this one can
    // end it (SipDialogRecord::toMap): the dialog is set up or has changed, and it is over.
    void dialogLive(const QVariantMap &record);
    void dialogOver(const QString &key);

public:
    class Impl;

private:
    std::unique_ptr<Impl> d;
    SipDialogEnder *m_ender = nullptr;
};
