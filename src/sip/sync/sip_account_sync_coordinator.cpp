/*
 * Runs one synchronisation at a time and lets later callers share or wait for it through a single
 * process-wide slot. A run loads the stored accounts once, then passes that list from stage to
 * stage, so that each stage starts from what the one before it left. A stage that fetches nothing
 * new or fails hands its input list on unchanged. If at least one stage succeeded, the final list
 * is merged into what the store holds by then, and the ETags and the sync time follow in that
 * order. The sign-in is checked again after the stages and before the writes, because it can
 * change at any suspension.
 */
#include "sip/sync/sip_account_sync_coordinator.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/enum_names.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/text_forms.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "sip/sync/sync_status_center.h"

#include <QHash>

#include <algorithm>
#include <memory>

using ojson = nlohmann::ordered_json;

namespace {

// The coordinator's own lines; never a credential or the token.
constexpr LogLine syncLog{u"[sip-sync] "};
// The per-stage count lines go out without the prefix (logLine).

// The run in progress, which later callers under the same sign-in join.
struct RunningRun {
    // Joined callers wait on this, and it delivers either the run's result or its exception.
    OneShot<SyncRunResult> result;
    std::optional<qint64> userId;
    quint64 generation = 0;
};

// Held through a shared pointer because the slot is emptied while waiters may still be suspended
// on the old run's result; the copy each waiter took in runOnce keeps that object alive.
std::shared_ptr<RunningRun> &runningRun()
{
    static std::shared_ptr<RunningRun> running;
    return running;
}

const EnumNames<SyncEtagKind> etagKindNames("SyncEtagKind", {{SyncEtagKind::fernioExtension, "fernioExtension"},
                                                             {SyncEtagKind::orgDistributed, "orgDistributed"},
                                                             {SyncEtagKind::personal, "personal"}});

QString kindName(SyncEtagKind kind) { return etagKindNames.textForm(kind); }

// The password is compared on its own, so a changed password counts as a difference whether or not
// the JSON form carries it. mergeInto relies on this to tell who changed an account.
bool sameAccount(const SipAccount &a, const SipAccount &b)
{
    return a.password() == b.password() && a.toJson() == b.toJson();
}

// Accounts without a sync id are left out, so a stage that holds only such accounts yields an
// empty set and is treated as holding none.
QSet<QString> stageSyncIds(const QList<SipAccount> &accounts, const SipAccountSyncEngine::StagePredicate &predicate)
{
    QSet<QString> ids;
    for (const auto &a : accounts) {
        if (a.syncId() && predicate(a)) {
            ids.insert(*a.syncId());
        }
    }
    return ids;
}

// An unchanged list counts as success: the hub answered and the stored data is confirmed, so the
// run may still record its sync time.
bool succeeded(SipAccountSyncStatus status)
{
    return status == SipAccountSyncStatus::ok || status == SipAccountSyncStatus::notModified;
}

bool succeeded(SyncRunStatus status) { return status == SyncRunStatus::ok || status == SyncRunStatus::notModified; }

} // namespace

SipAccountSyncCoordinator::SignIn SipAccountSyncCoordinator::SignIn::current()
{
    return SignIn{AuthService::userId(), AuthService::signInGeneration()};
}

// The generation is compared besides the user, so the same user id under a newer generation does
// not count as the same sign-in.
bool SipAccountSyncCoordinator::SignIn::stillHolds() const
{
    return AuthService::signInGeneration() == generation && AuthService::userId() == userId;
}

bool SipAccountSyncCoordinator::isRunning() { return runningRun() != nullptr; }

// Together with isOrgDistributed this splits the organisation's accounts into two sets without
// overlap. Each stage replaces and removes only within its own set; an overlap would let one stage
// drop the other's accounts.
bool SipAccountSyncCoordinator::isFernioExtension(const SipAccount &account)
{
    return account.origin() == AccountOrigin::org && account.isPbxExtension();
}

bool SipAccountSyncCoordinator::isOrgDistributed(const SipAccount &account)
{
    return account.origin() == AccountOrigin::org && !account.isPbxExtension();
}

