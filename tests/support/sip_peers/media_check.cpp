/*
 * Parses the audio part of SDP bodies, runs a small RTP or SRTP endpoint on loopback and measures
 * how much sound an agent recorded. Parsed SDP feeds the endpoint: the address and port say where
 * to send, and the crypto lines decide whether packets are encrypted. A timer drives sending and
 * the socket's readyRead drives counting, so both advance only while a Qt event loop runs, which
 * the wait functions at the end provide. open() has to succeed before start(), because the timer
 * writes to the socket that open() creates.
 */
#include "sip_peers/media_check.h"

#include "sip_peers/peer_process.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>

#include <openssl/evp.h>

namespace SipPeers {

// ---- SDP ----------------------------------------------------------------------------------

SdpAudio SdpAudio::read(const QString &sdp)
{
    SdpAudio a;
    // Values seen before the audio stream are held here and used at the end only where the stream
    // gives none of its own.
    QString sessionAddress;
    QString sessionDirection;
    bool inAudio = false;
    bool pastAudio = false;
    static const QRegularExpression crypto(QStringLiteral("^(\\d+) (\\S+) inline:([^|\\s]+)"));
    static const QStringList directions{QStringLiteral("sendrecv"), QStringLiteral("sendonly"),
                                        QStringLiteral("recvonly"), QStringLiteral("inactive")};
    // Splitting at LF and trimming each line accepts CRLF and bare LF bodies alike.
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.size() < 2 || line.at(1) != QLatin1Char('=')) {
            continue;
        }
        const QChar kind = line.at(0);
        const QString value = line.mid(2);
        if (kind == QLatin1Char('m')) {
            // Any m= line after the audio stream closes it for good, so a second audio stream
            // cannot overwrite the first. An m= line of another kind before it leaves pastAudio
            // false, and the search goes on.
            if (inAudio) {
                pastAudio = true;
            }
            inAudio = !pastAudio && value.startsWith(QLatin1String("audio "));
            if (inAudio) {
                // "audio 4000 RTP/AVP 0 8" gives port 4000, profile RTP/AVP and payload types 0
                // and 8. value() returns an empty string for a missing field, so a truncated line
                // ends up with port 0 instead of reading out of range.
                const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                a.present = true;
                a.port = parts.value(1).toInt();
                a.profile = parts.value(2);
                for (const QString &pt : parts.mid(3)) {
                    a.payloadTypes << pt.toInt();
                }
            }
            continue;
        }
        // Until the audio stream has appeared, c= and direction lines go to the fallbacks; after
        // that only lines inside the stream count.
        const bool sessionLevel = !a.present && !pastAudio;
        if (!sessionLevel && !inAudio) {
            continue;
        }
        if (kind == QLatin1Char('c')) {
            const QString address = value.section(QLatin1Char(' '), 2, 2);
            (sessionLevel ? sessionAddress : a.address) = address;
        } else if (kind == QLatin1Char('a')) {
            if (directions.contains(value)) {
                (sessionLevel ? sessionDirection : a.direction) = value;
            } else if (inAudio && value.startsWith(QLatin1String("crypto:"))) {
                // mid(7) drops "crypto:". From "1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20" the
                // match takes tag 1, the suite and KEY, stopping at the bar. A line of another
                // shape is ignored.
                const auto m = crypto.match(value.mid(7));
                if (m.hasMatch()) {
                    a.crypto.append({m.captured(1).toInt(), m.captured(2), m.captured(3).toLatin1()});
                }
            }
        }
    }
    if (a.address.isEmpty()) {
        a.address = sessionAddress;
    }
    if (a.direction.isEmpty()) {
        a.direction = sessionDirection.isEmpty() ? QStringLiteral("sendrecv") : sessionDirection;
    }
    return a;
}

bool SdpAudio::sendsAndReceives() const
{
    return present && port > 0 && direction == QLatin1String("sendrecv") && address != QLatin1String("0.0.0.0");
}

