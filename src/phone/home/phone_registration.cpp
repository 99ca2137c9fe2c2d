#include "phone/home/phone_registration.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "kiosk/kiosk_credentials.h"
#include "phone/home/call_session.h"
#include "phone/home/caller_selectors.h"
#include "phone/home/sip_home_view_link.h"
#include "phone/phone_engine.h"
#include "platform/platform_info.h"
#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_registration_status.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"
#include "sip/voip_push_service.h"

#include <QPointer>

// The waits keep a pointer check around the registration's own steps, so what must finish also
// when the phone logic is gone meanwhile (the store is written, a failure is logged) does.
PhoneRegistration::PhoneRegistration(PhoneEngine &engine, CallerSelectors &selectors, const CallSession &call,
                                     const SipHomeViewLink &view, QObject *parent)
    : QObject(parent), m_engine(engine), m_selectors(selectors), m_call(call), m_view(view)
{}

bool PhoneRegistration::isSignedIn()
{
    const auto &token = AuthService::token();
    return token && !token->isEmpty();
}

bool PhoneRegistration::usesWebSocket() const { return m_engine.transport().usesWebSocket(); }

bool PhoneRegistration::agentStopped() const { return m_engine.client().agentStopped(); }

QString PhoneRegistration::userAgent() const
{
    return sipUserAgent(PlatformInfo::platformWord(),
                        m_appVersion.isEmpty() ? std::nullopt : std::optional<QString>(m_appVersion));
}

QCoro::Task<> PhoneRegistration::start()
{
    QString version;
    try {
        version = PlatformInfo::packageInfo().version;
    } catch (...) {
        version.clear();
    }
    m_appVersion = version;
    rebuild();
    logLine(QStringLiteral("app version: ") + version + QStringLiteral("  platform: ") + PlatformInfo::osName());
    fireAndForget(TASK_LABEL(PhoneRegistration::autoConnect), autoConnect());
    co_return;
}

QCoro::Task<> PhoneRegistration::loadActiveAccountLabel()
{
    const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
    const std::optional<QString> activeId = co_await whileAlive(this, AccountRepository::loadActiveId());
    std::optional<SipAccount> active;
    if (activeId) {
        for (const auto &a : accounts) {
            if (a.id() == *activeId) {
                active = a;
                break;
            }
        }
    }
    m_hasActiveAccount = active.has_value();
    m_activeAccountLabel = active ? active->label() : QString();
    m_selectors.setAccountPrefixGroup(active ? active->callerIdPrefixGroupId() : std::nullopt);
    m_upstreamUsername = active ? active->authUsername() : QString();
    m_upstreamDomain = active ? upstreamSipDomain(*active) : QString();
    m_selectors.dropSelectedPrefixIfHidden();
    rebuild();
    m_selectors.logPrefixVisibility();
    co_await refreshUpstreamStates();
}

QCoro::Task<> PhoneRegistration::refreshUpstreamStates()
{
    if (!usesWebSocket()) {
        co_return;
    }
    m_upstreamStates = co_await whileAlive(this, VoipPushService::fetchUpstreamStates());
    rebuild();
}

QCoro::Task<> PhoneRegistration::handleAccountsChanged()
{
    co_await whileAlive(this, loadActiveAccountLabel());
    co_await followStore();
}

