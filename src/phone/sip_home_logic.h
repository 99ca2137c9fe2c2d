#pragma once

#include "chat/models/chat_room.h"
#include "phone/call_banner.h"
#include "phone/call_lifecycle.h"
#include "phone/call_session.h"
#include "phone/caller_selectors.h"
#include "phone/dial_pad.h"
#include "phone/in_call_controls.h"
#include "phone/outgoing_call_placer.h"
#include "phone/phone_engine.h"
#include "phone/phone_registration.h"
#include "phone/sip_home_presenter.h"
#include "phone/sip_home_view.h"
#include "phone/sip_home_view_link.h"
#include "sip/call_history_entry.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/sip_account.h"
#include "sip/utils/connection_diagnosis.h"
#include "sip/utils/sip_states.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppTimer;
class ConnectivityMonitor;
class NetworkReachability;
class OneShotEvent;

// What the phone logic works with; every member has the process's own as default.
struct SipHomeLogicDependencies {
    // Null: the process's engine.
    PhoneEngine *engine = nullptr;
    // Null: the platform's reachability.
    NetworkReachability *reachability = nullptr;
    // The clipboard's plain text; empty: the application clipboard.
    std::function<QString()> clipboardText;
};

// The logic of the phone home screen, without pixels: registration of the active account and of
// the organisation extension, placing, answering, controlling and ending calls, the status row,
// the dial field and the keyboard. One instance serves the process (shared()), so the state of a
// running call survives the screen widget: a new widget attaches to it and shows the call.
// It is the one face the screen and the tests talk to; the work is done by its parts:
// PhoneRegistration, CallerSelectors, OutgoingCallPlacer, CallLifecycle, InCallControls and
// CallBanner around the CallSession they observe, the DialPad value, and SipHomePresenter for what
// the screen shows.
class SipHomeLogic : public QObject {
    Q_OBJECT
public:
    using Settings = SipHomeSettings;

    using Dependencies = SipHomeLogicDependencies;

    // The delays of the screen.
    static constexpr int endResetMs = CallLifecycle::endResetMs;
    static constexpr int durationTickMs = CallLifecycle::durationTickMs;
    static constexpr int ringingLogMs = CallLifecycle::ringingLogMs;
    static constexpr int ringingLogLimitMs = CallLifecycle::ringingLogLimitMs;
    static constexpr int accountSwitchWaitMs = PhoneRegistration::accountSwitchWaitMs;
    static constexpr int orgReregisterSettleMs = OutgoingCallPlacer::orgReregisterSettleMs;
    static constexpr int roomCallRetryMs = OutgoingCallPlacer::roomCallRetryMs;
    static constexpr int roomCallAttempts = OutgoingCallPlacer::roomCallAttempts;
    static inline const QString parkExtension = InCallControls::parkExtension;

