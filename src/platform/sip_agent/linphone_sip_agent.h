#pragma once

#include "platform/sip_channel.h"

#include <QString>

#include <functional>
#include <memory>

// The SIP user agent of the application: a SipChannel that answers the commands of the call
// engine with a real SIP stack (liblinphone). The stack lives on a thread of its own (started
// with the first command): commands run there one at a time in order of arrival, and the stack's
// callbacks leave as event maps delivered on the UI thread, in order, each before the answer of
// the command that caused it.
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
    enum class AudioMode {
        // Real capture and playback devices when the machine has both, files otherwise.
        automatic,
        devices,
        files,
    };

    struct Options {
        // Folder of every file of the stack; empty: AppDataLocation + "/sip".
        QString folder;
        // PEM bundle of the certificate authorities trusted for TLS; empty: the system bundle.
        QString rootCaPath;
        // Local address SIP and RTP bind to; empty: every interface.
        QString bindAddress;
        // How often the stack is iterated during a call that is set up (media events, DTMF).
        int iterateIntervalMs = 20;
        AudioMode audioMode = AudioMode::automatic;
        // File audio: the WAV played as the microphone (empty: silence written into the folder)
        // and the WAV the far end's audio is written to (empty: not recorded).
        QString fileAudioInput;
        QString fileAudioOutput;
        // Expiry asked for in REGISTER, in seconds.
        int registrationExpires = 3600;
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
    };
    Counters counters() const;
    static int idleSleepMs();

    explicit LinphoneSipAgent(QObject *parent = nullptr);
    explicit LinphoneSipAgent(Options options, QObject *parent = nullptr);
    ~LinphoneSipAgent() override;

    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments = std::nullopt) override;

    // The folder the agent keeps its files in.
    QString folder() const;

    class Impl;

private:
    std::unique_ptr<Impl> d;
};
