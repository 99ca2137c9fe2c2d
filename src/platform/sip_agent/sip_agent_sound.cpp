#include "platform/sip_agent/sip_agent_sound.h"

#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_pulse.h"
#include "platform/sip_channel.h"

#include <QFile>
#include <QFileInfo>

#include <linphone/core.h>

namespace {

std::string utf8(const QString &text) { return text.toStdString(); }
QString qs(const std::string &text) { return QString::fromStdString(text); }

[[noreturn]] void refuse(const QString &code, const QString &message) { throw NativeChannelError(code, message); }

// Writes a WAV file of 8 kHz mono 16-bit silence.
bool writeSilenceWav(const QString &path, int seconds)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const quint32 rate = 8000;
    const quint32 dataBytes = rate * 2 * static_cast<quint32>(seconds);
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        b[0] = static_cast<char>(v & 0xff);
        b[1] = static_cast<char>(v >> 8);
        return b;
    };
    QByteArray h;
    h += "RIFF";
    h += le32(36 + dataBytes);
    h += "WAVEfmt ";
    h += le32(16);
    h += le16(1);
    h += le16(1);
    h += le32(rate);
    h += le32(rate * 2);
    h += le16(2);
    h += le16(16);
    h += "data";
    h += le32(dataBytes);
    f.write(h);
    f.write(QByteArray(static_cast<int>(dataBytes), 0));
    return f.error() == QFileDevice::NoError;
}

bool can(const std::shared_ptr<linphone::AudioDevice> &device, linphone::AudioDevice::Capabilities capability)
{
    return device->hasCapability(capability);
}

} // namespace

SipAgentSound::SipAgentSound(const LinphoneSipAgent::Options &options, QString folder, SipAgentEvents &events)
    : m_options(options), m_folder(std::move(folder)), m_events(events)
{}

void SipAgentSound::configure(linphone::Config &config) const
{
    const QString silence = m_folder + QStringLiteral("/silence.wav");
    if (!QFileInfo::exists(silence)) {
        writeSilenceWav(silence, 1);
    }
    config.setString("sound", "hold_music", utf8(silence));
    // No tones of the stack's own (the busy, error and call-end tones): the application tells
    // the user what happened, and a tone after the call plays into a device the call may just
    // have lost.
    config.setInt("sound", "tone_indications", 0);
    // File audio has no echo to cancel: nothing the far end says is played into a microphone.
    // With the canceller on, every call's audio stream also clears a buffer of 1 MiB (the stack
    // reads a canceller's saved state into it) before the ACK of the call's 200 leaves.
    if (m_options.audioMode == LinphoneSipAgent::AudioMode::files) {
        config.setInt("sound", "echocancellation", 0);
    }
}

void SipAgentSound::install(linphone::Core &core)
{
    m_fileInput =
        m_options.fileAudioInput.isEmpty() ? m_folder + QStringLiteral("/silence.wav") : m_options.fileAudioInput;
    if (m_options.audioMode == LinphoneSipAgent::AudioMode::files) {
        return;
    }
    SipAgentPulse::install(linphone_core_get_ms_factory(core.cPtr()));
    core.reloadSoundDevices();
}

SipAgentSound::Choice SipAgentSound::look(linphone::Core &core)
{
    core.reloadSoundDevices();
    const auto devices = core.getExtendedAudioDevices();
    // When the sound server answers, only its devices count: the system's "default" device
    // leads to the same server, where a machine without a microphone records what the speaker
    // plays.
    bool server = false;
    for (const auto &d : devices) {
        server = server || d->getDriverName() == SipAgentPulse::driverName;
    }
    Choice choice;
    for (const auto &d : devices) {
        if (server && d->getDriverName() != SipAgentPulse::driverName) {
            continue;
        }
        if (!choice.capture && can(d, linphone::AudioDevice::Capabilities::CapabilityRecord)) {
            choice.capture = d;
        }
        if (!choice.playback && can(d, linphone::AudioDevice::Capabilities::CapabilityPlay)) {
            choice.playback = d;
        }
    }
    return choice;
}

void SipAgentSound::use(linphone::Core &core, const Choice &choice)
{
    if (choice.capture) {
        core.setCaptureDevice(choice.capture->getId());
    }
    if (choice.playback) {
        core.setPlaybackDevice(choice.playback->getId());
    }
    const QString line = QStringLiteral("audio: devices capture=")
                         + (choice.capture ? qs(choice.capture->getId()) : QStringLiteral("(none)"))
                         + QStringLiteral(" playback=")
                         + (choice.playback ? qs(choice.playback->getId()) : QStringLiteral("(none)"));
    if (line != m_logged) {
        m_logged = line;
        m_events.log(line);
    }
}

void SipAgentSound::choose(linphone::Core &core)
{
    const bool files = m_options.audioMode == LinphoneSipAgent::AudioMode::files;
    core.setUseFiles(files);
    if (files) {
        core.setPlayFile(utf8(m_fileInput));
        core.setRecordFile(utf8(m_options.fileAudioOutput));
        m_events.log(QStringLiteral("audio: files (chosen)"));
        return;
    }
    use(core, look(core));
}

void SipAgentSound::requireFileInput(const QString &what) const
{
    if (!QFileInfo(m_fileInput).isReadable()) {
        refuse(QStringLiteral("AUDIO_DEVICE"),
               what + QStringLiteral(": audio device unavailable (file audio input cannot be read)"));
    }
}

void SipAgentSound::require(linphone::Core &core, const QString &what)
{
    m_lostMark = SipAgentPulse::lostStreams();
    if (m_options.audioMode == LinphoneSipAgent::AudioMode::files) {
        requireFileInput(what);
        return;
    }
    const Choice choice = look(core);
    use(core, choice);
    if (!choice.capture) {
        refuse(QStringLiteral("AUDIO_DEVICE"), what + QStringLiteral(": no microphone (audio device unavailable)"));
    }
    if (!choice.playback) {
        refuse(QStringLiteral("AUDIO_DEVICE"), what + QStringLiteral(": no speaker (audio device unavailable)"));
    }
}

void SipAgentSound::warmUp(linphone::Core &core, const QString &what)
{
    if (m_options.audioMode == LinphoneSipAgent::AudioMode::devices) {
        require(core, what);
        return;
    }
    if (m_options.audioMode == LinphoneSipAgent::AudioMode::files) {
        requireFileInput(what);
        return;
    }
    use(core, look(core));
}

bool SipAgentSound::takeAudioLoss()
{
    const int lost = SipAgentPulse::lostStreams();
    if (lost == m_lostMark) {
        return false;
    }
    m_lostMark = lost;
    return true;
}
