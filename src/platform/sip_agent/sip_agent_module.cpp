#include "platform/sip_agent/linphone_sip_agent.h"

// The entry of the agent's shared module (LazySipChannel::moduleFactory loads it with the first
// SIP command).
extern "C" Q_DECL_EXPORT SipChannel *createSipAgentChannel(QObject *parent) { return new LinphoneSipAgent(parent); }
