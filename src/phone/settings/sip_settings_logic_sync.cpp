/*
 * Runs the device sync behind the account page: it stores the on/off switch, starts runs through
 * SipAccountSyncCoordinator, then reloads the page's members from AccountRepository and reports
 * the outcome as a message. The switch enters through onSyncToggle, a manual or automatic run
 * through runManualSync; both turn away while m_syncBusy is set. The flows suspend at co_await and
 * the page may be destroyed meanwhile, so members are touched afterwards only behind a QPointer
 * check or whileAlive. Deletion candidates are settled by resolveDeletionCandidates inside the
 * manual run.
 */
#include "phone/settings/sip_settings_logic.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "sip/account_repository.h"
#include "sip/sync/sip_account_sync_api.h"

#include <QPointer>

// The page's device sync: the switch, a manual run, and the decisions about accounts the other
// devices no longer have.

void SipSettingsLogic::setSyncBusy(bool busy)
{
    m_syncBusy = busy;
    emit changed();
}

std::optional<QString> SipSettingsLogic::syncFailureMessage(SyncRunStatus status)
{
    // There is no default case, so a compiler that warns about incomplete switches points here
    // when a status is added. Callers take none as success.
    switch (status) {
    case SyncRunStatus::fetchError:
        return QStringLiteral("同期に失敗しました。ネットワークを確認してください。");
    case SyncRunStatus::forbidden:
        return QStringLiteral("現在ご利用いただけません。組織の管理者にご確認ください。");
    case SyncRunStatus::unauthenticated:
        return BrandTerms::loginRequiredSentence();
    case SyncRunStatus::ok:
    case SyncRunStatus::notModified:
        break;
    }
    return std::nullopt;
}

QString SipSettingsLogic::syncSummary(const SyncRunResult &result)
{
    QStringList parts;
    // Without a plan both counts are 0. Only non-zero counts make a part: 2 additions, 1 update,
    // nothing pushed and no failures give "2 件追加、1 件更新". Deletion candidates are not counted.
    const int additions = result.plan ? static_cast<int>(result.plan->additions.size()) : 0;
    const int updates = result.plan ? static_cast<int>(result.plan->updates.size()) : 0;
    if (additions > 0) {
        parts << QString::number(additions) + QStringLiteral(" 件追加");
    }
    if (updates > 0) {
        parts << QString::number(updates) + QStringLiteral(" 件更新");
    }
    if (result.pushedCount > 0) {
        parts << QString::number(result.pushedCount) + QStringLiteral(" 件を hub に登録");
    }
    if (!result.failures.isEmpty()) {
        parts << QString::number(result.failures.size()) + QStringLiteral(" 件の登録に失敗");
    }
    if (parts.isEmpty()) {
        return QStringLiteral("同期しました（差分なし）。");
    }
    return parts.join(QStringLiteral("、"));
}

QCoro::Task<> SipSettingsLogic::onSyncToggle(bool value)
{
    // A press during a running flow is dropped, not queued. enableSync and disableSync do not
    // check m_syncBusy themselves, so callers have to come through here.
    if (m_syncBusy) {
        co_return;
    }
    if (value) {
        co_await enableSync();
    } else {
        co_await disableSync();
    }
}

