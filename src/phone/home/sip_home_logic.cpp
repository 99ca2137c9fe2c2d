/*
 * Ties the parts of the phone home screen together: call session, dial field, caller selectors,
 * registration, call placing, call lifecycle, in-call controls, banner and presenter. A screen
 * comes and goes through attach and detach, while the shared logic, its registrations and a
 * running call live on. Events of the transport enter at onSipEvent and are passed to the part
 * they concern; user actions enter through the handlers further down. A part that changes emits
 * changed, which leads to rebuild. The transport listeners are connected once, at the first
 * attach, before registration starts.
 */
#include "phone/home/sip_home_logic.h"

#include "phone/home/call_lifecycle.h"
#include "phone/home/sip_event_log.h"
#include "phone/phone_route_names.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "base/text_forms.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/call_alerts/local_notification_service.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "core/sip_text/sip_from_text.h"
#include "kiosk/kiosk_credentials.h"
#include "onboarding/microphone_permission.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_info.h"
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

// A holder that can be emptied, unlike a plain static object: the logic can be destroyed before
// static destruction and built anew by a later shared().
std::unique_ptr<SipHomeLogic> &sharedHolder()
{
    static std::unique_ptr<SipHomeLogic> logic;
    return logic;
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
    // The parts are made in the order of their needs, since later ones take references to earlier
    // ones: the placer needs the registration, the lifecycle needs the placer, and the controls
    // and the banner need the lifecycle.
    m_call = new CallSession(this);
    // Made before anything else follows the session: the field is up to date when they look.
    m_dialField = new DialField(*m_call, this);
    connect(m_call, &CallSession::changed, this, &SipHomeLogic::rebuild);
    connect(m_dialField, &DialField::changed, this, &SipHomeLogic::rebuild);
    m_selectors = new CallerSelectors(m_viewLink, this);
    connect(m_selectors, &CallerSelectors::changed, this, &SipHomeLogic::rebuild);
    m_registration = new PhoneRegistration(m_engine, *m_selectors, *m_call, m_viewLink, this);
    connect(m_registration, &PhoneRegistration::changed, this, &SipHomeLogic::rebuild);
    m_placer = new OutgoingCallPlacer(m_engine, *m_call, *m_dialField, *m_selectors, *m_registration, m_viewLink, this);
    m_lifecycle = new CallLifecycle(m_engine.transport(), *m_call, *m_placer, *m_registration, m_viewLink, this);
    connect(m_lifecycle, &CallLifecycle::changed, this, &SipHomeLogic::rebuild);
    m_controls = new InCallControls(m_engine.transport(), *m_call, *m_lifecycle, m_viewLink, this);
    m_banner = new CallBanner(*m_call, m_dialField->pad(), *m_lifecycle, this);
    m_presenter = std::make_unique<SipHomePresenter>(m_engine, *m_registration, *m_selectors, *m_controls, *m_call,
                                                     m_dialField->pad(), m_viewLink);
}

SipHomeLogic::~SipHomeLogic()
{
    // Only the listeners go: the engine, its registrations and a running call stay.
    if (m_listening) {
        // Undoes the attachment made in listenOnce, so it is skipped for a logic that no screen
        // was ever attached to. The connectivity monitor is missing in that case too.
        CallKitService::detachWebSocketEvents();
    }
    if (m_connectivity) {
        m_connectivity->dispose();
    }
}

SipHomeLogic &SipHomeLogic::shared()
{
    auto &logic = sharedHolder();
    if (!logic) {
        // Without an application object there is no quit signal to hook on, and the logic then
        // stays until the holder is emptied otherwise.
        if (auto *app = QCoreApplication::instance()) {
            // Gone before the application object and before the engine (connected first).
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { sharedHolder().reset(); });
        }
        logic = std::make_unique<SipHomeLogic>();
    }
    return *logic;
}

// The next shared() builds a fresh logic, so no state is carried from one test to another.
void SipHomeLogic::resetSharedForTests() { sharedHolder().reset(); }

