#include "platform/sip_agent/sip_invite_retransmissions.h"

#include <belle-sip/belle-sip.h>

#include <atomic>

#include <dlfcn.h>

namespace {

std::atomic<bool> &enabled()
{
    static std::atomic<bool> on{false};
    return on;
}

using NotifyResponse = void (*)(belle_sip_client_transaction_t *, belle_sip_response_t *);

NotifyResponse libraryNotifyResponse()
{
    static const auto notify =
        reinterpret_cast<NotifyResponse>(dlsym(RTLD_NEXT, "belle_sip_client_transaction_notify_response"));
    return notify;
}

} // namespace

namespace SipInviteRetransmissions {

void stopAtFirstAnswer() { enabled() = true; }

} // namespace SipInviteRetransmissions

// Called by the stack's client transactions with each answer they pass on, once the transaction
// has left its first state (an INVITE transaction is then proceeding, completed or accepted).
// Stopping an already stopped timer does nothing.
extern "C" void belle_sip_client_transaction_notify_response(belle_sip_client_transaction_t *transaction,
                                                             belle_sip_response_t *response)
{
    if (enabled() && transaction && BELLE_SIP_OBJECT_IS_INSTANCE_OF(transaction, belle_sip_ict_t)
        && belle_sip_transaction_get_state(BELLE_SIP_TRANSACTION(transaction)) != BELLE_SIP_TRANSACTION_CALLING) {
        belle_sip_client_transaction_stop_retransmissions(transaction);
    }
    if (const NotifyResponse notify = libraryNotifyResponse()) {
        notify(transaction, response);
    }
}