QCoro::Task<> SipSettingsLogic::disableSync()
{
    QPointer<SipSettingsLogic> self(this);
    SipSettingsView *view = m_view;
    setSyncBusy(true);
    try {
        // m_syncEnabled follows only after both writes have succeeded. If one throws, the member
        // keeps its value, the busy state is cleared and the exception goes on to the caller.
        co_await AccountRepository::saveSyncEnabled(false);
        co_await AccountRepository::clearAllSyncEtags();
    } catch (...) {
        if (self) {
            setSyncBusy(false);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    m_syncEnabled = false;
    emit changed();
    view->showMessage(QStringLiteral("同期を無効にしました。"));
    setSyncBusy(false);
}

QCoro::Task<> SipSettingsLogic::enableSync()
{
    QPointer<SipSettingsLogic> self(this);
    SipSettingsView *view = m_view;
    setSyncBusy(true);
    try {
        // The switch is stored as on before the run and stored as off again if the run reports a
        // failure.
        co_await AccountRepository::saveSyncEnabled(true);
        const SyncRunResult result = co_await SipAccountSyncCoordinator::runOnce();
        if (!self) {
            co_return;
        }
        // notModified has no failure message, so it enables the switch just as ok does.
        if (const auto failure = syncFailureMessage(result.status)) {
            co_await AccountRepository::saveSyncEnabled(false);
            if (self) {
                m_syncEnabled = false;
                emit changed();
                view->showMessage(*failure);
            }
        } else {
            const QList<SipAccount> list = co_await AccountRepository::loadAll();
            if (self) {
                m_accounts = list;
                m_syncEnabled = true;
                m_lastSyncedAt = Clock::now();
                emit changed();
                view->showMessage(QStringLiteral("同期を有効にしました。"));
            }
        }
    } catch (...) {
        if (self) {
            setSyncBusy(false);
        }
        throw;
    }
    if (self) {
        setSyncBusy(false);
    }
}

QCoro::Task<> SipSettingsLogic::reloadListAndTime()
{
    // All three values are loaded into locals first and assigned together, so no suspension falls
    // between the assignments and a failing load leaves the old state whole.
    const QList<SipAccount> list = co_await whileAlive(this, AccountRepository::loadAll());
    const std::optional<QDateTime> last = co_await whileAlive(this, AccountRepository::loadLastSyncedAt());
    const std::optional<QString> activeId = co_await whileAlive(this, AccountRepository::loadActiveId());
    m_accounts = list;
    m_lastSyncedAt = last;
    m_activeId = activeId;
    emit changed();
}

QCoro::Task<> SipSettingsLogic::runManualSync()
{
    if (m_syncBusy) {
        co_return;
    }
    SipSettingsView *view = m_view;
    // No co_await lies between the check above and this call, so a second press cannot slip in
    // between.
    setSyncBusy(true);
    // Every step is awaited while alive, so the busy state is cleared only while the page is there.
    const auto syncAndReport = [this, view]() -> QCoro::Task<> {
        // The lambda is a coroutine that reads this and view from its closure object, so the
        // closure has to outlive the task; as a named local it does.
        const SyncRunResult result = co_await whileAlive(this, SipAccountSyncCoordinator::runOnce());
        // Reloading comes before the status is looked at, so the list shows the stored accounts
        // after a failed run too.
        co_await whileAlive(this, reloadListAndTime());
        if (const auto failure = syncFailureMessage(result.status)) {
            view->showMessage(*failure);
        } else if (result.status == SyncRunStatus::notModified) {
            view->showMessage(QStringLiteral("差分はありません。"));
        } else {
            if (result.plan && !result.plan->deletionCandidates.isEmpty()) {
                // Putting the decision off returns normally from here, so the second reload and
                // the summary still follow.
                co_await whileAlive(this, resolveDeletionCandidates(result.plan->deletionCandidates));
                co_await whileAlive(this, reloadListAndTime());
            }
            view->showMessage(syncSummary(result));
        }
    };
    // A failure comes back as a value, so the busy state can be cleared before the exception is
    // thrown on.
    const auto synced = co_await tryWhileAlive(this, syncAndReport());
    setSyncBusy(false);
    if (!synced) {
        std::rethrow_exception(synced.error());
    }
}

QCoro::Task<> SipSettingsLogic::resolveDeletionCandidates(QList<SipAccount> candidates)
{
    QPointer<SipSettingsLogic> self(this);
    // Copied before the first suspension: the registration has to follow the store even when the
    // page, and this member with it, is gone by then.
    const ActiveAccountChanged callback = m_onActiveAccountChanged;
    SipSettingsView *view = m_view;
    const std::optional<SyncDeletionDecisions> decisions =
        co_await whileAlive(this, view->askDeletionDecisions(candidates));
    if (!decisions) {
        co_return;
    }
    // The store follows the decisions, and the registration the store, also when the page goes
    // meanwhile; the page's own state only while it lives.
    const bool activeCleared = co_await applySyncDeletionDecisions(*decisions);
    if (!activeCleared) {
        co_return;
    }
    co_await whileAlive(self, callback(std::nullopt));
    m_activeId.reset();
    emit changed();
}

QCoro::Task<> SipSettingsLogic::autoSyncIfEnabled()
{
    // Reads the page's own flag, not the store, so it must have been loaded before.
    if (m_syncEnabled) {
        co_await runManualSync();
    }
}
