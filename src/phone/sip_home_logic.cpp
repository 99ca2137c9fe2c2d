/*
 * Drives the phone screen: it keeps the SIP account registered, places, answers and ends calls,
 * and holds the dial field. One shared instance outlives the screens, which attach and detach as
 * its view. Engine events arrive queued in onSipEvent and change the registration or call state;
 * button presses start coroutines that wait for the engine and then look whether the logic still
 * exists. m_isConnecting keeps automatic registrations from overlapping, m_placingCall keeps a
 * second call from being placed meanwhile, and m_callGeneration tells a late timer that its call
 * is no longer the current one.
 */
#include "phone/sip_home_logic.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/call_alerts/local_notification_service.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/sip_text/sip_from_text.h"
#include "kiosk/kiosk_credentials.h"
#include "onboarding/microphone_permission.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_info.h"
#include "platform/sip_agent_process.h"
#include "platform/sip_channel_contract.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/call_kit_service.h"
#include "sip/call_ui_state.h"
#include "sip/caller_id_prefix/caller_id_prefix_repository.h"
#include "sip/connectivity_monitor.h"
#include "sip/failed_call_message.h"
#include "sip/sip_registration_status.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"
#include "sip/voip_push_service.h"
#include "sip/websocket/call_control_service.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Holds the shared logic in a function-local static, created on first use. It is returned by
// reference so that shared() can fill the same slot that the quit handler and
// resetSharedForTests() empty.
std::unique_ptr<SipHomeLogic> &sharedHolder()
{
    static std::unique_ptr<SipHomeLogic> logic;
    return logic;
}

const QRegularExpression &dialCharacter()
{
    static const QRegularExpression re(QStringLiteral("^[0-9*#+]$"));
    return re;
}

const QRegularExpression &notDialCharacter()
{
    static const QRegularExpression re(QStringLiteral("[^0-9*#+]"));
    return re;
}

// Accepts a leading 0 followed by nine or ten digits, ten or eleven in all: 0123456789 and
// 01234567890 match, 123456789 and 0123 do not. onCallPressed applies it only to calls that leave
// through a room; other calls are checked with isDialString.
const QRegularExpression &outsideNumber()
{
    static const QRegularExpression re(QStringLiteral("^0\\d{9,10}$"));
    return re;
}

// Recognises, from the error text alone, the one failure after which placeRoomCall registers the
// extension anew and tries again. The symbolic name, the number or the plain words are enough on
// their own, since a text may carry just one of them.
bool isUnsupportedTransport(const QString &text)
{
    return text.contains(QStringLiteral("PJSIP_EUNSUPTRANSPORT")) || text.contains(QStringLiteral("171060"))
           || text.contains(QStringLiteral("Unsupported transport"));
}

QString eventKindName(const SipEvent &event)
{
    if (event.as<CallStateEvent>()) {
        return QStringLiteral("CallStateEvent");
    }
    if (event.as<RegistrationStateEvent>()) {
        return QStringLiteral("RegistrationStateEvent");
    }
    if (event.as<IncomingCallEvent>()) {
        return QStringLiteral("IncomingCallEvent");
    }
    if (event.as<TransferStatusEvent>()) {
        return QStringLiteral("TransferStatusEvent");
    }
    if (event.as<SipLogEvent>()) {
        return QStringLiteral("SipLogEvent");
    }
    return QStringLiteral("UnknownSipEvent");
}

} // namespace

// ---- construction and screen instances --------------------------------------------------------

// The waits use whileAlive, except where steps must finish also when the logic is gone meanwhile
// (the call banner and ringing are cleared, the store is written, a failure is logged): those
// keep a pointer check around the logic's own steps.
SipHomeLogic::SipHomeLogic(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_engine(dependencies.engine ? *dependencies.engine : PhoneEngine::instance()),
      m_deps(std::move(dependencies))
{
    m_durationTimer = new AppTimer(this);
    m_durationTimer->setInterval(durationTickMs);
    connect(m_durationTimer, &AppTimer::timeout, this, [this] {
        // The call time is a count of ticks, not a difference of clock readings, so the interval
        // has to stand for one second. The confirmed state sets the count to 0 and restarts the
        // timer; endOfCall reads it as the duration for the history.
        ++m_callSeconds;
        rebuild();
        publishCallBanner(true);
    });
    m_ringingHeartbeat = new AppTimer(this);
    m_ringingHeartbeat->setInterval(ringingLogMs);
    connect(m_ringingHeartbeat, &AppTimer::timeout, this, &SipHomeLogic::onRingingTick);
}

SipHomeLogic::~SipHomeLogic()
{
    // Only the listeners go: the engine, its registrations and a running call stay.
    if (m_listening) {
        // Undone only if listenOnce did it: a logic that no view ever attached to has connected
        // nothing.
        CallKitService::detachWebSocketEvents();
    }
    if (m_connectivity) {
        m_connectivity->dispose();
    }
    // publishCallBanner puts this action into shared state that outlives the logic. It is taken
    // out here so that the banner keeps no way back to an object that has gone.
    if (RoomCallUiState::hangUpAction()) {
        RoomCallUiState::hangUpAction() = nullptr;
    }
}

// Builds the logic on the first call and hands out the same one afterwards. After a reset the next
// call builds a new one and connects a further quit handler; the second of two handlers then finds
// the holder empty already.
SipHomeLogic &SipHomeLogic::shared()
{
    auto &logic = sharedHolder();
    if (!logic) {
        if (auto *app = QCoreApplication::instance()) {
            // Gone before the application object and before the engine (connected first).
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { sharedHolder().reset(); });
        }
        logic = std::make_unique<SipHomeLogic>();
    }
    return *logic;
}

void SipHomeLogic::resetSharedForTests() { sharedHolder().reset(); }

void SipHomeLogic::log(const QString &line) const { DebugLogger::instance().log(line); }

// Shows a text through the attached view. A coroutine started from a screen may end after that
// screen was closed, so a missing view is an expected case: the text then goes to the log and is
// not kept for the next view.
void SipHomeLogic::message(const QString &text)
{
    if (m_view) {
        m_view->showMessage(text);
    } else {
        log(QStringLiteral("通知メッセージを表示できませんでした（画面が無い）: ") + text);
    }
}

// Connects the logic to the engine, the app lifecycle, the stores and the network monitor when the
// first view attaches. The flag makes later calls return at once; without it a reopened screen
// would connect the handlers again and one incoming call would be handled twice.
void SipHomeLogic::listenOnce()
{
    if (m_listening) {
        return;
    }
    m_listening = true;
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &SipHomeLogic::onResumed);
    // Queued: an event sent while a command is still running (a WebSocket call refused at once)
    // is handled after the step that sent the command, as the steps expect.
    connect(&m_engine.transport(), &CallTransport::event, this, &SipHomeLogic::onSipEvent, Qt::QueuedConnection);
    m_engine.startTransport();
    CallKitService::attachWebSocketEvents(&m_engine.transport().webSocketEvents(), &WebSocketCallCoordinator::event);
    // After the other listeners of this publish (the shell moves to the phone page first).
    OutgoingCallRequest::notifier().listen(this, [this] {
        // A change to an empty value starts nothing. onOutgoingCallRequested runs one turn of the
        // event loop later, so it reads the value again and returns if the request has gone by
        // then.
        if (OutgoingCallRequest::notifier().value()) {
            QTimer::singleShot(0, this, [this] { onOutgoingCallRequested(); });
        }
    });
    m_engine.transport().inCallControlsAvailable().listen(this, [this] { rebuild(); });
    CallControlService::instance().connected().listen(this, [this] { rebuild(); });
    AuthService::authRevision().listen(this, [this] { rebuild(); });
    m_connectivity =
        new ConnectivityMonitor([this]() -> QCoro::Task<> { return onNetworkRegained(); }, m_deps.reachability, this);
    m_connectivity->start();
    AccountRepository::revision().listen(
        this, [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleAccountsChanged), handleAccountsChanged()); });
    AuthService::addBeforeSyncedDataPurge(this, [this] { return releaseSyncedRegistrations(); });
}

// Binds a view and refreshes what it shows. During a call the dial text and the pending call data
// stay, since the screen may be reopened in the middle of it; otherwise the field starts empty.
// The loads are not awaited and redraw the screen as their results come in. The chat flavour loads
// the rooms a call can leave from, the SIP flavour the caller ID prefixes. The first connection is
// started at the end of initVersion, not here.
void SipHomeLogic::attach(SipHomeView *view, const Settings &settings)
{
    m_view = view;
    m_viewObject = dynamic_cast<QObject *>(view);
    m_settings = settings;
    m_loginPromptDismissed = false;
    if (!isInCall()) {
        m_dialString.clear();
        m_dialDisplay.clear();
        resetPendingRoomCall();
    }
    listenOnce();
    fireAndForget(TASK_LABEL(SipHomeLogic::checkPermissions), checkPermissions());
    fireAndForget(TASK_LABEL(SipHomeLogic::loadActiveAccountLabel), loadActiveAccountLabel());
    fireAndForget(TASK_LABEL(SipHomeLogic::initVersion), initVersion());
    if (isChatFlavor()) {
        fireAndForget(TASK_LABEL(SipHomeLogic::loadNumberedRooms), loadNumberedRooms());
    } else {
        fireAndForget(TASK_LABEL(SipHomeLogic::loadCallerIdPrefixes), loadCallerIdPrefixes());
    }
    rebuild();
    if (m_settings.autofocus && m_view) {
        m_view->requestDialerFocus();
    }
}

// A new screen may attach before the old one detaches. The comparison makes the late call of the
// old screen do nothing, so it cannot take away the view that replaced it.
void SipHomeLogic::detach(SipHomeView *view)
{
    if (m_view != view) {
        return;
    }
    m_view = nullptr;
    m_viewObject = nullptr;
    log(QStringLiteral("SIPHomeScreen: 画面を閉じた（登録と通話はそのまま） state=") + textForm(m_callState));
}

// Focus is asked for only on the change from off to on. Setting the same value again must not pull
// the focus back to the dialer while the user is in another field.
void SipHomeLogic::setAutofocus(bool autofocus)
{
    const bool turnedOn = autofocus && !m_settings.autofocus;
    m_settings.autofocus = autofocus;
    if (turnedOn && m_view) {
        m_view->requestDialerFocus();
    }
}

// The override speaks of the SIP flavour, hence the negation: true means not chat, false means
// chat, and no override leaves the answer to the app variant.
bool SipHomeLogic::isChatFlavor(const std::optional<bool> &sipFlavorOverride)
{
    if (sipFlavorOverride) {
        return !*sipFlavorOverride;
    }
    return AppVariant::current() == AppVariantId::chat;
}

bool SipHomeLogic::shouldShowParkButton(bool isConferenceCall)
{
    return AppVariant::current() == AppVariantId::chat && !isConferenceCall;
}

bool SipHomeLogic::isSignedIn() const
{
    const auto &token = AuthService::token();
    // A stored but empty token counts as signed out. connectOnce passes this answer to
    // isAccountUsable, so it can decide whether the active account is kept or deselected.
    return token && !token->isEmpty();
}

bool SipHomeLogic::usesWebSocket() const { return m_engine.transport().usesWebSocket(); }

bool SipHomeLogic::inCallControlsAvailable() const { return m_engine.transport().inCallControlsAvailable().value(); }

QString SipHomeLogic::userAgent() const
{
    return sipUserAgent(PlatformInfo::platformWord(),
                        m_appVersion.isEmpty() ? std::nullopt : std::optional<QString>(m_appVersion));
}

// ---- start steps ----------------------------------------------------------------------------

QCoro::Task<> SipHomeLogic::initVersion()
{
    QString version;
    try {
        version = PlatformInfo::packageInfo().version;
    } catch (...) {
        version.clear();
    }
    m_appVersion = version;
    rebuild();
    log(QStringLiteral("app version: ") + version + QStringLiteral("  platform: ") + PlatformInfo::osName());
    // The first connection starts here because registerAccount puts the version into the
    // User-Agent, so m_appVersion must be set before. If the version cannot be read, the
    // connection still goes ahead and userAgent() passes no version on.
    fireAndForget(TASK_LABEL(SipHomeLogic::autoConnect), autoConnect());
    co_return;
}