// Needs a record that has credentials, since they are dereferenced unchecked; both callers test
// hasUsableCredentials first. With username 200, an empty sipDomain and server pbx:5080 the result
// is sip:200@pbx:5080. A missing username or password becomes an empty string.
SipAccountSecret SipAccountSyncCoordinator::plainSecret(const RemoteSipAccount &record)
{
    // The server exactly as received (a port included) when the hub names no SIP domain.
    const QString domain = record.sipDomain.isEmpty() ? record.server : record.sipDomain;
    const auto &credentials = *record.credentials;
    return SipAccountSecret{QStringLiteral("sip:") + credentials.username.value_or(QString()) + QLatin1Char('@')
                                + domain,
                            credentials.password.value_or(QString())};
}

// The ordered JSON type keeps the keys as inserted, so the order of these statements is the order
// sent. The body carries the password in clear text and must stay out of the log lines.
ojson SipAccountSyncCoordinator::buildPushPayload(const SipAccount &account)
{
    ojson body = ojson::object();
    body["label"] = json::toJson(account.label());
    body["display_name"] = json::toJson(account.displayName());
    body["server"] = json::toJson(account.server());
    body["sip_domain"] = json::toJson(account.sipDomain());
    body["transport"] = json::toJson(account.transport().toLower());
    body["allow_bad_cert"] = account.allowBadCert();
    body["keep_alive_method"] = json::toJson(valueName(account.keepAliveMethod()));
    body["keep_alive_interval"] = account.keepAliveInterval();
    body["dtmf_mode"] = json::toJson(valueName(account.dtmfMode()));
    // The account's codec order is kept, and an account without codecs sends an empty array rather
    // than leaving the key out.
    ojson codecs = ojson::array();
    for (const QString &codec : account.codecs()) {
        codecs.push_back(json::toJson(codec));
    }
    body["codecs"] = codecs;
    body["credentials_username"] = json::toJson(account.authUsername());
    body["credentials_password"] = json::toJson(account.password());
    return body;
}

QCoro::Task<SyncRunResult> SipAccountSyncCoordinator::runOnce()
{
    // The slot is read again after each wait, because several callers may wake from the same run.
    // The first to continue takes the slot; the others then find a new run and join it or wait
    // again.
    while (const auto running = runningRun()) {
        const SignIn signIn = SignIn::current();
        if (running->generation == signIn.generation && running->userId == signIn.userId) {
            // Two runs at once would each push the same local account and create it twice.
            syncLog(QStringLiteral("同期の実行中のため、その結果を待ちます"));
            SyncRunResult joined = co_await running->result;
            co_return joined;
        }
        // The running run belongs to another sign-in and stores nothing for this one: wait for
        // it to end, then run (or join a run that started under this sign-in meanwhile).
        syncLog(QStringLiteral("別のサインインの同期が実行中のため、その終了を待ってから同期します"));
        try {
            co_await running->result;
        } catch (...) {
            // Its failure is its own caller's.
        }
    }
    const SignIn signIn = SignIn::current();
    const auto slot = std::make_shared<RunningRun>();
    slot->userId = signIn.userId;
    slot->generation = signIn.generation;
    // Nothing suspends between the loop's last look at the slot and this assignment, so no other
    // caller on this thread can start a run in between. Adding a co_await there would break that.
    runningRun() = slot;
    SyncRunResult result;
    std::exception_ptr failure;
    try {
        auto running = run();
        result = co_await std::move(running);
    } catch (...) {
        // Kept rather than rethrown at once, so that the slot is cleared and the joined callers
        // are answered on the failure path too. Otherwise isRunning would stay true and later
        // calls would wait on a run that had already ended.
        failure = std::current_exception();
    }
    // Cleared before the waiters resume, so that a run they ask for is a new one.
    runningRun().reset();
    if (failure) {
        slot->result.fail(failure);
        std::rethrow_exception(failure);
    }
    slot->result.set(result);
    co_return result;
}

// Only logs and builds the result; the caller has to return it at once for nothing more to be
// stored.
SyncRunResult SipAccountSyncCoordinator::signInChanged()
{
    syncLog(QStringLiteral("実行中にサインインが変わったため、この同期の結果は保存しません"));
    SyncRunResult result;
    result.status = SyncRunStatus::unauthenticated;
    return result;
}

