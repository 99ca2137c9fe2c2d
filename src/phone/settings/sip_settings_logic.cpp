/*
 * Holds the state of the SIP account settings and runs the user's actions on it as coroutines.
 * open() starts load(), which fills the members and then drops an active account that may not be
 * used while signed out. Adding, editing and deleting change the stored list through
 * AccountRepository::update(), read the active id back, and only then copy both into the members
 * and emit changed(). While m_switchingId is set, no other switch, addition, edit or deletion can
 * start. The page can vanish during any wait, so members are used after one only behind a pointer
 * check or whileAlive.
 */
#include "phone/settings/sip_settings_logic.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sync/sip_account_sync_api.h"
#include "sip/ui/last_synced_subtitle.h"
#include "sip/voip_push_service.h"

#include <QPointer>

namespace {

DebugLogger &logger() { return DebugLogger::instance(); }

std::optional<QString> idOf(const std::optional<SipAccount> &account)
{
    return account ? std::optional<QString>(account->id()) : std::nullopt;
}

// Awaits the re-registration and a minimum delay started together; the error of the
// re-registration, if any, is passed on after both have ended.
QCoro::Task<> reregisterAtLeast(ActiveAccountChanged callback, std::optional<SipAccount> target, int minimumMs)
{
    // A QCoro::Task starts running when it is created, so the delay below counts alongside the
    // work and not after it.
    QCoro::Task<> work = callback(std::move(target));
    QCoro::Task<> wait = delay(minimumMs);
    std::exception_ptr error;
    try {
        co_await std::move(work);
    } catch (...) {
        // Stored instead of handled here, because co_await is not allowed inside a catch block and
        // the minimum delay must be waited out after a failure too.
        error = std::current_exception();
    }
    co_await std::move(wait);
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace

// The waits use whileAlive, except where steps must finish also when the page is gone meanwhile
// (the account store follows the user's choice, a switch re-registers, a failure is logged):
// those keep a pointer check around their page's own steps.
SipSettingsLogic::SipSettingsLogic(ActiveAccountChanged onActiveAccountChanged, SipSettingsView *view, QObject *parent)
    : QObject(parent), m_onActiveAccountChanged(std::move(onActiveAccountChanged)), m_view(view)
{
    // An empty callback is replaced by one that completes at once, so the other methods can call
    // and await it without a test.
    if (!m_onActiveAccountChanged) {
        m_onActiveAccountChanged = [](std::optional<SipAccount>) -> QCoro::Task<> { co_return; };
    }
}

void SipSettingsLogic::open()
{
    if (m_opened) {
        return;
    }
    // Set before the load starts and not cleared again, so further calls do nothing, even while
    // the first load is still running or after it failed.
    m_opened = true;
    fireAndForget(TASK_LABEL(SipSettingsLogic::load), load());
}

QCoro::Task<> SipSettingsLogic::load()
{
    QPointer<SipSettingsLogic> self(this);
    // The results are gathered in locals and moved to the members together once all four reads are
    // done; a failure halfway leaves no mixture of old and new state.
    QList<SipAccount> accounts;
    std::optional<QString> activeId;
    bool syncEnabled = false;
    std::optional<QDateTime> lastSynced;
    try {
        accounts = co_await AccountRepository::loadAll();
        activeId = co_await AccountRepository::loadActiveId();
        syncEnabled = co_await AccountRepository::loadSyncEnabled();
        lastSynced = co_await AccountRepository::loadLastSyncedAt();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger().log(QStringLiteral("SipSettingsScreen: アカウントを読み込めませんでした"), error);
        // The log entry above is written in any case, but the members and the view may be touched
        // only while this object exists.
        if (self) {
            m_loading = false;
            emit changed();
            m_view->showMessage(QStringLiteral("アカウントを読み込めませんでした: ")
                                + userFacingError(error, QStringLiteral("SipSettingsScreen._load")));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_accounts = accounts;
    m_activeId = activeId;
    m_syncEnabled = syncEnabled;
    m_lastSyncedAt = lastSynced;
    m_loading = false;
    emit changed();
    co_await enforceLoginRestrictions();
    if (!self) {
        co_return;
    }
    fireAndForget(TASK_LABEL(SipSettingsLogic::refreshMembership), refreshMembership());
}

QList<SipAccount> SipSettingsLogic::visibleAccounts() const
{
    QList<SipAccount> out;
    for (const SipAccount &a : m_accounts) {
        // Extensions are only left out of the list shown; they stay in m_accounts, which the login
        // check and the gateway registration work on.
        if (!a.isPbxExtension()) {
            out.append(a);
        }
    }
    return out;
}

bool SipSettingsLogic::isAccountEnabled(const SipAccount &account) const
{
    return isAccountUsable(account, AuthService::isAuthenticated());
}

bool SipSettingsLogic::canActivate(const SipAccount &account) const
{
    return !switching() && isAccountEnabled(account);
}

bool SipSettingsLogic::canEdit(const SipAccount &account) const
{
    // Accounts of origin org can't be edited, and through canDelete() they can't be deleted from
    // here either. During a switch this is false for every account.
    return !switching() && account.origin() != AccountOrigin::org;
}

bool SipSettingsLogic::canDelete(const SipAccount &account) const { return canEdit(account); }

bool SipSettingsLogic::showsSyncControls() const { return AuthService::isAuthenticated(); }

QString SipSettingsLogic::emptyHint() const
{
    if (showsSyncControls()) {
        return QStringLiteral("「アカウントを追加」から追加するか、下の「今すぐ同期」で組織配信を受け取れます");
    }
    return QStringLiteral("「アカウントを追加」から追加できます");
}

QString SipSettingsLogic::syncSubtitle() const
{
    if (m_syncEnabled) {
        return formatLastSyncedSubtitle(m_lastSyncedAt);
    }
    return QStringLiteral("自分で追加した SIP アカウントを、他の端末（PC／スマホ）と同期します");
}

QCoro::Task<> SipSettingsLogic::enforceLoginRestrictions()
{
    if (AuthService::isAuthenticated() || !m_activeId) {
        co_return;
    }
    // Keeps the active account only when it is found and usable. An id that matches no account
    // falls through the loop as well and is cleared like an unusable one.
    for (const SipAccount &a : m_accounts) {
        if (a.id() == *m_activeId && isAccountEnabled(a)) {
            co_return;
        }
    }
    QPointer<SipSettingsLogic> self(this);
    const ActiveAccountChanged callback = m_onActiveAccountChanged;
    co_await AccountRepository::saveActiveId(std::nullopt);
    // The registration follows the store also when the page has gone during the write (the
    // owner is then null and nothing after the callback runs).
    co_await whileAlive(self, callback(std::nullopt));
    m_activeId.reset();
    emit changed();
}

QCoro::Task<> SipSettingsLogic::refreshMembership()
{
    if (!AuthService::isAuthenticated()) {
        co_return;
    }
    try {
        // A failure is only logged and goes no further, so the account list stays usable without
        // the membership.
        co_await AuthService::fetchMembership();
    } catch (...) {
        logger().log(QStringLiteral("SipSettingsScreen: 所属組織の取得に失敗（表示をクリア）"),
                     std::current_exception());
    }
}

QCoro::Task<> SipSettingsLogic::setActive(SipAccount account)
{
    if (switching() || !isAccountEnabled(account)) {
        co_return;
    }
    QPointer<SipSettingsLogic> self(this);
    // Copied before the first wait: the store and the registration must still follow the choice
    // when this object has gone, and the members can't be read then.
    const ActiveAccountChanged callback = m_onActiveAccountChanged;
    SipSettingsView *view = m_view;
    std::optional<SipAccount> target;
    // Choosing the account that is already active turns it off. With "a" active, choosing "b"
    // makes b the target; choosing "a" leaves the target empty, so no id is saved and the callback
    // receives no account.
    if (m_activeId != account.id()) {
        target = account;
    }
    m_activeId = idOf(target);
    // Names the chosen account even when it is being turned off, so its card shows the progress.
    // It also makes switching() true, which holds off other actions until it is reset.
    m_switchingId = account.id();
    emit changed();
    try {
        co_await view->nextFrame();
        co_await AccountRepository::saveActiveId(idOf(target));
        co_await reregisterAtLeast(callback, target, minimumSwitchingMs);
    } catch (...) {
        if (self) {
            // The mark has to go before the error is passed on, or the page would stay locked
            // after a failed switch. The caller receives the exception.
            m_switchingId.reset();
            emit changed();
        }
        throw;
    }
    if (self) {
        m_switchingId.reset();
        emit changed();
    }
}

QCoro::Task<> SipSettingsLogic::addAccount()
{
    if (switching()) {
        co_return;
    }
    QPointer<SipSettingsLogic> self(this);
    SipSettingsView *view = m_view;
    const std::optional<AccountEditResult> result = co_await view->openEditor(std::nullopt);
    // Closing the editor without saving ends here. After this point the save runs to its end even
    // if the page goes away.
    if (!result || !result->isSaved()) {
        co_return;
    }
    const SipAccount saved = *result->account;
    // Works on the list the repository passes in and not on m_accounts, which may be older than
    // the store. The account is captured by value, so the function depends on nothing outside
    // itself.
    const auto change = [saved](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
        list.append(saved);
        return sortAccountsForDisplay(list);
    };
    const QList<SipAccount> list = co_await AccountRepository::update(change);
    std::optional<QString> activeId = co_await AccountRepository::loadActiveId();
    // The new account becomes active only if none is; an existing choice is left alone.
    if (!activeId) {
        // The phone screen follows the store's change counter; no re-registration from here.
        co_await AccountRepository::saveActiveId(saved.id());
        activeId = saved.id();
    }
    if (!self) {
        co_return;
    }
    m_accounts = list;
    m_activeId = activeId;
    emit changed();
    co_await autoSyncIfEnabled();
    if (!self) {
        co_return;
    }
    // Runs last because it passes m_accounts on, which must already contain the new account.
    co_await ensureUpstreamGateways();
}

bool SipSettingsLogic::changesRegistration(const SipAccount &before, const SipAccount &after)
{
    const SipAccountFields &a = before.fields();
    const SipAccountFields &b = after.fields();
    // Lists the fields whose change calls for a new registration; an edit limited to other fields
    // returns false and leaves the running one alone. A new field that affects the registration
    // has to be added here, or its change won't take effect at once.
    return a.server != b.server || a.sipUri != b.sipUri || a.sipDomain != b.sipDomain || a.password != b.password
           || a.displayName != b.displayName || a.transport != b.transport || a.allowBadCert != b.allowBadCert
           || a.keepAliveMethod != b.keepAliveMethod || a.keepAliveInterval != b.keepAliveInterval
           || a.dtmfMode != b.dtmfMode || a.codecs != b.codecs || a.mediaEncryption != b.mediaEncryption;
}

QCoro::Task<> SipSettingsLogic::reregisterEdited(SipAccount account)
{
    QPointer<SipSettingsLogic> self(this);
    const ActiveAccountChanged callback = m_onActiveAccountChanged;
    SipSettingsView *view = m_view;
    m_switchingId = account.id();
    emit changed();
    try {
        co_await view->nextFrame();
        co_await reregisterAtLeast(callback, account, minimumSwitchingMs);
    } catch (...) {
        // The phone screen reports its own failures to register.
        logger().log(QStringLiteral("SipSettingsScreen: 編集したアクティブアカウントの再登録に失敗"),
                     std::current_exception());
    }
    if (self) {
        m_switchingId.reset();
        emit changed();
    }
}

QCoro::Task<> SipSettingsLogic::editAccount(SipAccount account)
{
    if (!canEdit(account)) {
        co_return;
    }
    QPointer<SipSettingsLogic> self(this);
    SipSettingsView *view = m_view;
    const std::optional<AccountEditResult> result = co_await view->openEditor(account);
    if (!result) {
        co_return;
    }
    if (result->isDeleted()) {
        // A deletion is dropped when the page has gone, whereas a save below goes on to the store
        // regardless.
        if (self) {
            co_await performAccountDeletion(account);
        }
        co_return;
    }
    if (!result->isSaved()) {
        co_return;
    }
    const SipAccount updated = *result->account;
    const auto change = [updated](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
        bool replaced = false;
        for (SipAccount &a : list) {
            if (a.id() == updated.id()) {
                a = updated;
                replaced = true;
            }
        }
        if (!replaced) {
            // Gone from the store meanwhile (a sync run): the user's save still counts.
            list.append(updated);
        }
        // Sorted again because the edit may have changed what the order depends on, or added the
        // account at the end.
        return sortAccountsForDisplay(list);
    };
    const QList<SipAccount> list = co_await AccountRepository::update(change);
    const std::optional<QString> activeId = co_await AccountRepository::loadActiveId();
    if (!self) {
        co_return;
    }
    m_accounts = list;
    m_activeId = activeId;
    emit changed();
    // Compares the account as it was handed to the editor with the saved one. Without an active id
    // the first test is false, so an inactive account is stored but not registered.
    if (activeId == updated.id() && changesRegistration(account, updated)) {
        // A corrected password or server of the active account takes effect now, not at the next
        // start of the application.
        co_await reregisterEdited(updated);
        // The registration takes at least the minimum delay, long enough for the page to be
        // closed, so the pointer is checked again.
        if (!self) {
            co_return;
        }
    }
    co_await autoSyncIfEnabled();
    if (!self) {
        co_return;
    }
    co_await ensureUpstreamGateways();
}

QCoro::Task<> SipSettingsLogic::deleteAccount(SipAccount account)
{
    if (!canDelete(account)) {
        co_return;
    }
    SipSettingsView *view = m_view;
    // If the page goes while the question is open, whileAlive ends the coroutine here and nothing
    // is deleted.
    const bool yes = co_await whileAlive(
        this, view->confirmDelete(QStringLiteral("アカウントを削除"),
                                  QStringLiteral("「") + account.label() + QStringLiteral("」を削除しますか？")));
    if (!yes) {
        co_return;
    }
    co_await performAccountDeletion(account);
}

std::optional<QString> SipSettingsLogic::upstreamKeptNotice(const SipAccount &account, bool deletedAtHub)
{
    // The notice is for a signed-in user whose account took part in the sync but was not deleted
    // at the hub. A hub account with a sync id was deleted there first, so it gives none; a
    // locally added one without opt-out does.
    if (!AuthService::isAuthenticated() || account.isPbxExtension() || account.syncOptOut() || deletedAtHub) {
        return std::nullopt;
    }
    return QStringLiteral("「") + account.label()
           + QStringLiteral(
               "」を削除しました。hub 側の代理登録（お使いの PBX への登録）はこの端末から解除できないため、"
               "hub に残ります。");
}

QCoro::Task<> SipSettingsLogic::performAccountDeletion(SipAccount account)
{
    QPointer<SipSettingsLogic> self(this);
    const ActiveAccountChanged callback = m_onActiveAccountChanged;
    SipSettingsView *view = m_view;
    bool deletedAtHub = false;
    // The hub comes first: if it refuses, the method returns with the local list unchanged and the
    // user can try again. Accounts that opted out or have no sync id skip this step and are
    // removed only locally.
    if (account.origin() == AccountOrigin::hub && !account.syncOptOut() && account.syncId()) {
        const SipAccountSyncDeleteResult result = co_await SipAccountSyncApi::deleteAccount(*account.syncId());
        if (!result.ok) {
            if (self) {
                view->showMessage(QStringLiteral("削除に失敗しました: ")
                                  + result.error.value_or(QStringLiteral("不明なエラー")));
            }
            co_return;
        }
        deletedAtHub = true;
    }
    if (!account.isPbxExtension()) {
        co_await VoipPushService::releaseUpstreamGateway(account);
    }
    const QString id = account.id();
    const auto change = [id](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
        // Matches by id, so edits made to the stored account meanwhile don't matter, and an
        // account already gone leaves the list as it is.
        list.removeIf([&id](const SipAccount &a) { return a.id() == id; });
        return list;
    };
    const QList<SipAccount> list = co_await AccountRepository::update(change);
    std::optional<QString> activeId = co_await AccountRepository::loadActiveId();
    // The active id changes only when the deleted account held it. If no successor is found, the
    // empty id is saved and the callback is told that no account is active.
    if (activeId == id) {
        // The first account the list shows; a hidden PBX extension is never made active here.
        const std::optional<SipAccount> next = activeAccountAfterDeletion(list);
        activeId = idOf(next);
        co_await AccountRepository::saveActiveId(activeId);
        fireAndForget(TASK_LABEL(SipSettingsLogic::performAccountDeletion), callback(next));
    }
    // Everything above uses local copies, so the deletion is complete in the store even when the
    // page has closed; only the display is skipped.
    if (!self) {
        co_return;
    }
    m_accounts = list;
    m_activeId = activeId;
    emit changed();
    if (const auto notice = upstreamKeptNotice(account, deletedAtHub)) {
        view->showMessage(*notice);
    }
}

QCoro::Task<> SipSettingsLogic::ensureUpstreamGateways()
{
    QPointer<SipSettingsLogic> self(this);
    SipSettingsView *view = m_view;
    const int registered = co_await VoipPushService::ensureUpstreamGateways(m_accounts);
    logger().log(QStringLiteral("[upstream] 代理登録 ") + QString::number(registered)
                 + QStringLiteral(" 件 (fernio_hub#4847)"));
    const auto &failures = VoipPushService::lastUpstreamFailures();
    // Shows the first failure only, so three failed accounts produce one message and not three in
    // a row. The count is logged even without a page.
    if (!failures.isEmpty() && self) {
        view->showMessage(QStringLiteral("「") + failures.first().label + QStringLiteral("」")
                          + failures.first().message);
    }
}