void SipHomeLogic::listenOnce()
{
    // attach runs for every screen that opens, while the logic stays. A second round of
    // connections would handle each event twice.
    if (m_listening) {
        return;
    }
    m_listening = true;
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &SipHomeLogic::onResumed);
    // Queued: an event sent while a command is still running (a WebSocket call refused at once)
    // is handled after the step that sent the command, as the steps expect.
    connect(&m_engine.transport(), &CallTransport::event, this, &SipHomeLogic::onSipEvent, Qt::QueuedConnection);
    // Started after the event connection above, so that events sent while the transport starts are
    // not missed.
    m_engine.startTransport();
    // After startTransport, which binds the shared stream to the installed agent.
    connect(&m_engine.client().eventStream(), &SipEventStream::agentStoppedChanged, m_registration,
            &PhoneRegistration::onAgentStoppedChanged);
    CallKitService::attachWebSocketEvents(&m_engine.transport().webSocketEvents(), &WebSocketCallCoordinator::event);
    // After the other listeners of this publish (the shell moves to the phone page first).
    OutgoingCallRequest::notifier().listen(this, [this] {
        // Clearing the request notifies as well; an empty value places no call.
        if (OutgoingCallRequest::notifier().value()) {
            QTimer::singleShot(0, this, [this] { m_placer->onOutgoingCallRequested(); });
        }
    });
    // These three sources change what the screen shows but need no step of their own, so a rebuild
    // is enough.
    m_engine.transport().inCallControlsAvailable().listen(this, [this] { rebuild(); });
    CallControlService::instance().connected().listen(this, [this] { rebuild(); });
    AuthService::authRevision().listen(this, [this] { rebuild(); });
    // The same onNetworkRegained also serves the return to the foreground, in onResumed.
    m_connectivity =
        new ConnectivityMonitor([this]() -> QCoro::Task<> { return onNetworkRegained(); }, m_deps.reachability, this);
    m_connectivity->start();
    AccountRepository::revision().listen(this, [this] {
        fireAndForget(TASK_LABEL(PhoneRegistration::handleAccountsChanged), m_registration->handleAccountsChanged());
    });
    // The task is returned instead of being handed to fireAndForget, so the sender can wait for
    // the release before the account data goes.
    AuthService::session().beforeSyncedDataPurge.connect(
        this, [this] { return m_registration->releaseSyncedRegistrations(); });
}

void SipHomeLogic::attach(SipHomeView *view, const Settings &settings)
{
    // Comes first: the steps below look up the view and the settings through this link.
    m_viewLink.attach(view, settings);
    m_dialField->startAfresh();
    // Before the registration starts, so that its outcome finds a listener.
    listenOnce();
    // The loading steps from here on are started side by side; none waits for another to finish,
    // so they must not count on each other's results.
    fireAndForget(TASK_LABEL(SipHomeLogic::checkPermissions), checkPermissions());
    fireAndForget(TASK_LABEL(PhoneRegistration::loadActiveAccountLabel), m_registration->loadActiveAccountLabel());
    fireAndForget(TASK_LABEL(PhoneRegistration::start), m_registration->start());
    // The two variants fill the caller selectors from different sources: numbered rooms in the
    // chat variant, caller-id prefixes otherwise.
    if (isChatFlavor()) {
        fireAndForget(TASK_LABEL(CallerSelectors::loadNumberedRooms), m_selectors->loadNumberedRooms());
    } else {
        fireAndForget(TASK_LABEL(CallerSelectors::loadCallerIdPrefixes), m_selectors->loadCallerIdPrefixes());
    }
    rebuild();
    if (settings.autofocus && view) {
        view->requestDialerFocus();
    }
}

void SipHomeLogic::detach(SipHomeView *view)
{
    if (!m_viewLink.detach(view)) {
        return;
    }
    logLine(QStringLiteral("SIPHomeScreen: 画面を閉じた（登録と通話はそのまま） state=") + textForm(m_call->state()));
}

void SipHomeLogic::setAutofocus(bool autofocus)
{
    // Compared before the setting is overwritten. Only a change from off to on asks for the focus;
    // setting true again does not pull it away from where the user is.
    const bool turnedOn = autofocus && !m_viewLink.settings().autofocus;
    m_viewLink.settings().autofocus = autofocus;
    if (turnedOn && m_viewLink.view()) {
        m_viewLink.view()->requestDialerFocus();
    }
}

// ---- start steps ----------------------------------------------------------------------------

