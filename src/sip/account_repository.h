#pragma once

#include "base/observable.h"
#include "sip/sip_account.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The three stages of the account synchronisation, each with its own ETag.
enum class SyncEtagKind { fernioExtension, orgDistributed, personal };

// The process-wide store of the SIP accounts: the account list (passwords in the secure store,
// the rest in the preferences store), the active account, the synchronisation bookkeeping and the
// migration of the older single-account settings.
//
// Every operation, reads included, runs through one queue, one at a time in order of request, so
// overlapping saves cannot interleave: a later save sees the list an earlier one wrote, and a
// password entry is removed only for an id missing from the list just written. This store is the
// only writer of the account keys.
class AccountRepository {
public:
    AccountRepository() = delete;

    // Raised after every completed saveAll and saveActiveId, also when nothing changed.
    static Counter &revision();

    // The accounts in display order, passwords filled in. Runs the migration of the older
    // settings when no list is stored. A stored list that cannot be read is set aside under
    // "sip_accounts_v2_unreadable_backup" and counts as empty; its password entries stay, found
    // through the ids in the backup, until a later set-aside list replaces it or a purge removes
    // the synchronised ones. Throws SecureStoreError when a password cannot be read, so no
    // load-modify-save goes on with an unknown password.
    static QCoro::Task<QList<SipAccount>> loadAll();
    // Replaces the stored list (in the given order), then raises revision.
    static QCoro::Task<> saveAll(QList<SipAccount> accounts);
    // Loads the list, hands it to change and saves what it returns, with no other operation of the
    // store in between. When change returns none nothing is saved. Yields the list as it stands
    // afterwards (display order).
    static QCoro::Task<QList<SipAccount>>
    update(std::function<std::optional<QList<SipAccount>>(QList<SipAccount>)> change);

    static QCoro::Task<std::optional<QString>> loadActiveId();
    // None removes the key. Then raises revision.
    static QCoro::Task<> saveActiveId(std::optional<QString> id);
    // The account with the stored active id; none when there is no such account.
    static QCoro::Task<std::optional<SipAccount>> loadActive();

    // Removes every synchronised account (origin hub and org) with its password, fixes the active
    // id, clears the synchronisation bookkeeping and the organisation's cached directory and
    // caller-ID prefixes. Yields the number of accounts removed. The kept accounts' passwords are
    // neither read nor rewritten.
    static QCoro::Task<int> purgeSyncedData();

    static QCoro::Task<bool> loadSyncEnabled();
    static QCoro::Task<> saveSyncEnabled(bool enabled);
    static QCoro::Task<std::optional<QDateTime>> loadLastSyncedAt();
    static QCoro::Task<> saveLastSyncedAt(std::optional<QDateTime> time);
    static QCoro::Task<std::optional<qint64>> loadSyncedUserId();
    static QCoro::Task<> saveSyncedUserId(std::optional<qint64> userId);
    static QCoro::Task<std::optional<QString>> loadSyncEtagFor(SyncEtagKind kind);
    // A non-empty ETag is stored; none or empty text removes the stage's key.
    static QCoro::Task<> saveSyncEtagFor(SyncEtagKind kind, std::optional<QString> etag);
    static QCoro::Task<> clearAllSyncEtags();

    // The secure-store key of an account's password.
    static QString passwordKey(const QString &accountId);
    static QString etagKey(SyncEtagKind kind);
    static inline const QString unreadableBackupKey = QStringLiteral("sip_accounts_v2_unreadable_backup");

    // Test control: a fresh revision counter.
    static void resetForTests();
};