bool SdpAudio::encrypted() const { return profile.contains(QLatin1String("SAVP")) || !crypto.isEmpty(); }

std::optional<SdpAudio::Crypto> SdpAudio::cryptoOf(const QString &suite) const
{
    // The first line with the suite wins when several carry it.
    for (const Crypto &c : crypto) {
        if (c.suite == suite) {
            return c;
        }
    }
    return std::nullopt;
}

QString SdpAudio::describe() const
{
    if (!present) {
        return QStringLiteral("no audio stream");
    }
    return QStringLiteral("%1 %2:%3 %4 crypto=%5").arg(profile, address).arg(port).arg(direction).arg(crypto.size());
}

// ---- SRTP ---------------------------------------------------------------------------------

namespace {

const uchar *bytes(const QByteArray &b) { return reinterpret_cast<const uchar *>(b.constData()); }

// AES-128 in counter mode from iv: the key stream of that length.
QByteArray keyStream(const QByteArray &key, const QByteArray &iv, int length)
{
    // Counter mode XORs its key stream with the input, so encrypting zeros yields the bare key
    // stream. OpenSSL reads 16 bytes from each of the two pointers, so key and iv must both be
    // that long.
    QByteArray out(length, 0);
    const QByteArray zeros(length, 0);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, bytes(key), bytes(iv));
    EVP_EncryptUpdate(ctx, reinterpret_cast<uchar *>(out.data()), &written, bytes(zeros), length);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

QByteArray bigEndian(quint64 value, int size)
{
    // Filled from the last byte backwards, so 258 in two bytes becomes 01 02. Bits that do not fit
    // into size bytes are dropped.
    QByteArray b(size, 0);
    for (int i = size - 1; i >= 0; --i) {
        b[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return b;
}

quint32 readBigEndian(const QByteArray &b, int at, int size)
{
    // The cast to uchar keeps bytes from 0x80 up from being sign-extended into the higher ones.
    // The caller makes sure that at + size lies within b; more than four bytes would not fit the
    // result.
    quint32 v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | static_cast<uchar>(b.at(at + i));
    }
    return v;
}

constexpr int tagSize = 10; // HMAC-SHA1 truncated to 80 bits

// One second of a 1 kHz sine at 8 kHz, a quarter of full scale, as PCMU: eight samples a period.
const char toneCycle[8] = {'\xff', '\xa8', '\x9f', '\xa8', '\xff', '\x28', '\x1f', '\x28'};
constexpr int frameSamples = 160; // 20 ms

} // namespace

// The session keys of one direction of SRTP (RFC 3711, AES_CM_128_HMAC_SHA1_80, no key
// derivation rate) and its roll-over counter.
struct RtpPeer::Srtp {
    // Derived from the master key and salt by from(): 16 bytes of cipher key, 14 of salt, 20 of
    // HMAC key.
    QByteArray key;
    QByteArray salt;
    QByteArray authKey;
    // The upper 32 bits of the packet index, above the 16-bit sequence number. It is not sent in
    // the packet, so both ends have to arrive at the same value.
    quint32 roc = 0;
    // Highest sequence number authenticated under the current roc, -1 before the first.
    int highest = -1;

    static std::unique_ptr<Srtp> from(const QByteArray &inlineKey)
    {
        const QByteArray master = QByteArray::fromBase64(inlineKey);
        // 16 bytes of master key followed by 14 of master salt; any other length gives null, which
        // start() turns into a failure.
        if (master.size() != 30) {
            return nullptr;
        }
        const QByteArray masterKey = master.left(16);
        const QByteArray masterSalt = master.mid(16);
        // With no derivation rate only the label tells the three keys apart. It is XORed into byte
        // 7 of the salt, as the label stands above a 48-bit index that stays zero; the two zero
        // bytes appended are the block counter, filling the IV up to 16 bytes.
        auto derive = [&](char label, int length) {
            QByteArray x = masterSalt;
            x[7] = static_cast<char>(x.at(7) ^ label);
            return keyStream(masterKey, x + QByteArray(2, 0), length);
        };
        auto s = std::make_unique<Srtp>();
        s->key = derive(0, 16);
        s->authKey = derive(1, 20);
        s->salt = derive(2, 14);
        return s;
    }

