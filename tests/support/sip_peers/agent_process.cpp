/*
 * Fills the option structs for running the SIP agent in tests: loopbackAgent() yields settings
 * confined to the test's folder, and agentProcessOptions() pairs such settings with the agent path
 * fixed at build time.
 */
#include "sip_peers/agent_process.h"

namespace SipPeers {

SipAgentProcess::Options agentProcessOptions(const SipAgentOptions &agent)
{
    SipAgentProcess::Options o;
    o.program = QStringLiteral(APP_SIP_AGENT_PATH);
    o.agent = agent;
    return o;
}

SipAgentOptions loopbackAgent(const QString &folder)
{
    SipAgentOptions o;
    o.folder = folder;
    o.bindAddress = QStringLiteral("127.0.0.1");
    o.audioMode = SipAgentOptions::AudioMode::files;
    o.fileAudioOutput = farEndRecording(folder);
    return o;
}

QString farEndRecording(const QString &folder) { return folder + QStringLiteral("/far-end.wav"); }

} // namespace SipPeers
