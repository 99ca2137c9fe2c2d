#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the SIP agent itself starts with: where its files go, what it binds to, how it plays
// audio. Nothing of any account: those settings come with "initialize" and the registrations.
// The application hands them to the agent process on its command line (toArguments), the agent
// reads them back (fromArguments).
struct SipAgentOptions {
    enum class AudioMode {
        // Real capture and playback devices when the machine has both, files otherwise.
        automatic,
        devices,
        files,
    };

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
    // A call that receives no audio for this long is ended as one without audio ("Media lost"),
    // in seconds; the stack's own default.
    int noAudioTimeoutSeconds = 30;
    // The UUID every contact of the stack carries as its "+sip.instance", so that a registrar
    // replaces the binding of an earlier run of the agent (one that ended without unregistering)
    // instead of keeping it beside the new one. Empty: the stack makes up one per start.
    QString instanceId;

    QStringList toArguments() const;
    // Null, with the reason in error, for an unknown option or a bad value.
    static std::optional<SipAgentOptions> fromArguments(const QStringList &arguments, QString *error);

    bool operator==(const SipAgentOptions &) const = default;
};
