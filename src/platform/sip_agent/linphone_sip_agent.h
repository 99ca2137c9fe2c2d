#pragma once

#include "platform/sip_channel.h"

#include <QString>

#include <memory>

// The SIP user agent of the application: a SipChannel that answers the commands of the call
// engine with a real SIP stack (liblinphone) running on the UI thread. Commands run one at a
// time in order of arrival; stack callbacks arrive inside the iterate timer and leave as event
// maps, in order.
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
        // Period of the stack's iterate timer.
        int iterateIntervalMs = 20;
        AudioMode audioMode = AudioMode::automatic;
        // File audio: the WAV played as the microphone (empty: silence written into the folder)
        // and the WAV the far end's audio is written to (empty: not recorded).
        QString fileAudioInput;
        QString fileAudioOutput;
        // Expiry asked for in REGISTER, in seconds.
        int registrationExpires = 3600;
    };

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
