#pragma once

#include "core/theme/app_theme.h"
#include "phone/home/call_session.h"
#include "sip/utils/sip_states.h"

#include <QColor>
#include <QMap>
#include <QString>

#include <optional>

// The colours that carry meaning on the phone screen.
namespace PhoneColors {
inline const QColor green = QColor::fromRgba(ScreenColors::phoneGreen);
inline const QColor amber = QColor::fromRgba(ScreenColors::phoneAmber);
inline const QColor red = QColor::fromRgba(ScreenColors::phoneRed);
inline const QColor darkBlue = QColor::fromRgba(ScreenColors::phoneDarkBlue);
inline const QColor grey = QColor::fromRgba(ScreenColors::phoneGrey);
} // namespace PhoneColors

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

class CallerSelectors;
class DialPad;
class InCallControls;
class PhoneEngine;
class PhoneRegistration;
class SipHomeViewLink;

// What the phone screen shows, worked out from the phone's parts: the status chips, the call
// buttons, the texts of the active call card and which rows are visible. Nothing here changes
// anything; the rules themselves are the static functions, over plain values.
class SipHomePresenter {
public:
    SipHomePresenter(PhoneEngine &engine, const PhoneRegistration &registration, const CallerSelectors &selectors,
                     const InCallControls &controls, const CallSession &call, const DialPad &dialPad,
                     const SipHomeViewLink &view);

    bool usesWebSocket() const;
    bool isSignedIn() const;
    // Hold, transfer and park are possible on this call path.
    bool inCallControlsAvailable() const;

    std::optional<StatusChip> registrationChip() const;
    std::optional<StatusChip> controlChannelChip() const;
    std::optional<StatusChip> upstreamChip() const;
    bool showsDiagnosisButton() const;
    // The notice of a stopped SIP agent with its 「再接続」 button, on both call paths.
    bool showsAgentStoppedNotice() const;
    bool showsAccountButton() const;
    bool showsSettingsButton() const;
    bool showsLoginPrompt() const;
    bool showsPrefixSelector() const;
    bool showsRoomSelector() const;
    bool showsActiveCallCard() const;
    bool showsNumberDisplay() const;
    bool showsBackspace() const;
    bool showsOnboardingCard() const;
    CallButtonsModel callButtons() const;
    QString activeCallCardName() const;
    QString activeCallCardLabel() const;

    // ---- the rules ---------------------------------------------------------------------------
    // The registration chip of the active account; none on the WebSocket path and in the chat
    // flavour before any registration. agentStopped: the SIP agent has stopped for good.
    static std::optional<StatusChip> registrationChip(bool webSocket, bool chatFlavor, RegistrationState state,
                                                      const QString &failureText, bool agentStopped);
    // The call-control channel's chip: only while the WebSocket path has no channel.
    static std::optional<StatusChip> controlChannelChip(bool webSocket, bool controlConnected);
    // The hub's view of the registration at the user's own PBX (WebSocket path).
    static std::optional<StatusChip> upstreamChip(bool webSocket, const QString &upstreamUsername,
                                                  const QString &upstreamDomain,
                                                  const QMap<QString, QString> &upstreamStates);
    // inCallControls: hold, transfer and park are possible on this call path.
    static CallButtonsModel callButtons(const CallSession &call, bool inCallControls, bool dialEmpty, bool placing);
    // The peer's name on the active call card; dialled: the number of the dial field.
    static QString activeCallCardName(const CallSession &call, const QString &dialled);
    static QString activeCallCardLabel(const CallSession &call);
    // "mm:ss", minutes not capped: 0 -> "00:00", 75 -> "01:15", 6000 -> "100:00".
    static QString formatDuration(int seconds);
    // The park button: the build's variant is chat and the call is no conference call.
    static bool shouldShowParkButton(bool isConferenceCall);
    static QString agentStoppedNoticeText();

private:
    // A call is placed or connected: the selectors and the number display give way to the card.
    bool outgoingOrAnswered() const;

    PhoneEngine &m_engine;
    const PhoneRegistration &m_registration;
    const CallerSelectors &m_selectors;
    const InCallControls &m_controls;
    const CallSession &m_call;
    const DialPad &m_dialPad;
    const SipHomeViewLink &m_view;
};