    static int headerSize(const QByteArray &p)
    {
        // The low four bits of the first byte count the contributing sources, four bytes each. The
        // extension bit adds a four-byte extension header and as many 32-bit words as its length
        // field says: first byte 0x90 with length 1 gives 12 + 4 + 4 = 20. p must not be empty.
        int size = 12 + 4 * (static_cast<uchar>(p.at(0)) & 0x0f);
        if ((static_cast<uchar>(p.at(0)) & 0x10) && p.size() >= size + 4) {
            size += 4 + 4 * static_cast<int>(readBigEndian(p, size + 2, 2));
        }
        return size;
    }

    QByteArray tag(const QByteArray &authenticated, quint32 rollOver) const
    {
        // The roll-over counter is authenticated though it never travels, so a tag matches only
        // when both ends hold the same counter. The first 10 of the 20 HMAC bytes are kept.
        return QMessageAuthenticationCode::hash(authenticated + bigEndian(rollOver, 4), authKey,
                                                QCryptographicHash::Sha1)
            .left(tagSize);
    }

    QByteArray crypt(const QByteArray &packet, quint32 rollOver) const
    {
        const int header = headerSize(packet);
        // The IV is the salt padded to 16 bytes, with the SSRC XORed into bytes 4 to 7 and the
        // packet index into bytes 8 to 13. The last two bytes stay zero as the block counter, so
        // each packet index gets a key stream of its own.
        QByteArray iv = salt + QByteArray(2, 0);
        const QByteArray ssrc = packet.mid(8, 4);
        // Roll-over 1 and sequence 2 give index 65538. Widening before the shift keeps the upper
        // half of the counter, which a 32-bit shift would lose.
        const QByteArray index = bigEndian((static_cast<quint64>(rollOver) << 16) | readBigEndian(packet, 2, 2), 6);
        for (int i = 0; i < 4; ++i) {
            iv[4 + i] = static_cast<char>(iv.at(4 + i) ^ ssrc.at(i));
        }
        for (int i = 0; i < 6; ++i) {
            iv[8 + i] = static_cast<char>(iv.at(8 + i) ^ index.at(i));
        }
        QByteArray out = packet;
        // Only the payload is encrypted. The header stays readable because the receiver needs its
        // sequence number and SSRC to work out the IV and the counter.
        const QByteArray stream = keyStream(key, iv, static_cast<int>(packet.size()) - header);
        for (int i = header; i < out.size(); ++i) {
            out[i] = static_cast<char>(out.at(i) ^ stream.at(i - header));
        }
        return out;
    }

    QByteArray protect(const QByteArray &rtp) const
    {
        // The tag covers the encrypted bytes, so the receiver can check a packet without
        // decrypting it, which is all authenticates() does.
        const QByteArray encrypted = crypt(rtp, roc);
        return encrypted + tag(encrypted, roc);
    }

