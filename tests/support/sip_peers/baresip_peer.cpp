/*
 * Runs a baresip process as the other end of a call and lets a test steer and observe it. start()
 * writes the configuration into the folder, launches the process, connects to its control port and
 * waits for the registration. From then on readControl() turns the socket's bytes into events
 * whenever Qt reports new data, and the event methods search that growing list. Received audio
 * takes another path: baresip writes dump files, and the audio methods look for them on disk.
 */
#include "sip_peers/baresip_peer.h"

#include "wait_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>

#include <chrono>

namespace SipPeers {

BaresipPeer::~BaresipPeer() { stop(); }

bool BaresipPeer::start(const QString &folder, const Options &o)
{
    m_folder = folder;
    // mkpath() creates missing parents too, so this also makes the folder itself, which the tone,
    // the configuration files and the log need.
    QDir().mkpath(folder + QStringLiteral("/dump"));
    // Both ports have to be known before the configuration is written, because baresip learns them
    // from there.
    m_sipPort = freePort();
    m_controlPort = freePort();
    QString source = o.sourceWav;
    if (source.isEmpty()) {
        // A quiet 440 Hz tone of 8 kHz: what the far end hears from it.
        source = folder + QStringLiteral("/tone-440.wav");
        QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                           QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), source,
                           QStringLiteral("synth"), QStringLiteral("10"), QStringLiteral("sine"), QStringLiteral("440"),
                           QStringLiteral("vol"), QStringLiteral("0.3")});
    }
    QString config;
    config += QStringLiteral("poll_method epoll\n");
    config += QStringLiteral("sip_listen 127.0.0.1:%1\n").arg(m_sipPort);
    config += QStringLiteral("net_interface 127.0.0.1\n");
    config += QStringLiteral("sip_trans_def udp\n");
    config += QStringLiteral("call_max_calls 4\n");
    config += QStringLiteral("audio_source aufile,%1\n").arg(source);
    config += QStringLiteral("audio_player aufile,%1/dump/played.wav\n").arg(folder);
    config += QStringLiteral("audio_alert aufile,%1/dump/alert.wav\n").arg(folder);
    config += QStringLiteral("rtp_ports 40000-49999\n");
    config += QStringLiteral("module_path /usr/lib/baresip/modules\n");
    for (const char *m : {"g711", "g722", "gsm", "opus", "aufile", "sndfile", "srtp", "dtls_srtp"}) {
        config += QStringLiteral("module %1.so\n").arg(QLatin1String(m));
    }
    // The ctrl_tcp module serves the socket that command() and readControl() use; account reads
    // the accounts file written below.
    for (const char *m : {"account", "menu", "ctrl_tcp"}) {
        config += QStringLiteral("module_app %1.so\n").arg(QLatin1String(m));
    }
    config += QStringLiteral("ctrl_tcp_listen 127.0.0.1:%1\n").arg(m_controlPort);
    // The sndfile module puts its dumps here, so this path has to match the folder
    // receivedAudioFiles() and setAsideAudioFiles() search.
    config += QStringLiteral("snd_path %1/dump\n").arg(folder);
    QFile cf(folder + QStringLiteral("/config"));
    cf.open(QIODevice::WriteOnly | QIODevice::Truncate);
    cf.write(config.toUtf8());
    cf.close();

    // The registrar port fills both places marked %2: the account's own address and the outbound
    // proxy, so calls go through the registrar's host as well.
    QString account = QStringLiteral("<sip:%1@127.0.0.1:%2>;auth_pass=%3;outbound=\"sip:127.0.0.1:%2\";regint=600")
                          .arg(o.user)
                          .arg(o.registrarPort)
                          .arg(o.password);
    if (o.autoAnswer) {
        account += QStringLiteral(";answermode=auto");
    }
    if (!o.mediaEncryption.isEmpty()) {
        account += QStringLiteral(";mediaenc=") + o.mediaEncryption;
    }
    QFile af(folder + QStringLiteral("/accounts"));
    af.open(QIODevice::WriteOnly | QIODevice::Truncate);
    af.write(account.toUtf8() + "\n");
    af.close();
    QFile(folder + QStringLiteral("/contacts")).open(QIODevice::WriteOnly);

    // baresip reads its files from the folder given with -f, so all of them are written and closed
    // before it starts.
    if (!m_process.start(QStringLiteral("/usr/bin/baresip"), {QStringLiteral("-f"), folder},
                         folder + QStringLiteral("/baresip.log"), folder)) {
        return false;
    }
    m_control = std::make_unique<QTcpSocket>();
    // Connected before the first connection attempt, so that events sent right after the
    // connection opens are read.
    QObject::connect(m_control.get(), &QTcpSocket::readyRead, [this] { readControl(); });
    // baresip may not listen yet when the first attempt is made. A refused attempt leaves the
    // socket unconnected, and the next pass tries again. An exited process also ends the wait,
    // which saves the rest of the ten seconds; the check below turns that case into a failure.
    const bool connected = waitUntil(
        [this] {
            if (!m_process.isRunning()) {
                return true;
            }
            if (m_control->state() == QAbstractSocket::ConnectedState) {
                return true;
            }
            if (m_control->state() == QAbstractSocket::UnconnectedState) {
                m_control->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_controlPort));
                m_control->waitForConnected(200);
            }
            return m_control->state() == QAbstractSocket::ConnectedState;
        },
        10000);
    if (!connected || !m_process.isRunning()) {
        return false;
    }
    // The registration may succeed before the control socket is connected: its log line counts too.
    return waitUntil(
        [this] {
            return countEvents(QStringLiteral("REGISTER_OK")) > 0
                   || m_process.log().contains(QStringLiteral("} 200 OK"));
        },
        10000);
}