QCoro::Task<> SipHomeLogic::checkPermissions()
{
    // Notifications and microphone have separate try blocks: a failure of the first is logged and
    // the microphone is still asked for. The requests run one after the other, so the second waits
    // for the first to end.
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

void SipHomeLogic::onResumed()
{
    fireAndForget(TASK_LABEL(PhoneRegistration::refreshUpstreamStates), m_registration->refreshUpstreamStates());
    // Logged for diagnosis only; the call itself is not touched here.
    if (m_call->state() != CallState::none) {
        logLine(QStringLiteral("lifecycle resumed: 通話中に前面へ戻った state=") + textForm(m_call->state())
                + QStringLiteral(" (fernio_hub#5360)"));
        fireAndForget(TASK_LABEL(CallKitService::logOsCallPresence), CallKitService::logOsCallPresence());
    }
    // Registers again only when three things hold: calls do not use the WebSocket path, no
    // connection attempt is running, and the last registration failed. With a failed state and an
    // attempt under way, for instance, it just logs, as the attempt will bring its own outcome.
    if (!m_engine.transport().usesWebSocket() && !m_registration->isConnecting()
        && m_registration->regState() == RegistrationState::failed) {
        logLine(QStringLiteral("lifecycle resumed & regState=failed → 再登録をトリガ (fernio_hub#3063)"));
        fireAndForget(TASK_LABEL(PhoneRegistration::onNetworkRegained), onNetworkRegained());
    } else {
        logLine(QStringLiteral("lifecycle resumed: regState=") + textForm(m_registration->regState())
                + QStringLiteral(" isConnecting=") + boolText(m_registration->isConnecting())
                + QStringLiteral(" autoConnectSkipped=false → 再登録しない (fernio_hub#3063)"));
    }
}

// ---- placing calls --------------------------------------------------------------------------

// Refused for readiness, the number stays in the field as it was requested: a later press of the
// call button places it so.
QCoro::Task<> SipHomeLogic::handleCall() { return m_placer->placeDialled(dialPad().requested()); }

// ---- events ---------------------------------------------------------------------------------

void SipHomeLogic::onSipEvent(const SipEventPtr &event)
{
    if (!event) {
        return;
    }
    // Logged before it is handled, so the event's line stands ahead of the lines its handling
    // writes. Keep-alive messages give no line.
    if (const std::optional<QString> line = SipEventLog::lineFor(*event)) {
        logLine(*line);
    }
    // A line of the stack's log has done its job once written and changes no state.
    if (event->as<SipLogEvent>()) {
        return;
    }

    if (const auto *reg = event->as<RegistrationStateEvent>()) {
        m_registration->onRegistrationEvent(*reg);
    } else if (const auto *state = event->as<CallStateEvent>()) {
        m_lifecycle->onCallStateEvent(*state);
    } else if (const auto *incoming = event->as<IncomingCallEvent>()) {
        m_lifecycle->onIncomingCall(*incoming);
    } else if (const auto *transfer = event->as<TransferStatusEvent>()) {
        // Interim reports and successful ends need nothing here. A final 486, for instance,
        // resumes the call and shows the message with "(486)"; a 100 that is not final is ignored.
        if (transfer->isFinal && transfer->code >= 300) {
            fireAndForget(TASK_LABEL(InCallControls::resumeAfterFailedTransfer),
                          m_controls->resumeAfterFailedTransfer());
            // Shown without waiting for the resume to finish, which may depend on the network.
            m_viewLink.message(QStringLiteral("転送に失敗しました (%1)").arg(transfer->code));
        }
    }
}

// ---- dial field and keyboard ----------------------------------------------------------------

void SipHomeLogic::onDialKeyPressed(const QString &key)
{
    // During an established call a key is sent as a tone and leaves the dial field alone. In other
    // states, also while calling out, it is typed into the field.
    if (m_call->state() == CallState::confirmed) {
        m_controls->sendDtmf(key);
        return;
    }
    m_dialField->type(key);
}

void SipHomeLogic::onBackspace() { m_dialField->backspace(); }

void SipHomeLogic::clearDial() { m_dialField->clearAll(); }

void SipHomeLogic::pasteFromClipboard()
{
    if (!canPaste()) {
        return;
    }
    QString text;
    // A clipboard source given in the dependencies takes precedence over the system's.
    if (m_deps.clipboardText) {
        text = m_deps.clipboardText();
    } else if (auto *clipboard = QGuiApplication::clipboard()) {
        text = clipboard->text();
    }
    m_dialField->paste(text);
}

bool SipHomeLogic::handleKeyEvent(const DialKeyInput &input)
{
    // While a call rings in the app the keys are left alone, so that Enter neither answers nor
    // declines it. Releases and auto-repeats are skipped too: holding Enter would otherwise call
    // and then hang up at once.
    if (m_call->ringsInApp() || !input.isPress || input.isAutoRepeat) {
        return false;
    }
    switch (DialPad::keyAction(input)) {
    case DialPad::KeyAction::backspace:
        onBackspace();
        return true;
    case DialPad::KeyAction::enter:
        // Enter means hang up in a call and dial outside one. With an empty field it does nothing
        // but still counts as handled, so it does not reach another widget.
        if (m_call->isInCall()) {
            fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), handleHangup());
        } else if (!dialPad().dialString().isEmpty()) {
            onCallPressed();
        }
        return true;
    case DialPad::KeyAction::paste:
        // In a call the paste is swallowed without touching the field.
        if (!m_call->isInCall()) {
            pasteFromClipboard();
        }
        return true;
    case DialPad::KeyAction::digit:
        // Goes through the same handler as the pad, so typed digits become tones during an
        // established call as well.
        onDialKeyPressed(input.text);
        return true;
    case DialPad::KeyAction::none:
        break;
    }
    return false;
}

