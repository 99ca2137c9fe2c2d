/*
 * Picks at most one origin badge for an account and supplies the Japanese text for a badge.
 */
#include "sip/sync/account_origin_badge.h"

std::optional<AccountOriginBadge> accountOriginBadge(const SipAccount &account)
{
    if (account.origin() == AccountOrigin::org) {
        return AccountOriginBadge::organization;
    }
    // Tested before the hub origin, so a hub account with the opt-out set gets optedOut instead of
    // synced.
    if (account.syncOptOut()) {
        return AccountOriginBadge::optedOut;
    }
    if (account.origin() == AccountOrigin::hub) {
        return AccountOriginBadge::synced;
    }
    return std::nullopt;
}

QString accountOriginBadgeText(AccountOriginBadge badge)
{
    switch (badge) {
    case AccountOriginBadge::organization:
        return QStringLiteral("組織配信");
    case AccountOriginBadge::optedOut:
        return QStringLiteral("対象外");
    case AccountOriginBadge::synced:
        return QStringLiteral("同期中");
    }
    return {};
}