// Asks for the notification permission first and for the microphone after it, so the two requests
// do not overlap. Each has its own try block: when the first fails, the failure is logged and the
// second is still made.
QCoro::Task<> SipHomeLogic::checkPermissions()
{
    try {
        co_await LocalNotificationService::init();
        co_await LocalNotificationService::requestPermission();
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("権限確認: 通知許可の取得に失敗"), e);
    }
    try {
        co_await MicrophonePermission::instance().request();
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("権限確認: マイク権限の取得に失敗"), e);
    }
}

// Copies what the screen and handleCall need of the active account into members. An active id that
// matches no stored account counts as no active account, and label, user name and domain become
// empty. The upstream fields are read later by upstreamChip and handleCall and are set only here,
// so a changed account has to pass through this step to reach them.
QCoro::Task<> SipHomeLogic::loadActiveAccountLabel()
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
    m_accountPrefixGroupId = active ? active->callerIdPrefixGroupId() : std::nullopt;
    m_upstreamUsername = active ? active->authUsername() : QString();
    m_upstreamDomain = active ? upstreamSipDomain(*active) : QString();
    dropSelectedPrefixIfHidden();
    rebuild();
    logPrefixVisibility();
    co_await refreshUpstreamStates();
}

// Does nothing unless the transport uses WebSocket. The stored states then stay as they were,
// which does not show, because upstreamChip gives no chip on the other transport.
QCoro::Task<> SipHomeLogic::refreshUpstreamStates()
{
    if (!usesWebSocket()) {
        co_return;
    }
    m_upstreamStates = co_await whileAlive(this, VoipPushService::fetchUpstreamStates());
    rebuild();
}

// The label and upstream fields are read first, so the screen names the new account even when
// followStore puts the registration off until a running attempt or call is over.
QCoro::Task<> SipHomeLogic::handleAccountsChanged()
{
    co_await whileAlive(this, loadActiveAccountLabel());
    co_await followStore();
}

