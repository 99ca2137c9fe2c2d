#pragma once

#include "sip_peers/peer_process.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace SipPeers {

// baresip as a second party: registers at the registrar, answers calls by itself, plays a WAV
// as its microphone and dumps the audio it receives into WAV files. The test follows it
// through its control socket (ctrl_tcp): every event is kept in order.
class BaresipPeer {
public:
    struct Options {
        QString user;
        QString password;
        int registrarPort = 0;   // kamailio on 127.0.0.1, UDP
        QString sourceWav;       // played as the microphone; empty: silence
        QString mediaEncryption; // "", "srtp", "srtp-mand", "dtls_srtp"
        bool autoAnswer = true;
    };

    BaresipPeer() = default;
    ~BaresipPeer();

    // Starts it and waits until it has registered; false (with the log kept) on failure.
    bool start(const QString &folder, const Options &options);
    void stop();

    // Sends a control command (for example "hangup", "dial 1001").
    void command(const QString &command, const QString &params = {});
    // Waits until an event of that type has arrived (counting from the start); returns it.
    std::optional<QJsonObject> waitForEvent(const QString &type, int timeoutMs, int occurrence = 1);
    int countEvents(const QString &type) const;
    QList<QJsonObject> events() const { return m_events; }
    // When each event arrived (steady clock, ns), in the order of events().
    QList<qint64> eventArrivalsNs() const { return m_arrivalsNs; }
    // The WAV files it dumped with decoded (received) audio.
    QStringList receivedAudioFiles() const;
    // Moves the dumps made so far out of the dump folder: baresip names a dump after the second
    // its call started, so a call that starts within the same second as the one before writes a
    // file of the same name. Afterwards every dump in the folder belongs to a later call.
    void setAsideAudioFiles();
    // Waits until a dump of received audio (of a call since setAsideAudioFiles) holds more than
    // bytes: the far end's RTP arrived and was decoded. The dump, or "" when none grew so far.
    QString waitForReceivedAudio(qint64 bytes, int timeoutMs);
    QString log() const { return m_process.log(); }
    int sipPort() const { return m_sipPort; }

private:
    void readControl();
    PeerProcess m_process;
    std::unique_ptr<QTcpSocket> m_control;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    QList<qint64> m_arrivalsNs;
    QString m_folder;
    int m_sipPort = 0;
    int m_controlPort = 0;
    int m_setAside = 0;
};

} // namespace SipPeers
