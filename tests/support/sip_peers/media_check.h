#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTimer;
class QUdpSocket;

// What a call test reads of a call's media, beside its state: the audio stream of each SDP
// (port, direction, profile, keys), the RTP that arrives at a peer without media of its own
// (SIPp), and the far end's audio the agent recorded.
namespace SipPeers {

// The first audio stream of an SDP body.
struct SdpAudio {
    struct Crypto {
        int tag = 0;
        QString suite;
        // The base64 text after "inline:", without a lifetime or MKI.
        QByteArray key;
    };

    bool present = false;
    QString address;
    int port = 0;
    QString profile;
    // "sendrecv" when the stream names none.
    QString direction;
    QList<int> payloadTypes;
    QList<Crypto> crypto;

    static SdpAudio read(const QString &sdp);

    // Audio both ways: a port other than 0 and neither side silenced.
    bool sendsAndReceives() const;
    // RTP/SAVP(F), or a crypto line on RTP/AVP.
    bool encrypted() const;
    std::optional<Crypto> cryptoOf(const QString &suite) const;
    // For failure messages: "RTP/AVP 127.0.0.1:4000 sendrecv crypto=1".
    QString describe() const;
};

// The one SRTP suite the peer speaks (RFC 4568 name).
inline const QString srtpSuite = QStringLiteral("AES_CM_128_HMAC_SHA1_80");

// One end of a call's audio for a peer that has none of its own (SIPp): a UDP socket pair
// (RTP and RTCP) on 127.0.0.1 that, once started, sends a 1 kHz tone as PCMU every 20 ms to the
// far end and counts the RTP packets that arrive from it. When both SDPs carry the SRTP suite it
// speaks SRTP (RFC 3711): it encrypts with its own key, the one its SDP gives, and counts only
// packets that authenticate under the far end's key.
class RtpPeer {
public:
    RtpPeer();
    ~RtpPeer();
    RtpPeer(const RtpPeer &) = delete;
    RtpPeer &operator=(const RtpPeer &) = delete;

    // Binds an even port and the one above it; false when none could be had.
    bool open();
    int port() const { return m_port; }
    // The inline key of its own crypto line: base64 of a random master key and salt.
    QByteArray ownKey() const { return m_ownKey; }
    // The SIPp arguments that put its port and key into a media scenario ([rtp_port],
    // [srtp_key]).
    QStringList sippKeys() const;

    // Sends to the far end's address and port; SRTP when both streams carry the suite (false
    // when only one does, or a key cannot be read).
    bool start(const SdpAudio &farEnd, const SdpAudio &own);
    void stop();
    bool encrypted() const { return m_srtp; }

    int sent() const { return m_sent; }
    // RTP packets from the far end (authenticated under SRTP).
    int received() const { return m_received; }
    // Datagrams on the RTP port that were no RTP or failed authentication.
    int refused() const { return m_refused; }

private:
    struct Srtp;
    void sendFrame();
    void readPending();

    std::unique_ptr<QUdpSocket> m_rtp;
    std::unique_ptr<QUdpSocket> m_rtcp;
    std::unique_ptr<QTimer> m_clock;
    std::unique_ptr<Srtp> m_out;
    std::unique_ptr<Srtp> m_in;
    QHostAddress m_farAddress;
    quint16 m_farPort = 0;
    int m_port = 0;
    QByteArray m_ownKey;
    bool m_srtp = false;
    quint32 m_ssrc = 0;
    quint16 m_sequence = 0;
    quint32 m_timestamp = 0;
    int m_sent = 0;
    int m_received = 0;
    int m_refused = 0;
};

// How many samples of the WAV file the agent plays the far end's audio into (file audio) are
// sound rather than silence: the far end's RTP arrived and was decoded. 0 when there is no file.
// The agent writes the file out when the call's audio stops.
int recordedSoundSamples(const QString &wavPath);

// Waits until audio has flowed between the agent and an RTP peer for a while: the peer counted at
// least packets RTP packets from the agent and sent as many of its own. Empty when it did;
// otherwise what was missing.
QString waitForRtp(const RtpPeer &peer, int timeoutMs = 10000, int packets = 25);
// After the call (the agent writes its recording out when the audio stops): waits until the
// agent's recording holds a tenth of a second of the far end's tone. Empty when it does;
// otherwise what was missing.
QString waitForRecordedSound(const QString &agentRecording, int timeoutMs = 10000);

} // namespace SipPeers
