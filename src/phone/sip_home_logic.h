#pragma once

#include "chat/models/chat_room.h"
#include "core/theme/app_theme.h"
#include "phone/phone_engine.h"
#include "sip/call_history_entry.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/sip_account.h"
#include "sip/utils/connection_diagnosis.h"
#include "sip/utils/sip_states.h"

#include <QColor>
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

// The colours that carry meaning on the phone screen.
namespace PhoneColors {
inline const QColor green = QColor::fromRgba(ScreenColors::phoneGreen);
inline const QColor amber = QColor::fromRgba(ScreenColors::phoneAmber);
inline const QColor red = QColor::fromRgba(ScreenColors::phoneRed);
inline const QColor darkBlue = QColor::fromRgba(ScreenColors::phoneDarkBlue);
inline const QColor grey = QColor::fromRgba(ScreenColors::phoneGrey);
} // namespace PhoneColors

// The pages the phone screen opens by route name. Pages built elsewhere register a factory under
// the name; a name without one opens a short notice page.
namespace PhoneRoute {
inline const QString callHistory = QStringLiteral("call-history");
inline const QString sipSettings = QStringLiteral("sip-settings");
inline const QString account = QStringLiteral("account");
inline const QString userLogin = QStringLiteral("login");
} // namespace PhoneRoute

// What a page opened by the phone screen may need from it.
struct PhoneRouteArgs {
    // The SIP account list runs it after it stored a new active account (or none).
    std::function<QCoro::Task<>(std::optional<SipAccount>)> onActiveAccountChanged;
    // The sign-in page's kiosk set-up action.
    std::function<void()> onKioskSetup;
};

// What the phone screen's logic asks of the widget that shows it. Every operation may be called
// while a call runs; none of them may cut it.
class SipHomeView {
public:
    virtual ~SipHomeView() = default;
    // The application's message banner.
    virtual void showMessage(const QString &text) = 0;
    // The banner with one button; onAction runs when it is pressed.
    virtual void showMessageWithAction(const QString &text, const QString &actionLabel,
                                       std::function<void()> onAction) = 0;
    // The transfer prompt: the text as typed, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> promptTransferDestination() = 0;
    virtual void showMicrophoneDialog() = 0;
    virtual void showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis) = 0;
    // Opens the page of the route and completes with its result when it closes.
    virtual QCoro::Task<QVariant> openRoute(const QString &route, const PhoneRouteArgs &args) = 0;
    // Gives the keyboard focus to the dial pad.
    virtual void requestDialerFocus() = 0;
};

enum class ChipIndicator { dot, spinner, cloudOff, check, error };

// One chip of the status row: the colour at 12 % behind the indicator and the text in the colour.
struct StatusChip {
    QString text;
    QColor color;
    ChipIndicator indicator = ChipIndicator::dot;
    bool operator==(const StatusChip &) const = default;
};

enum class CallButtonsKind {
    call,    // the green call button (disabled while the dial field is empty or a call is being placed)
    hangUp,  // an outgoing call being set up: the red hang-up button alone
    ringing, // an incoming call: decline and answer
    inCall,  // a connected call: hold/resume, hang-up, transfer, park
};

struct CallButtonsModel {
    CallButtonsKind kind = CallButtonsKind::call;
    bool callEnabled = false;
    bool onHold = false;
    bool showPark = false;
    // Hold, transfer and park; absent while the call runs on the WebSocket path.
    bool showInCallControls = true;
    bool operator==(const CallButtonsModel &) const = default;
};