QCoro::Task<SyncRunResult> SipAccountSyncCoordinator::run()
{
    const SignIn signIn = SignIn::current();
    auto loadingSwitch = AccountRepository::loadSyncEnabled();
    // Read once per run, so flipping the switch while a run is out takes effect with the next one.
    const bool personalEnabled = co_await std::move(loadingSwitch);
    auto loadingAccounts = AccountRepository::loadAll();
    // The baseline for mergeInto: comparing it with the final list shows what the run changed, and
    // comparing it with the store shows what the device changed meanwhile. It must stay
    // unmodified.
    const QList<SipAccount> started = co_await std::move(loadingAccounts);

    auto extensionStage = runOrgStage(SyncEtagKind::fernioExtension, &SipAccountSyncApi::fetchFernioExtension,
                                      &SipAccountSyncCoordinator::isFernioExtension, started);
    const OrgStageResult fernioExtension = co_await std::move(extensionStage);
    // Ends the run before the other stages are asked and before anything is written.
    if (fernioExtension.status == SipAccountSyncStatus::unauthenticated) {
        SyncRunResult result;
        result.status = SyncRunStatus::unauthenticated;
        co_return result;
    }
    if (!signIn.stillHolds()) {
        co_return signInChanged();
    }
    QList<SipAccount> accounts = fernioExtension.accounts;

    // Stays empty when the stage is skipped, which the ETag table and aggregate read as no stage
    // rather than as a failed one.
    std::optional<OrgStageResult> org;
    if (!AppVariant::isChat()) {
        SyncStatusCenter::begin(orgStatusLabel);
        OrgStageResult stage;
        // The status entry begun above has to be closed on the exception path as well, or it would
        // go on showing a stage in progress.
        try {
            auto orgStage = runOrgStage(SyncEtagKind::orgDistributed, &SipAccountSyncApi::fetchOrgDistributed,
                                        &SipAccountSyncCoordinator::isOrgDistributed, accounts);
            stage = co_await std::move(orgStage);
        } catch (...) {
            SyncStatusCenter::end(orgStatusLabel, false);
            throw;
        }
        // Without a usable sign-in the entry is taken away instead of being shown as a failed
        // synchronisation.
        if (stage.status == SipAccountSyncStatus::unauthenticated) {
            SyncStatusCenter::remove(orgStatusLabel);
        } else {
            SyncStatusCenter::end(orgStatusLabel, succeeded(stage.status));
        }
        // Safe for a failed stage as well, since runOrgStage then returns the list it was given.
        // The copy comes before the move below, which empties the stage.
        accounts = stage.accounts;
        org = std::move(stage);
        if (!signIn.stillHolds()) {
            co_return signInChanged();
        }
    } else {
        syncLog(QStringLiteral("org-stage SKIPPED (not sip flavor)"));
    }

    syncLog(QStringLiteral("personal-stage gate: personalEnabled=") + boolText(personalEnabled));
    std::optional<PersonalStageResult> personal;
    if (personalEnabled) {
        auto personalStage = runPersonalStage(accounts, signIn);
        personal = co_await std::move(personalStage);
        accounts = personal->accounts;
        if (!signIn.stillHolds()) {
            co_return signInChanged();
        }
    }

    // One success is enough to save. If the extension stage is ok and the organisation stage
    // fails, the new extension is stored although the run as a whole reports fetchError; the
    // failed stage contributes its accounts unchanged.
    const bool anySucceeded = succeeded(fernioExtension.status) || (org && succeeded(org->status))
                              || (personal && succeeded(personal->status));
    if (anySucceeded) {
        // Each write is requested only while the sign-in still holds. A sign-out or another
        // user's sign-in purges the synchronised data after changing the sign-in, through the
        // same store queue, so whatever was requested before it is purged again.
        if (!signIn.stillHolds()) {
            co_return signInChanged();
        }
        const PushedAccounts pushed = personal ? personal->pushed : PushedAccounts{};
        // The three lists are captured by value, so the function does not depend on this frame
        // when the store calls it. It merges into the list the store passes in, not into one read
        // earlier, which would lose saves made in between.
        const auto change = [started, accounts, pushed](QList<SipAccount> current) -> std::optional<QList<SipAccount>> {
            return mergeInto(started, accounts, pushed, current);
        };
        auto saving = AccountRepository::update(change);
        co_await std::move(saving);

        // The ETags are written after the accounts. Were one stored first and the account save
        // then failed, the next run could be told notModified and would miss the changes. An entry
        // with store set and no etag clears the stored value.
        const struct {
            SyncEtagKind kind;
            bool store;
            std::optional<QString> etag;
        } etags[] = {
            {SyncEtagKind::fernioExtension, fernioExtension.storeEtag, fernioExtension.etag},
            {SyncEtagKind::orgDistributed, org && org->storeEtag, org ? org->etag : std::nullopt},
            {SyncEtagKind::personal, personal && personal->storeEtag, personal ? personal->etag : std::nullopt},
        };
        // The sign-in is checked before each write because every save suspends, and it may change
        // during any of them.
        for (const auto &entry : etags) {
            if (!entry.store) {
                continue;
            }
            if (!signIn.stillHolds()) {
                co_return signInChanged();
            }
            auto savingEtag = AccountRepository::saveSyncEtagFor(entry.kind, entry.etag);
            co_await std::move(savingEtag);
        }
        if (!signIn.stillHolds()) {
            co_return signInChanged();
        }
        // Written last, so a store failure further up leaves the previous time standing. A run
        // whose successful stages were all notModified also updates it.
        auto savingTime = AccountRepository::saveLastSyncedAt(Clock::now().toUTC());
        co_await std::move(savingTime);
    }

    co_return aggregate(fernioExtension, org, personal);
}

