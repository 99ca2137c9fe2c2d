/*
 * Computes new account lists from the stored accounts and the hub's records, without touching the
 * store or the network. Organisation accounts are replaced directly by reconcileOrg, since the hub
 * decides about them. Personal accounts go through a plan first: computePlan sorts them into
 * additions, updates, unchanged ones and deletion candidates, and separate functions apply parts
 * of it. Inputs are left unmodified, and accounts are matched with hub records by sync id while
 * keeping their local id.
 */
#include "sip/sync/sip_account_sync_engine.h"

#include <QHash>

namespace {

// The functions below dereference the sync id on the strength of this check, so it must go on
// requiring one.
bool isSyncedPersonal(const SipAccount &a) { return a.origin() == AccountOrigin::hub && a.syncId().has_value(); }

} // namespace

QList<SipAccount> SipAccountSyncEngine::reconcileOrg(const QSet<QString> &setAside, const QList<SipAccount> &accounts,
                                                     const QList<DecryptedRemoteAccount> &records,
                                                     const StagePredicate &predicate)
{
    // A later record with the same sync id wins.
    QHash<QString, const DecryptedRemoteAccount *> bySyncId;
    // The map holds pointers into the records list, which therefore must not be changed or copied
    // away while the map is in use.
    for (const auto &record : records) {
        bySyncId.insert(record.remote.syncId, &record);
    }

    QList<SipAccount> out;
    QSet<QString> seen;
    for (const auto &account : accounts) {
        // Accounts of other origins or of the other organisation stage pass through in place.
        if (account.origin() != AccountOrigin::org || !predicate(account)) {
            out << account;
            continue;
        }
        const auto &syncId = account.syncId();
        if (!syncId) {
            // The hub is the master of these accounts: one it never gave an id is not its own.
            continue;
        }
        seen.insert(*syncId);
        if (const auto *record = bySyncId.value(*syncId)) {
            // Under the account's own id, so the active-account choice and other references survive.
            out << record->toLocalAccount(account.id());
        } else if (setAside.contains(*syncId)) {
            // Still listed by the hub but without a usable record, so the stored copy stays. An id
            // found in neither place is no longer distributed, and the account is dropped by not
            // being copied.
            out << account;
        }
    }
    for (const auto &record : records) {
        const QString &syncId = record.remote.syncId;
        if (seen.contains(syncId)) {
            continue;
        }
        seen.insert(syncId);
        // The content comes from the map, not from the loop's record. For two records with one new
        // id, a single account is added at the first one's position with the second one's data.
        out << bySyncId.value(syncId)->toLocalAccount(SipAccount::generateId());
    }
    return out;
}

SyncPlan SipAccountSyncEngine::computePlan(const QSet<QString> &setAside, const QList<SipAccount> &accounts,
                                           const QList<DecryptedRemoteAccount> &records)
{
    QHash<QString, SipAccount> indexed; // a later account with the same sync id wins
    QSet<QString> optedOut;
    for (const auto &account : accounts) {
        if (!isSyncedPersonal(account)) {
            continue;
        }
        // Kept apart from the index so that its record is neither an update nor mistaken for an
        // addition.
        if (account.syncOptOut()) {
            optedOut.insert(*account.syncId());
        } else {
            indexed.insert(*account.syncId(), account);
        }
    }

    SyncPlan plan;
    QSet<QString> seen;
    for (const auto &record : records) {
        const QString &syncId = record.remote.syncId;
        if (seen.contains(syncId)) {
            // A second record under the same id would add the account twice.
            continue;
        }
        seen.insert(syncId);
        const auto found = indexed.constFind(syncId);
        if (found != indexed.constEnd()) {
            const SipAccount &local = *found;
            // Strictly older: local 10:00 against remote 10:05 is an update, while equal times are
            // unchanged. A local account without a time is always updated.
            if (!local.updatedAt() || *local.updatedAt() < record.remote.updatedAt) {
                plan.updates << record.toLocalAccount(local.id(), local.syncOptOut());
            } else {
                plan.unchanged << local;
            }
        } else if (optedOut.contains(syncId)) {
            // Held on this device outside the synchronisation: the record adds nothing.
        } else {
            plan.additions << record.toLocalAccount(SipAccount::generateId(), false);
        }
    }

    for (const auto &account : accounts) {
        if (!isSyncedPersonal(account) || account.syncOptOut()) {
            continue;
        }
        const QString &syncId = *account.syncId();
        // Both sets are needed: seen holds the ids of usable records, setAside those the hub lists
        // without usable credentials. Only an id in neither is gone from the hub.
        if (!seen.contains(syncId) && !setAside.contains(syncId)) {
            plan.deletionCandidates << account;
        }
    }
    return plan;
}

// Replaces updated accounts in place by local id and appends the additions, so the existing order
// is kept. Deletion candidates are not acted on here, and an update whose id is not in the list
// has no effect.
QList<SipAccount> SipAccountSyncEngine::applyAdditionsAndUpdates(const QList<SipAccount> &accounts,
                                                                 const SyncPlan &plan)
{
    QHash<QString, const SipAccount *> updates;
    for (const auto &update : plan.updates) {
        updates.insert(update.id(), &update);
    }
    QList<SipAccount> out;
    out.reserve(accounts.size() + plan.additions.size());
    for (const auto &account : accounts) {
        const SipAccount *replacement = updates.value(account.id());
        out << (replacement ? *replacement : account);
    }
    out << plan.additions;
    return out;
}

// Removes synchronised personal accounts only, opted-out ones included; local and organisation
// accounts stay even if their sync id is listed.
QList<SipAccount> SipAccountSyncEngine::applyDeletions(const QSet<QString> &syncIds, const QList<SipAccount> &accounts)
{
    if (syncIds.isEmpty()) {
        return accounts;
    }
    QList<SipAccount> out;
    for (const auto &account : accounts) {
        if (isSyncedPersonal(account) && syncIds.contains(*account.syncId())) {
            continue;
        }
        out << account;
    }
    return out;
}

// The account stays on the device with its sync id. The flag makes computePlan pass over it, so
// the hub's record neither updates it nor adds it a second time.
QList<SipAccount> SipAccountSyncEngine::applyOptOuts(const QList<SipAccount> &accounts, const QSet<QString> &syncIds)
{
    if (syncIds.isEmpty()) {
        return accounts;
    }
    QList<SipAccount> out;
    for (const auto &account : accounts) {
        if (isSyncedPersonal(account) && syncIds.contains(*account.syncId())) {
            out << account.copyWith({.syncOptOut = true});
        } else {
            out << account;
        }
    }
    return out;
}