    // Whether the packet authenticates; follows the far end's sequence numbers across a wrap.
    bool authenticates(const QByteArray &packet)
    {
        // Anything shorter cannot hold a fixed header and a tag, and the reads below rely on that.
        if (packet.size() < 12 + tagSize) {
            return false;
        }
        const QByteArray authenticated = packet.left(packet.size() - tagSize);
        const int sequence = static_cast<int>(readBigEndian(packet, 2, 2));
        // A jump of more than half the sequence range is taken as a wrap. With highest 65530,
        // sequence 3 belongs to roc + 1; with highest 2 and roc 1, a late 65534 belongs to roc 0.
        quint32 guess = roc;
        if (highest >= 0 && highest - sequence > 32768) {
            guess = roc + 1;
        } else if (highest >= 0 && sequence - highest > 32768 && roc > 0) {
            guess = roc - 1;
        }
        if (tag(authenticated, guess) != packet.right(tagSize)) {
            return false;
        }
        // The state moves only after the tag has matched, so a damaged packet cannot shift the
        // counter and make good ones fail. Late or repeated packets still count as authentic but
        // leave it where it is.
        if (guess > roc || highest < 0 || (guess == roc && sequence > highest)) {
            roc = guess;
            highest = sequence;
        }
        return true;
    }
};

// ---- the RTP peer -------------------------------------------------------------------------

RtpPeer::RtpPeer()
{
    // Made at construction, so that the key can go into an SDP before open() or start() is called.
    QByteArray master(30, 0);
    for (char &b : master) {
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    m_ownKey = master.toBase64();
    m_ssrc = QRandomGenerator::global()->generate();
}

RtpPeer::~RtpPeer() = default;

bool RtpPeer::open()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        // RTP takes the even port and RTCP the next: 12345 becomes 12344 and 12345. freePort()
        // tested just one of the pair, so the two binds below decide; if either fails, both
        // sockets close and another port is tried.
        const int port = freePort() & ~1;
        auto rtp = std::make_unique<QUdpSocket>();
        auto rtcp = std::make_unique<QUdpSocket>();
        if (!rtp->bind(QHostAddress::LocalHost, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)
            || !rtcp->bind(QHostAddress::LocalHost, static_cast<quint16>(port + 1),
                           QAbstractSocket::DontShareAddress)) {
            continue;
        }
        m_rtp = std::move(rtp);
        m_rtcp = std::move(rtcp);
        m_port = port;
        QObject::connect(m_rtp.get(), &QUdpSocket::readyRead, m_rtp.get(), [this] { readPending(); });
        // The far end's RTCP is taken and dropped.
        QObject::connect(m_rtcp.get(), &QUdpSocket::readyRead, m_rtcp.get(), [this] {
            // Emptied completely, because QUdpSocket does not signal readyRead again while a
            // datagram is left unread.
            while (m_rtcp->hasPendingDatagrams()) {
                m_rtcp->receiveDatagram();
            }
        });
        return true;
    }
    return false;
}

QStringList RtpPeer::sippKeys() const
{
    return {QStringLiteral("-key"), QStringLiteral("rtp_port"), QString::number(m_port),
            QStringLiteral("-key"), QStringLiteral("srtp_key"), QString::fromLatin1(m_ownKey)};
}

bool RtpPeer::start(const SdpAudio &farEnd, const SdpAudio &own)
{
    const auto theirs = farEnd.cryptoOf(srtpSuite);
    const auto ours = own.cryptoOf(srtpSuite);
    m_srtp = theirs && ours;
    if (m_srtp) {
        // The key in an SDP is the one its sender encrypts with, so theirs checks incoming packets
        // and ours protects outgoing ones. A key of the wrong length ends the start before any
        // timer exists.
        m_in = Srtp::from(theirs->key);
        m_out = Srtp::from(ours->key);
        if (!m_in || !m_out) {
            return false;
        }
    }
    m_farAddress = QHostAddress(farEnd.address);
    m_farPort = static_cast<quint16>(farEnd.port);
    // QHostAddress does not resolve names, so a host name in the SDP fails here as an empty
    // address does. Port 0 marks a refused stream.
    if (m_farAddress.isNull() || m_farPort == 0) {
        return false;
    }
    m_clock = std::make_unique<QTimer>();
    // Eight samples a millisecond: 160 / 8 = 20 ms.
    m_clock->setInterval(frameSamples / 8);
    QObject::connect(m_clock.get(), &QTimer::timeout, m_clock.get(), [this] { sendFrame(); });
    m_clock->start();
    return true;
}

// Only sending ends; the sockets stay open and arriving packets are still counted.
void RtpPeer::stop() { m_clock.reset(); }