QCoro::Task<SipAccountSyncCoordinator::OrgStageResult>
SipAccountSyncCoordinator::runOrgStage(SyncEtagKind kind, Fetch fetch, SipAccountSyncEngine::StagePredicate predicate,
                                       QList<SipAccount> accounts)
{
    // Serves twice: it decides whether the stored ETag may be sent, and it is the reference for
    // the changed flag at the end.
    const QSet<QString> before = stageSyncIds(accounts, predicate);
    // A device without any of the stage's accounts always fetches the full list.
    std::optional<QString> etag;
    // Sending an ETag while holding no accounts could bring back notModified, and the device would
    // then stay without them.
    if (!before.isEmpty()) {
        auto loadingEtag = AccountRepository::loadSyncEtagFor(kind);
        etag = co_await std::move(loadingEtag);
    }
    auto fetching = fetch(etag);
    const SipAccountSyncFetchResult fetched = co_await std::move(fetching);

    OrgStageResult result;
    result.status = fetched.status;
    result.message = fetched.message;
    // Covers notModified as well as the failures. The changed and storeEtag flags keep their false
    // defaults, so nothing of this stage is written.
    if (fetched.status != SipAccountSyncStatus::ok) {
        // The accounts and the stored ETag stay as they are.
        result.accounts = accounts;
        co_return result;
    }

    QSet<QString> setAside;
    QList<DecryptedRemoteAccount> usable;
    for (const auto &record : fetched.accounts) {
        // Records of any other origin are ignored here; the personal stage takes those and skips
        // the org ones.
        if (record.origin != QLatin1String("org")) {
            continue;
        }
        if (record.hasUsableCredentials()) {
            usable << DecryptedRemoteAccount{record, plainSecret(record)};
        } else {
            // The hub still lists this account but the record cannot be used. Its id is remembered
            // so that reconcileOrg keeps the stored copy instead of taking the account for
            // withdrawn.
            setAside.insert(record.syncId);
        }
    }
    logLine(QStringLiteral("sip-sync org-stage=%1 fetched=%2 plain=%3")
                .arg(kindName(kind))
                .arg(fetched.accounts.size())
                .arg(usable.size()));

    result.accounts = SipAccountSyncEngine::reconcileOrg(setAside, accounts, usable, predicate);
    // Only the set of the stage's accounts counts, not a changed record under the same id.
    result.changed = stageSyncIds(result.accounts, predicate) != before;
    result.etag = fetched.etag;
    result.storeEtag = true;
    co_return result;
}

