#pragma once

#include "sip/account_repository.h"
#include "sip/sip_account.h"
#include "sip/sync/remote_sip_account.h"
#include "sip/sync/sip_account_sync_api.h"
#include "sip/sync/sip_account_sync_engine.h"

#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

// The outcome of one synchronisation run.
enum class SyncRunStatus {
    ok,              // the run changed something or tried to push something
    notModified,     // nothing changed
    unauthenticated, // no hub sign-in (or it changed while the run was out)
    forbidden,       // the hub refused the personal list
    fetchError,      // fetching or reading a list failed
};

// One local account whose creation on the hub failed; it is tried again by the next run.
struct SyncPushFailure {
    QString accountId;
    SipAccountSyncCreateStatus status = SipAccountSyncCreateStatus::error;
};

struct SyncRunResult {
    SyncRunStatus status = SyncRunStatus::notModified;
    // The personal stage's plan: always present with ok (empty when that stage made none).
    std::optional<SyncPlan> plan;
    QList<SyncPushFailure> failures;
    int pushedCount = 0;
    std::optional<QString> etag;    // the personal stage's
    std::optional<QString> message; // with fetchError, the failing stage's message
    int fetchedCount = 0;           // records of the fetched personal list
};

// Brings the stored SIP accounts in line with the hub in three stages: the user's own PBX
// extension, the accounts the organisation distributes (SIP variant only) and, while the
// synchronisation switch is on, the user's personal accounts. Keeps nothing in memory between
// runs: everything lives in the account store.
class SipAccountSyncCoordinator {
public:
    SipAccountSyncCoordinator() = delete;

    static inline const QString orgStatusLabel = QStringLiteral("組織配信SIPアカウント");

    // One run. Runs never overlap: a call while a run is going under the same sign-in joins it
    // and gets its result; a call under another sign-in (a new user's first sync) waits for the
    // running run to end and then starts its own.
    // A run stores nothing when the sign-in it started under (user and sign-in generation) has
    // changed by the time it would store; it then reports unauthenticated. Hub failures are
    // statuses; it throws only when the account store does.
    static QCoro::Task<SyncRunResult> runOnce();

    // Whether a run is going (tests and screens that show progress).
    static bool isRunning();

    // The hub's JSON body for creating or changing an account, keys in the hub's order.
    static nlohmann::ordered_json buildPushPayload(const SipAccount &account);

private:
    // Who was signed in when the run started.
    struct SignIn {
        std::optional<qint64> userId;
        quint64 generation = 0;
        static SignIn current();
        bool stillHolds() const;
    };

    struct OrgStageResult {
        QList<SipAccount> accounts;
        SipAccountSyncStatus status = SipAccountSyncStatus::error;
        std::optional<QString> etag;
        bool storeEtag = false;
        bool changed = false;
        std::optional<QString> message;
    };

    // The local ids of the accounts this run created on the hub.
    using PushedAccounts = QSet<QString>;

    struct PushOutcome {
        QList<SipAccount> accounts;
        QList<SyncPushFailure> failures;
        int pushedCount = 0;
        PushedAccounts pushed;
    };

    struct PersonalStageResult {
        QList<SipAccount> accounts;
        SyncRunStatus status = SyncRunStatus::fetchError;
        std::optional<SyncPlan> plan;
        QList<SyncPushFailure> failures;
        int pushedCount = 0;
        std::optional<QString> etag;
        bool storeEtag = false;
        std::optional<QString> message;
        int fetchedCount = 0;
        PushedAccounts pushed;
    };

    using Fetch = QCoro::Task<SipAccountSyncFetchResult> (*)(std::optional<QString>);

    static QCoro::Task<SyncRunResult> run();
    static QCoro::Task<OrgStageResult> runOrgStage(SyncEtagKind kind, Fetch fetch,
                                                   SipAccountSyncEngine::StagePredicate predicate,
                                                   QList<SipAccount> accounts);
    static QCoro::Task<PersonalStageResult> runPersonalStage(QList<SipAccount> accounts, SignIn signIn);
    static QCoro::Task<PushOutcome> pushLocalOnly(QList<SipAccount> accounts, SignIn signIn);
    static SyncRunResult aggregate(const OrgStageResult &fernioExtension, const std::optional<OrgStageResult> &org,
                                   const std::optional<PersonalStageResult> &personal);
    static SyncRunResult signInChanged();

    // The final list laid over what is stored now, so that a save made while the run was out is
    // kept: the run's own changes win only for the accounts it changed.
    static QList<SipAccount> mergeInto(const QList<SipAccount> &started, const QList<SipAccount> &finished,
                                       const PushedAccounts &pushed, const QList<SipAccount> &current);

    static bool isFernioExtension(const SipAccount &account);
    static bool isOrgDistributed(const SipAccount &account);
    static SipAccountSecret plainSecret(const RemoteSipAccount &record);
};