void RtpPeer::sendFrame()
{
    QByteArray packet;
    // Version 2 with no padding, extension or contributing sources, hence a 12-byte header.
    packet += static_cast<char>(0x80);
    packet += static_cast<char>(m_sent == 0 ? 0x80 : 0x00); // PCMU, the marker on the first
    packet += bigEndian(m_sequence++, 2);
    packet += bigEndian(m_timestamp, 4);
    packet += bigEndian(m_ssrc, 4);
    // The RTP timestamp counts samples, not milliseconds. It and the 16-bit sequence number wrap
    // round by unsigned arithmetic.
    m_timestamp += frameSamples;
    // 160 is a multiple of 8, so each frame starts at the same phase and the tone runs on without
    // clicks.
    for (int i = 0; i < frameSamples; ++i) {
        packet += toneCycle[i % 8];
    }
    m_rtp->writeDatagram(m_srtp ? m_out->protect(packet) : packet, m_farAddress, m_farPort);
    ++m_sent;
}

void RtpPeer::readPending()
{
    while (m_rtp->hasPendingDatagrams()) {
        const QByteArray d = m_rtp->receiveDatagram().data();
        // The top two bits of the first byte are the RTP version. The length test comes first so
        // that at(0) is never read from an empty datagram.
        const bool rtp = d.size() >= 12 && (static_cast<uchar>(d.at(0)) >> 6) == 2;
        if (rtp && (!m_srtp || m_in->authenticates(d))) {
            ++m_received;
        } else {
            ++m_refused;
        }
    }
}

// ---- the agent's recording ----------------------------------------------------------------

int recordedSoundSamples(const QString &wavPath)
{
    QFile f(wavPath);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray wav = f.readAll();
    // The first "data" in the file is taken as the chunk's name. Four bytes of name and four of
    // size precede the samples, hence the + 8 below; the size is not consulted, and reading goes
    // on to the end of the file.
    const qsizetype data = wav.indexOf("data");
    if (data < 0) {
        return 0;
    }
    int loud = 0;
    // 16-bit samples; the tone's peaks are near a quarter of full scale, silence and noise far
    // below.
    for (qsizetype i = data + 8; i + 1 < wav.size(); i += 2) {
        // Little-endian: bytes 18 FC make 0xFC18, which is -1000 as a signed sample and so not
        // loud. Widening to int before qAbs keeps -32768 in range.
        const auto sample =
            static_cast<qint16>(static_cast<uchar>(wav.at(i)) | (static_cast<uchar>(wav.at(i + 1)) << 8));
        loud += qAbs(static_cast<int>(sample)) > 2000 ? 1 : 0;
    }
    return loud;
}

QString waitForRtp(const RtpPeer &peer, int timeoutMs, int packets)
{
    // Both directions have to reach the count, so a call with audio one way only runs into the
    // timeout.
    if (waitUntil([&] { return peer.received() >= packets && peer.sent() >= packets; }, timeoutMs)) {
        return {};
    }
    return QStringLiteral("RTP from the agent at the peer: %1 packets (refused %2, wanted %3); the peer sent %4 (%5)")
        .arg(peer.received())
        .arg(peer.refused())
        .arg(packets)
        .arg(peer.sent())
        .arg(peer.encrypted() ? QStringLiteral("SRTP") : QStringLiteral("RTP"));
}

QString waitForRecordedSound(const QString &agentRecording, int timeoutMs)
{
    // A tenth of a second of a tone: its loud samples are half of all.
    const int sound = 8000 / 10 / 2;
    // The whole file is read again at each check, so a recording that appears or grows during the
    // wait is noticed. The threshold is 400 loud samples out of 800.
    if (waitUntil([&] { return recordedSoundSamples(agentRecording) >= sound; }, timeoutMs)) {
        return {};
    }
    return QStringLiteral("the far end's audio in the agent's recording: %1 loud samples (wanted %2)")
        .arg(recordedSoundSamples(agentRecording))
        .arg(sound);
}

} // namespace SipPeers