QCoro::Task<SipAccountSyncCoordinator::PersonalStageResult>
SipAccountSyncCoordinator::runPersonalStage(QList<SipAccount> accounts, SignIn signIn)
{
    // Without synchronised personal accounts the full list is fetched, whatever ETag is stored.
    const bool holdsSynced = std::any_of(accounts.cbegin(), accounts.cend(), [](const SipAccount &a) {
        return a.origin() == AccountOrigin::hub && a.syncId().has_value();
    });
    std::optional<QString> etag;
    if (holdsSynced) {
        auto loadingEtag = AccountRepository::loadSyncEtagFor(SyncEtagKind::personal);
        etag = co_await std::move(loadingEtag);
    }
    auto fetching = SipAccountSyncApi::fetchPersonal(etag);
    const SipAccountSyncFetchResult fetched = co_await std::move(fetching);

    PersonalStageResult result;
    // Set before the switch, so the early returns hand the input list back untouched.
    result.accounts = accounts;
    switch (fetched.status) {
    case SipAccountSyncStatus::error:
        result.status = SyncRunStatus::fetchError;
        result.message = fetched.message;
        co_return result;
    case SipAccountSyncStatus::unauthenticated:
        result.status = SyncRunStatus::unauthenticated;
        co_return result;
    case SipAccountSyncStatus::forbidden:
        result.status = SyncRunStatus::forbidden;
        co_return result;
    // The hub's list being unchanged says nothing about this device, where accounts may have been
    // added since the last run, so local ones are still pushed.
    case SipAccountSyncStatus::notModified: {
        if (!signIn.stillHolds()) {
            result.status = SyncRunStatus::unauthenticated;
            co_return result;
        }
        auto pushing = pushLocalOnly(accounts, signIn);
        PushOutcome pushed = co_await std::move(pushing);
        result.status = SyncRunStatus::notModified;
        result.accounts = pushed.accounts;
        // The plan stays absent when nothing was attempted. An empty plan marks a stage that
        // created accounts or failed to, without any change coming from the hub.
        if (pushed.pushedCount > 0 || !pushed.failures.isEmpty()) {
            result.plan = SyncPlan{};
        }
        result.failures = pushed.failures;
        result.pushedCount = pushed.pushedCount;
        result.pushed = pushed.pushed;
        // A new account on the hub: forget the ETag so the next run reads the full list.
        result.storeEtag = pushed.pushedCount > 0;
        co_return result;
    }
    case SipAccountSyncStatus::ok:
        break;
    }

    logLine(QStringLiteral("sip-sync personal fetched=") + QString::number(fetched.accounts.size()));
    QSet<QString> setAside;
    QList<DecryptedRemoteAccount> usable;
    for (const auto &record : fetched.accounts) {
        if (record.origin == QLatin1String("org")) {
            continue;
        }
        if (record.hasUsableCredentials()) {
            usable << DecryptedRemoteAccount{record, plainSecret(record)};
        } else {
            // Keeps the account out of the deletion candidates: computePlan sees no usable record
            // for it but finds its id here.
            setAside.insert(record.syncId);
            logLine(QStringLiteral("sip-sync personal SKIP legacy secret_* sync_id=") + record.syncId
                    + QStringLiteral(" (#2367 合言葉撤去。次回 push で credentials に移行)"));
        }
    }

    const SyncPlan plan = SipAccountSyncEngine::computePlan(setAside, accounts, usable);
    syncLog(QStringLiteral("personal plan: add=%1 upd=%2 del=%3")
                .arg(plan.additions.size())
                .arg(plan.updates.size())
                .arg(plan.deletionCandidates.size()));
    // Only additions and updates are applied. Deletion candidates stay in the list and are merely
    // reported in the plan, so this run removes no personal account.
    QList<SipAccount> planned = accounts;
    if (!plan.additions.isEmpty() || !plan.updates.isEmpty()) {
        planned = SipAccountSyncEngine::applyAdditionsAndUpdates(accounts, plan);
    }
    // Checked before pushing, because the creations would otherwise go out under the new sign-in's
    // token with the old user's accounts.
    if (!signIn.stillHolds()) {
        result.status = SyncRunStatus::unauthenticated;
        co_return result;
    }
    auto pushing = pushLocalOnly(planned, signIn);
    PushOutcome pushed = co_await std::move(pushing);
    syncLog(QStringLiteral("personal push: pushed=%1 failures=%2").arg(pushed.pushedCount).arg(pushed.failures.size()));

    result.accounts = pushed.accounts;
    result.status = SyncRunStatus::ok;
    result.plan = plan;
    result.failures = pushed.failures;
    result.pushedCount = pushed.pushedCount;
    result.pushed = pushed.pushed;
    // The fetched ETag describes the hub's list before the creations. With two accounts pushed it
    // is dropped and the next run reads the full list; with none pushed it is kept.
    result.etag = pushed.pushedCount > 0 ? std::nullopt : fetched.etag;
    result.storeEtag = true;
    result.fetchedCount = static_cast<int>(fetched.accounts.size());
    co_return result;
}