// A key event as the phone screen sees it.
struct DialKeyInput {
    int key = 0;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool isPress = true;
    bool isAutoRepeat = false;
};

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
class SipHomeLogic : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool autofocus = false;
        // Absent: the build's variant decides; true: the SIP flavour; false: the chat flavour.
        std::optional<bool> sipFlavorOverride;
        std::function<void()> onEnterKioskSetup;
        // The screen of a shared kiosk terminal: no way to a hub sign-in (no sign-in prompt, no
        // account button), so a passer-by cannot sign in and leave the session behind.
        bool kiosk = false;
    };

    using Dependencies = SipHomeLogicDependencies;

    // The delays of the screen.
    static constexpr int endResetMs = 2000;
    static constexpr int durationTickMs = 1000;
    static constexpr int ringingLogMs = 2000;
    static constexpr int ringingLogLimitMs = 60000;
    static constexpr int accountSwitchWaitMs = 15000;
    static constexpr int orgReregisterSettleMs = 600;
    static constexpr int roomCallRetryMs = 700;
    static constexpr int roomCallAttempts = 4;
    static inline const QString parkExtension = QStringLiteral("700");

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
    SipHomeView *view() const { return m_view; }
    bool isShown() const { return m_view != nullptr; }
    void setAutofocus(bool autofocus);
    const Settings &settings() const { return m_settings; }

    // ---- flavour -----------------------------------------------------------------------------
    static bool isChatFlavor(const std::optional<bool> &sipFlavorOverride);
    bool isChatFlavor() const { return isChatFlavor(m_settings.sipFlavorOverride); }
    // The park button: the build's variant is chat and the call is no conference call.
    static bool shouldShowParkButton(bool isConferenceCall);

    // ---- registration ------------------------------------------------------------------------
    QCoro::Task<> autoConnect();
    QCoro::Task<> onActiveAccountChanged(std::optional<SipAccount> account);
    QCoro::Task<> onNetworkRegained();
    // The user's reconnect after the SIP agent stopped restarting by itself.
    QCoro::Task<> reconnectByHand();
    // The application came back to the foreground.
    void onResumed();

    // ---- placing calls -----------------------------------------------------------------------
    void onCallPressed();
    QCoro::Task<> handleCall();
    QCoro::Task<> handleParkPickup(QString slot);
    QCoro::Task<> startRoomOutboundFromDialpad(ChatRoom room, QString number);
    void selectPrefix(qint64 id); // -1: none
    void selectFromRoom(qint64 roomId);

    // ---- the call ----------------------------------------------------------------------------
    QCoro::Task<> handleAnswer();
    QCoro::Task<> handleHangup();
    QCoro::Task<> handleToggleHold();
    QCoro::Task<> handleTransfer();
    QCoro::Task<> handlePark();

    // ---- dial field and keyboard -------------------------------------------------------------
    void onDialKeyPressed(const QString &key);
    void onBackspace();
    // The long press of the backspace key: both texts emptied.
    void clearDial();
    bool canPaste() const;
    void pasteFromClipboard();
    // True when the key was handled.
    bool handleKeyEvent(const DialKeyInput &input);
    static QString dialEditingBase(const QString &dialString, const QString &dialDisplay);

    // ---- header buttons and prompt -----------------------------------------------------------
    QCoro::Task<> openSipSettings();
    QCoro::Task<> openCallHistory();
    QCoro::Task<> openAccount();
    QCoro::Task<> openUserLogin();
    void dismissLoginPrompt();
    void showConnectionDiagnosis();
    RegistrationDiagnosis connectionDiagnosis() const;

    // ---- what the screen shows ---------------------------------------------------------------
    CallState callState() const { return m_callState; }
    bool isInCall() const;
    bool ringsInApp() const { return m_isIncoming; }
    bool isOnHold() const { return m_isOnHold; }
    bool isAnswering() const { return m_isAnswering; }
    bool isIncoming() const { return m_isIncoming; }
    bool isRoomCall() const { return m_isRoomCall; }
    bool isConferenceCall() const { return m_isConferenceCall; }
    bool answered() const { return m_answered; }
    bool userHungUp() const { return m_userHungUp; }
    CallDirection callDirection() const { return m_callDirection; }
    const QString &incomingFrom() const { return m_incomingFrom; }
    const QString &roomCallLabel() const { return m_roomCallLabel; }
    const QString &historyNumber() const { return m_historyNumber; }
    const QString &dialString() const { return m_dialString; }
    const QString &dialDisplay() const { return m_dialDisplay; }
    // The number display's text: the display text when set, else the dial string.
    QString shownNumber() const;
    int callSeconds() const { return m_callSeconds; }
    bool pendingIsRoomCall() const { return m_pendingIsRoomCall; }
    // A call is being placed: from the press of the call button (or a request to call) until the
    // transport has taken the call or refused it. Meanwhile no other call is placed and the dial
    // field does not change.
    bool isPlacingCall() const { return m_placingCall; }

    RegistrationState regState() const { return m_regState; }
    const QString &regFailureText() const { return m_regFailureText; }
    const QString &activeAccountLabel() const { return m_activeAccountLabel; }
    const std::optional<SipAccount> &currentAccount() const { return m_currentAccount; }
    bool skippedNoAccounts() const { return m_skippedNoAccounts; }
    bool isConnecting() const { return m_isConnecting; }
    const QString &appVersion() const { return m_appVersion; }
    QString userAgent() const;
    bool orgRegisteredForRoomCall() const { return m_orgRegisteredForRoomCall; }

    const QList<CallerIdPrefix> &visiblePrefixes() const { return m_visiblePrefixes; }
    const std::optional<CallerIdPrefix> &selectedPrefix() const { return m_selectedPrefix; }
    const QList<ChatRoom> &numberedRooms() const { return m_numberedRooms; }
    const std::optional<ChatRoom> &fromRoom() const { return m_fromRoom; }
    const QMap<QString, QString> &upstreamStates() const { return m_upstreamStates; }

    bool usesWebSocket() const;
    bool isSignedIn() const;
    bool isReadyToCall() const;
    bool inCallControlsAvailable() const;

    std::optional<StatusChip> registrationChip() const;
    std::optional<StatusChip> controlChannelChip() const;
    std::optional<StatusChip> upstreamChip() const;
    bool showsDiagnosisButton() const;
    bool showsAccountButton() const { return !isSignedIn() && !m_settings.kiosk; }
    bool showsSettingsButton() const { return !isChatFlavor(); }
    bool showsLoginPrompt() const { return !isSignedIn() && !m_loginPromptDismissed && !m_settings.kiosk; }
    bool showsPrefixSelector() const;
    bool showsRoomSelector() const;
    bool showsActiveCallCard() const { return isInCall() && !m_isIncoming; }
    bool showsNumberDisplay() const { return !isInCall() || m_isIncoming; }
    bool showsBackspace() const { return !m_dialString.isEmpty(); }
    bool showsOnboardingCard() const { return !isChatFlavor() && !isInCall(); }
    CallButtonsModel callButtons() const;
    QString activeCallCardName() const;
    QString activeCallCardLabel() const;

    // "mm:ss", minutes not capped: 0 -> "00:00", 75 -> "01:15", 6000 -> "100:00".
    static QString formatDuration(int seconds);
    // The last three characters behind "…" (all of a shorter text), for log lines.
    static QString maskedTail(const QString &number);
    // A line of the SIP stack's own log as it may enter the debug log: one line, digest answers
    // and media keys replaced, at most 2000 characters.
    static QString sanitizedSipLogLine(const QString &message);

    // Asks the hub again for the upstream registrations behind the upstream chip (at start and on
    // every resume).
    QCoro::Task<> refreshUpstreamStates();