// ---- header buttons, prompt and diagnosis ---------------------------------------------------

QCoro::Task<> SipHomeLogic::openSipSettings()
{
    SipHomeView *view = m_viewLink.view();
    if (!view) {
        co_return;
    }
    // The callback is handed to the settings screen, which may call it after the logic is gone;
    // the pointer turns null then and the call does nothing.
    QPointer<SipHomeLogic> self(this);
    PhoneRouteArgs args;
    args.onActiveAccountChanged = [self](std::optional<SipAccount> account) -> QCoro::Task<> {
        if (self) {
            co_await self->onActiveAccountChanged(std::move(account));
        }
    };
    // Waits until the settings screen closes. If the logic is destroyed meanwhile, the steps after
    // the wait, which use its members, do not run.
    co_await whileAlive(this, view->openRoute(PhoneRouteName::sipSettings, args));
    // The account may have been renamed, switched or removed in the settings, so the label is read
    // again.
    co_await m_registration->loadActiveAccountLabel();
}

QCoro::Task<> SipHomeLogic::openCallHistory()
{
    SipHomeView *view = m_viewLink.view();
    if (!view) {
        co_return;
    }
    const QVariant picked = co_await whileAlive(this, view->openRoute(PhoneRouteName::callHistory, {}));
    // Closing the history without a choice gives an empty value, which becomes an empty string and
    // leaves the dial field as it was.
    const QString number = picked.toString();
    if (!number.isEmpty()) {
        m_dialField->pick(number);
    }
}

QCoro::Task<> SipHomeLogic::openAccount()
{
    SipHomeView *view = m_viewLink.view();
    // A kiosk device offers no account screen, even if the action is triggered by another way than
    // its button.
    if (!view || settings().kiosk) {
        co_return;
    }
    co_await whileAlive(this, view->openRoute(PhoneRouteName::account, {}));
    // Shows a changed sign-in at once; the account label follows when it has been loaded.
    rebuild();
    co_await m_registration->loadActiveAccountLabel();
}

QCoro::Task<> SipHomeLogic::openUserLogin()
{
    SipHomeView *view = m_viewLink.view();
    if (!view || settings().kiosk) {
        co_return;
    }
    PhoneRouteArgs args;
    // Hands the screen's own kiosk entry on, so the login screen can lead there. It is copied
    // before the wait, since the settings may belong to another screen afterwards.
    args.onKioskSetup = settings().onEnterKioskSetup;
    co_await whileAlive(this, view->openRoute(PhoneRouteName::userLogin, args));
    rebuild();
}

void SipHomeLogic::dismissLoginPrompt()
{
    // The link holds the dismissal, and the rebuild makes the screen read it.
    m_viewLink.dismissLoginPrompt();
    rebuild();
}

void SipHomeLogic::showConnectionDiagnosis()
{
    // The diagnosis is put together at the moment of the request, so it reflects the registration
    // as it is then. Without an attached view nothing is computed.
    if (SipHomeView *view = m_viewLink.view()) {
        view->showConnectionDiagnosis(m_registration->connectionDiagnosis());
    }
}