// Works on copies: the list to return is updated as creations succeed, while the loop runs over
// the separate waiting list. A failure does not stop the remaining accounts.
QCoro::Task<SipAccountSyncCoordinator::PushOutcome> SipAccountSyncCoordinator::pushLocalOnly(QList<SipAccount> accounts,
                                                                                             SignIn signIn)
{
    PushOutcome outcome;
    outcome.accounts = accounts;
    QList<SipAccount> waiting;
    for (const auto &a : accounts) {
        // An account with a sync id already exists on the hub, and creating it again would
        // duplicate it; an opted-out one must not leave the device.
        if (a.origin() == AccountOrigin::local && !a.syncOptOut() && !a.syncId()) {
            waiting << a;
        }
    }
    // One after the other: each creation is sent once the one before it has been answered.
    for (const auto &account : waiting) {
        if (!signIn.stillHolds()) {
            // The token now belongs to another sign-in: nothing more goes to the hub.
            break;
        }
        auto creating = SipAccountSyncApi::create(buildPushPayload(account));
        const SipAccountSyncCreateResult created = co_await std::move(creating);
        if (created.status != SipAccountSyncCreateStatus::ok || !created.account) {
            // The account stays local without a sync id and is pushed again by the next run.
            outcome.failures << SyncPushFailure{account.id(), created.status};
            continue;
        }
        // Turns the account into a synchronised personal one under its unchanged local id. With
        // the hub's id and time stored, the next computePlan matches the record and finds it
        // unchanged unless the hub's copy is newer.
        SipAccountChanges changes;
        changes.syncId = std::optional<QString>(created.account->syncId);
        changes.origin = AccountOrigin::hub;
        changes.updatedAt = std::optional<QDateTime>(created.account->updatedAt);
        for (auto &a : outcome.accounts) {
            if (a.id() == account.id()) {
                a = a.copyWith(changes);
            }
        }
        // Lets mergeInto recognise this account if it was edited while the request was out, so
        // that the hub's id is not lost with the edit.
        outcome.pushed.insert(account.id());
        ++outcome.pushedCount;
    }
    co_return outcome;
}

