/*
 * Turns the options into a flat list of flag and value pairs and back. Both directions share the
 * Flag constants and audioName(), so the spelling cannot drift apart between them. Empty texts are
 * left out when writing, and reading starts from a default SipAgentOptions, so they come back
 * empty. Reading is stricter than writing: it checks numbers, the audio mode and the instance id,
 * and the first bad pair ends it.
 */
#include "platform/sip_agent_options.h"

#include <QUuid>

namespace {

namespace Flag {
const QString folder = QStringLiteral("--folder");
const QString rootCa = QStringLiteral("--root-ca");
const QString bindAddress = QStringLiteral("--bind-address");
const QString iterateInterval = QStringLiteral("--iterate-interval-ms");
const QString audio = QStringLiteral("--audio");
const QString audioInput = QStringLiteral("--audio-input");
const QString audioOutput = QStringLiteral("--audio-output");
const QString expires = QStringLiteral("--registration-expires");
const QString noAudioTimeout = QStringLiteral("--no-audio-timeout");
const QString instanceId = QStringLiteral("--instance-id");
} // namespace Flag

// Also serves for parsing: fromArguments() compares the value with the name of each mode in its
// own list, so a new mode needs a case here and an entry there.
QString audioName(SipAgentOptions::AudioMode mode)
{
    switch (mode) {
    case SipAgentOptions::AudioMode::devices:
        return QStringLiteral("devices");
    case SipAgentOptions::AudioMode::files:
        return QStringLiteral("files");
    case SipAgentOptions::AudioMode::automatic:
        break;
    }
    return QStringLiteral("automatic");
}

} // namespace

QStringList SipAgentOptions::toArguments() const
{
    QStringList out;
    auto text = [&out](const QString &flag, const QString &value) {
        if (!value.isEmpty()) {
            out << flag << value;
        }
    };
    text(Flag::folder, folder);
    text(Flag::rootCa, rootCaPath);
    text(Flag::bindAddress, bindAddress);
    // Numbers are written even when they equal the defaults; one that is zero or negative is
    // written too, but fromArguments() refuses it.
    out << Flag::iterateInterval << QString::number(iterateIntervalMs);
    out << Flag::audio << audioName(audioMode);
    text(Flag::audioInput, fileAudioInput);
    text(Flag::audioOutput, fileAudioOutput);
    out << Flag::expires << QString::number(registrationExpires);
    out << Flag::noAudioTimeout << QString::number(noAudioTimeoutSeconds);
    text(Flag::instanceId, instanceId);
    return out;
}

std::optional<SipAgentOptions> SipAgentOptions::fromArguments(const QStringList &arguments, QString *error)
{
    SipAgentOptions o;
    // error must point to a string; it is written only on failure.
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };
    // Flags stand at even positions and their values right after, so a value that itself looks
    // like a flag is still taken as a value. With "--audio", "files", "--folder" the loop fails at
    // i = 2, as nothing follows the last flag. A flag given twice keeps its last value.
    for (int i = 0; i < arguments.size(); i += 2) {
        const QString &flag = arguments.at(i);
        if (i + 1 >= arguments.size()) {
            return fail(QStringLiteral("no value for ") + flag);
        }
        const QString &value = arguments.at(i + 1);
        // Stays true for the plain texts, which are taken as they are.
        bool ok = true;
        if (flag == Flag::folder) {
            o.folder = value;
        } else if (flag == Flag::rootCa) {
            o.rootCaPath = value;
        } else if (flag == Flag::bindAddress) {
            o.bindAddress = value;
        } else if (flag == Flag::iterateInterval) {
            // toInt clears ok for text that is not a whole number or does not fit an int, such as
            // "20ms"; "0" parses and is refused by the next line.
            o.iterateIntervalMs = value.toInt(&ok);
            ok = ok && o.iterateIntervalMs > 0;
        } else if (flag == Flag::audio) {
            // False until a mode matches exactly, so an unknown name falls through to the common
            // failure below.
            ok = false;
            for (const AudioMode mode : {AudioMode::automatic, AudioMode::devices, AudioMode::files}) {
                if (value == audioName(mode)) {
                    o.audioMode = mode;
                    ok = true;
                }
            }
        } else if (flag == Flag::audioInput) {
            o.fileAudioInput = value;
        } else if (flag == Flag::audioOutput) {
            o.fileAudioOutput = value;
        } else if (flag == Flag::expires) {
            o.registrationExpires = value.toInt(&ok);
            ok = ok && o.registrationExpires > 0;
        } else if (flag == Flag::noAudioTimeout) {
            o.noAudioTimeoutSeconds = value.toInt(&ok);
            ok = ok && o.noAudioTimeoutSeconds > 0;
        } else if (flag == Flag::instanceId) {
            // fromString gives the null UUID for text it cannot parse, so the all-zero UUID is
            // refused too. It also accepts the braced form, hence the separate look at the first
            // character. An empty value would fail, but toArguments() leaves the flag out then.
            o.instanceId = value;
            // Only a UUID goes into the contact: nothing else may reach a SIP header from here.
            ok = !QUuid::fromString(value).isNull() && !value.startsWith(QLatin1Char('{'));
        } else {
            return fail(QStringLiteral("unknown option ") + flag);
        }
        if (!ok) {
            return fail(QStringLiteral("bad value for ") + flag + QStringLiteral(": ") + value);
        }
    }
    return o;
}
