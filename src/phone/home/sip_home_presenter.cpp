/*
 * Works out what the phone home screen shows: status chips, buttons, cards and texts. Nothing is
 * cached, so each answer reflects the state at the moment of the call and has to be asked for
 * again after a change. The member versions gather current values from the engine, registration,
 * call and dial pad, and pass them to overloads that decide from their arguments without the
 * presenter's members. An empty optional means that no chip is shown. The transport splits the
 * chips: registration appears without WebSocket, control channel and upstream only with it.
 */
#include "phone/home/sip_home_presenter.h"

#include "base/text_forms.h"
#include "core/brand/app_variant.h"
#include "phone/home/caller_selectors.h"
#include "phone/home/dial_pad.h"
#include "phone/home/in_call_controls.h"
#include "phone/home/phone_registration.h"
#include "phone/home/sip_home_view_link.h"
#include "phone/phone_engine.h"
#include "platform/sip_agent_process.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"
#include "sip/voip_push_service.h"

SipHomePresenter::SipHomePresenter(PhoneEngine &engine, const PhoneRegistration &registration,
                                   const CallerSelectors &selectors, const InCallControls &controls,
                                   const CallSession &call, const DialPad &dialPad, const SipHomeViewLink &view)
    : m_engine(engine), m_registration(registration), m_selectors(selectors), m_controls(controls), m_call(call),
      m_dialPad(dialPad), m_view(view)
{}

bool SipHomePresenter::usesWebSocket() const { return m_engine.transport().usesWebSocket(); }

bool SipHomePresenter::isSignedIn() const { return PhoneRegistration::isSignedIn(); }

bool SipHomePresenter::inCallControlsAvailable() const { return m_controls.available(); }

std::optional<StatusChip> SipHomePresenter::registrationChip() const
{
    return registrationChip(usesWebSocket(), m_view.isChatFlavor(), m_registration.regState(),
                            m_registration.regFailureText(), m_registration.agentStopped());
}

std::optional<StatusChip> SipHomePresenter::controlChannelChip() const
{
    return controlChannelChip(usesWebSocket(), m_engine.transport().isControlChannelConnected());
}

std::optional<StatusChip> SipHomePresenter::upstreamChip() const
{
    return upstreamChip(usesWebSocket(), m_registration.upstreamUsername(), m_registration.upstreamDomain(),
                        m_registration.upstreamStates());
}

// Also true while the registration chip says that the agent is reconnecting, since that chip is a
// case of the failed state.
bool SipHomePresenter::showsDiagnosisButton() const
{
    return !usesWebSocket()
           && (m_registration.regState() == RegistrationState::failed || m_registration.agentStopped());
}

// Does not look at the transport, unlike the registration chip, so the notice can appear over
// WebSocket too.
bool SipHomePresenter::showsAgentStoppedNotice() const { return m_registration.agentStopped(); }

// Ignores whether the login prompt was dismissed, so a signed-out user still has this button after
// closing the prompt; kiosk mode hides both.
bool SipHomePresenter::showsAccountButton() const { return !isSignedIn() && !m_view.settings().kiosk; }

bool SipHomePresenter::showsSettingsButton() const { return !m_view.isChatFlavor(); }

bool SipHomePresenter::showsLoginPrompt() const
{
    return !isSignedIn() && !m_view.loginPromptDismissed() && !m_view.settings().kiosk;
}

// The switch between the two faces of the screen: the call card and the number display test this
// same value, so exactly one of them is shown. A call that rings in the app does not count, which
// leaves the number display up.
bool SipHomePresenter::outgoingOrAnswered() const { return m_call.isInCall() && !m_call.ringsInApp(); }

bool SipHomePresenter::showsPrefixSelector() const { return m_selectors.showsPrefixSelector(outgoingOrAnswered()); }

bool SipHomePresenter::showsRoomSelector() const { return m_selectors.showsRoomSelector(outgoingOrAnswered()); }

bool SipHomePresenter::showsActiveCallCard() const { return outgoingOrAnswered(); }

bool SipHomePresenter::showsNumberDisplay() const { return !outgoingOrAnswered(); }

bool SipHomePresenter::showsBackspace() const { return !m_dialPad.dialString().isEmpty(); }

// Any call hides the card, including one still ringing in the app, where outgoingOrAnswered() is
// false.
bool SipHomePresenter::showsOnboardingCard() const { return !m_view.isChatFlavor() && !m_call.isInCall(); }

CallButtonsModel SipHomePresenter::callButtons() const
{
    return callButtons(m_call, inCallControlsAvailable(), m_dialPad.dialString().isEmpty(), m_call.isPlacingCall());
}

QString SipHomePresenter::activeCallCardName() const { return activeCallCardName(m_call, m_dialPad.dialString()); }

QString SipHomePresenter::activeCallCardLabel() const { return activeCallCardLabel(m_call); }

QString SipHomePresenter::agentStoppedNoticeText()
{
    return QStringLiteral("SIP の処理が止まっています。再接続するまで、この端末に着信は届きません。");
}