// A three-way merge by local id. Started A, B; finished A2, B, C; stored now A, B2, D: A2 is taken
// because only the run changed it, B2 because only the device did, C as the run's addition and D
// as the device's. The result is A2, B2, C, D.
QList<SipAccount> SipAccountSyncCoordinator::mergeInto(const QList<SipAccount> &started,
                                                       const QList<SipAccount> &finished, const PushedAccounts &pushed,
                                                       const QList<SipAccount> &current)
{
    QHash<QString, SipAccount> before;
    for (const auto &a : started) {
        before.insert(a.id(), a);
    }
    QHash<QString, SipAccount> now;
    for (const auto &a : current) {
        now.insert(a.id(), a);
    }

    QList<SipAccount> out;
    QSet<QString> finalIds;
    for (const auto &f : finished) {
        finalIds.insert(f.id());
        const auto was = before.constFind(f.id());
        if (was == before.constEnd()) {
            out << f; // added by this run
            continue;
        }
        const auto is = now.constFind(f.id());
        // The removal wins even if the run updated the account, otherwise a deleted account would
        // come back.
        if (is == now.constEnd()) {
            continue; // removed on this device while the run was out
        }
        // One rule per branch, in order of precedence; two rules keeping the same record stay apart
        // because the rules between them come first.
        // NOLINTBEGIN(bugprone-branch-clone)
        if (sameAccount(f, *was)) {
            out << *is; // the run left it alone: what is stored now stands
        } else if (sameAccount(*is, *was)) {
            out << f; // only the run changed it
        } else if (pushed.contains(f.id())) {
            // Edited while it was being created on the hub: keep the edit, take the hub's id.
            out << (is->syncId() ? *is
                                 : is->copyWith(
                                     {.syncId = f.syncId(), .origin = AccountOrigin::hub, .updatedAt = f.updatedAt()}));
        } else if (is->updatedAt() && f.updatedAt() && *is->updatedAt() > *f.updatedAt()) {
            out << *is; // changed here, and later than the hub record the run read
        } else {
            out << f;
        }
        // NOLINTEND(bugprone-branch-clone)
    }
    // An account that was there at the start but is missing from the final list was removed by the
    // run. It is not added back, even if it was edited meanwhile.
    for (const auto &a : current) {
        if (!before.contains(a.id()) && !finalIds.contains(a.id())) {
            out << a; // added on this device while the run was out
        }
    }
    return out;
}

// The status follows a fixed precedence: unauthenticated, forbidden, fetchError, and only then ok
// or notModified. A skipped stage takes no part.
SyncRunResult SipAccountSyncCoordinator::aggregate(const OrgStageResult &fernioExtension,
                                                   const std::optional<OrgStageResult> &org,
                                                   const std::optional<PersonalStageResult> &personal)
{
    SyncRunResult result;
    SyncPlan plan;
    // Without a personal stage the counts stay zero and the plan stays empty, so only the
    // organisation stages can make the run count as changed.
    if (personal) {
        if (personal->plan) {
            plan = *personal->plan;
        }
        result.failures = personal->failures;
        result.pushedCount = personal->pushedCount;
        result.etag = personal->etag;
        result.fetchedCount = personal->fetchedCount;
    }

    const bool extensionFailed = fernioExtension.status == SipAccountSyncStatus::error;
    const bool orgFailed = org && org->status == SipAccountSyncStatus::error;
    const bool personalFailed = personal && personal->status == SyncRunStatus::fetchError;
    if (fernioExtension.status == SipAccountSyncStatus::unauthenticated
        || (org && org->status == SipAccountSyncStatus::unauthenticated)
        || (personal && personal->status == SyncRunStatus::unauthenticated)) {
        result.status = SyncRunStatus::unauthenticated;
    } else if (personal && personal->status == SyncRunStatus::forbidden) {
        result.status = SyncRunStatus::forbidden;
    } else if (extensionFailed || orgFailed || personalFailed) {
        result.status = SyncRunStatus::fetchError;
        // With several failures the first stage in run order supplies the message. Each optional
        // is dereferenced only where its failed flag has shown it to be present.
        result.message = extensionFailed ? fernioExtension.message : orgFailed ? org->message : personal->message;
    } else {
        // A failed push counts as a change too: with no other effect, one failure gives ok, so the
        // caller gets to look at the failures.
        const bool changed = !plan.additions.isEmpty() || !plan.updates.isEmpty() || !plan.deletionCandidates.isEmpty()
                             || result.pushedCount > 0 || !result.failures.isEmpty() || fernioExtension.changed
                             || (org && org->changed);
        result.status = changed ? SyncRunStatus::ok : SyncRunStatus::notModified;
    }

    // With ok the plan is set even when empty, so callers may read it unchecked. For the other
    // statuses it is passed on only if the personal stage made one.
    if (result.status == SyncRunStatus::ok) {
        result.plan = plan;
    } else if (personal && personal->plan) {
        result.plan = personal->plan;
    }
    return result;
}
