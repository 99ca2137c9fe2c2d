#pragma once

#include "sip/sip_account.h"
#include "sip/utils/sip_states.h"

#include <QList>
#include <QString>

#include <optional>

enum class OrgEndpointStatus {
    notProvisioned,
    activeItself,
    dualRegistered,
    onDemand,
    notRegistered,
    provisionedStateUnknown
};
QString valueName(OrgEndpointStatus status);
// "OrgEndpointStatus.dualRegistered" and so on, for log lines.
QString textForm(OrgEndpointStatus status);

// One endpoint as the status record shows it.
struct SipEndpointInfo {
    QString label;
    QString username;
    QString server;    // as typed, port included
    QString transport; // as stored

    static SipEndpointInfo fromAccount(const SipAccount &account);
    bool operator==(const SipEndpointInfo &) const = default;
};

// What the client believes about its two SIP endpoints: the active account and the
// organisation's own PBX extension. Process-wide; the phone screen writes it, sign-out resets the
// organisation part, the hub account screen and the feedback form read it. Sends nothing.
class SipRegistrationStatus {
public:
    SipRegistrationStatus() = delete;

    // Each argument given replaces its member; an absent one keeps it.
    static void updateActive(const std::optional<SipAccount> &account,
                             std::optional<RegistrationState> state = std::nullopt,
                             std::optional<QString> failReason = std::nullopt);
    // No active account: endpoint absent, state none, no fail reason.
    static void clearActive();
    // The organisation endpoint from a real registration attempt.
    static void updateOrg(const std::optional<SipAccount> &account, OrgEndpointStatus status);
    // Back to not evaluated (sign-out).
    static void clearOrg();
    // Until a real evaluation: whether an extension is stored at all.
    static void refreshOrgPresenceIfNeeded(const QList<SipAccount> &accounts);

    static bool dualRegistered();
    // The multi-line report the feedback form attaches.
    static QString summary();

    static const std::optional<SipEndpointInfo> &activeEndpoint();
    static RegistrationState state();
    static QString failReason();
    static const std::optional<SipEndpointInfo> &orgEndpoint();
    static OrgEndpointStatus orgStatus();
    static bool orgEvaluated();

    static void resetForTests();
};
