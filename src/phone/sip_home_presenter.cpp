/*
 * Turns call, registration and upstream state into small display models for the phone home screen:
 * status chips, the kind of button row to show, and the texts of the active call card. The
 * functions keep no state of their own and work from their arguments, except that the park
 * button's rule also asks AppVariant which variant is running. An empty optional means the chip is
 * not shown. The webSocket flag splits the chips: registration is reported without it, the control
 * channel and the upstream PBX with it.
 */
#include "phone/sip_home_presenter.h"

#include "base/text_forms.h"
#include "core/brand/app_variant.h"
#include "platform/sip_agent_process.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"
#include "sip/voip_push_service.h"

namespace SipHomePresenter {

std::optional<StatusChip> registrationChip(bool webSocket, bool chatFlavor, RegistrationState state,
                                           const QString &failureText, bool agentStopped)
{
    // agentStopped lifts only the chat silence: chatFlavor with state none and a stopped agent
    // goes on to the red chip below, while webSocket gives no chip even then.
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
            // Both texts are compared whole, so a failure text that differs in any way falls
            // through to the failure chip below.
            return StatusChip{QStringLiteral("SIP 再接続中"), PhoneColors::amber, ChipIndicator::spinner};
        }
        return StatusChip{isSipAuthFailure(failureText) ? QStringLiteral("認証失敗") : QStringLiteral("登録失敗"),
                          PhoneColors::red, ChipIndicator::dot};
    case RegistrationState::none:
    case RegistrationState::unregistered:
        break;
    }
    // State none gets here only without chatFlavor, since the first test has already dealt with
    // the chat case.
    return StatusChip{QStringLiteral("未接続"), PhoneColors::grey, ChipIndicator::dot};
}

std::optional<StatusChip> controlChannelChip(bool webSocket, bool controlConnected)
{
    if (!webSocket || controlConnected) {
        return std::nullopt;
    }
    return StatusChip{QStringLiteral("未接続"), PhoneColors::red, ChipIndicator::cloudOff};
}

std::optional<StatusChip> upstreamChip(bool webSocket, const QString &upstreamUsername, const QString &upstreamDomain,
                                       const QMap<QString, QString> &upstreamStates)
{
    if (!webSocket || upstreamUsername.isEmpty()) {
        return std::nullopt;
    }
    const QString key = VoipPushService::upstreamStateKey(upstreamUsername, upstreamDomain);
    const auto it = upstreamStates.constFind(key);
    // The end test must come first, as the end iterator may not be dereferenced. A missing key and
    // the value "unknown" both mean there is nothing to report; a value other than these and
    // "registered" gives the red chip.
    if (it == upstreamStates.constEnd() || *it == QStringLiteral("unknown")) {
        return std::nullopt;
    }
    if (*it == QStringLiteral("registered")) {
        return StatusChip{QStringLiteral("お使いの PBX に登録済"), PhoneColors::green, ChipIndicator::check};
    }
    return StatusChip{QStringLiteral("お使いの PBX へ登録できていません"), PhoneColors::red, ChipIndicator::error};
}

CallButtonsModel callButtons(const CallSession &call, bool inCallControls, bool dialEmpty, bool placing)
{
    // Fields a branch does not set keep the defaults of CallButtonsModel.
    CallButtonsModel model;
    switch (call.state()) {
    case CallState::confirmed:
        model.kind = CallButtonsKind::inCall;
        model.onHold = call.isOnHold();
        model.showInCallControls = inCallControls;
        // Tied to showInCallControls, so hiding the in-call controls hides the park button with
        // them.
        model.showPark = model.showInCallControls && shouldShowParkButton(call.isConferenceCall());
        return model;
    case CallState::ringing:
        // The ringing row needs a sign of an incoming call: ringing in the app or a caller in
        // incomingFrom(). With neither, the call gets the lone hang-up button, as in the calling
        // state.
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
    // Both conditions must hold: a number is entered and no call is being placed. A filled field
    // with placing set still gives a disabled button.
    model.callEnabled = !dialEmpty && !placing;
    return model;
}

QString activeCallCardName(const CallSession &call, const QString &dialled)
{
    const QString name = activeCallPeerName(call.incomingFrom(), dialled, call.isRoomCall(), call.roomCallLabel());
    return name.isEmpty() ? QStringLiteral("不明") : name;
}

QString activeCallCardLabel(const CallSession &call)
{
    return activeCallLabel(&formatDuration, call.isAnswering(), call.isOnHold(), call.seconds(), call.state());
}

QString formatDuration(int seconds) { return minutesSecondsText(seconds); }

bool shouldShowParkButton(bool isConferenceCall)
{
    return AppVariant::current() == AppVariantId::chat && !isConferenceCall;
}

} // namespace SipHomePresenter