// A read may end in the middle of a message or hold several, so bytes collect in m_buffer and the
// loop takes out each complete message, leaving the remainder for the next call.
void BaresipPeer::readControl()
{
    m_buffer += m_control->readAll();
    // Netstrings: "<length>:<json>,".
    while (true) {
        const int colon = m_buffer.indexOf(':');
        if (colon <= 0) {
            return;
        }
        bool ok = false;
        const int len = m_buffer.left(colon).toInt(&ok);
        // Without a readable length there is no telling where the next message begins, so the
        // buffered bytes are dropped.
        if (!ok) {
            m_buffer.clear();
            return;
        }
        // The total is the digits, the colon, the payload and the closing comma. For "5:hello,"
        // colon is 1 and len is 5, so 1 + 1 + 5 + 1 = 8 bytes must be there.
        if (m_buffer.size() < colon + 1 + len + 1) {
            return;
        }
        const QByteArray json = m_buffer.mid(colon + 1, len);
        m_buffer.remove(0, colon + 1 + len + 1);
        const QJsonObject obj = QJsonDocument::fromJson(json).object();
        // Messages not marked as events, such as replies to command(), are dropped. Event and
        // arrival time are appended together, so the same index in both lists means the same
        // event.
        if (obj.value(QStringLiteral("event")).toBool()) {
            m_events.append(obj);
            m_arrivalsNs.append(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
        }
    }
}

// Needs the control socket that start() creates and stop() removes. It does not wait for a reply;
// a test sees the effect through later events.
void BaresipPeer::command(const QString &command, const QString &params)
{
    QJsonObject o{{QStringLiteral("command"), command},
                  {QStringLiteral("params"), params},
                  {QStringLiteral("token"), QStringLiteral("t")}};
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // The length counts the UTF-8 bytes of the JSON, not its characters.
    m_control->write(QByteArray::number(json.size()) + ":" + json + ",");
    m_control->flush();
}

int BaresipPeer::countEvents(const QString &type) const
{
    int n = 0;
    for (const auto &e : m_events) {
        n += e.value(QStringLiteral("type")).toString() == type ? 1 : 0;
    }
    return n;
}

// Events that arrived before the call count too, so a match already in the list is found at once.
// To wait for a further one, pass countEvents() + 1 as the occurrence. The result is empty when
// the time runs out.
std::optional<QJsonObject> BaresipPeer::waitForEvent(const QString &type, int timeoutMs, int occurrence)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            // Each pass counts the whole list afresh. With types A, B, A and occurrence 2 for A,
            // the third entry is returned.
            int seen = 0;
            for (const auto &e : m_events) {
                if (e.value(QStringLiteral("type")).toString() == type && ++seen == occurrence) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        timeoutMs, QStringLiteral("baresip event %1 (occurrence %2)").arg(type, QString::number(occurrence)),
        [this] {
            QStringList seen;
            for (const auto &e : m_events) {
                seen << e.value(QStringLiteral("type")).toString();
            }
            return QStringLiteral("events ") + WaitReport::lastOf(seen);
        });
    return found;
}

QStringList BaresipPeer::receivedAudioFiles() const
{
    QDir dir(m_folder + QStringLiteral("/dump"));
    QStringList out;
    // Only decoded audio matches, not what baresip sent. Sorting by time puts the most recently
    // modified file first.
    for (const QString &f : dir.entryList({QStringLiteral("dump-*-dec.wav")}, QDir::Files, QDir::Time)) {
        out << dir.filePath(f);
    }
    return out;
}

QString BaresipPeer::waitForReceivedAudio(qint64 bytes, int timeoutMs)
{
    QString dump;
    waitUntil(
        [&] {
            for (const QString &f : receivedAudioFiles()) {
                // The size on disk includes the WAV header, so the limit should lie well above it.
                // A second of 8 kHz, 16-bit mono adds 16000 bytes.
                if (QFileInfo(f).size() > bytes) {
                    dump = f;
                    return true;
                }
            }
            return false;
        },
        timeoutMs, QStringLiteral("baresip's dump of received audio over %1 bytes").arg(bytes),
        [this] {
            QStringList sizes;
            for (const QString &f : receivedAudioFiles()) {
                sizes << QStringLiteral("%1: %2 bytes").arg(QFileInfo(f).fileName()).arg(QFileInfo(f).size());
            }
            return QStringLiteral("dumps ") + sizes.join(QStringLiteral(", "));
        });
    return dump;
}

void BaresipPeer::setAsideAudioFiles()
{
    QDir dump(m_folder + QStringLiteral("/dump"));
    const QString earlier = m_folder + QStringLiteral("/dump-earlier/");
    QDir().mkpath(earlier);
    // A call still open at baresip goes on writing into its moved file.
    for (const QString &f : dump.entryList({QStringLiteral("dump-*.wav")}, QDir::Files)) {
        // QFile::rename() does not replace an existing file. The running number keeps names apart
        // when two calls of the same second are set aside in turn, as in 1-dump-... and
        // 2-dump-....
        QFile::rename(dump.filePath(f), earlier + QString::number(++m_setAside) + QLatin1Char('-') + f);
    }
}

void BaresipPeer::stop()
{
    // May run twice, by the test and again by the destructor; the socket is gone the second time
    // and this part is skipped.
    if (m_control) {
        m_control->abort();
        m_control.reset();
    }
    // The first SIGTERM makes it unregister; the grace period covers that.
    m_process.stop(2000);
}

} // namespace SipPeers