// The order of the checks decides. WebSocket gives no chip, even with a stopped agent. The chat
// flavour hides the chip only while nothing was registered and the agent runs; with state none and
// a stopped agent it passes the first check and gets the red chip.
std::optional<StatusChip> SipHomePresenter::registrationChip(bool webSocket, bool chatFlavor, RegistrationState state,
                                                             const QString &failureText, bool agentStopped)
{
    if (webSocket || (chatFlavor && state == RegistrationState::none && !agentStopped)) {
        return std::nullopt;
    }
    if (agentStopped) {
        // Waiting for the user's reconnect, whatever the last registration event said.
        return StatusChip{QStringLiteral("SIP 停止"), PhoneColors::red, ChipIndicator::dot};
    }
    switch (state) {
    case RegistrationState::registered:
        return StatusChip{QStringLiteral("登録済"), PhoneColors::green, ChipIndicator::dot};
    case RegistrationState::registering:
        return StatusChip{QStringLiteral("接続中"), PhoneColors::amber, ChipIndicator::spinner};
    case RegistrationState::unregistering:
        return StatusChip{QStringLiteral("切断中"), PhoneColors::amber, ChipIndicator::spinner};
    case RegistrationState::failed:
        // The SIP agent stopped and is being started again (by itself, or by the user once it had
        // stopped for good) until its first registration event.
        if (failureText == SipAgentProcess::stoppedText() || failureText == SipAgentProcess::gaveUpText()) {
            return StatusChip{QStringLiteral("SIP 再接続中"), PhoneColors::amber, ChipIndicator::spinner};
        }
        // Reached only after both agent texts are ruled out; the failure text then picks the
        // wording, and the colour is red either way.
        return StatusChip{isSipAuthFailure(failureText) ? QStringLiteral("認証失敗") : QStringLiteral("登録失敗"),
                          PhoneColors::red, ChipIndicator::dot};
    // Both end at the grey chip below. With no default label, compilers that check enum switches
    // can point out a state added later.
    case RegistrationState::none:
    case RegistrationState::unregistered:
        break;
    }
    return StatusChip{QStringLiteral("未接続"), PhoneColors::grey, ChipIndicator::dot};
}

// Speaks up only when the channel is down; a working connection shows nothing.
std::optional<StatusChip> SipHomePresenter::controlChannelChip(bool webSocket, bool controlConnected)
{
    if (!webSocket || controlConnected) {
        return std::nullopt;
    }
    return StatusChip{QStringLiteral("未接続"), PhoneColors::red, ChipIndicator::cloudOff};
}

// Three outcomes: no entry or "unknown" shows nothing, "registered" shows green, and any other
// text, even an empty one, shows red. A state string added later would therefore appear as a
// failure until it is handled here.
std::optional<StatusChip> SipHomePresenter::upstreamChip(bool webSocket, const QString &upstreamUsername,
                                                         const QString &upstreamDomain,
                                                         const QMap<QString, QString> &upstreamStates)
{
    if (!webSocket || upstreamUsername.isEmpty()) {
        return std::nullopt;
    }
    const QString key = VoipPushService::upstreamStateKey(upstreamUsername, upstreamDomain);
    const auto it = upstreamStates.constFind(key);
    // The end check has to come first, because the iterator may be read only when an entry was
    // found.
    if (it == upstreamStates.constEnd() || *it == QStringLiteral("unknown")) {
        return std::nullopt;
    }
    if (*it == QStringLiteral("registered")) {
        return StatusChip{QStringLiteral("お使いの PBX に登録済"), PhoneColors::green, ChipIndicator::check};
    }
    return StatusChip{QStringLiteral("お使いの PBX へ登録できていません"), PhoneColors::red, ChipIndicator::error};
}

// Maps the call state to one set of buttons. Fields that a branch does not set keep the model's
// defaults, so hold, in-call controls and park are filled in only for a confirmed call.
CallButtonsModel SipHomePresenter::callButtons(const CallSession &call, bool inCallControls, bool dialEmpty,
                                               bool placing)
{
    CallButtonsModel model;
    switch (call.state()) {
    case CallState::confirmed:
        model.kind = CallButtonsKind::inCall;
        model.onHold = call.isOnHold();
        model.showInCallControls = inCallControls;
        // Park is one of the in-call controls, so it stays hidden whenever those are unavailable.
        model.showPark = model.showInCallControls && shouldShowParkButton(call.isConferenceCall());
        return model;
    case CallState::ringing:
        // Either sign marks an incoming call. With ringsInApp() false and an empty incomingFrom(),
        // the ringing is treated as outgoing and only hanging up is offered.
        if (call.ringsInApp() || !call.incomingFrom().isEmpty()) {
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
    // With "117" dialled and no call being placed the button is enabled; an empty field or a call
    // already being placed disables it, which covers the time before the call state changes.
    model.callEnabled = !dialEmpty && !placing;
    return model;
}

// The dialled text is passed along with the caller and room label, and an empty result is replaced
// so that the card never lacks a name.
QString SipHomePresenter::activeCallCardName(const CallSession &call, const QString &dialled)
{
    const QString name = activeCallPeerName(call.incomingFrom(), dialled, call.isRoomCall(), call.roomCallLabel());
    return name.isEmpty() ? QStringLiteral("不明") : name;
}

QString SipHomePresenter::activeCallCardLabel(const CallSession &call)
{
    // formatDuration is handed over as a function, so its signature must keep matching what
    // activeCallLabel() accepts.
    return activeCallLabel(&formatDuration, call.isAnswering(), call.isOnHold(), call.seconds(), call.state());
}

QString SipHomePresenter::formatDuration(int seconds) { return minutesSecondsText(seconds); }

// Reads the application variant rather than the view's chat flavour, so the view's settings do not
// affect it; a conference call never gets the button.
bool SipHomePresenter::shouldShowParkButton(bool isConferenceCall)
{
    return AppVariant::current() == AppVariantId::chat && !isConferenceCall;
}
