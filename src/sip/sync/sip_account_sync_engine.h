#pragma once

#include "sip/sip_account.h"
#include "sip/sync/remote_sip_account.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// What the personal stage found: accounts to add and to replace, accounts whose hub record is
// gone (for the user to decide about), and accounts that stay as they are.
struct SyncPlan {
    QList<SipAccount> additions;          // new local accounts from records no local account carries
    QList<SipAccount> updates;            // replacements under the local account's id
    QList<SipAccount> deletionCandidates; // synchronised personal accounts whose record is gone
    QList<SipAccount> unchanged;          // synchronised personal accounts whose record is not newer

    bool isEmpty() const
    {
        return additions.isEmpty() && updates.isEmpty() && deletionCandidates.isEmpty() && unchanged.isEmpty();
    }
};

// The pure steps of the synchronisation. None of them changes the list it is given.
class SipAccountSyncEngine {
public:
    SipAccountSyncEngine() = delete;

    using StagePredicate = std::function<bool(const SipAccount &)>;

    // The new list of an organisation stage: the hub is the master of the stage's accounts. An
    // account with a usable record is replaced under its own local id; one whose record is set
    // aside (present but without credentials) is kept; the stage's other accounts are removed.
    // Records no account carries are appended under new local ids.
    static QList<SipAccount> reconcileOrg(const QSet<QString> &setAside, const QList<SipAccount> &accounts,
                                          const QList<DecryptedRemoteAccount> &records,
                                          const StagePredicate &predicate);

    // The plan of the personal stage over the synchronised personal accounts (origin hub, with a
    // sync id, not opted out). A newer record replaces its account, an unknown one is added, and
    // an account whose record is neither listed nor set aside becomes a deletion candidate.
    static SyncPlan computePlan(const QSet<QString> &setAside, const QList<SipAccount> &accounts,
                                const QList<DecryptedRemoteAccount> &records);

    // The list with the plan's updates in place of the accounts of the same id, and its additions
    // appended.
    static QList<SipAccount> applyAdditionsAndUpdates(const QList<SipAccount> &accounts, const SyncPlan &plan);

    // The list without the accounts of origin hub whose sync id is in the set.
    static QList<SipAccount> applyDeletions(const QSet<QString> &syncIds, const QList<SipAccount> &accounts);
    // The list with the accounts of origin hub whose sync id is in the set opted out of the
    // synchronisation.
    static QList<SipAccount> applyOptOuts(const QList<SipAccount> &accounts, const QSet<QString> &syncIds);
};
