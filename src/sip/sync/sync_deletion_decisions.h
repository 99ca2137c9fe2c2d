#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

// What the user chose for one synchronised personal account whose hub record is gone.
enum class SyncDeletionChoice {
    keepLocally,   // stays on this device, outside the synchronisation
    deleteAccount, // removed from this device as well
};

// The choices of the deletion dialog, one per candidate with a sync id.
struct SyncDeletionDecisions {
    QMap<QString, SyncDeletionChoice> choices; // by sync id

    QSet<QString> deletedSyncIds() const;
    QSet<QString> optOutSyncIds() const;

    bool operator==(const SyncDeletionDecisions &) const = default;
};

// Carries out the decisions on the stored accounts in one store step: the list is read afresh,
// the accounts to delete leave it, the ones to keep are opted out of the synchronisation, and it
// is stored once. When the stored active id names no remaining account it is removed. Yields true
// in that case, so the caller can tell the phone screen that no account is active.
QCoro::Task<bool> applySyncDeletionDecisions(SyncDeletionDecisions decisions);
