#pragma once

#include "platform/sip_agent/sip_agent_accounts.h"
#include "platform/sip_channel_contract.h"

#include <memory>
#include <optional>

#include <linphone++/linphone.hh>

// Reads the SIP dialog of an established call from the stack: the record that lets another agent
// end it (SipDialogRecord), with the account the call went through.
//
// The library's interface offers a call's Call-ID and tags but not its dialog; the dialog lives
// in the stack's SIP layer, whose provider (the object that holds every dialog) the library
// creates and keeps to itself. The agent's binaries take note of each provider as the SIP layer
// creates it (they provide the creating function themselves, as for SipReceiveGuard, and hand on
// to the library's own), and look the call's dialog up there.
namespace SipAgentDialogs {

// Null while the call has no confirmed dialog, or its account is gone.
std::optional<SipDialogRecord> read(linphone::Core &core, const std::shared_ptr<linphone::Call> &call,
                                    const SipAgentAccounts::Entry *account, const QString &userAgent);

} // namespace SipAgentDialogs
