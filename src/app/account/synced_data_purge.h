#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AuthSession;

// The removal of the synchronised SIP data when its owner changes or signs out: the synced
// accounts with their passwords and the sync bookkeeping, the organisation endpoint state and
// the stored copy of the organisation extension.
namespace SyncedDataPurge {

// Runs the session's beforeSyncedDataPurge, purges, then writes "purgeSyncedData: reason=... prevOwner=... newOwner=... purgedAccounts=n".
// Every step is tried; the first failure is rethrown after the others ran.
QCoro::Task<int> run(AuthSession &session, QString reason, std::optional<qint64> prevOwner,
                     std::optional<qint64> newOwner);

// After a sign-in: when a stored owner differs from userId (an absent id differs from every
// owner), purges with the reason "owner-mismatch"; then stores userId as the owner (an absent id
// removes it). No stored owner means no purge.
QCoro::Task<> reconcileOwnerOnLogin(AuthSession &session, std::optional<qint64> userId);

} // namespace SyncedDataPurge
