#pragma once

#include "platform/sip_agent_options.h"
#include "platform/sip_agent_process.h"

namespace SipPeers {

// The SIP agent process of this build, started as the application starts it, with the agent's
// own options of a test (its folder, 127.0.0.1, file audio).
SipAgentProcess::Options agentProcessOptions(const SipAgentOptions &agent);

// The agent's options for a test against peers on 127.0.0.1: its files in folder, audio from
// files, the far end's audio written to farEndRecording(folder).
SipAgentOptions loopbackAgent(const QString &folder);
// The WAV file such an agent plays the far end's audio into (see recordedSoundSamples).
QString farEndRecording(const QString &folder);

} // namespace SipPeers