    explicit SipHomeLogic(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~SipHomeLogic() override;

    // The process's phone logic, made on first use over PhoneEngine::instance().
    static SipHomeLogic &shared();
    // Test control: the next shared() makes a new one (the old one is deleted).
    static void resetSharedForTests();

    // ---- screen instances --------------------------------------------------------------------
    // A screen widget starts showing this logic with its settings: the start of a screen (the
    // automatic connection, the account label, the selectors' lists). A view attached before is
    // replaced; nothing of a running call is touched.
    void attach(SipHomeView *view, const Settings &settings);
    // The widget goes away. Registrations and calls go on.
    void detach(SipHomeView *view);
    void setAutofocus(bool autofocus);
    const Settings &settings() const { return m_viewLink.settings(); }

    // ---- flavour -----------------------------------------------------------------------------
    static bool isChatFlavor(const std::optional<bool> &sipFlavorOverride)
    {
        return SipHomeViewLink::isChatFlavor(sipFlavorOverride);
    }
    bool isChatFlavor() const { return m_viewLink.isChatFlavor(); }
    // The park button: the build's variant is chat and the call is no conference call.
    static bool shouldShowParkButton(bool isConferenceCall)
    {
        return SipHomePresenter::shouldShowParkButton(isConferenceCall);
    }

    // ---- registration ------------------------------------------------------------------------
    QCoro::Task<> onActiveAccountChanged(std::optional<SipAccount> account)
    {
        return m_registration->onActiveAccountChanged(std::move(account));
    }
    QCoro::Task<> onNetworkRegained() { return m_registration->onNetworkRegained(); }
    // The 「再接続」 of a stopped SIP agent (the status row's button, the banner's action).
    QCoro::Task<> reconnectByHand() { return m_registration->reconnectByHand(); }
    // The application came back to the foreground.
    void onResumed();

    // ---- placing calls -----------------------------------------------------------------------
    void onCallPressed() { m_placer->onCallPressed(); }
    QCoro::Task<> handleCall();
    void selectPrefix(qint64 id) { m_selectors->selectPrefix(id); } // -1: none
    void selectFromRoom(qint64 roomId) { m_selectors->selectFromRoom(roomId); }

    // ---- the call ----------------------------------------------------------------------------
    QCoro::Task<> handleAnswer() { return m_lifecycle->answer(); }
    QCoro::Task<> handleHangup() { return m_lifecycle->hangUp(); }
    QCoro::Task<> handleToggleHold() { return m_controls->toggleHold(); }
    QCoro::Task<> handleTransfer() { return m_controls->transfer(); }
    QCoro::Task<> handlePark() { return m_controls->park(); }

    // ---- dial field and keyboard -------------------------------------------------------------
    void onDialKeyPressed(const QString &key);
    void onBackspace();
    // The long press of the backspace key: both texts emptied.
    void clearDial();
    bool canPaste() const;
    void pasteFromClipboard();
    // True when the key was handled.
    bool handleKeyEvent(const DialKeyInput &input);

    // ---- header buttons and prompt -----------------------------------------------------------
    QCoro::Task<> openSipSettings();
    QCoro::Task<> openCallHistory();
    QCoro::Task<> openAccount();
    QCoro::Task<> openUserLogin();
    void dismissLoginPrompt();
    void showConnectionDiagnosis();
    RegistrationDiagnosis connectionDiagnosis() const { return m_registration->connectionDiagnosis(); }

    // ---- what the screen shows ---------------------------------------------------------------
    CallState callState() const { return m_call->state(); }
    bool isInCall() const { return m_call->isInCall(); }
    bool ringsInApp() const { return m_call->ringsInApp(); }
    bool isOnHold() const { return m_call->isOnHold(); }
    bool isIncoming() const { return m_call->ringsInApp(); }
    const QString &dialString() const { return m_dialPad.dialString(); }
    const QString &dialDisplay() const { return m_dialPad.dialDisplay(); }
    // The number display's text: the display text when set, else the dial string.
    QString shownNumber() const { return m_dialPad.shownNumber(); }
    bool pendingIsRoomCall() const { return m_dialPad.requested().isRoomCall; }
    // A call is being placed: from the press of the call button (or a request to call) until the
    // transport has taken the call or refused it. Meanwhile no other call is placed and the dial
    // field does not change.
    bool isPlacingCall() const { return m_placer->isPlacingCall(); }

    RegistrationState regState() const { return m_registration->regState(); }
    const QString &regFailureText() const { return m_registration->regFailureText(); }
    const QString &activeAccountLabel() const { return m_registration->activeAccountLabel(); }
    const std::optional<SipAccount> &currentAccount() const { return m_registration->currentAccount(); }
    bool skippedNoAccounts() const { return m_registration->skippedNoAccounts(); }
    bool isConnecting() const { return m_registration->isConnecting(); }
    // The SIP agent has stopped for good: the status row offers the reconnect until it is used.
    bool agentStopped() const { return m_registration->agentStopped(); }
    const QString &appVersion() const { return m_registration->appVersion(); }
    bool orgRegisteredForRoomCall() const { return m_placer->orgRegisteredForRoomCall(); }

    const QList<CallerIdPrefix> &visiblePrefixes() const { return m_selectors->visiblePrefixes(); }
    const std::optional<CallerIdPrefix> &selectedPrefix() const { return m_selectors->selectedPrefix(); }
    const QList<ChatRoom> &numberedRooms() const { return m_selectors->numberedRooms(); }
    const std::optional<ChatRoom> &fromRoom() const { return m_selectors->fromRoom(); }
    const QMap<QString, QString> &upstreamStates() const { return m_registration->upstreamStates(); }

    bool usesWebSocket() const;
    bool isSignedIn() const;
    bool isReadyToCall() const { return m_placer->isReadyToCall(); }
    bool inCallControlsAvailable() const;

    std::optional<StatusChip> registrationChip() const;
    std::optional<StatusChip> controlChannelChip() const;
    std::optional<StatusChip> upstreamChip() const;
    bool showsDiagnosisButton() const;
    // The notice of a stopped SIP agent with its 「再接続」 button, on both call paths.
    bool showsAgentStoppedNotice() const { return agentStopped(); }
    static QString agentStoppedNoticeText();
    bool showsAccountButton() const { return !isSignedIn() && !settings().kiosk; }
    bool showsSettingsButton() const { return !isChatFlavor(); }
    bool showsLoginPrompt() const { return !isSignedIn() && !m_loginPromptDismissed && !settings().kiosk; }
    bool showsPrefixSelector() const { return m_selectors->showsPrefixSelector(isInCall() && !ringsInApp()); }
    bool showsRoomSelector() const { return m_selectors->showsRoomSelector(isInCall() && !ringsInApp()); }
    bool showsActiveCallCard() const { return isInCall() && !ringsInApp(); }
    bool showsNumberDisplay() const { return !isInCall() || ringsInApp(); }
    bool showsBackspace() const { return !m_dialPad.dialString().isEmpty(); }
    bool showsOnboardingCard() const { return !isChatFlavor() && !isInCall(); }
    CallButtonsModel callButtons() const;
    QString activeCallCardName() const;
    QString activeCallCardLabel() const;

    // A line of the SIP stack's own log as it may enter the debug log: one line, digest answers
    // and media keys replaced, at most 2000 characters.
    static QString sanitizedSipLogLine(const QString &message);

    // Asks the hub again for the upstream registrations behind the upstream chip (at start and on
    // every resume).
    QCoro::Task<> refreshUpstreamStates() { return m_registration->refreshUpstreamStates(); }

signals:
    // Something the screen shows changed.
    void changed();

private:
    // start steps
    void listenOnce();
    QCoro::Task<> checkPermissions();

    // placing
    void setDialFromPick(const QString &number);

    // events
    void onSipEvent(const SipEventPtr &event);

    void rebuild() { emit changed(); }

    PhoneEngine &m_engine;
    Dependencies m_deps;
    SipHomeViewLink m_viewLink;
    bool m_listening = false;
    ConnectivityMonitor *m_connectivity = nullptr;
    CallerSelectors *m_selectors = nullptr;
    InCallControls *m_controls = nullptr;
    PhoneRegistration *m_registration = nullptr;
    OutgoingCallPlacer *m_placer = nullptr;
    CallLifecycle *m_lifecycle = nullptr;
    CallBanner *m_banner = nullptr;
    CallSession *m_call = nullptr;

    // dialling
    DialPad m_dialPad;
    bool m_loginPromptDismissed = false;
};
