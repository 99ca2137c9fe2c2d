#pragma once

#include "sip/sip_account.h"
#include "sip/sip_client.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Co-registers the org account (the organisation's own PBX extension) beside the active account,
// remembers what it
// registered, unregisters a stale registration and tells through which account a room call
// leaves. Every command to the agent runs on the registration chain. The phone screen owns one;
// steps still queued when it is destroyed finish without touching it.
class RegistrationCoordinator {
public:
    explicit RegistrationCoordinator(SipClient client = SipClient());

    // Makes the co-registration match the accounts and the selected (active) account. Fails
    // with the error of a failed ensureInitialized or registerAccount.
    QCoro::Task<> ensureOrgRegistered(QList<SipAccount> accounts, std::optional<SipAccount> selected,
                                      QString userAgent);
    // Forgets the remembered registration and registers the org account anew.
    QCoro::Task<> reregisterOrg(QList<SipAccount> accounts, std::optional<SipAccount> selected, QString userAgent);
    // Unregisters the org account remembered when the queued step runs, if any: also one whose
    // co-registration was requested before this call and had not finished.
    QCoro::Task<> clearOrgRegistration();
    // Forgets the remembered registration without sending anything (the stack is about to be
    // initialised anew).
    void onGlobalUnregister();

    // The account a call must leave through; none for the default route (the active account).
    std::optional<QString> outboundAccountId(const QList<SipAccount> &accounts, const std::optional<QString> &hubHost,
                                             bool isRoomCall, const std::optional<SipAccount> &selected) const;

    // "<id>|<udp|tcp|tls>|<host>:<port>".
    static QString connectionSignature(const SipAccount &account);

    // The remembered registration (absent when none).
    std::optional<QString> rememberedSignature() const { return m_state->signature; }
    bool holdsRegistration() const { return m_state->id.has_value(); }

    // What the queued steps share with the coordinator; they keep it alive on their own.
    struct State {
        SipClient client;
        std::optional<QString> id;
        std::optional<QString> signature;
    };

private:
    std::shared_ptr<State> m_state;
};