namespace {

// Gives nothing both for a missing id and for an id that no account carries. A caller that treats
// the two differently has to test the id itself first, as connectOnce does.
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
QCoro::Task<> SipHomeLogic::followStore()
{
    if (m_isConnecting) {
        m_storeChangedWhileConnecting = true;
        co_return;
    }
    QPointer<SipHomeLogic> self(this);
    QList<SipAccount> accounts;
    std::optional<QString> activeId;
    try {
        accounts = co_await AccountRepository::loadAll();
        activeId = co_await AccountRepository::loadActiveId();
    } catch (const std::exception &e) {
        log(QStringLiteral("accounts changed: ERROR ") + errorText(e));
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
    // After a start without accounts, the first saved account leads straight to connectOnce, even
    // with no active id yet; connectOnce then sees to the organisation extension alone. In the
    // other cases a missing active account ends the step here. The call check is not needed on
    // this way, because connectOnce asks the engine for a running call itself.
    if (m_skippedNoAccounts) {
        if (accounts.isEmpty()) {
            co_return;
        }
        log(QStringLiteral("accounts changed after empty-skip — re-run autoConnect to (re)register (#2959)"));
    } else if (!stored || isRegisteredAs(*stored)) {
        // No active account, or it is registered with these settings already.
        co_return;
    } else if (isInCall()) {
        // Followed again when the call is over.
        log(QStringLiteral("accounts changed: active account \"") + stored->label()
            + QStringLiteral("\" changed during a call — register after the call"));
        co_return;
    }
    // The same id with other settings is an edit and is registered directly; another id, or the
    // first account after an empty store, goes through connectOnce. With account A registered, a
    // new password for A takes the first way and a switch to account B the second.
    const bool edited = !m_skippedNoAccounts && m_currentAccount && m_currentAccount->id() == stored->id();
    // Nothing is awaited between the last test of this flag and this line, so no other attempt can
    // begin in between.
    m_isConnecting = true;
    if (edited) {
        // An edit of the registered account (a corrected password, server or port).
        log(QStringLiteral("accounts changed: active account \"") + stored->label()
            + QStringLiteral("\" edited — re-register"));
        m_storeRegistration = *stored;
        co_await reregisterActive(*stored);
    } else {
        if (!m_skippedNoAccounts) {
            log(QStringLiteral("accounts changed: active account \"") + stored->label()
                + QStringLiteral("\" is not the registered one — connect"));
        }
        co_await connectOnce(true);
    }
    if (self) {
        endConnectionAttempt();
    }
}

// True when the account last handed to registration has this id and the same settings. It says
// nothing about success: m_currentAccount is set before the request goes out, and the outcome is
// kept in m_regState.
bool SipHomeLogic::isRegisteredAs(const SipAccount &account) const
{
    return m_currentAccount && m_currentAccount->id() == account.id()
           && !registrationSettingsDiffer(*m_currentAccount, account);
}

// The flag is cleared first, because followStore only leaves a mark and returns while it is set.
// The exchange reads the mark and takes it off in one step, so several changes during one attempt
// lead to one further run, which reads the newest store.
void SipHomeLogic::endConnectionAttempt()
{
    m_isConnecting = false;
    if (std::exchange(m_storeChangedWhileConnecting, false)) {
        fireAndForget(TASK_LABEL(SipHomeLogic::followStore), followStore());
    }
}

// Registers an edited account without the checks of connectOnce, since followStore has just found
// that it is the active one, that its settings differ and that no call is running. The caller
// holds m_isConnecting and ends the attempt. The organisation extension comes second, because its
// status depends on which account is active.
QCoro::Task<> SipHomeLogic::reregisterActive(SipAccount account)
{
    QPointer<SipHomeLogic> self(this);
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
        log(QStringLiteral("reconnect failed: ") + error);
        if (self) {
            // A switch that follows may try these settings again.
            m_storeRegistration.reset();
            message(QStringLiteral("再接続に失敗しました: ") + humanizeSipReason(error));
        }
    }
}

// Sign-out (or a sign-in as another hub user) is about to delete the synchronised accounts:
// their registrations go first, behind every registration already requested, so none is left
// standing for an account that no longer exists. What the purge leaves in the store is followed
// through its change afterwards.
QCoro::Task<> SipHomeLogic::releaseSyncedRegistrations()
{
    QPointer<SipHomeLogic> self(this);
    // The engine outlives the logic, so this reference still serves the last step of the coroutine
    // when the logic has gone during a wait.
    PhoneEngine &engine = m_engine;
    if (m_isConnecting) {
        // An attempt that read the store before the purge registers nothing more.
        m_storeChangedWhileConnecting = true;
    }
    if (m_currentAccount && m_currentAccount->origin() != AccountOrigin::local) {
        log(QStringLiteral("purgeSyncedData: 同期アカウント \"") + m_currentAccount->label()
            + QStringLiteral("\" の登録を解除する"));
        // Cleared before the wait. connectOnce compares m_currentAccount with its own account
        // after registering and stops when they differ, so an attempt under way does not go on to
        // register the organisation extension of a store about to be purged.
        m_currentAccount.reset();
        m_storeRegistration.reset();
        try {
            // The unregistration takes its turn behind requests already queued. The client is
            // captured by value, so the queued step does not reach into this logic, which may be
            // gone before its turn comes.
            auto unregistering =
                serializeRegistration([client = engine.client()]() mutable { return client.unregister(); });
            co_await std::move(unregistering);
        } catch (const std::exception &e) {
            log(QStringLiteral("purgeSyncedData: 登録解除に失敗 ") + errorText(e));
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

QCoro::Task<> SipHomeLogic::autoConnect()
{
    if (m_isConnecting) {
        co_return;
    }
    QPointer<SipHomeLogic> self(this);
    m_isConnecting = true;
    co_await connectOnce(false);
    if (self) {
        endConnectionAttempt();
    }
}

// One automatic connection; the caller holds m_isConnecting. followingStore: a change of the store
// asked for it, so a switch to the same account handed over afterwards only follows it.
QCoro::Task<> SipHomeLogic::connectOnce(bool followingStore)
{
    QPointer<SipHomeLogic> self(this);
    log(QStringLiteral("_autoConnect: start"));
    try {
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        const std::optional<QString> activeId = co_await AccountRepository::loadActiveId();
        if (!self) {
            co_return;
        }
        if (accounts.isEmpty()) {
            m_skippedNoAccounts = true;
            log(QStringLiteral("_autoConnect: no accounts saved — skip"));
            co_return;
        }
        // From here on the store is known to hold accounts, so followStore goes back to comparing
        // the active account with the registered one instead of connecting on the next change.
        m_skippedNoAccounts = false;
        const bool nativeCall = co_await m_engine.client().hasActiveCall();
        if (!self) {
            co_return;
        }
        // Registering sets the stack up again, which would cut a running call. The engine itself
        // is asked, and a call it reports ends the attempt without any change to the registration
        // state.
        if (nativeCall) {
            log(QStringLiteral("_autoConnect: skip (call active — callkit=false native=true・再初期化で通話を切らない "
                               "#3570)"));
            co_return;
        }
        if (m_storeChangedWhileConnecting) {
            // What was read is stale; the store is followed again when this attempt ends.
            log(QStringLiteral("_autoConnect: accounts changed meanwhile — read them again"));
            co_return;
        }
        // Having no active account is a valid state and not a failure. With no active account
        // handed on, the chat flavour can still register the organisation extension, which room
        // calls need.
        if (!activeId) {
            log(QStringLiteral("_autoConnect: no active account — register hub org (own ext) for room calls (#995)"));
            SipRegistrationStatus::clearActive();
            co_await ensureOrgRegistered(accounts, std::nullopt);
            co_return;
        }
        const std::optional<SipAccount> active = accountWithId(accounts, activeId);
        if (!active) {
            log(QStringLiteral("_autoConnect: active account not found — skip"));
            co_return;
        }
        // An account that cannot be used while signed out is deselected in the store as well as on
        // the screen. The next attempt then finds no active id and takes the branch above instead
        // of coming here again.
        if (!isAccountUsable(*active, isSignedIn())) {
            log(QStringLiteral("_autoConnect: active account \"") + active->label()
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
            log(QStringLiteral("_autoConnect: \"") + active->label()
                + QStringLiteral("\" is registered already — nothing to do"));
            co_return;
        }
        log(QStringLiteral("_autoConnect: using account \"") + active->label() + QStringLiteral("\""));
        if (followingStore) {
            m_storeRegistration = *active;
        }
        co_await registerAccount(*active);
        if (!self) {
            co_return;
        }
        // onActiveAccountChanged does not look at m_isConnecting, so another account may have
        // taken over during the registration. Going on would set the status of the organisation
        // extension against an account that is no longer active.
        if (!m_currentAccount || m_currentAccount->id() != active->id()) {
            // A switch or the purge of the synchronised accounts came meanwhile and decides.
            log(QStringLiteral("_autoConnect: \"") + active->label()
                + QStringLiteral("\" is no longer the active endpoint — stop"));
            co_return;
        }
        co_await ensureOrgRegistered(accounts, *active);
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        const QString text = humanizeSipReason(error);
        log(QStringLiteral("_autoConnect: ERROR ") + error + QStringLiteral(" (humanized: ") + text
            + QStringLiteral(")"));
        if (self) {
            // Shown like a failure reported by the engine, but with code and status 0, because an
            // exception brings only its text. The humanised text goes to the chip, the raw one to
            // the diagnosis.
            m_regState = RegistrationState::failed;
            m_regFailureText = text;
            m_regFailureReason = error;
            m_regFailureCode = 0;
            m_regFailureStatus = 0;
            rebuild();
        }
    }
}

// The shared last step of the automatic connection, a switch and an edit. m_currentAccount is set
// before the wait, so a change of the store that arrives during the registration is compared with
// the settings now being registered. Errors pass through to the caller, which decides what the
// user is told.
QCoro::Task<> SipHomeLogic::registerAccount(SipAccount account)
{
    log(QStringLiteral("_registerAccount: label=\"") + account.label() + QStringLiteral("\" sipUri=") + account.sipUri()
        + QStringLiteral(" server=") + account.server() + QStringLiteral(" transport=") + account.transport());
    m_currentAccount = account;
    // Whatever asked for it (the automatic connection, a switch, an edit): the status record
    // names the account now handed to registration.
    SipRegistrationStatus::updateActive(account);
    // The mark holds for the account it was set for. Registering another one drops it, so a later
    // switch back is not mistaken for a registration that has already been done.
    if (m_storeRegistration && m_storeRegistration->id() != account.id()) {
        m_storeRegistration.reset();
    }
    // The kiosk's account keeps the kiosk's User-Agent, whichever path registers it.
    const QString agent = account.id() == kioskAccountId ? kioskSipUserAgent(m_appVersion) : userAgent();
    co_await registerSipAccount(m_engine.client(), account, agent);
}

// Records how the organisation extension stands and, in the chat flavour, registers it first. No
// such account gives notProvisioned, and an extension that is itself the active account gives
// activeItself. Otherwise the chat flavour reports whether the coordinator holds a registration,
// while the SIP flavour reports onDemand, because there reregisterOrgForRoomCall registers it when
// a room call needs it.
QCoro::Task<> SipHomeLogic::ensureOrgRegistered(QList<SipAccount> accounts, std::optional<SipAccount> active)
{
    const std::optional<SipAccount> org = selectHubOrgAccount(accounts);
    const bool orgIsActive = org && active && org->id() == active->id();
    OrgEndpointStatus status = OrgEndpointStatus::notProvisioned;
    if (isChatFlavor()) {
        // A failure is logged and goes no further, or connectOnce would show the active account as
        // failed although it was handed over without an error. The status below then shows the
        // failure through holdsRegistration.
        try {
            co_await m_engine.coordinator().ensureOrgRegistered(accounts, active, userAgent());
        } catch (const std::exception &e) {
            log(QStringLiteral("_ensureOrgRegistered: ERROR ") + errorText(e)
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

// Completes when the switch has settled: the old registration is taken down, the new one
// requested, and its result reported or accountSwitchWaitMs passed. No account means that nothing
// is active any more, and the step ends after the unregistration. Unlike autoConnect it does not
// wait for or take m_isConnecting, so a switch is not dropped during an attempt; connectOnce
// notices the changed m_currentAccount instead.
QCoro::Task<> SipHomeLogic::onActiveAccountChanged(std::optional<SipAccount> account)
{
    QPointer<SipHomeLogic> self(this);
    // The account list hands over its choice or its edit of the active account after saving it;
    // the store's change may have registered exactly these settings already, and the switch then
    // only follows it instead of registering a second time.
    const bool alreadyRegistering = account && m_storeRegistration && m_storeRegistration->id() == account->id()
                                    && m_currentAccount && m_currentAccount->id() == account->id()
                                    && !registrationSettingsDiffer(*m_storeRegistration, *account);
    // Used up here whatever the comparison gave. It lets one switch go without a registration; a
    // second switch to the same account registers again.
    m_storeRegistration.reset();
    if (account) {
        // Set before the unregistration below, so the store's change of this very edit compares
        // against the new settings and does not register them as well.
        m_currentAccount = account;
    }
    if (alreadyRegistering) {
        log(QStringLiteral("onActiveAccountChanged: \"") + account->label()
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
    // The coordinator keeps its own record of the organisation extension, which holdsRegistration
    // reads. It has to hear of the unregistration before ensureOrgRegistered runs further down.
    m_engine.coordinator().onGlobalUnregister();
    m_activeAccountLabel = account ? account->label() : QString();
    m_hasActiveAccount = account.has_value();
    dropSelectedPrefixIfHidden();
    rebuild();
    if (!account) {
        co_return;
    }
    // The waiter is stored before the registration starts, because the result may come in while
    // registerAccount is still being awaited. Stored afterwards, an early result would be missed
    // and the switch would wait out its full time.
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
        // Whichever comes first ends the wait, the registration event or this timer. The timer
        // owns a share of the waiter, so it still finds it when it runs after the wait is over.
        AppTimer::singleShot(accountSwitchWaitMs, this, [waiter] { waiter->fire(); });
        co_await *waiter;
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        log(QStringLiteral("reconnect failed: ") + error);
        if (self) {
            message(QStringLiteral("再接続に失敗しました: ") + humanizeSipReason(error));
        }
    }
    // A later switch may have stored its own waiter meanwhile. The member is cleared only if it
    // still holds this one, or the later switch would not hear of its result.
    if (self && m_registrationWaiter == waiter) {
        m_registrationWaiter.reset();
    }
}

// Registers again after an outage; onResumed uses it as well after a failed registration.
// autoConnect drops the request when an attempt is running already and stops by itself when the
// engine reports a call, so a network change in the middle of a call does not cut it.
QCoro::Task<> SipHomeLogic::onNetworkRegained()
{
    if (usesWebSocket()) {
        log(QStringLiteral("network 復帰 — WebSocket 方式なので PJSIP は張り直さない (fernio_hub#4802)"));
        co_return;
    }
    log(QStringLiteral("network 復帰 — 自動再登録する (#3031)"));
    m_engine.coordinator().onGlobalUnregister();
    co_await autoConnect();
}

// The reconnect the user asks for, with the same steps as a regained network. When the agent has
// given up, the message in onRegistrationEvent offers this as its action. With WebSocket there is
// no registration of this kind to renew.
QCoro::Task<> SipHomeLogic::reconnectByHand()
{
    if (usesWebSocket()) {
        co_return;
    }
    log(QStringLiteral("SIP の再接続（ユーザー操作）"));
    m_engine.coordinator().onGlobalUnregister();
    co_await autoConnect();
}

// Coming back to the front starts a registration only if the last result was a failure and no
// attempt is running. An account that is registered or still registering is left alone, so
// switching between apps does not disturb it.
void SipHomeLogic::onResumed()
{
    fireAndForget(TASK_LABEL(SipHomeLogic::refreshUpstreamStates), refreshUpstreamStates());
    if (m_callState != CallState::none) {
        log(QStringLiteral("lifecycle resumed: 通話中に前面へ戻った state=") + textForm(m_callState)
            + QStringLiteral(" (fernio_hub#5360)"));
        fireAndForget(TASK_LABEL(CallKitService::logOsCallPresence), CallKitService::logOsCallPresence());
    }
    if (!usesWebSocket() && !m_isConnecting && m_regState == RegistrationState::failed) {
        log(QStringLiteral("lifecycle resumed & regState=failed → 再登録をトリガ (fernio_hub#3063)"));
        fireAndForget(TASK_LABEL(SipHomeLogic::onNetworkRegained), onNetworkRegained());
    } else {
        log(QStringLiteral("lifecycle resumed: regState=") + textForm(m_regState) + QStringLiteral(" isConnecting=")
            + boolText(m_isConnecting) + QStringLiteral(" autoConnectSkipped=false → 再登録しない (fernio_hub#3063)"));
    }
}

// ---- caller selectors ------------------------------------------------------------------------

QCoro::Task<> SipHomeLogic::loadCallerIdPrefixes()
{
    QPointer<SipHomeLogic> self(this);
    const QList<CallerIdPrefix> cached = co_await CallerIdPrefixRepository::loadCached();
    if (!self) {
        co_return;
    }
    // An empty cache leaves the list as it is. After a failed refresh the cached entries stay, so
    // prefixes can be chosen without a connection. The selection is tested further down against
    // the fresh list, not against this older one.
    if (!cached.isEmpty()) {
        m_visiblePrefixes = cached;
        rebuild();
    }
    QList<CallerIdPrefix> fresh;
    try {
        fresh = co_await CallerIdPrefixRepository::refresh();
    } catch (const std::exception &e) {
        log(QStringLiteral("caller-id-prefix: refresh failed: ") + errorText(e));
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_visiblePrefixes = fresh;
    dropSelectedPrefixIfHidden();
    rebuild();
    logPrefixVisibility();
}

// Clears the selection when its id is not in the list. Kept, it would still be applied in
// handleCall although the user no longer sees it among the choices. Entries are matched by id, not
// by their text.
void SipHomeLogic::dropSelectedPrefixIfHidden()
{
    if (!m_selectedPrefix) {
        return;
    }
    for (const auto &p : m_visiblePrefixes) {
        if (p.id == m_selectedPrefix->id) {
            return;
        }
    }
    log(QStringLiteral("caller-id-prefix: 選択中のプレフィックスが対象外になったため解除 id=")
        + QString::number(m_selectedPrefix->id) + QStringLiteral(" accountGroup=")
        + (m_accountPrefixGroupId ? QString::number(*m_accountPrefixGroupId) : QStringLiteral("null")));
    m_selectedPrefix.reset();
}

void SipHomeLogic::logPrefixVisibility()
{
    if (isChatFlavor()) {
        return;
    }
    QStringList groups;
    for (const auto &p : m_visiblePrefixes) {
        const QString g = p.groupId ? QString::number(*p.groupId) : QStringLiteral("null");
        if (!groups.contains(g)) {
            groups << g;
        }
    }
    // Nothing is filtered on this side, so the same count stands for the entries shown and for all
    // entries. The group ids are collected once each, with null for entries that have no group.
    const QString count = QString::number(m_visiblePrefixes.size());
    log(QStringLiteral("caller-id-prefix: 全件表示（絞り込みは hub 側・#2635） visible=") + count + "/" + count
        + QStringLiteral(" accountGroup=")
        + (m_accountPrefixGroupId ? QString::number(*m_accountPrefixGroupId) : QStringLiteral("null"))
        + QStringLiteral(" groups=[") + groups.join(QStringLiteral(", ")) + "]");
}

// An id that is not in the list leaves no prefix selected. selectFromRoom behaves differently: an
// unknown room id leaves the chosen room as it was.
void SipHomeLogic::selectPrefix(qint64 id)
{
    m_selectedPrefix.reset();
    for (const auto &p : m_visiblePrefixes) {
        if (p.id == id) {
            m_selectedPrefix = p;
        }
    }
    rebuild();
}

QCoro::Task<> SipHomeLogic::loadNumberedRooms()
{
    QList<ChatRoom> rooms;
    try {
        rooms = co_await whileAlive(this, ChatApiService::fetchRooms());
    } catch (const ObjectGone &) {
        // Passed on, so that the end of the logic is not treated like a failed fetch by the
        // handler below.
        throw;
    } catch (...) {
        // Without the list the selector stays hidden.
        co_return;
    }
    QList<ChatRoom> numbered;
    for (const auto &r : rooms) {
        if (r.hasPhoneNumber) {
            numbered << r;
        }
    }
    m_numberedRooms = numbered;
    m_fromRoom = resolveDefaultFromRoom(m_numberedRooms, m_fromRoom);
    rebuild();
}

void SipHomeLogic::selectFromRoom(qint64 roomId)
{
    for (const auto &r : m_numberedRooms) {
        if (r.id == roomId) {
            m_fromRoom = r;
        }
    }
    rebuild();
}

bool SipHomeLogic::showsPrefixSelector() const
{
    // m_isIncoming is true only until the call is answered. A ringing incoming call therefore
    // still shows the selector, while an outgoing or answered call hides it. showsRoomSelector
    // keeps the same rule for the chat flavour.
    const bool outgoingOrAnswered = isInCall() && !m_isIncoming;
    return !isChatFlavor() && !m_visiblePrefixes.isEmpty() && !outgoingOrAnswered;
}

bool SipHomeLogic::showsRoomSelector() const
{
    const bool outgoingOrAnswered = isInCall() && !m_isIncoming;
    return isChatFlavor() && !m_numberedRooms.isEmpty() && !outgoingOrAnswered;
}

// ---- placing calls --------------------------------------------------------------------------

QString SipHomeLogic::maskedTail(const QString &number)
{
    // Shortens a number for the log. Up to three characters stay as they are, longer numbers lose
    // all but the last three: 0123456789 becomes …789 and 12 becomes …12.
    return QStringLiteral("…") + (number.size() < 4 ? number : number.right(3));
}

// The pending fields carry the kind, the label and the hub host of a requested call from
// onOutgoingCallRequested to handleCall, which copies and then clears them. Edits of the dial
// field outside a call clear them as well, or a number typed by hand could go out as a room call.
void SipHomeLogic::resetPendingRoomCall()
{
    m_pendingIsRoomCall = false;
    m_pendingIsConferenceCall = false;
    m_pendingHubHost.reset();
    m_pendingLabel.clear();
}

void SipHomeLogic::setDialFromPick(const QString &number)
{
    // A picked or prefilled number replaces what was there, display text and pending room call
    // included: the number shown is the number dialled, as an ordinary call.
    m_dialString = number;
    m_dialDisplay.clear();
    resetPendingRoomCall();
    rebuild();
}

// Marks the logic as placing a call for as long as it lives: to the end of the step that places
// it, whichever way that step ends.
struct SipHomeLogic::PlacingScope {
    explicit PlacingScope(SipHomeLogic *logic) : logic(logic) { logic->setPlacingCall(true); }
    ~PlacingScope()
    {
        if (logic) {
            logic->setPlacingCall(false);
        }
    }
    PlacingScope(const PlacingScope &) = delete;
    PlacingScope &operator=(const PlacingScope &) = delete;
    // The coroutine that holds this scope may outlive the logic. The pointer is then null and the
    // destructor has nothing to reset.
    QPointer<SipHomeLogic> logic;
};

// Acts only on a change. Both the start and the end clear m_placingHungUp, so a hang-up meant for
// one call cannot stop the next. The mark is therefore gone once the scope has ended, and a step
// that asks for it has to do so while its PlacingScope is alive.
void SipHomeLogic::setPlacingCall(bool placing)
{
    if (m_placingCall != placing) {
        m_placingCall = placing;
        m_placingHungUp = false;
        rebuild();
    }
}

// A logic that has gone counts as stopped, so the steps of placing a call can ask this one
// question after a wait. The pointer has to be tested first, because the mark can be read only
// from a living object.
bool SipHomeLogic::placingStopped(const QPointer<SipHomeLogic> &self) { return !self || self->m_placingHungUp; }

// Clears up after a call that the user ended while it was being placed. It runs in the coroutine
// that places the call, not in handleHangup, because only there is it known that no further step
// will register or dial.
void SipHomeLogic::endHungUpPlacing()
{
    log(QStringLiteral("placing: stopped — hung up before the call went out"));
    // The hang-up cleared the banner; an extension registered since is released here.
    releaseOrgForRoomCall();
    clearCallBanner();
    ActiveCallSignal::active().set(false);
    m_dialString.clear();
    m_dialDisplay.clear();
    rebuild();
}

bool SipHomeLogic::refusedWhilePlacing(const QString &what) const
{
    if (!m_placingCall) {
        return false;
    }
    log(what + QStringLiteral(": refused (a call is being placed — one call at a time)"));
    return true;
}

// Chooses between an ordinary call and one that leaves through a room. Without a chosen room the
// chat flavour refuses and says why, while the SIP flavour goes to handleCall. With a room, the
// text the user sees must be an outside number before the room steps begin.
void SipHomeLogic::onCallPressed()
{
    if (refusedWhilePlacing(QStringLiteral("onCallPressed"))) {
        return;
    }
    if (!m_fromRoom) {
        if (isChatFlavor()) {
            log(QStringLiteral("onCallPressed: chat flavor with no from-room — cannot place outbound"));
            message(m_numberedRooms.isEmpty() ? QStringLiteral("発信できる電話番号付きのルームがありません")
                                              : QStringLiteral("発信元のルームを選択してください"));
            return;
        }
        fireAndForget(TASK_LABEL(SipHomeLogic::handleCall), handleCall());
        return;
    }
    const QString number = dialEditingBase(m_dialString, m_dialDisplay).trimmed();
    if (!outsideNumber().match(number).hasMatch()) {
        message(QStringLiteral("0 から始まる電話番号を入力してください"));
        return;
    }
    fireAndForget(TASK_LABEL(SipHomeLogic::startRoomOutboundFromDialpad),
                  startRoomOutboundFromDialpad(*m_fromRoom, number));
}

// Prepares a call through a room but does not dial: it posts an OutgoingCallRequest, which comes
// back through onOutgoingCallRequested to handleCall. If the telephony data of the room can be
// fetched, the number is dialled directly through the room. If not, placeRoomCall of the chat
// service is asked for the call, and the app then dials the conference number of the room.
QCoro::Task<> SipHomeLogic::startRoomOutboundFromDialpad(ChatRoom room, QString number)
{
    if (m_callState != CallState::none) {
        log(QStringLiteral("startRoomOutbound: dropped (call in progress state=") + textForm(m_callState) + ")");
        co_return;
    }
    if (refusedWhilePlacing(QStringLiteral("startRoomOutbound"))) {
        co_return;
    }
    // The request posted below is taken on a later turn of the event loop, after this scope.
    const PlacingScope placing(this);
    QPointer<SipHomeLogic> self(this);
    bool direct = false;
    try {
        // Only success or failure counts. The result itself is dropped, and an exception selects
        // the conference way.
        co_await ChatApiService::fetchRoomTelephony(room.id);
        direct = true;
    } catch (const std::exception &e) {
        log(QStringLiteral("startRoomOutbound: fetchRoomTelephony ERROR ") + errorText(e)
            + QStringLiteral(" → confbridge fallback"));
    }
    if (!self) {
        co_return;
    }
    const QString roomId = QString::number(room.id);
    if (direct) {
        log(QStringLiteral("startRoomOutbound: direct dial mode → roomId=") + roomId + QStringLiteral(" to=")
            + maskedTail(number));
        try {
            const CallTarget target = co_await ChatApiService::fetchCallTarget(room.id);
            if (!self) {
                co_return;
            }
            OutgoingCallOptions options;
            options.isRoomCall = true;
            options.displayDestination = number;
            options.hubHost = hostFromSipUri(target.sipUri);
            // Room and number are packed into one dial string: room 12 and number 0123456789 give
            // *812#0123456789. The display destination keeps the plain number, so that the dial
            // field can show it instead of the packed form.
            OutgoingCallRequest::request(QStringLiteral("*8") + roomId + "#" + number, room.name,
                                         OutgoingCallSource::phone, options);
        } catch (const std::exception &e) {
            log(QStringLiteral("startRoomOutbound: direct dial ERROR ") + errorText(e));
            if (self) {
                message(QStringLiteral("発信できませんでした: ") + userFacingError(e));
            }
        }
        co_return;
    }
    log(QStringLiteral("startRoomOutbound: confbridge mode → placeRoomCall roomId=") + roomId + QStringLiteral(" to=")
        + maskedTail(number));
    try {
        // This has to succeed before the conference number is fetched. On an error the user sees
        // the reason and the app dials nothing, so nobody is left alone in a conference.
        co_await ChatApiService::placeRoomCall(room.id, number);
        log(QStringLiteral("startRoomOutbound: placeRoomCall OK"));
    } catch (const std::exception &e) {
        log(QStringLiteral("startRoomOutbound: placeRoomCall ERROR ") + errorText(e));
        if (self) {
            message(userFacingError(e));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    try {
        const CallTarget target = co_await ChatApiService::fetchCallTarget(room.id);
        if (!self) {
            co_return;
        }
        // With an empty number handleCall would end with no more than a log line, so the user is
        // told here and no request is posted.
        if (target.conferenceNumber.isEmpty()) {
            log(QStringLiteral("startRoomOutbound: fetchCallTarget → empty conference number"));
            message(QStringLiteral("通話先を取得できませんでした"));
            co_return;
        }
        log(QStringLiteral("startRoomOutbound: fetchCallTarget OK (conf present)"));
        OutgoingCallOptions options;
        options.isRoomCall = true;
        options.isConferenceCall = true;
        options.hubHost = hostFromSipUri(target.sipUri);
        OutgoingCallRequest::request(target.conferenceNumber, room.name, OutgoingCallSource::phone, options);
    } catch (const std::exception &e) {
        log(QStringLiteral("startRoomOutbound: fetchCallTarget ERROR ") + errorText(e));
        if (self) {
            message(QStringLiteral("通話を開始できませんでした: ") + userFacingError(e));
        }
    }
}

// Decides once about a request and then consumes it, even when it is dropped, so a request refused
// during a call is not dialled after it. The busy tests come first. A park pickup has its own way,
// a room call or any number in the SIP flavour is dialled at once, and an ordinary number in the
// chat flavour only fills the dial field, because a call there needs a room to leave from.
void SipHomeLogic::onOutgoingCallRequested()
{
    const std::optional<OutgoingCallTarget> pending = OutgoingCallRequest::notifier().value();
    if (!pending) {
        return;
    }
    const OutgoingCallTarget target = *pending;
    if (m_callState != CallState::none) {
        log(QStringLiteral("onOutgoingCallRequested: dropped (call in progress state=") + textForm(m_callState)
            + QStringLiteral(" source=") + outgoingCallSourceName(target.source) + QStringLiteral(" isParkPickup=")
            + boolText(target.isParkPickup) + ")");
    } else if (m_placingCall) {
        log(QStringLiteral("onOutgoingCallRequested: dropped (a call is being placed source=")
            + outgoingCallSourceName(target.source) + QStringLiteral(" isParkPickup=") + boolText(target.isParkPickup)
            + ")");
    } else if (target.isParkPickup) {
        log(QStringLiteral("onOutgoingCallRequested: park pickup → dial ") + target.number);
        fireAndForget(TASK_LABEL(SipHomeLogic::handleParkPickup), handleParkPickup(target.number));
    } else if (target.isRoomCall || !isChatFlavor()) {
        m_pendingIsRoomCall = target.isRoomCall;
        m_pendingIsConferenceCall = target.isConferenceCall;
        m_pendingHubHost = target.hubHost;
        m_pendingLabel = target.label;
        m_dialString = target.number;
        m_dialDisplay = target.displayDestination.value_or(QString());
        rebuild();
        fireAndForget(TASK_LABEL(SipHomeLogic::handleCall), handleCall());
    } else {
        log(QStringLiteral("onOutgoingCallRequested: prefill to dialpad (chat flavor, non-room)"));
        setDialFromPick(target.number);
    }
    OutgoingCallRequest::consume();
}

// What must be in place before dialling depends on the path. WebSocket needs its control channel,
// the chat flavour either the organisation extension or the active account, and the SIP flavour
// the active account. The extension does not count in the SIP flavour, because it is registered
// there only when a room call is being placed.
bool SipHomeLogic::isReadyToCall() const
{
    if (usesWebSocket()) {
        return m_engine.transport().isControlChannelConnected();
    }
    if (isChatFlavor()) {
        return m_engine.coordinator().holdsRegistration() || m_regState == RegistrationState::registered;
    }
    return m_regState == RegistrationState::registered;
}

// Dials m_dialString, either over the default route or, when a room call has an account to leave
// through, with placeRoomCall. The refusals come before the PlacingScope, so a refused call
// changes no call field. m_callState is not set here: it follows from the events of the engine.
QCoro::Task<> SipHomeLogic::handleCall()
{
    if (refusedWhilePlacing(QStringLiteral("handleCall"))) {
        co_return;
    }
    QPointer<SipHomeLogic> self(this);
    if (!isReadyToCall()) {
        log(QStringLiteral("handleCall: abort — not ready (chat=") + boolText(isChatFlavor())
            + QStringLiteral(" regState=") + textForm(m_regState) + QStringLiteral(" fernioSip=")
            + boolText(m_engine.coordinator().holdsRegistration()) + QStringLiteral(" websocket=")
            + boolText(usesWebSocket()) + QStringLiteral(" control=")
            + boolText(m_engine.transport().isControlChannelConnected()) + ")");
        message(usesWebSocket() ? QStringLiteral("通話サーバーに繋がっていません")
                                : QStringLiteral("SIPサーバーに登録されていません"));
        co_return;
    }
    if (m_dialString.isEmpty()) {
        log(QStringLiteral("handleCall: abort — dest is empty"));
        co_return;
    }
    const PlacingScope placing(this);
    // These two marks are reset when a call starts and not when it ends, because the event that
    // ends a call still reads them to tell who hung up.
    m_userHungUp = false;
    m_answered = false;
    m_callDirection = CallDirection::outgoing;
    // Counts as a new call from here on, so a reset timer left by the previous endOfCall finds
    // another generation and does not touch the state of this one.
    ++m_callGeneration;
    // Taken into locals before resetPendingRoomCall clears the members, since the choice of the
    // route further down still needs them after a wait.
    const bool isRoom = m_pendingIsRoomCall;
    const bool isConference = m_pendingIsConferenceCall;
    const std::optional<QString> hubHost = m_pendingHubHost;
    m_isRoomCall = isRoom;
    m_isConferenceCall = isConference;
    m_roomCallLabel = m_pendingLabel;
    resetPendingRoomCall();
    m_incomingFrom.clear();
    // The banner goes up before any call exists, so that the user can already hang up during the
    // preparation. Its action leads to handleHangup, which sets m_placingHungUp for the steps
    // below.
    publishCallBanner(false);
    rebuild();

    const std::optional<QString> accountId = co_await resolveOutboundAccountId(isRoom, hubHost);
    if (!self) {
        co_return;
    }
    if (m_placingHungUp) {
        endHungUpPlacing();
        co_return;
    }
    log(QStringLiteral("handleCall: dest=") + maskedTail(m_dialString) + QStringLiteral(" isRoom=") + boolText(isRoom)
        + QStringLiteral(" accountId=") + accountId.value_or(QStringLiteral("default")));

    // An ordinary call comes this way, and so does a room call for which no account was found;
    // both leave over the default route.
    if (!isRoom || !accountId) {
        // Two forms of the number are kept: the prefix is applied to what is sent and checked,
        // while the history gets the number as it was dialled.
        const QString dialled = m_dialString;
        const QString destination = m_selectedPrefix ? m_selectedPrefix->applyTo(dialled) : dialled;
        if (!isDialString(destination)) {
            // Hub data (a directory entry, a conference number) goes out only as a dial string.
            log(QStringLiteral("call failed: not a dial string dest=") + maskedTail(destination));
            message(invalidDialStringMessage());
            clearCallBanner();
            ActiveCallSignal::active().set(false);
            rebuild();
            co_return;
        }
        UpstreamOptions upstream;
        // Upstream is asked for in the SIP flavour when there is an active account. User name and
        // domain are the ones loadActiveAccountLabel read last.
        upstream.useUpstream = !isChatFlavor() && m_hasActiveAccount && !accountId;
        upstream.username = m_upstreamUsername;
        upstream.domain = m_upstreamDomain;
        try {
            co_await m_engine.transport().call(destination, std::nullopt, upstream);
            // Recorded once the transport has taken the call without an error. m_historyNumber
            // ties the later duration to this entry, as endOfCall updates nothing while it is
            // empty. A room call is not recorded and does not set it.
            if (self && !isRoom) {
                m_historyNumber = dialled;
                fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                              CallHistoryRepository::record(dialled, CallDirection::outgoing));
            }
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            log(QStringLiteral("call failed: ") + error);
            if (self) {
                // No call exists: nothing of it may stay on the screen or in the banner.
                releaseOrgForRoomCall();
                clearCallBanner();
                ActiveCallSignal::active().set(false);
                rebuild();
                showCallFailed(error);
            }
        }
        co_return;
    }
    const bool ok = co_await placeRoomCall(*accountId);
    log(QStringLiteral("handleCall: room call result ok=") + boolText(ok));
    // placeRoomCall gives false both for a failure and for a hang-up. The hang-up is asked for
    // first, because a user who ended the call should not be told that the extension was not
    // registered.
    if (!ok && self && m_placingHungUp) {
        endHungUpPlacing();
    } else if (!ok && self) {
        message(QStringLiteral("内線が未登録のため発信できませんでした。少し待って再度お試しください。"));
        releaseOrgForRoomCall();
        clearCallBanner();
        ActiveCallSignal::active().set(false);
        rebuild();
    }
}

// An empty result stands for the default route. A failed read of the store gives the same result,
// so the call is still tried. handleParkPickup passes true without a hub host to get the account
// looked up as for a room call.
QCoro::Task<std::optional<QString>> SipHomeLogic::resolveOutboundAccountId(bool isRoom, std::optional<QString> hubHost)
{
    if (!isRoom) {
        // Only a room call leaves through another account: no need to read the store.
        co_return std::nullopt;
    }
    try {
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        const std::optional<QString> id =
            m_engine.coordinator().outboundAccountId(accounts, hubHost, isRoom, m_currentAccount);
        co_return id;
    } catch (const std::exception &e) {
        log(QStringLiteral("_resolveOutboundAccountId: ERROR ") + errorText(e)
            + QStringLiteral(" — fall back to default route"));
    }
    co_return std::nullopt;
}

// Registers the organisation extension anew and then makes up to roomCallAttempts attempts. Only
// an unsupported transport leads to another one, after a further registration and a pause; any
// other error is shown and ends the loop. Nothing is registered after the last attempt: with a
// limit of 3, there would be one registration before the loop and two between the attempts.
QCoro::Task<bool> SipHomeLogic::placeRoomCall(QString accountId)
{
    QPointer<SipHomeLogic> self(this);
    co_await reregisterOrgForRoomCall();
    for (int attempt = 1; attempt <= roomCallAttempts; ++attempt) {
        if (placingStopped(self)) {
            co_return false;
        }
        try {
            co_await m_engine.transport().call(m_dialString, accountId);
            co_return true;
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            DebugLogger::instance().log(
                QStringLiteral("room call attempt %1/%2 failed: ").arg(attempt).arg(roomCallAttempts) + error);
            if (!isUnsupportedTransport(error)) {
                if (self) {
                    showCallFailed(error);
                }
                co_return false;
            }
        }
        if (attempt < roomCallAttempts && !placingStopped(self)) {
            co_await reregisterOrgForRoomCall();
            if (!placingStopped(self)) {
                co_await delay(roomCallRetryMs);
            }
        }
    }
    co_return false;
}

// Reports no failure to its caller. A missing extension or a refused registration is logged, and
// placeRoomCall dials all the same, so the result of the call decides what the user sees.
QCoro::Task<> SipHomeLogic::reregisterOrgForRoomCall()
{
    QPointer<SipHomeLogic> self(this);
    log(QStringLiteral("_reregisterOrgForRoomCall: start"));
    const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
    if (placingStopped(self)) {
        co_return;
    }
    if (!selectHubOrgAccount(accounts)) {
        log(QStringLiteral(
            "_reregisterOrgForRoomCall: ERROR 担当ノードの Fernio "
            "内線を特定できません（未同期 / isPbxExtension 無しの旧データ）。ルーム通話の内線登録を中止"));
        co_return;
    }
    try {
        co_await m_engine.coordinator().reregisterOrg(accounts, m_currentAccount, userAgent());
        log(QStringLiteral("_reregisterOrgForRoomCall: reregisterOrg done"));
        // Noted only in the SIP flavour, where the extension is registered for this call alone.
        // Without the mark releaseOrgForRoomCall leaves the registration standing, as the chat
        // flavour needs.
        if (self && !isChatFlavor()) {
            m_orgRegisteredForRoomCall = true;
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("_reregisterOrgForRoomCall: ERROR ") + errorText(e)
            + QStringLiteral(" (ルーム通話の内線登録に失敗)"));
    }
    // Leaves orgReregisterSettleMs between the registration and the call that uses it. When the
    // user has hung up, the pause is left out so that the placing ends sooner.
    if (!placingStopped(self)) {
        co_await delay(orgReregisterSettleMs);
    }
}

void SipHomeLogic::releaseOrgForRoomCall()
{
    // In the SIP flavour the extension is registered only for the room call: it goes with any end
    // of that call (the engine's end, a hang-up, a call that could not be placed).
    if (!m_orgRegisteredForRoomCall || isChatFlavor()) {
        m_orgRegisteredForRoomCall = false;
        return;
    }
    // Cleared before the release is started, because one call can come here twice, from the
    // hang-up and again from the ended event. The second time there is nothing left to release.
    m_orgRegisteredForRoomCall = false;
    log(QStringLiteral("room call over: release the organisation extension"));
    fireAndForget(TASK_LABEL(RegistrationCoordinator::clearOrgRegistration),
                  m_engine.coordinator().clearOrgRegistration());
}

// Dials a parking slot much like a room call: the account is looked up in the same way, and
// placeRoomCall is used when there is one. The slot has to be in m_dialString by then, because
// placeRoomCall dials that field and not an argument. It is set only after the hang-up test, so a
// stopped pickup does not put it on the screen.
QCoro::Task<> SipHomeLogic::handleParkPickup(QString slot)
{
    if (m_callState != CallState::none) {
        log(QStringLiteral("handleParkPickup: dropped (call in progress state=") + textForm(m_callState) + ")");
        co_return;
    }
    if (refusedWhilePlacing(QStringLiteral("handleParkPickup"))) {
        co_return;
    }
    const PlacingScope placing(this);
    QPointer<SipHomeLogic> self(this);
    m_userHungUp = false;
    m_answered = false;
    m_callDirection = CallDirection::outgoing;
    ++m_callGeneration;
    const std::optional<QString> accountId = co_await resolveOutboundAccountId(true, std::nullopt);
    if (!self) {
        co_return;
    }
    if (m_placingHungUp) {
        endHungUpPlacing();
        co_return;
    }
    m_dialString = slot;
    m_dialDisplay.clear();
    rebuild();
    log(QStringLiteral("handleParkPickup: dial slot=") + slot + QStringLiteral(" accountId=")
        + accountId.value_or(QStringLiteral("default")));
    if (!accountId) {
        if (!isDialString(slot)) {
            message(invalidDialStringMessage());
            co_return;
        }
        try {
            co_await m_engine.transport().call(slot);
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            log(QStringLiteral("handleParkPickup: call failed: ") + error);
            if (self) {
                showCallFailed(error);
            }
        }
        co_return;
    }
    const bool ok = co_await placeRoomCall(*accountId);
    if (!ok && self && m_placingHungUp) {
        endHungUpPlacing();
    } else if (!ok && self) {
        message(QStringLiteral("パーク保留を取得できませんでした。少し待って再度お試しください。"));
        releaseOrgForRoomCall();
        m_dialString.clear();
        rebuild();
    }
}

// A microphone problem opens its own dialog instead of the plain message. Without a view nothing
// is shown; the callers have logged the error before they come here.
void SipHomeLogic::showCallFailed(const QString &errorText)
{
    if (!m_view) {
        return;
    }
    if (isMicrophoneError(errorText)) {
        m_view->showMicrophoneDialog();
        return;
    }
    message(QStringLiteral("発信に失敗しました: ") + humanizeSipReason(errorText));
}

// ---- events ---------------------------------------------------------------------------------

QString SipHomeLogic::sanitizedSipLogLine(const QString &message)
{
    QString text = message;
    // Digest answers and challenges: the values after the scheme go.
    static const QRegularExpression auth(
        QStringLiteral("((?:proxy-)?(?:authorization|authenticate)\\s*:\\s*\\w+)[^\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption);
    // Keeps the header name and the scheme and drops the rest of the line: "Authorization: Digest
    // username=…" becomes "Authorization: Digest ***".
    text.replace(auth, QStringLiteral("\\1 ***"));
    static const QRegularExpression digestValue(QStringLiteral("\\b(response|cnonce|nonce)\\s*=\\s*\"?[^\",\\s]*\"?"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Covers the same values where they stand outside such a header: nonce="abc" becomes
    // nonce=***.
    text.replace(digestValue, QStringLiteral("\\1=***"));
    // SRTP master keys of the media description.
    static const QRegularExpression crypto(QStringLiteral("(a=crypto:\\s*\\d+\\s+\\S+\\s+inline:)[^\\s|]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(crypto, QStringLiteral("\\1***"));
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // Line breaks are joined only after the replacements. The first pattern runs to the end of a
    // line, so in a text joined before, one header would swallow the rest of the message.
    text.replace(lineBreaks, QStringLiteral(" ⏎ "));
    constexpr int maxLength = 2000;
    // The limit applies to the masked text: one of 2,500 characters keeps its first 2,000 and gets
    // an ellipsis.
    if (text.size() > maxLength) {
        text = text.left(maxLength) + QStringLiteral("…");
    }
    return text;
}

// The single entry for engine events. Log events are dealt with first and go no further; those
// holding OPTIONS/cseq= are left out of the log. The others are logged by kind and then handed on.
// The caller's address passes through sanitizedSipLogLine too, because it comes from the far side
// and may contain line breaks.
void SipHomeLogic::onSipEvent(const SipEventPtr &event)
{
    if (!event) {
        return;
    }
    if (const auto *logEvent = event->as<SipLogEvent>()) {
        if (!logEvent->message.contains(QStringLiteral("OPTIONS/cseq="))) {
            log(sanitizedSipLogLine(logEvent->message));
        }
        return;
    }
    QString details;
    if (const auto *incoming = event->as<IncomingCallEvent>()) {
        details = QStringLiteral("from=") + sanitizedSipLogLine(incoming->from);
    } else if (const auto *state = event->as<CallStateEvent>()) {
        details = QStringLiteral("state=") + textForm(state->state) + QStringLiteral(" reason=") + state->reason;
    } else if (const auto *reg = event->as<RegistrationStateEvent>()) {
        details = QStringLiteral("state=") + textForm(reg->state) + QStringLiteral(" reason=") + reg->reason;
    }
    log(QStringLiteral("event: ") + eventKindName(*event) + " " + details);

    if (const auto *reg = event->as<RegistrationStateEvent>()) {
        onRegistrationEvent(*reg);
    } else if (const auto *state = event->as<CallStateEvent>()) {
        onCallStateEvent(*state);
    } else if (const auto *incoming = event->as<IncomingCallEvent>()) {
        onIncomingCall(*incoming);
    } else if (const auto *transfer = event->as<TransferStatusEvent>()) {
        // Only a final result of 300 or above is a failure. After a final 486, for example, the
        // hold set for the transfer is taken off so that the user can speak again; a result that
        // is not final changes nothing.
        if (transfer->isFinal && transfer->code >= 300) {
            fireAndForget(TASK_LABEL(SipHomeLogic::unholdAfterFailedTransfer), unholdAfterFailedTransfer());
            message(QStringLiteral("転送に失敗しました (%1)").arg(transfer->code));
        }
    }
}

void SipHomeLogic::onRegistrationEvent(const RegistrationStateEvent &event)
{
    m_engine.audioWarmup().onRegistrationState(event.state);
    // An event that names an account id does not touch m_regState, which the chip and
    // isReadyToCall take as the state of the active account. The audio warm-up above still gets to
    // see it.
    if (event.accountId) {
        return;
    }
    m_regState = event.state;
    if (event.state == RegistrationState::failed) {
        m_regFailureText = event.reason;
        m_regFailureReason = event.reason;
        m_regFailureCode = event.code;
        m_regFailureStatus = event.status;
    } else {
        // The details of an old failure go with the first state that is not a failure, so the chip
        // and the diagnosis do not join an old reason to a new state.
        m_regFailureText.clear();
        m_regFailureReason.clear();
        m_regFailureCode = 0;
        m_regFailureStatus = 0;
    }
    rebuild();
    SipRegistrationStatus::updateActive(std::nullopt, event.state,
                                        event.state == RegistrationState::failed ? event.reason : QString());
    if (event.state == RegistrationState::failed && event.reason == SipAgentProcess::gaveUpText() && m_view) {
        // The agent is no longer restarted by itself: the user's reconnect starts it again.
        QPointer<SipHomeLogic> self(this);
        m_view->showMessageWithAction(event.reason, QStringLiteral("再接続"), [self] {
            if (self) {
                fireAndForget(TASK_LABEL(SipHomeLogic::reconnectByHand), self->reconnectByHand());
            }
        });
    }
    // Only a result ends the wait in onActiveAccountChanged; the states on the way to it do not.
    // The local copy keeps the waiter alive while it fires, since the coroutine that resumes
    // resets the member.
    if ((event.state == RegistrationState::registered || event.state == RegistrationState::failed)
        && m_registrationWaiter) {
        const auto waiter = m_registrationWaiter;
        waiter->fire();
    }
}

// Applies one state in order: report how the call ended, store the state with its effects, and for
// an ended or failed call run endOfCall. The generation is raised first, so that the reset timer
// started by endOfCall remembers the newest value while a timer of an earlier call no longer
// matches.
void SipHomeLogic::onCallStateEvent(const CallStateEvent &event)
{
    const CallState state = event.state;
    ++m_callGeneration;
    // m_ringingSince is set for incoming calls only, so an outgoing call logs nothing here. The
    // monotonic clock keeps the ringing time right when the time of day is changed.
    if (m_ringingSince && (state == CallState::confirmed || state == CallState::ended || state == CallState::failed)) {
        log(QStringLiteral("incoming: ringing finished state=") + textForm(state) + QStringLiteral(" reason=")
            + event.reason + QStringLiteral(" rangForMs=") + QString::number(Clock::monotonicMs() - *m_ringingSince)
            + QStringLiteral(" answered=") + boolText(state == CallState::confirmed));
        m_ringingSince.reset();
        stopRingingHeartbeat();
    }
    if (state == CallState::failed) {
        if (const auto text = failedCallMessage(m_callDirection, event.reason, m_answered)) {
            message(*text);
        }
    }
    if (state == CallState::ended) {
        // The far end is named only when the call was answered and the user did not hang up; a
        // caller who gives up before the answer causes no message. handleHangup sets m_userHungUp
        // before it asks the engine, so the event that follows finds it set.
        const bool farEnd = m_answered && !m_userHungUp;
        log(QStringLiteral("call ended: userHungUp=") + boolText(m_userHungUp) + QStringLiteral(" answered=")
            + boolText(m_answered) + QStringLiteral(" → ")
            + (farEnd ? QStringLiteral("相手が通話を終了しました") : QStringLiteral("案内なし")));
        if (farEnd) {
            message(QStringLiteral("相手が通話を終了しました"));
        }
    }
    m_callState = state;
    switch (state) {
    case CallState::calling:
        ActiveCallSignal::active().set(true);
        publishCallBanner(false);
        break;
    case CallState::confirmed:
        ActiveCallSignal::active().set(true);
        // Incoming and outgoing calls meet here: the alerts stop, the hold mark is off and the
        // seconds start from 0. m_isIncoming becomes false, as it means a call still to be
        // answered, while m_callDirection keeps the direction for the history.
        m_answered = true;
        m_isAnswering = false;
        m_isIncoming = false;
        m_isOnHold = false;
        clearIncomingAlerts();
        m_callSeconds = 0;
        startDurationTimer();
        publishCallBanner(true);
        break;
    case CallState::ended:
    case CallState::failed:
    case CallState::none:
        ActiveCallSignal::active().set(false);
        break;
    case CallState::ringing:
        break;
    }
    if (state == CallState::ended || state == CallState::failed) {
        endOfCall(state);
    }
    rebuild();
}

// Clears what belongs to the finished call and writes its history in the background. The values
// for the history are worked out before the members are cleared and are handed over as copies, so
// the writing does not depend on the logic or on the next call.
void SipHomeLogic::endOfCall(CallState state)
{
    releaseOrgForRoomCall();
    m_isAnswering = false;
    stopDurationTimer();
    clearCallBanner();
    m_isIncoming = false;
    m_isOnHold = false;
    clearIncomingAlerts();
    m_incomingFrom.clear();

    std::optional<CallEndedBy> endedBy;
    if (state == CallState::ended && m_answered) {
        endedBy = m_userHungUp ? CallEndedBy::local : CallEndedBy::remote;
    }
    const int duration = m_answered ? m_callSeconds : 0;
    // An answered call of 0 seconds that ended is still written, because endedBy is set. One that
    // failed after 30 seconds is written with 30 and no endedBy, and an unanswered call writes no
    // duration. Without a number there is no entry to update.
    const bool writeDuration = (duration > 0 || endedBy) && !m_historyNumber.isEmpty();
    // Has no captures and takes its values as parameters. Those are copied into the coroutine,
    // whereas captures would live in the lambda object, which is gone when this method returns and
    // the writes are still running.
    auto finish = [](QString number, CallDirection direction, int seconds, std::optional<CallEndedBy> by, bool write,
                     QStringList missed) -> QCoro::Task<> {
        if (write) {
            co_await CallHistoryRepository::updateLatestDuration(number, direction, seconds, by);
        }
        for (const QString &caller : missed) {
            co_await CallHistoryRepository::record(caller, CallDirection::incoming);
        }
    };
    fireAndForget(TASK_LABEL(SipHomeLogic::endOfCall),
                  finish(m_historyNumber, m_callDirection, duration, endedBy, writeDuration, m_missedDuringCall));
    m_missedDuringCall.clear();
    m_historyNumber.clear();
    m_dialString.clear();
    m_dialDisplay.clear();

    // Ties the timer to this call. If the call ended at generation 7 and a new one is placed
    // before endResetMs is over, the generation is 8 and the timer does nothing. Otherwise the
    // ended or failed state stays on the screen that long and then becomes none.
    const quint64 generation = m_callGeneration;
    AppTimer::singleShot(endResetMs, this, [this, generation] {
        // Only the call that ended goes back to no call; a call placed or arriving since is left.
        if (generation != m_callGeneration) {
            return;
        }
        m_callState = CallState::none;
        rebuild();
        // A change of the accounts during the call is registered now.
        fireAndForget(TASK_LABEL(SipHomeLogic::followStore), followStore());
    });
}

void SipHomeLogic::onIncomingCall(const IncomingCallEvent &event)
{
    const QString number = extractNumberFromSipFrom(event.from);
    // declinedBusy is tested besides the state because events are queued: the running call may be
    // over by the time the event is handled, although the caller was already turned away.
    if (event.declinedBusy || isInCall()) {
        // One call at a time: the caller was turned away busy; the call stays as it is and the
        // caller is kept in the history as a missed call.
        log(QStringLiteral("incoming: ignored during a call (busy) from=") + maskedTail(number));
        if (number.isEmpty()) {
            return;
        }
        if (isInCall()) {
            // Written once the running call's own entry has its duration.
            m_missedDuringCall << number;
        } else {
            fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                          CallHistoryRepository::record(number, CallDirection::incoming));
        }
        return;
    }
    ++m_callGeneration;
    m_callDirection = CallDirection::incoming;
    // The entry is written when the phone starts to ring, so a call that is not answered is in the
    // history as well; endOfCall later adds the duration to it. A caller without a number rings
    // and is shown but gets no entry.
    if (!number.isEmpty()) {
        m_historyNumber = number;
        fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                      CallHistoryRepository::record(number, CallDirection::incoming));
    } else {
        m_historyNumber.clear();
    }
    m_userHungUp = false;
    m_answered = false;
    m_isRoomCall = false;
    m_isConferenceCall = false;
    m_roomCallLabel.clear();
    m_ringingSince = Clock::monotonicMs();
    startRingingHeartbeat();

    log(QStringLiteral("incoming: ui=in-app-overlay ringtone=app via=direct-sip"));
    m_incomingFrom = event.from;
    m_callState = CallState::ringing;
    m_isIncoming = true;
    rebuild();
    fireAndForget(TASK_LABEL(LocalNotificationService::showIncomingCall),
                  LocalNotificationService::showIncomingCall(event.from));
    fireAndForget(TASK_LABEL(RingtonePlayer::start), RingtonePlayer::start());
    log(QStringLiteral("incoming: ringtone started (RingtonePlayer)"));
    // The two buttons sit in shared UI state and may be pressed after the logic has gone. They
    // then find a null pointer and do nothing.
    QPointer<SipHomeLogic> self(this);
    IncomingCallUiState::show(
        event.from,
        [self] {
            if (self) {
                fireAndForget(TASK_LABEL(SipHomeLogic::handleAnswer), self->handleAnswer());
            }
        },
        [self] {
            if (self) {
                fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), self->handleHangup());
            }
        });
}

void SipHomeLogic::clearIncomingAlerts()
{
    fireAndForget(TASK_LABEL(LocalNotificationService::cancelIncomingCall),
                  LocalNotificationService::cancelIncomingCall());
    fireAndForget(TASK_LABEL(RingtonePlayer::stop), RingtonePlayer::stop());
    IncomingCallUiState::clear();
}

void SipHomeLogic::startRingingHeartbeat()
{
    // Stopped first, so that a second incoming call begins with a full interval. The heartbeat
    // feeds the log only and has no part in the ringing itself.
    stopRingingHeartbeat();
    if (m_ringingSince) {
        m_ringingHeartbeat->start();
    }
}

void SipHomeLogic::stopRingingHeartbeat() { m_ringingHeartbeat->stop(); }

void SipHomeLogic::onRingingTick()
{
    if (!m_ringingSince) {
        stopRingingHeartbeat();
        return;
    }
    // The lines end after ringingLogLimitMs, but the ringing goes on. The elapsed time is logged
    // as seconds with a fraction: 1,500 ms appear as 1.5.
    const qint64 elapsed = Clock::monotonicMs() - *m_ringingSince;
    if (elapsed <= ringingLogLimitMs) {
        log(QStringLiteral("着信中: 経過=") + QString::number(elapsed / 1000.0) + QStringLiteral(" 秒 via=- state=")
            + textForm(m_callState));
    } else {
        log(QStringLiteral("着信中: 生存ログを打ち切る（60 秒を超えた）"));
        stopRingingHeartbeat();
    }
}

void SipHomeLogic::startDurationTimer()
{
    m_durationTimer->stop();
    m_durationTimer->start();
}

void SipHomeLogic::stopDurationTimer() { m_durationTimer->stop(); }

// Fills the shared call banner. Until the call is connected the time is given as 0, whatever an
// earlier call left in m_callSeconds. The hang-up action is set again each time, because
// clearCallBanner removes it. The display text goes before the dial string, which for a direct
// room call is the packed form and not the number the user knows.
void SipHomeLogic::publishCallBanner(bool connected)
{
    QPointer<SipHomeLogic> self(this);
    RoomCallUiState::hangUpAction() = [self] {
        if (self) {
            fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), self->handleHangup());
        }
    };
    const QString fallback = m_dialDisplay.isEmpty() ? m_dialString : m_dialDisplay;
    RoomCallUiState::update(connected, m_isConferenceCall,
                            activeCallPeerName(m_incomingFrom, fallback, m_isRoomCall, m_roomCallLabel),
                            connected ? m_callSeconds : 0);
}

// Also forgets that the call was a room or conference call. A caller that still needs these marks
// has to read them first, as handleHangup does for its log line.
void SipHomeLogic::clearCallBanner()
{
    m_isRoomCall = false;
    m_isConferenceCall = false;
    m_roomCallLabel.clear();
    RoomCallUiState::hangUpAction() = nullptr;
    RoomCallUiState::clear();
}

// Marks the call as being answered before the first wait, so that the screen reacts to the press
// at once. On success it returns without setting the call state, because the confirmed event does
// that. A false result means that the call had already ended and is handled like an exception.
QCoro::Task<> SipHomeLogic::handleAnswer()
{
    QPointer<SipHomeLogic> self(this);
    log(QStringLiteral("アプリ内の着信画面: 応答を押した incoming=") + boolText(m_isIncoming)
        + QStringLiteral(" state=") + textForm(m_callState));
    m_isIncoming = false;
    m_isAnswering = true;
    rebuild();
    ActiveCallSignal::active().set(true);
    publishCallBanner(false);
    // The answer goes out before the ringtone stops: the call report reads whether it rang.
    QCoro::Task<bool> answering = m_engine.transport().answer();
    co_await LocalNotificationService::cancelIncomingCall();
    co_await RingtonePlayer::stop();
    IncomingCallUiState::clear();
    std::optional<QString> failure;
    try {
        // The request was started above and its result is collected only here, so the alerts were
        // taken down without waiting for the engine.
        const bool answered = co_await std::move(answering);
        if (!answered) {
            failure = QStringLiteral("着信が既に終了していました");
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure) {
        co_return;
    }
    log(QStringLiteral("answer failed: ") + *failure);
    if (!self) {
        co_return;
    }
    message(QStringLiteral("応答に失敗しました: ") + humanizeSipReason(*failure));
    // No ended event is relied on after a failed answer. The marks of the press, the ringing time,
    // the banner and the active signal are undone on the spot, or the screen would stay in the
    // answering state.
    m_isAnswering = false;
    m_callState = CallState::none;
    m_incomingFrom.clear();
    ++m_callGeneration;
    m_ringingSince.reset();
    stopRingingHeartbeat();
    clearCallBanner();
    ActiveCallSignal::active().set(false);
    rebuild();
}

// Serves to end a call, to refuse an incoming one and to stop one that is still being placed. The
// banner goes before the engine is asked, so it does not wait for the answer. A failed request is
// reported, and the screen still returns to no call.
QCoro::Task<> SipHomeLogic::handleHangup()
{
    QPointer<SipHomeLogic> self(this);
    m_userHungUp = true;
    if (m_placingCall) {
        // The call being placed goes no further: its steps stop after their current wait.
        m_placingHungUp = true;
    }
    log(QStringLiteral("アプリ内の")
        + (m_isIncoming ? QStringLiteral("着信画面: 拒否") : QStringLiteral("通話画面: 切断"))
        + QStringLiteral("を押した state=") + textForm(m_callState) + QStringLiteral(" room=")
        + boolText(m_isRoomCall));
    // Only the timer stops. m_callSeconds keeps its value, because endOfCall reads it for the
    // history when the ended event arrives.
    stopDurationTimer();
    m_dialDisplay.clear();
    clearCallBanner();
    releaseOrgForRoomCall();
    try {
        co_await m_engine.transport().hangup();
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        log(QStringLiteral("hangup failed: ") + error);
        if (self) {
            message(QStringLiteral("通話の切断に失敗しました: ") + humanizeSipReason(error));
        }
    }
    co_await LocalNotificationService::cancelIncomingCall();
    co_await RingtonePlayer::stop();
    IncomingCallUiState::clear();
    if (!self) {
        co_return;
    }
    m_callState = CallState::none;
    m_incomingFrom.clear();
    m_isIncoming = false;
    rebuild();
}

// ---- in-call controls -----------------------------------------------------------------------

QCoro::Task<> SipHomeLogic::handleToggleHold()
{
    QPointer<SipHomeLogic> self(this);
    // The target is fixed before the wait, and m_isOnHold changes only after the engine has
    // accepted it. A refused request leaves the button showing the hold as it was.
    const bool target = !m_isOnHold;
    try {
        co_await m_engine.transport().setHold(target);
        if (self) {
            m_isOnHold = target;
            rebuild();
        }
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        log(QStringLiteral("toggle hold failed: ") + error);
        if (self) {
            message(QStringLiteral("保留の切り替えに失敗しました: ") + humanizeSipReason(error));
        }
    }
}

// Puts the call on hold, asks for a destination and sends the transfer. If the hold fails, nothing
// else is tried. An empty or cancelled prompt and a transfer refused at once take the hold off
// again. An accepted transfer leaves the call on hold, and a failure reported later comes through
// onSipEvent, which takes it off.
QCoro::Task<> SipHomeLogic::handleTransfer()
{
    QPointer<SipHomeLogic> self(this);
    if (!m_isOnHold) {
        try {
            co_await m_engine.transport().setHold(true);
            if (self) {
                m_isOnHold = true;
                rebuild();
            }
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            log(QStringLiteral("hold before transfer failed: ") + error);
            if (self) {
                message(QStringLiteral("保留に失敗しました: ") + humanizeSipReason(error));
            }
            co_return;
        }
    }
    if (!self || !m_view) {
        co_return;
    }
    const std::optional<QString> typed = co_await m_view->promptTransferDestination();
    if (!self) {
        co_return;
    }
    const QString destination = typed ? typed->trimmed() : QString();
    if (destination.isEmpty()) {
        co_await unholdAfterFailedTransfer();
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await m_engine.transport().transfer(destination);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure) {
        if (self) {
            message(destination + QStringLiteral(" へ転送しています…"));
        }
        co_return;
    }
    log(QStringLiteral("transfer failed: ") + *failure);
    co_await unholdAfterFailedTransfer();
    if (self) {
        message(QStringLiteral("転送に失敗しました: ") + humanizeSipReason(*failure));
    }
}

// Parking is a transfer to parkExtension after a hold. Once the transfer is accepted the app ends
// its own side with handleHangup, which sets m_userHungUp, so the ended event does not say that
// the other side hung up. After a refusal the hold is taken off and the call goes on.
QCoro::Task<> SipHomeLogic::handlePark()
{
    QPointer<SipHomeLogic> self(this);
    if (!m_isOnHold) {
        try {
            co_await m_engine.transport().setHold(true);
            if (self) {
                m_isOnHold = true;
                rebuild();
            }
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            log(QStringLiteral("hold before park failed: ") + error);
            if (self) {
                message(QStringLiteral("保留に失敗しました: ") + humanizeSipReason(error));
            }
            co_return;
        }
    }
    std::optional<QString> failure;
    try {
        co_await m_engine.transport().transfer(parkExtension);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (failure) {
        log(QStringLiteral("park failed: ") + *failure);
        co_await unholdAfterFailedTransfer();
        if (self) {
            message(QStringLiteral("パーク保留に失敗しました: ") + humanizeSipReason(*failure));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    message(QStringLiteral("パーク保留しました"));
    co_await handleHangup();
}

// A failure is only logged. m_isOnHold then stays true, so the next press of the hold button asks
// again for the hold to be taken off.
QCoro::Task<> SipHomeLogic::unholdAfterFailedTransfer()
{
    QPointer<SipHomeLogic> self(this);
    try {
        co_await m_engine.transport().setHold(false);
        if (self) {
            m_isOnHold = false;
            rebuild();
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("unhold after failed transfer: ERROR ") + errorText(e));
    }
}

void SipHomeLogic::sendDtmf(const QString &key)
{
    if (key == QStringLiteral("+")) {
        // "+" is no DTMF tone: nothing is sent.
        log(QStringLiteral("sendDtmf: \"+\" is not a DTMF digit — ignored"));
        return;
    }
    if (!inCallControlsAvailable()) {
        log(QStringLiteral("sendDtmf: not available on this call path — ignored"));
        return;
    }
    // Without captures, and with the logic and the digit as parameters: these are copied into the
    // coroutine, which may run on after sendDtmf has returned and the lambda is gone.
    auto run = [](SipHomeLogic *logic, QString digit) -> QCoro::Task<> {
        try {
            co_await whileAlive(logic, logic->m_engine.transport().sendDtmf(digit));
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logic->log(QStringLiteral("sendDtmf failed: ") + error);
            logic->message(QStringLiteral("DTMF 送信に失敗しました: ") + humanizeSipReason(error));
        }
    };
    fireAndForget(TASK_LABEL(SipHomeLogic::sendDtmf), run(this, key));
}

// ---- dial field and keyboard ----------------------------------------------------------------

QString SipHomeLogic::dialEditingBase(const QString &dialString, const QString &dialDisplay)
{
    // An edit works on the text the user sees. When a room call shows 0123456789 for the dial
    // string *812#0123456789, pressing 5 gives 01234567895 and not a longer packed string.
    return dialDisplay.isEmpty() ? dialString : dialDisplay;
}

QString SipHomeLogic::shownNumber() const { return m_dialDisplay.isEmpty() ? m_dialString : m_dialDisplay; }

// The same keys serve two ends. In a confirmed call they send tones and leave the field as it is;
// in any other state they add to the number, unless a call is being placed. The pending room data
// is dropped only outside a call.
void SipHomeLogic::onDialKeyPressed(const QString &key)
{
    if (m_callState == CallState::confirmed) {
        sendDtmf(key);
        return;
    }
    if (m_placingCall) {
        // The number being dialled stays as it is.
        return;
    }
    // An edit starts from what is shown and makes the field an ordinary number again.
    m_dialString = dialEditingBase(m_dialString, m_dialDisplay) + key;
    m_dialDisplay.clear();
    if (!isInCall()) {
        resetPendingRoomCall();
    }
    rebuild();
}

void SipHomeLogic::onBackspace()
{
    // placeRoomCall reads m_dialString again for each attempt, so a number edited in between would
    // be dialled on the next one.
    if (m_placingCall) {
        return;
    }
    const QString base = dialEditingBase(m_dialString, m_dialDisplay);
    if (base.isEmpty()) {
        return;
    }
    m_dialDisplay.clear();
    m_dialString = base.left(base.size() - 1);
    if (!isInCall()) {
        resetPendingRoomCall();
    }
    rebuild();
}

void SipHomeLogic::clearDial()
{
    if (m_placingCall) {
        return;
    }
    m_dialString.clear();
    m_dialDisplay.clear();
    if (!isInCall()) {
        resetPendingRoomCall();
    }
    rebuild();
}

// m_isIncoming is asked for besides the call state, so a call waiting for its answer blocks
// pasting as well. pasteFromClipboard tests this before and after reading the text.
bool SipHomeLogic::canPaste() const { return !isInCall() && !m_isIncoming && !m_placingCall; }

void SipHomeLogic::pasteFromClipboard()
{
    if (!canPaste()) {
        return;
    }
    QString text;
    if (m_deps.clipboardText) {
        text = m_deps.clipboardText();
    } else if (auto *clipboard = QGuiApplication::clipboard()) {
        text = clipboard->text();
    }
    // Leaves only digits, *, # and +, so 012-345 6789 becomes 0123456789. The result is added to
    // the text shown and does not replace it; a text with nothing left changes nothing.
    text.remove(notDialCharacter());
    if (text.isEmpty() || !canPaste()) {
        return;
    }
    m_dialString = dialEditingBase(m_dialString, m_dialDisplay) + text;
    m_dialDisplay.clear();
    resetPendingRoomCall();
    rebuild();
}

// Returns true when the key has been used up, so that the caller can pass the others on. Releases,
// repeats and keys pressed while an incoming call waits are not taken, so Enter does not refuse a
// call by accident. Otherwise Enter ends a running call, or dials when the field is not empty.
bool SipHomeLogic::handleKeyEvent(const DialKeyInput &input)
{
    if (m_isIncoming || !input.isPress || input.isAutoRepeat) {
        return false;
    }
    if (input.key == Qt::Key_Backspace) {
        onBackspace();
        return true;
    }
    if (input.key == Qt::Key_Return || input.key == Qt::Key_Enter) {
        if (isInCall()) {
            fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), handleHangup());
        } else if (!m_dialString.isEmpty()) {
            onCallPressed();
        }
        return true;
    }
    // Ctrl or Meta with V counts as used during a call too, although nothing is pasted then.
    if (input.key == Qt::Key_V && (input.modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        if (!isInCall()) {
            pasteFromClipboard();
        }
        return true;
    }
    // The typed text is tested and not the key code, so *, # and + work with whatever keys a
    // keyboard layout needs for them.
    if (input.text.size() == 1 && dialCharacter().match(input.text).hasMatch()) {
        onDialKeyPressed(input.text);
        return true;
    }
    return false;
}

// ---- header buttons, prompt and diagnosis ---------------------------------------------------

QCoro::Task<> SipHomeLogic::openSipSettings()
{
    if (!m_view) {
        co_return;
    }
    QPointer<SipHomeLogic> self(this);
    PhoneRouteArgs args;
    // The settings screen holds this callback and awaits it. If the logic has gone by then, it
    // completes without doing anything.
    args.onActiveAccountChanged = [self](std::optional<SipAccount> account) -> QCoro::Task<> {
        if (self) {
            co_await self->onActiveAccountChanged(std::move(account));
        }
    };
    co_await whileAlive(this, m_view->openRoute(PhoneRoute::sipSettings, args));
    // Accounts may have been renamed, added or deleted meanwhile, and onActiveAccountChanged does
    // not set the upstream fields, so all of it is read again on return.
    co_await loadActiveAccountLabel();
}

QCoro::Task<> SipHomeLogic::openCallHistory()
{
    if (!m_view) {
        co_return;
    }
    const QVariant picked = co_await whileAlive(this, m_view->openRoute(PhoneRoute::callHistory, {}));
    const QString number = picked.toString();
    // Tested after the wait, because a call may have begun while the history was open and its
    // number must not be replaced. Leaving the history without a choice gives an empty string.
    if (!number.isEmpty() && !isInCall() && !m_placingCall) {
        setDialFromPick(number);
    }
}

QCoro::Task<> SipHomeLogic::openAccount()
{
    if (!m_view || m_settings.kiosk) {
        co_return;
    }
    co_await whileAlive(this, m_view->openRoute(PhoneRoute::account, {}));
    rebuild();
    co_await loadActiveAccountLabel();
}

QCoro::Task<> SipHomeLogic::openUserLogin()
{
    if (!m_view || m_settings.kiosk) {
        co_return;
    }
    PhoneRouteArgs args;
    args.onKioskSetup = m_settings.onEnterKioskSetup;
    co_await whileAlive(this, m_view->openRoute(PhoneRoute::userLogin, args));
    rebuild();
}

void SipHomeLogic::dismissLoginPrompt()
{
    m_loginPromptDismissed = true;
    rebuild();
}

// Joins the account last handed to registration with the failure kept by onRegistrationEvent or
// connectOnce. Without an account the host is empty, the port 0 and the transport UDP.
RegistrationDiagnosis SipHomeLogic::connectionDiagnosis() const
{
    const QString host = m_currentAccount ? m_currentAccount->serverHost() : QString();
    const int port = m_currentAccount ? m_currentAccount->serverPortEffective() : 0;
    const QString transport = m_currentAccount ? m_currentAccount->transport() : QStringLiteral("UDP");
    return diagnoseRegistration(host, m_regFailureStatus, port, m_regFailureReason, m_regFailureCode, transport);
}

void SipHomeLogic::showConnectionDiagnosis()
{
    if (m_view) {
        m_view->showConnectionDiagnosis(connectionDiagnosis());
    }
}

// ---- what the screen shows ------------------------------------------------------------------

bool SipHomeLogic::isInCall() const
{
    // Ended and failed do not count, although they stay on the screen for endResetMs, so the
    // number can be edited again by then. The room call, park pickup and request steps are
    // stricter and ask for none itself.
    return m_callState == CallState::calling || m_callState == CallState::ringing
           || m_callState == CallState::confirmed;
}

// Describes the registration of the active account. With WebSocket it is not the measure, so there
// is no chip. The chat flavour shows none before a first result either, as it may run without an
// active account; the SIP flavour says that it is not connected.
std::optional<StatusChip> SipHomeLogic::registrationChip() const
{
    if (usesWebSocket() || (isChatFlavor() && m_regState == RegistrationState::none)) {
        return std::nullopt;
    }
    switch (m_regState) {
    case RegistrationState::registered:
        return StatusChip{QStringLiteral("登録済"), PhoneColors::green, ChipIndicator::dot};
    case RegistrationState::registering:
        return StatusChip{QStringLiteral("接続中"), PhoneColors::amber, ChipIndicator::spinner};
    case RegistrationState::unregistering:
        return StatusChip{QStringLiteral("切断中"), PhoneColors::amber, ChipIndicator::spinner};
    case RegistrationState::failed:
        // The SIP agent stopped: restarted by itself, or waiting for the user's reconnect.
        if (m_regFailureText == SipAgentProcess::stoppedText()) {
            return StatusChip{QStringLiteral("SIP 再接続中"), PhoneColors::amber, ChipIndicator::spinner};
        }
        if (m_regFailureText == SipAgentProcess::gaveUpText()) {
            return StatusChip{QStringLiteral("SIP 停止"), PhoneColors::red, ChipIndicator::dot};
        }
        return StatusChip{isSipAuthFailure(m_regFailureText) ? QStringLiteral("認証失敗") : QStringLiteral("登録失敗"),
                          PhoneColors::red, ChipIndicator::dot};
    case RegistrationState::none:
    case RegistrationState::unregistered:
        break;
    }
    return StatusChip{QStringLiteral("未接続"), PhoneColors::grey, ChipIndicator::dot};
}

std::optional<StatusChip> SipHomeLogic::controlChannelChip() const
{
    if (!usesWebSocket() || m_engine.transport().isControlChannelConnected()) {
        return std::nullopt;
    }
    return StatusChip{QStringLiteral("未接続"), PhoneColors::red, ChipIndicator::cloudOff};
}

// A chip needs a known state. With no user name, no entry for the account or the state "unknown"
// there is none, so a missing answer does not look like an error. "registered" gives the green
// chip and every other state the red one.
std::optional<StatusChip> SipHomeLogic::upstreamChip() const
{
    if (!usesWebSocket() || m_upstreamUsername.isEmpty()) {
        return std::nullopt;
    }
    const QString key = VoipPushService::upstreamStateKey(m_upstreamUsername, m_upstreamDomain);
    const auto it = m_upstreamStates.constFind(key);
    if (it == m_upstreamStates.constEnd() || *it == QStringLiteral("unknown")) {
        return std::nullopt;
    }
    if (*it == QStringLiteral("registered")) {
        return StatusChip{QStringLiteral("お使いの PBX に登録済"), PhoneColors::green, ChipIndicator::check};
    }
    return StatusChip{QStringLiteral("お使いの PBX へ登録できていません"), PhoneColors::red, ChipIndicator::error};
}

bool SipHomeLogic::showsDiagnosisButton() const { return !usesWebSocket() && m_regState == RegistrationState::failed; }

CallButtonsModel SipHomeLogic::callButtons() const
{
    CallButtonsModel model;
    switch (m_callState) {
    case CallState::confirmed:
        model.kind = CallButtonsKind::inCall;
        model.onHold = m_isOnHold;
        model.showInCallControls = inCallControlsAvailable();
        model.showPark = model.showInCallControls && shouldShowParkButton(m_isConferenceCall);
        return model;
    case CallState::ringing:
        // Both directions can ring. A call with a known caller gets the ringing buttons, an
        // outgoing one only the hang-up. The caller's text is tested as well, because handleAnswer
        // clears m_isIncoming while the state is still ringing.
        if (m_isIncoming || !m_incomingFrom.isEmpty()) {
            model.kind = CallButtonsKind::ringing;
            return model;
        }
        model.kind = CallButtonsKind::hangUp;
        return model;
    case CallState::calling:
        model.kind = CallButtonsKind::hangUp;
        return model;
    case CallState::none:
    case CallState::ended:
    case CallState::failed:
        break;
    }
    model.kind = CallButtonsKind::call;
    // The button is off for an empty field and while a call is being placed. The second test is
    // needed because the state does not show the new call until the first event arrives.
    model.callEnabled = !m_dialString.isEmpty() && !m_placingCall;
    return model;
}

QString SipHomeLogic::activeCallCardName() const
{
    const QString name = activeCallPeerName(m_incomingFrom, m_dialString, m_isRoomCall, m_roomCallLabel);
    return name.isEmpty() ? QStringLiteral("不明") : name;
}

QString SipHomeLogic::activeCallCardLabel() const
{
    return activeCallLabel(&SipHomeLogic::formatDuration, m_isAnswering, m_isOnHold, m_callSeconds, m_callState);
}

QString SipHomeLogic::formatDuration(int seconds)
{
    // Minutes are not split into hours: 75 seconds give 01:15 and 3,700 seconds give 61:40.
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

// ---- accounts -------------------------------------------------------------------------------

std::optional<SipAccount> activeAccountAfterDeletion(const QList<SipAccount> &remaining)
{
    // Takes the first account in display order that is not a PBX extension. When nothing or only
    // extensions remain, no account becomes active.
    for (const auto &account : sortAccountsForDisplay(remaining)) {
        if (!account.isPbxExtension()) {
            return account;
        }
    }
    return std::nullopt;
}

// Names the settings whose change calls for a new registration. The label and the prefix group are
// not among them, so renaming an account leaves its registration alone. The transport is compared
// without regard to case, so udp and UDP are equal. A new setting that affects registration has to
// be added here, or isRegisteredAs would take its edit for no change.
bool registrationSettingsDiffer(const SipAccount &before, const SipAccount &after)
{
    return before.server() != after.server() || before.sipUri() != after.sipUri()
           || before.sipDomain() != after.sipDomain() || before.password() != after.password()
           || before.displayName() != after.displayName() || before.transport().toUpper() != after.transport().toUpper()
           || before.allowBadCert() != after.allowBadCert() || before.keepAliveMethod() != after.keepAliveMethod()
           || before.keepAliveInterval() != after.keepAliveInterval() || before.dtmfMode() != after.dtmfMode()
           || before.codecs() != after.codecs() || before.mediaEncryption() != after.mediaEncryption();
}