signals:
    // Something the screen shows changed.
    void changed();

private:
    struct PendingCall;
    struct PlacingScope;

    // start steps
    void listenOnce();
    QCoro::Task<> initVersion();
    QCoro::Task<> checkPermissions();
    QCoro::Task<> loadActiveAccountLabel();
    QCoro::Task<> handleAccountsChanged();
    QCoro::Task<> followStore();
    // The account is the one last handed to registration, with these settings.
    bool isRegisteredAs(const SipAccount &account) const;
    QCoro::Task<> loadCallerIdPrefixes();
    QCoro::Task<> loadNumberedRooms();
    void dropSelectedPrefixIfHidden();
    void logPrefixVisibility();

    // registration
    QCoro::Task<> connectOnce(bool followingStore);
    void endConnectionAttempt();
    QCoro::Task<> registerAccount(SipAccount account);
    QCoro::Task<> ensureOrgRegistered(QList<SipAccount> accounts, std::optional<SipAccount> active);
    QCoro::Task<> reregisterActive(SipAccount account);
    QCoro::Task<> releaseSyncedRegistrations();

    // placing
    void onOutgoingCallRequested();
    QCoro::Task<std::optional<QString>> resolveOutboundAccountId(bool isRoom, std::optional<QString> hubHost);
    QCoro::Task<bool> placeRoomCall(QString accountId);
    QCoro::Task<> reregisterOrgForRoomCall();
    void releaseOrgForRoomCall();
    void showCallFailed(const QString &errorText);
    // Logs and answers true while a call is being placed.
    bool refusedWhilePlacing(const QString &what) const;
    void setPlacingCall(bool placing);
    // Checked after every wait of the placing: the logic is gone, or the user hung up meanwhile,
    // so nothing more may go out.
    static bool placingStopped(const QPointer<SipHomeLogic> &self);
    // The end of a placing the user hung up before the call went out: what it set up goes as
    // after a refused call, and the phone shows no call.
    void endHungUpPlacing();
    void resetPendingRoomCall();
    void setDialFromPick(const QString &number);

    // events
    void onSipEvent(const SipEventPtr &event);
    void onRegistrationEvent(const RegistrationStateEvent &event);
    void onCallStateEvent(const CallStateEvent &event);
    void onIncomingCall(const IncomingCallEvent &event);
    void endOfCall(CallState state);
    void clearCallBanner();
    void publishCallBanner(bool connected);
    void startDurationTimer();
    void stopDurationTimer();
    void startRingingHeartbeat();
    void stopRingingHeartbeat();
    void onRingingTick();
    void clearIncomingAlerts();
    QCoro::Task<> unholdAfterFailedTransfer();
    void sendDtmf(const QString &key);

    void message(const QString &text);
    void rebuild() { emit changed(); }
    void log(const QString &line) const;

    PhoneEngine &m_engine;
    Dependencies m_deps;
    Settings m_settings;
    QPointer<QObject> m_viewObject;
    SipHomeView *m_view = nullptr;
    bool m_listening = false;
    ConnectivityMonitor *m_connectivity = nullptr;
    AppTimer *m_durationTimer = nullptr;
    AppTimer *m_ringingHeartbeat = nullptr;

    // registration
    QString m_appVersion;
    RegistrationState m_regState = RegistrationState::none;
    QString m_regFailureText;
    QString m_regFailureReason;
    int m_regFailureCode = 0;
    int m_regFailureStatus = 0;
    std::optional<SipAccount> m_currentAccount;
    QMap<QString, QString> m_upstreamStates;
    // A connection attempt runs: the automatic connection, or what a change of the store asked
    // for. One at a time.
    bool m_isConnecting = false;
    // The store changed (or the purge of the synchronised accounts is about to change it) while
    // an attempt ran: what the attempt read is stale. It registers nothing more, and the store is
    // followed again when it ends.
    bool m_storeChangedWhileConnecting = false;
    // The active account as a change of the store registered it, until an account switch or
    // another account's registration follows: a switch to the same settings then only follows it.
    std::optional<SipAccount> m_storeRegistration;
    bool m_skippedNoAccounts = false;
    std::shared_ptr<OneShotEvent> m_registrationWaiter;
    QString m_activeAccountLabel;
    bool m_hasActiveAccount = false;
    std::optional<qint64> m_accountPrefixGroupId;
    QString m_upstreamUsername;
    QString m_upstreamDomain;

    // call
    CallState m_callState = CallState::none;
    bool m_isOnHold = false;
    bool m_isAnswering = false;
    bool m_isIncoming = false;
    bool m_isRoomCall = false;
    bool m_isConferenceCall = false;
    bool m_userHungUp = false;
    bool m_answered = false;
    QString m_incomingFrom;
    QString m_roomCallLabel;
    QString m_historyNumber;
    CallDirection m_callDirection = CallDirection::outgoing;
    std::optional<qint64> m_ringingSince;
    int m_callSeconds = 0;
    // Raised by every call placed or arriving and every call-state event: the delayed return to
    // no call applies only to the call that ended.
    quint64 m_callGeneration = 0;
    // The organisation extension was registered for the room call now running (SIP flavour).
    bool m_orgRegisteredForRoomCall = false;
    // Callers turned away busy during the running call, recorded as missed when it ends.
    QStringList m_missedDuringCall;

    // dialling
    bool m_placingCall = false;
    // The user hung up while the call was being placed.
    bool m_placingHungUp = false;
    QString m_dialString;
    QString m_dialDisplay;
    bool m_pendingIsRoomCall = false;
    bool m_pendingIsConferenceCall = false;
    std::optional<QString> m_pendingHubHost;
    QString m_pendingLabel;
    QList<ChatRoom> m_numberedRooms;
    std::optional<ChatRoom> m_fromRoom;
    QList<CallerIdPrefix> m_visiblePrefixes;
    std::optional<CallerIdPrefix> m_selectedPrefix;
    bool m_loginPromptDismissed = false;
};

// The account to make active after the active one was deleted: the first of the remaining list
// (display order) that the account list shows, so a hidden PBX extension is never chosen.
std::optional<SipAccount> activeAccountAfterDeletion(const QList<SipAccount> &remaining);

// Whether an edit of the account changed what its registration is made of (server, user,
// password, transport, codecs and the other connection settings); the label does not count.
bool registrationSettingsDiffer(const SipAccount &before, const SipAccount &after);
