#pragma once

#include "platform/sip_agent/linphone_sip_agent.h"

#include <QString>

#include <memory>

#include <linphone++/linphone.hh>

class SipAgentEvents;

// The sound of the agent's stack: its sound settings, the agent's own sound server driver
// (SipAgentPulse), and the devices each call uses.
//
// File audio (AudioMode::files) plays a WAV as the microphone and records the far end into one.
// Otherwise the devices are looked up again before every call and answer, on the sound server
// that is there then (one that started after the agent, or came back, is found; the defaults of
// the server come first); a call that would have no microphone or no speaker is refused with
// AUDIO_DEVICE (a text the application reads as a microphone problem) rather than placed silent.
// A stream that loses its device during a call is noticed (audioLost), so that the call can end
// with the reason the application shows for a call without audio.
class SipAgentSound {
public:
    SipAgentSound(const LinphoneSipAgent::Options &options, QString folder, SipAgentEvents &events);

    // Into the configuration a core is made with: the stack's own tones off, and its sound
    // processing settings.
    void configure(linphone::Config &config) const;
    // Right after the core is made: the agent's driver in place of the stack's, the devices listed.
    void install(linphone::Core &core);
    // Before the stack starts: file audio or the devices there are now (refuses nothing).
    void choose(linphone::Core &core);
    // Before a call or an answer (what: the command): the devices there are now; refuses with
    // AUDIO_DEVICE when a microphone or a speaker (or the file input) is missing.
    void require(linphone::Core &core, const QString &what);
    // The devices looked up again without a call; only AudioMode::devices refuses when they are
    // missing (a later call says so in the other modes).
    void warmUp(linphone::Core &core, const QString &what);
    // Whether a stream has lost its device since the last require() (once for each loss).
    bool takeAudioLoss();

private:
    struct Choice {
        std::shared_ptr<linphone::AudioDevice> capture;
        std::shared_ptr<linphone::AudioDevice> playback;
    };
    Choice look(linphone::Core &core);
    void use(linphone::Core &core, const Choice &choice);
    void requireFileInput(const QString &what) const;

    const LinphoneSipAgent::Options &m_options;
    QString m_folder;
    SipAgentEvents &m_events;
    QString m_fileInput;
    // What the log said last, so that it speaks only of a change.
    QString m_logged;
    int m_lostMark = 0;
};
