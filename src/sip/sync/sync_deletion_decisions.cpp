/*
 * Splits the user's choices into two sets of sync ids and applies both to the stored accounts
 * through one repository update. When that has finished, the stored active id is looked up in the
 * list the update returned, and cleared if no account there carries it. The order matters, because
 * the lookup needs the list as it stands after the deletions.
 */
#include "sip/sync/sync_deletion_decisions.h"

#include "sip/account_repository.h"
#include "sip/sync/sip_account_sync_engine.h"

#include <algorithm>

namespace {

QSet<QString> idsWith(const QMap<QString, SyncDeletionChoice> &choices, SyncDeletionChoice wanted)
{
    QSet<QString> ids;
    for (auto it = choices.cbegin(); it != choices.cend(); ++it) {
        if (it.value() == wanted) {
            ids.insert(it.key());
        }
    }
    return ids;
}

} // namespace

QSet<QString> SyncDeletionDecisions::deletedSyncIds() const
{
    return idsWith(choices, SyncDeletionChoice::deleteAccount);
}

QSet<QString> SyncDeletionDecisions::optOutSyncIds() const { return idsWith(choices, SyncDeletionChoice::keepLocally); }

QCoro::Task<bool> applySyncDeletionDecisions(SyncDeletionDecisions decisions)
{
    const QSet<QString> deleted = decisions.deletedSyncIds();
    const QSet<QString> optedOut = decisions.optOutSyncIds();
    // Captures the sets by value, so the callback does not depend on the locals of this coroutine.
    const auto change = [deleted, optedOut](QList<SipAccount> accounts) -> std::optional<QList<SipAccount>> {
        if (!deleted.isEmpty()) {
            accounts = SipAccountSyncEngine::applyDeletions(deleted, accounts);
        }
        if (!optedOut.isEmpty()) {
            accounts = SipAccountSyncEngine::applyOptOuts(accounts, optedOut);
        }
        return accounts;
    };
    auto saving = AccountRepository::update(change);
    const QList<SipAccount> remaining = co_await std::move(saving);

    auto loadingActive = AccountRepository::loadActiveId();
    const std::optional<QString> active = co_await std::move(loadingActive);
    if (!active) {
        co_return false;
    }
    // Compares ids only, so an active id that named no account even before the deletions is
    // cleared as well.
    const bool stillThere =
        std::any_of(remaining.cbegin(), remaining.cend(), [&active](const SipAccount &a) { return a.id() == *active; });
    if (stillThere) {
        co_return false;
    }
    auto clearing = AccountRepository::saveActiveId(std::nullopt);
    co_await std::move(clearing);
    co_return true;
}
