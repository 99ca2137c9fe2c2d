/*
 * Runs a private PulseAudio daemon and redirects this process's environment to it, so programs
 * started later connect to that daemon and no other. Construction prepares the folder and sets
 * three variables, start() writes a startup script and polls until the daemon answers, and
 * destruction stops everything and puts the variables back. Sound reaches the microphone through a
 * null sink whose monitor is remapped as a source, and leaves the speaker through that sink's
 * monitor. The feeder and the recorder are separate client processes that need the matching device
 * loaded by start(). The environment belongs to the whole process, so instances with overlapping
 * lives must end in reverse order of construction.
 */
#include "sip_peers/sound_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace SipPeers {

namespace {

// An unset variable gives nullopt while one set to nothing gives an empty array. qgetenv() alone
// returns an empty array for both, and restoreVariable() needs the difference.
std::optional<QByteArray> takeVariable(const char *name, const QByteArray &value)
{
    std::optional<QByteArray> saved;
    if (qEnvironmentVariableIsSet(name)) {
        saved = qgetenv(name);
    }
    qputenv(name, value);
    return saved;
}

void restoreVariable(const char *name, const std::optional<QByteArray> &saved)
{
    if (saved) {
        qputenv(name, *saved);
    } else {
        qunsetenv(name);
    }
}

} // namespace

// XDG_RUNTIME_DIR and PULSE_SERVER must agree, because the daemon puts its socket at pulse/native
// below the runtime folder. For the folder /tmp/t that is /tmp/t/run, and clients are sent to
// unix:/tmp/t/run/pulse/native.
SoundServer::SoundServer(const QString &folder) : m_folder(folder), m_runtime(folder + QStringLiteral("/run"))
{
    QDir().mkpath(m_runtime);
    // A runtime folder is expected to be accessible by its owner alone, and mkpath() leaves the
    // mode to the umask.
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // No client may start a server of its own (the library's autospawn) in place of this one.
    const QString clientConfig = m_folder + QStringLiteral("/client.conf");
    QFile conf(clientConfig);
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        conf.write("autospawn = no\n");
    }
    m_savedRuntime = takeVariable("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    m_savedServer = takeVariable("PULSE_SERVER",
                                 QByteArray("unix:") + QFile::encodeName(m_runtime + QStringLiteral("/pulse/native")));
    m_savedClientConfig = takeVariable("PULSE_CLIENTCONFIG", QFile::encodeName(clientConfig));
}

SoundServer::~SoundServer()
{
    stop();
    restoreVariable("XDG_RUNTIME_DIR", m_savedRuntime);
    restoreVariable("PULSE_SERVER", m_savedServer);
    restoreVariable("PULSE_CLIENTCONFIG", m_savedClientConfig);
}

// An overload stands in for a default argument: Options{} cannot be used as one inside the class,
// because the member initialisers of the nested struct are not usable until SoundServer is
// complete.
bool SoundServer::start() { return start(Options{}); }

// The script runs from top to bottom, so a device has to be loaded before a later line names it,
// either as a default or as the master of the remapped source.
bool SoundServer::start(const Options &options)
{
    QString script;
    script += QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1\n");
    if (options.speaker) {
        script += QStringLiteral("load-module module-null-sink sink_name=speaker "
                                 "sink_properties=device.description=speaker\n");
        script += QStringLiteral("set-default-sink speaker\n");
    }
    if (options.microphone) {
        // What the test plays into this sink is what the microphone hears.
        script += QStringLiteral("load-module module-null-sink sink_name=microphone_feed "
                                 "sink_properties=device.description=microphone_feed\n");
        // Loading the null sink also creates microphone_feed.monitor. Remapping it offers that
        // sound as an ordinary source, where a client listing devices might pass over a monitor.
        script += QStringLiteral("load-module module-remap-source source_name=microphone "
                                 "master=microphone_feed.monitor source_properties=device.description=microphone\n");
        script += QStringLiteral("set-default-source microphone\n");
    }
    const QString scriptPath = m_folder + QStringLiteral("/server.pa");
    QFile f(scriptPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write(script.toUtf8());
    // Closing writes out the buffered text, which the daemon reads as soon as it starts.
    f.close();
    // Staying in the foreground keeps the daemon as the direct child, so the pid that kill()
    // signals is its own. With -n the system's default script is not loaded, and an idle time of
    // -1 keeps the daemon up while no client is connected.
    if (!m_server.start(QStringLiteral("/usr/bin/pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("-F"), scriptPath, QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                         QStringLiteral("--log-target=stderr")},
                        m_folder + QStringLiteral("/pulseaudio.log"), m_folder)) {
        return false;
    }
    // A daemon that dies early ends the wait by returning true from the condition, which saves the
    // rest of the 15 seconds. The isRunning() check afterwards turns that case into false.
    return waitUntil(
               [this] {
                   if (!m_server.isRunning()) {
                       return true;
                   }
                   QProcess info;
                   info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
                   return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit
                          && info.exitCode() == 0;
               },
               15000)
           && m_server.isRunning();
}

void SoundServer::kill()
{
    m_feed.stop(0);
    m_recorder.stop(0);
    // The member function hides the global kill(), hence the leading colons in the call. The wait
    // gives the process time to be gone before the caller goes on.
    if (m_server.isRunning()) {
        ::kill(static_cast<pid_t>(m_server.pid()), SIGKILL);
        m_server.waitForExit(10000);
    }
}

void SoundServer::stop()
{
    // The clients go first, while the daemon still serves them, so the recorder can finish its
    // WAV.
    m_feed.stop();
    m_recorder.stop();
    m_server.stop();
}

bool SoundServer::isRunning() const { return m_server.isRunning(); }

// Needs Options::microphone, since the sink microphone_feed exists only then. A WAV still playing
// is cut off, so two never mix.
bool SoundServer::playIntoMicrophone(const QString &wav)
{
    m_feed.stop();
    return m_feed.start(QStringLiteral("paplay"), {QStringLiteral("--device=microphone_feed"), wav},
                        m_folder + QStringLiteral("/microphone_feed.log"), m_folder);
}

void SoundServer::stopMicrophone() { m_feed.stop(); }

// Needs Options::speaker for speaker.monitor to exist. One second of recording takes 8000 samples
// of 2 bytes, 16000 bytes.
bool SoundServer::recordSpeaker(const QString &wav)
{
    m_recorder.stop();
    return m_recorder.start(QStringLiteral("parec"),
                            {QStringLiteral("--device=speaker.monitor"), QStringLiteral("--rate=8000"),
                             QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                             QStringLiteral("--file-format=wav"), wav},
                            m_folder + QStringLiteral("/speaker_recorder.log"), m_folder);
}

void SoundServer::stopRecording() { m_recorder.stop(); }

// Error output is merged in and the exit code is ignored, because the text is meant for reading: a
// failed call returns its complaint instead of nothing.
QString SoundServer::pactl(const QStringList &arguments) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("pactl"), arguments);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAll());
}

QString SoundServer::log() const { return m_server.log(); }

QString SoundServer::streams() const
{
    if (!isRunning()) {
        return QStringLiteral("(sound server not running)");
    }
    return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
           + pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
}

} // namespace SipPeers
