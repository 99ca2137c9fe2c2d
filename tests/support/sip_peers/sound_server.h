#pragma once

#include "sip_peers/peer_process.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace SipPeers {

// A sound server of the test's own, as a desktop has one: PulseAudio (Debian's `pulseaudio`) on
// a private runtime folder below the test's folder, with a virtual speaker (a null sink whose
// sound the test records) and, optionally, a virtual microphone (a source the test plays a WAV
// into). The programs this process starts afterwards (the SIP agent) find it there: the
// fixture points XDG_RUNTIME_DIR and PULSE_SERVER at it from its construction until it goes, so
// an agent started before the server finds it once it is started, and loses it when it is
// killed.
class SoundServer {
public:
    struct Options {
        bool microphone = true;
        bool speaker = true;
    };

    // folder: where the server keeps its socket, configuration and log (made if missing).
    explicit SoundServer(const QString &folder);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Starts the server and waits until it answers; false (see log()) on failure.
    bool start();
    bool start(const Options &options);
    // Ends it at once (SIGKILL), as a sound server that crashes; its clients lose it.
    void kill();
    // Ends it in order.
    void stop();
    bool isRunning() const;

    // Plays a WAV into the virtual microphone until stopped (or the server goes).
    bool playIntoMicrophone(const QString &wav);
    void stopMicrophone();
    // Records what the virtual speaker plays as 8 kHz mono 16-bit into a WAV, until stopped.
    bool recordSpeaker(const QString &wav);
    // Ends the recording; the file is complete afterwards.
    void stopRecording();

    // What the server said, and pactl's view of its streams, for a failure's message.
    QString log() const;
    QString streams() const;

private:
    QString pactl(const QStringList &arguments) const;
    QString m_folder;
    QString m_runtime;
    PeerProcess m_server;
    PeerProcess m_feed;
    PeerProcess m_recorder;
    std::optional<QByteArray> m_savedRuntime;
    std::optional<QByteArray> m_savedServer;
    std::optional<QByteArray> m_savedClientConfig;
};

} // namespace SipPeers
