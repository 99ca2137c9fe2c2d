#pragma once

#include "sip/sip_account.h"

#include <QString>

#include <optional>

// Where an account in the account list says it comes from.
enum class AccountOriginBadge {
    organization, // distributed by the organisation
    optedOut,     // kept on this device, outside the synchronisation
    synced,       // synchronised with the hub across the user's devices
};

// The badge of an account, by the first rule that holds: origin org, then syncOptOut, then
// origin hub; none for a local account that takes part in the synchronisation.
std::optional<AccountOriginBadge> accountOriginBadge(const SipAccount &account);
// "組織配信", "対象外", "同期中".
QString accountOriginBadgeText(AccountOriginBadge badge);