namespace {

std::optional<SipAccount> accountWithId(const QList<SipAccount> &accounts, const std::optional<QString> &id)
{
    if (id) {
        for (const auto &a : accounts) {
            if (a.id() == *id) {
                return a;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Every change of the store that ends with an active account ends with that account registered,
// however the writes interleave with a connection attempt (the account list saves a first
// account before its active id; a switch or another write may come while a registration is
// under way): a change that arrives during an attempt is followed once that attempt has ended.
// An account registered already with the same settings is left as it is.
QCoro::Task<> PhoneRegistration::followStore()
{
    if (m_isConnecting) {
        m_storeChangedWhileConnecting = true;
        co_return;
    }
    if (agentStopped()) {
        // A change of the store is no user's action that may start the agent again: it is
        // followed once the user has.
        m_storeChangedWhileStopped = true;
        logLine(QStringLiteral("accounts changed: SIP エージェント停止中 — 再接続の操作の後に登録する"));
        co_return;
    }
    QPointer<PhoneRegistration> self(this);
    QList<SipAccount> accounts;
    std::optional<QString> activeId;
    try {
        accounts = co_await AccountRepository::loadAll();
        activeId = co_await AccountRepository::loadActiveId();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("accounts changed: ERROR ") + errorText(e));
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (m_isConnecting) {
        // An attempt began while the store was read: the store is followed when it ends.
        m_storeChangedWhileConnecting = true;
        co_return;
    }
    const std::optional<SipAccount> stored = accountWithId(accounts, activeId);
    if (m_skippedNoAccounts) {
        if (accounts.isEmpty()) {
            co_return;
        }
        logLine(QStringLiteral("accounts changed after empty-skip — re-run autoConnect to (re)register (#2959)"));
    } else if (!stored || isRegisteredAs(*stored)) {
        // No active account, or it is registered with these settings already.
        co_return;
    } else if (m_call.isInCall()) {
        // Followed again when the call is over.
        logLine(QStringLiteral("accounts changed: active account \"") + stored->label()
                + QStringLiteral("\" changed during a call — register after the call"));
        co_return;
    }
    const bool edited = !m_skippedNoAccounts && m_currentAccount && m_currentAccount->id() == stored->id();
    m_isConnecting = true;
    if (edited) {
        // An edit of the registered account (a corrected password, server or port).
        logLine(QStringLiteral("accounts changed: active account \"") + stored->label()
                + QStringLiteral("\" edited — re-register"));
        m_storeRegistration = *stored;
        co_await reregisterActive(*stored);
    } else {
        if (!m_skippedNoAccounts) {
            logLine(QStringLiteral("accounts changed: active account \"") + stored->label()
                    + QStringLiteral("\" is not the registered one — connect"));
        }
        co_await connectOnce(true);
    }
    if (self) {
        endConnectionAttempt();
    }
}

bool PhoneRegistration::isRegisteredAs(const SipAccount &account) const
{
    return m_currentAccount && m_currentAccount->id() == account.id()
           && !registrationSettingsDiffer(*m_currentAccount, account);
}

void PhoneRegistration::endConnectionAttempt()
{
    m_isConnecting = false;
    if (std::exchange(m_reconnectAfterAttempt, false)) {
        // The user's reconnect reads the store anew, whatever changed meanwhile.
        m_storeChangedWhileConnecting = false;
        fireAndForget(TASK_LABEL(PhoneRegistration::autoConnect), autoConnect());
        return;
    }
    if (std::exchange(m_storeChangedWhileConnecting, false)) {
        fireAndForget(TASK_LABEL(PhoneRegistration::followStore), followStore());
    }
}

QCoro::Task<> PhoneRegistration::reregisterActive(SipAccount account)
{
    QPointer<PhoneRegistration> self(this);
    try {
        co_await registerAccount(account);
        if (!self) {
            co_return;
        }
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        if (!self) {
            co_return;
        }
        co_await ensureOrgRegistered(accounts, account);
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        logLine(QStringLiteral("reconnect failed: ") + error);
        if (self) {
            // A switch that follows may try these settings again.
            m_storeRegistration.reset();
            m_view.message(QStringLiteral("再接続に失敗しました: ") + humanizeSipReason(error));
        }
    }
}

// Sign-out (or a sign-in as another hub user) is about to delete the synchronised accounts:
// their registrations go first, behind every registration already requested, so none is left
// standing for an account that no longer exists. What the purge leaves in the store is followed
// through its change afterwards.
QCoro::Task<> PhoneRegistration::releaseSyncedRegistrations()
{
    QPointer<PhoneRegistration> self(this);
    PhoneEngine &engine = m_engine;
    if (m_isConnecting) {
        // An attempt that read the store before the purge registers nothing more.
        m_storeChangedWhileConnecting = true;
    }
    if (m_currentAccount && m_currentAccount->origin() != AccountOrigin::local) {
        logLine(QStringLiteral("purgeSyncedData: 同期アカウント \"") + m_currentAccount->label()
                + QStringLiteral("\" の登録を解除する"));
        m_currentAccount.reset();
        m_storeRegistration.reset();
        try {
            auto unregistering =
                serializeRegistration([client = engine.client()]() mutable { return client.unregister(); });
            co_await std::move(unregistering);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("purgeSyncedData: 登録解除に失敗 ") + errorText(e));
        }
        if (self) {
            m_regState = RegistrationState::none;
            m_regFailureText.clear();
            m_regFailureReason.clear();
            m_regFailureCode = 0;
            m_regFailureStatus = 0;
            SipRegistrationStatus::clearActive();
            rebuild();
        }
    }
    // The organisation extension is a synchronised account in every case.
    co_await engine.coordinator().clearOrgRegistration();
}

// ---- registration ---------------------------------------------------------------------------

QCoro::Task<> PhoneRegistration::autoConnect()
{
    if (m_isConnecting) {
        co_return;
    }
    QPointer<PhoneRegistration> self(this);
    m_isConnecting = true;
    co_await connectOnce(false);
    if (self) {
        endConnectionAttempt();
    }
}

// One automatic connection; the caller holds m_isConnecting. followingStore: a change of the store
// asked for it, so a switch to the same account handed over afterwards only follows it.
QCoro::Task<> PhoneRegistration::connectOnce(bool followingStore)
{
    QPointer<PhoneRegistration> self(this);
    logLine(QStringLiteral("_autoConnect: start"));
    try {
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        const std::optional<QString> activeId = co_await AccountRepository::loadActiveId();
        if (!self) {
            co_return;
        }
        if (accounts.isEmpty()) {
            m_skippedNoAccounts = true;
            logLine(QStringLiteral("_autoConnect: no accounts saved — skip"));
            co_return;
        }
        m_skippedNoAccounts = false;
        if (agentStopped()) {
            // Automatic traffic never starts a stopped agent: the user's action does.
            logLine(QStringLiteral("_autoConnect: skip (SIP エージェント停止中 — ユーザーの操作で再接続する)"));
            m_storeChangedWhileStopped = m_storeChangedWhileStopped || followingStore;
            co_return;
        }
        const bool nativeCall = co_await m_engine.client().hasActiveCall();
        if (!self) {
            co_return;
        }
        if (nativeCall) {
            logLine(
                QStringLiteral("_autoConnect: skip (call active — callkit=false native=true・再初期化で通話を切らない "
                               "#3570)"));
            co_return;
        }
        if (m_storeChangedWhileConnecting) {
            // What was read is stale; the store is followed again when this attempt ends.
            logLine(QStringLiteral("_autoConnect: accounts changed meanwhile — read them again"));
            co_return;
        }
        if (!activeId) {
            logLine(
                QStringLiteral("_autoConnect: no active account — register hub org (own ext) for room calls (#995)"));
            SipRegistrationStatus::clearActive();
            co_await ensureOrgRegistered(accounts, std::nullopt);
            co_return;
        }
        const std::optional<SipAccount> active = accountWithId(accounts, activeId);
        if (!active) {
            logLine(QStringLiteral("_autoConnect: active account not found — skip"));
            co_return;
        }
        if (!isAccountUsable(*active, isSignedIn())) {
            logLine(QStringLiteral("_autoConnect: active account \"") + active->label()
                    + QStringLiteral("\" not usable while logged out — deselect"));
            co_await AccountRepository::saveActiveId(std::nullopt);
            if (self) {
                m_activeAccountLabel.clear();
                m_hasActiveAccount = false;
                rebuild();
            }
            co_return;
        }
        if (followingStore && isRegisteredAs(*active)) {
            // The account list's switch to it came first.
            logLine(QStringLiteral("_autoConnect: \"") + active->label()
                    + QStringLiteral("\" is registered already — nothing to do"));
            co_return;
        }
        logLine(QStringLiteral("_autoConnect: using account \"") + active->label() + QStringLiteral("\""));
        if (followingStore) {
            m_storeRegistration = *active;
        }
        co_await registerAccount(*active);
        if (!self) {
            co_return;
        }
        if (!m_currentAccount || m_currentAccount->id() != active->id()) {
            // A switch or the purge of the synchronised accounts came meanwhile and decides.
            logLine(QStringLiteral("_autoConnect: \"") + active->label()
                    + QStringLiteral("\" is no longer the active endpoint — stop"));
            co_return;
        }
        co_await ensureOrgRegistered(accounts, *active);
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        const QString text = humanizeSipReason(error);
        logLine(QStringLiteral("_autoConnect: ERROR ") + error + QStringLiteral(" (humanized: ") + text
                + QStringLiteral(")"));
        if (self) {
            m_regState = RegistrationState::failed;
            m_regFailureText = text;
            m_regFailureReason = error;
            m_regFailureCode = 0;
            m_regFailureStatus = 0;
            rebuild();
        }
    }
}

QCoro::Task<> PhoneRegistration::registerAccount(SipAccount account)
{
    logLine(QStringLiteral("_registerAccount: label=\"") + account.label() + QStringLiteral("\" sipUri=")
            + account.sipUri() + QStringLiteral(" server=") + account.server() + QStringLiteral(" transport=")
            + account.transport());
    m_currentAccount = account;
    // Whatever asked for it (the automatic connection, a switch, an edit): the status record
    // names the account now handed to registration.
    SipRegistrationStatus::updateActive(account);
    if (m_storeRegistration && m_storeRegistration->id() != account.id()) {
        m_storeRegistration.reset();
    }
    // The kiosk's account keeps the kiosk's User-Agent, whichever path registers it.
    const QString agent = account.id() == kioskAccountId ? kioskSipUserAgent(m_appVersion) : userAgent();
    co_await registerSipAccount(m_engine.client(), account, agent);
}

QCoro::Task<> PhoneRegistration::ensureOrgRegistered(QList<SipAccount> accounts, std::optional<SipAccount> active)
{
    const std::optional<SipAccount> org = selectHubOrgAccount(accounts);
    const bool orgIsActive = org && active && org->id() == active->id();
    OrgEndpointStatus status = OrgEndpointStatus::notProvisioned;
    if (m_view.isChatFlavor()) {
        try {
            co_await m_engine.coordinator().ensureOrgRegistered(accounts, active, userAgent());
        } catch (const std::exception &e) {
            logLine(QStringLiteral("_ensureOrgRegistered: ERROR ") + errorText(e)
                    + QStringLiteral(" (ルーム着信の内線登録に失敗)"));
        }
        if (!org) {
            status = OrgEndpointStatus::notProvisioned;
        } else if (orgIsActive) {
            status = OrgEndpointStatus::activeItself;
        } else {
            status = m_engine.coordinator().holdsRegistration() ? OrgEndpointStatus::dualRegistered
                                                                : OrgEndpointStatus::notRegistered;
        }
    } else {
        status = !org          ? OrgEndpointStatus::notProvisioned
                 : orgIsActive ? OrgEndpointStatus::activeItself
                               : OrgEndpointStatus::onDemand;
    }
    SipRegistrationStatus::updateOrg(org, status);
}

QCoro::Task<> PhoneRegistration::onActiveAccountChanged(std::optional<SipAccount> account)
{
    QPointer<PhoneRegistration> self(this);
    // The user chose an account: a stopped agent is started again to register it.
    const bool restarted = account && agentStopped();
    if (restarted) {
        m_engine.client().restartByUser();
    }
    // The account list hands over its choice or its edit of the active account after saving it;
    // the store's change may have registered exactly these settings already, and the switch then
    // only follows it instead of registering a second time.
    const bool alreadyRegistering =
        !restarted && account && m_storeRegistration && m_storeRegistration->id() == account->id() && m_currentAccount
        && m_currentAccount->id() == account->id() && !registrationSettingsDiffer(*m_storeRegistration, *account);
    m_storeRegistration.reset();
    if (account) {
        // Set before the unregistration below, so the store's change of this very edit compares
        // against the new settings and does not register them as well.
        m_currentAccount = account;
    }
    if (alreadyRegistering) {
        logLine(QStringLiteral("onActiveAccountChanged: \"") + account->label()
                + QStringLiteral("\" は保存時に登録済み — 二重登録しない"));
        m_activeAccountLabel = account->label();
        m_hasActiveAccount = true;
        rebuild();
        co_return;
    }
    try {
        co_await m_engine.client().unregister();
    } catch (...) {
        // The stack is initialised anew by the registration below.
    }
    if (!self) {
        co_return;
    }
    m_engine.coordinator().onGlobalUnregister();
    m_activeAccountLabel = account ? account->label() : QString();
    m_hasActiveAccount = account.has_value();
    m_selectors.dropSelectedPrefixIfHidden();
    rebuild();
    if (!account) {
        co_return;
    }
    auto waiter = std::make_shared<OneShotEvent>();
    m_registrationWaiter = waiter;
    try {
        co_await registerAccount(*account);
        if (!self) {
            co_return;
        }
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        if (!self) {
            co_return;
        }
        co_await ensureOrgRegistered(accounts, *account);
        if (!self) {
            co_return;
        }
        AppTimer::singleShot(accountSwitchWaitMs, this, [waiter] { waiter->fire(); });
        co_await *waiter;
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        logLine(QStringLiteral("reconnect failed: ") + error);
        if (self) {
            m_view.message(QStringLiteral("再接続に失敗しました: ") + humanizeSipReason(error));
        }
    }
    if (self && m_registrationWaiter == waiter) {
        m_registrationWaiter.reset();
    }
}

QCoro::Task<> PhoneRegistration::onNetworkRegained()
{
    if (usesWebSocket()) {
        // "PJSIP" names the native SIP stack, here the SIP agent process on liblinphone.
        logLine(QStringLiteral("network 復帰 — WebSocket 方式なので PJSIP は張り直さない (fernio_hub#4802)"));
        co_return;
    }
    logLine(QStringLiteral("network 復帰 — 自動再登録する (#3031)"));
    m_engine.coordinator().onGlobalUnregister();
    co_await autoConnect();
}

// The active account is registered with the agent on both call paths (the automatic connection
// does not ask which), so the reconnect works on the WebSocket path too. It registers again
// whatever the state says: the user asks for it because something does not work.
QCoro::Task<> PhoneRegistration::reconnectByHand()
{
    logLine(QStringLiteral("SIP の再接続（ユーザー操作）"));
    m_engine.client().restartByUser();
    m_engine.coordinator().onGlobalUnregister();
    if (m_isConnecting) {
        // Not dropped as an automatic trigger would be: it runs once the attempt under way ends.
        m_reconnectAfterAttempt = true;
        co_return;
    }
    co_await autoConnect();
}

void PhoneRegistration::onAgentStoppedChanged(bool stopped)
{
    rebuild();
    if (!stopped) {
        logLine(QStringLiteral("SIP エージェントが動き出した"));
        if (std::exchange(m_storeChangedWhileStopped, false)) {
            fireAndForget(TASK_LABEL(PhoneRegistration::followStore), followStore());
        }
        return;
    }
    logLine(QStringLiteral("SIP エージェント停止（自動の再接続なし）— ユーザーの操作を待つ"));
    // The status row keeps offering the reconnect after the banner has gone.
    QPointer<PhoneRegistration> self(this);
    m_view.messageWithAction(SipAgentProcess::gaveUpText(), QStringLiteral("再接続"), [self] {
        if (self) {
            fireAndForget(TASK_LABEL(PhoneRegistration::reconnectByHand), self->reconnectByHand());
        }
    });
}

QCoro::Task<> PhoneRegistration::restartStoppedAgentForCall()
{
    if (!agentStopped()) {
        co_return;
    }
    logLine(QStringLiteral("発信: SIP エージェント停止中 — 起動し直して登録を待つ"));
    QPointer<PhoneRegistration> self(this);
    auto waiter = std::make_shared<OneShotEvent>();
    m_restartWaiter = waiter;
    m_engine.client().restartByUser();
    AppTimer::singleShot(agentRestartWaitMs, this, [waiter] { waiter->fire(); });
    co_await *waiter;
    if (self && m_restartWaiter == waiter) {
        m_restartWaiter.reset();
    }
}

void PhoneRegistration::onRegistrationEvent(const RegistrationStateEvent &event)
{
    m_engine.audioWarmup().onRegistrationState(event.state);
    const bool outcome = event.state == RegistrationState::registered || event.state == RegistrationState::failed;
    if (!event.accountId) {
        m_regState = event.state;
        if (event.state == RegistrationState::failed) {
            m_regFailureText = event.reason;
            m_regFailureReason = event.reason;
            m_regFailureCode = event.code;
            m_regFailureStatus = event.status;
        } else {
            m_regFailureText.clear();
            m_regFailureReason.clear();
            m_regFailureCode = 0;
            m_regFailureStatus = 0;
        }
        rebuild();
        SipRegistrationStatus::updateActive(std::nullopt, event.state,
                                            event.state == RegistrationState::failed ? event.reason : QString());
        if (outcome && m_registrationWaiter) {
            const auto waiter = m_registrationWaiter;
            waiter->fire();
        }
        // The call waiting for the restarted agent goes through the active account, whose state
        // it reads: the extension's outcome, which may come first, does not end the wait.
        if (outcome && m_restartWaiter) {
            const auto waiter = m_restartWaiter;
            waiter->fire();
        }
    }
}

RegistrationDiagnosis PhoneRegistration::connectionDiagnosis() const
{
    const QString host = m_currentAccount ? m_currentAccount->serverHost() : QString();
    const int port = m_currentAccount ? m_currentAccount->serverPortEffective() : 0;
    const QString transport = m_currentAccount ? m_currentAccount->transport() : QStringLiteral("UDP");
    // A stopped agent is the cause, whatever the last failure said.
    const QString reason = agentStopped() ? SipAgentProcess::gaveUpText() : m_regFailureReason;
    return diagnoseRegistration(host, m_regFailureStatus, port, reason, m_regFailureCode, transport);
}
