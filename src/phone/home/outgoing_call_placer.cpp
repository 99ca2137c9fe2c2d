/*
 * Takes a call from the call button or a posted request to the transport. A press with a chosen
 * room asks the chat service how to reach the number and posts a request; onOutgoingCallRequested
 * picks requests up and starts placeDialled, or handleParkPickup for a parked call. Both resolve
 * the account to leave through: without one the transport is called directly, with one
 * placeRoomCall registers the extension first and may retry. PlacingScope keeps a second call out
 * meanwhile. Awaits can outlast this object or the user's patience, so later steps check for its
 * end and for a hang-up.
 */
#include "phone/home/outgoing_call_placer.h"

#include "base/clock.h"
#include "base/outside_number.h"
#include "base/task_util.h"
#include "base/text_forms.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "phone/home/call_session.h"
#include "phone/home/caller_selectors.h"
#include "phone/home/phone_registration.h"
#include "phone/home/sip_home_view_link.h"
#include "phone/phone_engine.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/call_ui_state.h"
#include "sip/utils/sip_reason.h"
#include "sip/utils/sip_uri.h"

namespace {

// A transport the native SIP stack cannot use: "PJSIP_EUNSUPTRANSPORT" (171060) is that error's
// name and number in the channel's error texts; the agent on liblinphone says "Unsupported transport".
bool isUnsupportedTransport(const QString &text)
{
    // The match is on text because the errors arrive here as plain strings; the answer decides
    // whether placeRoomCall tries again or gives up at once.
    return text.contains(QStringLiteral("PJSIP_EUNSUPTRANSPORT")) || text.contains(QStringLiteral("171060"))
           || text.contains(QStringLiteral("Unsupported transport"));
}

} // namespace

OutgoingCallPlacer::OutgoingCallPlacer(PhoneEngine &engine, CallSession &call, DialField &dialField,
                                       CallerSelectors &selectors, PhoneRegistration &registration,
                                       const SipHomeViewLink &view, QObject *parent)
    : QObject(parent), m_engine(engine), m_call(call), m_dialField(dialField), m_selectors(selectors),
      m_registration(registration), m_view(view)
{}

bool OutgoingCallPlacer::usesWebSocket() const { return m_engine.transport().usesWebSocket(); }

// Over WebSocket there is no stopped agent to restart, so the agent's state counts only on the
// other path.
bool OutgoingCallPlacer::needsAgentRestart() const { return !usesWebSocket() && m_registration.agentStopped(); }

// Marks the session's call as being placed for as long as it lives: to the end of the step that
// places it, whichever way that step ends.
struct OutgoingCallPlacer::PlacingScope {
    // The scope sits in a coroutine frame that can end after the placer is destroyed, so it keeps
    // a guarded pointer and then skips finishPlacing.
    explicit PlacingScope(OutgoingCallPlacer *logic) : logic(logic) { logic->m_call.startPlacing(); }
    ~PlacingScope()
    {
        if (logic) {
            logic->m_call.finishPlacing();
        }
    }
    // A copy would call finishPlacing a second time and could lift the mark while the call is
    // still being placed.
    PlacingScope(const PlacingScope &) = delete;
    PlacingScope &operator=(const PlacingScope &) = delete;
    QPointer<OutgoingCallPlacer> logic;
};

bool OutgoingCallPlacer::placingStopped(const QPointer<OutgoingCallPlacer> &self)
{
    // Static, so it can be asked after the object is gone: a null pointer counts as stopped and
    // the session is then not read.
    return !self || self->m_call.placingHungUp();
}

void OutgoingCallPlacer::endHungUpPlacing()
{
    logLine(QStringLiteral("placing: stopped — hung up before the call went out"));
    // The hang-up cleared the banner; an extension registered since is released here.
    releaseOrgForRoomCall();
    m_call.abandon();
    ActiveCallSignal::active().set(false);
    m_dialField.emptyAfterPlacing();
}

void OutgoingCallPlacer::endFailedPlacing()
{
    // Unlike the hung-up ending, this one neither empties the dial field nor releases the
    // extension; callers that may have registered one release it themselves, before coming here.
    m_call.abandon();
    ActiveCallSignal::active().set(false);
}

bool OutgoingCallPlacer::refusedWhilePlacing(const QString &what) const
{
    if (!m_call.isPlacingCall()) {
        return false;
    }
    logLine(what + QStringLiteral(": refused (a call is being placed — one call at a time)"));
    return true;
}

void OutgoingCallPlacer::onCallPressed()
{
    if (refusedWhilePlacing(QStringLiteral("onCallPressed"))) {
        return;
    }
    // Copied out of the selectors, since the selection may change while the coroutine started
    // below is waiting.
    const std::optional<ChatRoom> fromRoom = m_selectors.fromRoom();
    if (!fromRoom) {
        // Without a room the chat flavour has no way out, and the message tells apart having no
        // numbered room at all from not having chosen one. In the SIP flavour the press dials the
        // field as it stands, together with what a request left there.
        if (m_view.isChatFlavor()) {
            logLine(QStringLiteral("onCallPressed: chat flavor with no from-room — cannot place outbound"));
            m_view.message(m_selectors.numberedRooms().isEmpty()
                               ? QStringLiteral("発信できる電話番号付きのルームがありません")
                               : QStringLiteral("発信元のルームを選択してください"));
            return;
        }
        fireAndForget(TASK_LABEL(OutgoingCallPlacer::placeDialled), placeDialled(m_dialField.pad().requested()));
        return;
    }
    // The shown text is used, not the dial string: after an earlier room call was filled in, the
    // field may hold "*842#0300000000" while showing "0300000000", and only the latter is an
    // outside number.
    const QString number = m_dialField.pad().shownNumber().trimmed();
    if (!isOutsideNumber(number)) {
        m_view.message(QStringLiteral("0 から始まる電話番号を入力してください"));
        return;
    }
    fireAndForget(TASK_LABEL(OutgoingCallPlacer::startRoomOutboundFromDialpad),
                  startRoomOutboundFromDialpad(*fromRoom, number));
}

QCoro::Task<> OutgoingCallPlacer::startRoomOutboundFromDialpad(ChatRoom room, QString number)
{
    // Checked before the placing mark is set, so a dropped press leaves the session untouched.
    if (m_call.state() != CallState::none) {
        logLine(QStringLiteral("startRoomOutbound: dropped (call in progress state=") + textForm(m_call.state()) + ")");
        co_return;
    }
    if (refusedWhilePlacing(QStringLiteral("startRoomOutbound"))) {
        co_return;
    }
    // The request posted below is taken on a later turn of the event loop, after this scope.
    const PlacingScope placing(this);
    QPointer<OutgoingCallPlacer> self(this);
    bool direct = false;
    try {
        // The answer itself is not used: that the query succeeds selects direct dialling, and an
        // exception selects the conference way below.
        co_await ChatApiService::fetchRoomTelephony(room.id);
        direct = true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("startRoomOutbound: fetchRoomTelephony ERROR ") + errorText(e)
                + QStringLiteral(" → confbridge fallback"));
    }
    // Covers both outcomes of the query, since the catch block falls through to here as well.
    if (!self) {
        co_return;
    }
    const QString roomId = QString::number(room.id);
    if (direct) {
        logLine(QStringLiteral("startRoomOutbound: direct dial mode → roomId=") + roomId + QStringLiteral(" to=")
                + DialPad::maskedTail(number));
        try {
            const CallTarget target = co_await ChatApiService::fetchCallTarget(room.id);
            if (!self) {
                co_return;
            }
            OutgoingCallOptions options;
            options.isRoomCall = true;
            options.displayDestination = number;
            options.hubHost = hostFromSipUri(target.sipUri);
            // Room 42 and number 0300000000 give the dial string "*842#0300000000".
            // displayDestination keeps the field showing the plain number, and hubHost later picks
            // the account the call leaves through.
            OutgoingCallRequest::request(QStringLiteral("*8") + roomId + "#" + number, room.name,
                                         OutgoingCallSource::phone, options);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("startRoomOutbound: direct dial ERROR ") + errorText(e));
            if (self) {
                m_view.message(QStringLiteral("発信できませんでした: ") + userFacingError(e));
            }
        }
        // A failure in direct mode ends here and does not fall back to the conference way, which
        // is only for rooms whose telephony query failed.
        co_return;
    }
    logLine(QStringLiteral("startRoomOutbound: confbridge mode → placeRoomCall roomId=") + roomId
            + QStringLiteral(" to=") + DialPad::maskedTail(number));
    try {
        // In this mode the service is asked to call the number first; the phone then dials the
        // room's conference number, fetched in the next step. If this request fails, nothing is
        // dialled from here.
        co_await ChatApiService::placeRoomCall(room.id, number);
        logLine(QStringLiteral("startRoomOutbound: placeRoomCall OK"));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("startRoomOutbound: placeRoomCall ERROR ") + errorText(e));
        if (self) {
            m_view.message(userFacingError(e));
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
        // An empty number must stop here: posted as a request it would fill the dial field with
        // nothing, and placeDialled would drop it with only a log line.
        if (target.conferenceNumber.isEmpty()) {
            logLine(QStringLiteral("startRoomOutbound: fetchCallTarget → empty conference number"));
            m_view.message(QStringLiteral("通話先を取得できませんでした"));
            co_return;
        }
        logLine(QStringLiteral("startRoomOutbound: fetchCallTarget OK (conf present)"));
        // No displayDestination is set, so the dial field shows the conference number it dials.
        OutgoingCallOptions options;
        options.isRoomCall = true;
        options.isConferenceCall = true;
        options.hubHost = hostFromSipUri(target.sipUri);
        OutgoingCallRequest::request(target.conferenceNumber, room.name, OutgoingCallSource::phone, options);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("startRoomOutbound: fetchCallTarget ERROR ") + errorText(e));
        if (self) {
            m_view.message(QStringLiteral("通話を開始できませんでした: ") + userFacingError(e));
        }
    }
}

void OutgoingCallPlacer::onOutgoingCallRequested()
{
    const std::optional<OutgoingCallTarget> pending = OutgoingCallRequest::notifier().value();
    // An empty notifier means there is no request to take, and nothing needs consuming.
    if (!pending) {
        return;
    }
    const OutgoingCallTarget target = *pending;
    // The order of the cases matters: a running call or one being placed drops the request before
    // its kind is looked at, and a park pickup is sorted out before the room and flavour test,
    // which would dial it as an ordinary call.
    if (m_call.state() != CallState::none) {
        logLine(QStringLiteral("onOutgoingCallRequested: dropped (call in progress state=") + textForm(m_call.state())
                + QStringLiteral(" source=") + outgoingCallSourceName(target.source) + QStringLiteral(" isParkPickup=")
                + boolText(target.isParkPickup) + ")");
    } else if (m_call.isPlacingCall()) {
        logLine(QStringLiteral("onOutgoingCallRequested: dropped (a call is being placed source=")
                + outgoingCallSourceName(target.source) + QStringLiteral(" isParkPickup=")
                + boolText(target.isParkPickup) + ")");
    } else if (target.isParkPickup) {
        logLine(QStringLiteral("onOutgoingCallRequested: park pickup → dial ") + target.number);
        fireAndForget(TASK_LABEL(OutgoingCallPlacer::handleParkPickup), handleParkPickup(target.number));
    } else if (target.isRoomCall || !m_view.isChatFlavor()) {
        RequestedCall requested;
        requested.isRoomCall = target.isRoomCall;
        requested.isConferenceCall = target.isConferenceCall;
        requested.hubHost = target.hubHost;
        requested.label = target.label;
        // The field must be filled before placeDialled starts, because that reads the number from
        // the pad; the request's other facts travel as its argument.
        m_dialField.fillFromRequest(target.number, target.displayDestination.value_or(QString()), requested);
        fireAndForget(TASK_LABEL(OutgoingCallPlacer::placeDialled), placeDialled(requested));
    } else {
        logLine(QStringLiteral("onOutgoingCallRequested: prefill to dialpad (chat flavor, non-room)"));
        // An ordinary number in the chat flavour is only put in the field: the user still has to
        // press call, which sends it through the chosen room.
        m_dialField.pick(target.number);
    }
    // Reached by dropped requests too, so a request refused now does not go out later when the
    // line is free.
    OutgoingCallRequest::consume();
}

bool OutgoingCallPlacer::isReadyToCall() const
{
    // Over WebSocket the control channel alone decides. Otherwise the chat flavour accepts either
    // the coordinator's registration or the phone's own, while the SIP flavour needs the phone's
    // own.
    if (usesWebSocket()) {
        return m_engine.transport().isControlChannelConnected();
    }
    if (m_view.isChatFlavor()) {
        return m_engine.coordinator().holdsRegistration() || m_registration.regState() == RegistrationState::registered;
    }
    return m_registration.regState() == RegistrationState::registered;
}

QCoro::Task<> OutgoingCallPlacer::placeDialled(RequestedCall requested)
{
    if (refusedWhilePlacing(QStringLiteral("handleCall"))) {
        co_return;
    }
    QPointer<OutgoingCallPlacer> self(this);
    if (needsAgentRestart()) {
        // Not refused for readiness while the agent has stopped: the press starts it again.
        const PlacingScope restarting(this);
        co_await m_registration.restartStoppedAgentForCall();
        if (!self) {
            co_return;
        }
    }
    if (!isReadyToCall()) {
        logLine(QStringLiteral("handleCall: abort — not ready (chat=") + boolText(m_view.isChatFlavor())
                + QStringLiteral(" regState=") + textForm(m_registration.regState()) + QStringLiteral(" fernioSip=")
                + boolText(m_engine.coordinator().holdsRegistration()) + QStringLiteral(" websocket=")
                + boolText(usesWebSocket()) + QStringLiteral(" control=")
                + boolText(m_engine.transport().isControlChannelConnected()) + ")");
        m_view.message(usesWebSocket() ? QStringLiteral("通話サーバーに繋がっていません")
                                       : QStringLiteral("SIPサーバーに登録されていません"));
        co_return;
    }
    // The dial string is tested, not the shown text, since it is what goes to the transport.
    if (m_dialField.pad().dialString().isEmpty()) {
        logLine(QStringLiteral("handleCall: abort — dest is empty"));
        co_return;
    }
    const PlacingScope placing(this);
    // The facts are read from the argument, not from the pad: the field forgets its request once
    // the session reports the placing phase.
    const bool isRoom = requested.isRoomCall;
    const std::optional<QString> hubHost = requested.hubHost;
    // The session takes what the request asked for; the field forgets it.
    m_call.beginOutgoing(requested);

    const std::optional<QString> accountId = co_await resolveOutboundAccountId(isRoom, hubHost);
    if (!self) {
        co_return;
    }
    // The user may have hung up while the accounts were being read; going on would send out a call
    // already given up.
    if (m_call.placingHungUp()) {
        endHungUpPlacing();
        co_return;
    }
    logLine(QStringLiteral("handleCall: dest=") + DialPad::maskedTail(m_dialField.pad().dialString())
            + QStringLiteral(" isRoom=") + boolText(isRoom) + QStringLiteral(" accountId=")
            + accountId.value_or(QStringLiteral("default")));

    // An ordinary call, and a room call for which no account was found, take the default route
    // here; only a room call with an account goes on to placeRoomCall.
    if (!isRoom || !accountId) {
        // Kept apart from the destination and read before the await: history and session get the
        // number without the caller-id prefix, and the field may have been emptied by the time the
        // transport answers.
        const QString dialled = m_dialField.pad().dialString();
        const QString destination = m_selectors.applySelectedPrefix(dialled);
        // Tested after the prefix is applied, so the check covers the exact text handed to the
        // transport.
        if (!isDialString(destination)) {
            // Hub data (a directory entry, a conference number) goes out only as a dial string.
            logLine(QStringLiteral("call failed: not a dial string dest=") + DialPad::maskedTail(destination));
            m_view.message(invalidDialStringMessage());
            endFailedPlacing();
            co_return;
        }
        UpstreamOptions upstream;
        // The upstream is asked for only in the SIP flavour, with an active account and with no
        // other account chosen for the call.
        upstream.useUpstream = !m_view.isChatFlavor() && m_registration.hasActiveAccount() && !accountId;
        upstream.username = m_registration.upstreamUsername();
        upstream.domain = m_registration.upstreamDomain();
        try {
            co_await m_engine.transport().call(destination, std::nullopt, upstream);
            // Room calls are left out of this history entry, as their dial string is a route or a
            // conference number.
            if (self && !isRoom) {
                m_call.recordedAs(dialled);
                fireAndForget(TASK_LABEL(CallHistoryRepository::record),
                              CallHistoryRepository::record(dialled, CallDirection::outgoing));
            }
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logLine(QStringLiteral("call failed: ") + error);
            if (self) {
                // No call exists: nothing of it may stay on the screen or in the banner.
                releaseOrgForRoomCall();
                endFailedPlacing();
                m_view.showCallFailed(error);
            }
        }
        co_return;
    }
    const bool ok = co_await placeRoomCall(*accountId);
    logLine(QStringLiteral("handleCall: room call result ok=") + boolText(ok));
    // The hang-up is tested first: placeRoomCall returns false for it too, and the user who hung
    // up should not be told that the call failed.
    if (!ok && self && m_call.placingHungUp()) {
        endHungUpPlacing();
    } else if (!ok && self) {
        m_view.message(QStringLiteral("内線が未登録のため発信できませんでした。少し待って再度お試しください。"));
        releaseOrgForRoomCall();
        endFailedPlacing();
    }
}

QCoro::Task<std::optional<QString>> OutgoingCallPlacer::resolveOutboundAccountId(bool isRoom,
                                                                                 std::optional<QString> hubHost)
{
    if (!isRoom) {
        // Only a room call leaves through another account: no need to read the store.
        co_return std::nullopt;
    }
    try {
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        const std::optional<QString> id =
            m_engine.coordinator().outboundAccountId(accounts, hubHost, isRoom, m_registration.currentAccount());
        co_return id;
    } catch (const std::exception &e) {
        // A store that cannot be read does not stop the call: the empty result sends it over the
        // default route.
        logLine(QStringLiteral("_resolveOutboundAccountId: ERROR ") + errorText(e)
                + QStringLiteral(" — fall back to default route"));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> OutgoingCallPlacer::placeRoomCall(QString accountId)
{
    QPointer<OutgoingCallPlacer> self(this);
    // Registers before the first attempt and waits for it to settle; the loop then starts by
    // checking whether the call is still wanted, as every await before it may have taken long.
    co_await reregisterOrgForRoomCall();
    for (int attempt = 1; attempt <= roomCallAttempts; ++attempt) {
        if (placingStopped(self)) {
            co_return false;
        }
        try {
            // The number is read from the pad on each attempt, so callers must have put it there:
            // a request fills it for a room call, and showSlot does for a park pickup.
            co_await m_engine.transport().call(m_dialField.pad().dialString(), accountId);
            co_return true;
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            DebugLogger::instance().log(
                QStringLiteral("room call attempt %1/%2 failed: ").arg(attempt).arg(roomCallAttempts) + error);
            // Only an unsupported transport is worth another registration and attempt. Any other
            // error is shown at once and ends the loop, whatever attempts remain.
            if (!isUnsupportedTransport(error)) {
                if (self) {
                    m_view.showCallFailed(error);
                }
                co_return false;
            }
        }
        // Waiting happens outside the catch block, where C++ does not allow co_await. The last
        // attempt skips it, since no further call would follow.
        if (attempt < roomCallAttempts && !placingStopped(self)) {
            co_await reregisterOrgForRoomCall();
            if (!placingStopped(self)) {
                co_await delay(roomCallRetryMs);
            }
        }
    }
    co_return false;
}

QCoro::Task<> OutgoingCallPlacer::reregisterOrgForRoomCall()
{
    QPointer<OutgoingCallPlacer> self(this);
    logLine(QStringLiteral("_reregisterOrgForRoomCall: start"));
    const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
    // Stops before registering, so a call hung up while the store was read leaves no new
    // registration behind.
    if (placingStopped(self)) {
        co_return;
    }
    // Without a hub account there is nothing to register, and the method returns without the
    // settling delay; placeRoomCall still makes its attempt with the account it was given.
    if (!selectHubOrgAccount(accounts)) {
        logLine(QStringLiteral(
            "_reregisterOrgForRoomCall: ERROR 担当ノードの Fernio "
            "内線を特定できません（未同期 / isPbxExtension 無しの旧データ）。ルーム通話の内線登録を中止"));
        co_return;
    }
    try {
        co_await m_engine.coordinator().reregisterOrg(accounts, m_registration.currentAccount(),
                                                      m_registration.userAgent());
        logLine(QStringLiteral("_reregisterOrgForRoomCall: reregisterOrg done"));
        // Set only after the registration went through, and only in the SIP flavour: it tells
        // releaseOrgForRoomCall that this call brought the extension in and has to take it out
        // again.
        if (self && !m_view.isChatFlavor()) {
            m_orgRegisteredForRoomCall = true;
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("_reregisterOrgForRoomCall: ERROR ") + errorText(e)
                + QStringLiteral(" (ルーム通話の内線登録に失敗)"));
    }
    // The pause follows a failed registration as well as a successful one; only a hang-up or the
    // end of this object skips it.
    if (!placingStopped(self)) {
        co_await delay(orgReregisterSettleMs);
    }
}

void OutgoingCallPlacer::releaseOrgForRoomCall()
{
    // In the SIP flavour the extension is registered only for the room call: it goes with any end
    // of that call (the engine's end, a hang-up, a call that could not be placed).
    if (!m_orgRegisteredForRoomCall || m_view.isChatFlavor()) {
        m_orgRegisteredForRoomCall = false;
        return;
    }
    // Cleared before the release starts, so the several endings that call this method cannot
    // release the same registration twice.
    m_orgRegisteredForRoomCall = false;
    logLine(QStringLiteral("room call over: release the organisation extension"));
    fireAndForget(TASK_LABEL(RegistrationCoordinator::clearOrgRegistration),
                  m_engine.coordinator().clearOrgRegistration());
}

QCoro::Task<> OutgoingCallPlacer::handleParkPickup(QString slot)
{
    if (m_call.state() != CallState::none) {
        logLine(QStringLiteral("handleParkPickup: dropped (call in progress state=") + textForm(m_call.state()) + ")");
        co_return;
    }
    if (refusedWhilePlacing(QStringLiteral("handleParkPickup"))) {
        co_return;
    }
    // The scope covers the agent's restart and the whole pickup, so a call pressed in between is
    // refused.
    const PlacingScope placing(this);
    QPointer<OutgoingCallPlacer> self(this);
    if (needsAgentRestart()) {
        co_await m_registration.restartStoppedAgentForCall();
        if (!self) {
            co_return;
        }
    }
    m_call.beginParkPickup();
    // A parked call is looked up as a room call with no hub host named, so the coordinator may
    // choose an account other than the default for it.
    const std::optional<QString> accountId = co_await resolveOutboundAccountId(true, std::nullopt);
    if (!self) {
        co_return;
    }
    if (m_call.placingHungUp()) {
        endHungUpPlacing();
        co_return;
    }
    // Must come before placeRoomCall, which dials whatever the pad holds. It replaces the number
    // and the display text but leaves the field's request alone.
    m_dialField.showSlot(slot);
    logLine(QStringLiteral("handleParkPickup: dial slot=") + slot + QStringLiteral(" accountId=")
            + accountId.value_or(QStringLiteral("default")));
    if (!accountId) {
        // The slot comes from the request, so on the default route it passes the same test as any
        // other number before it reaches the transport.
        if (!isDialString(slot)) {
            m_view.message(invalidDialStringMessage());
            m_call.abandon();
            co_return;
        }
        try {
            co_await m_engine.transport().call(slot);
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logLine(QStringLiteral("handleParkPickup: call failed: ") + error);
            if (self) {
                m_call.abandon();
                m_view.showCallFailed(error);
            }
        }
        co_return;
    }
    const bool ok = co_await placeRoomCall(*accountId);
    // As in placeDialled, a hang-up is told apart from a failure first; a failed pickup also
    // releases the extension and takes the slot out of the field, so it is not left there as a
    // number to dial.
    if (!ok && self && m_call.placingHungUp()) {
        endHungUpPlacing();
    } else if (!ok && self) {
        m_view.message(QStringLiteral("パーク保留を取得できませんでした。少し待って再度お試しください。"));
        releaseOrgForRoomCall();
        m_call.abandon();
        m_dialField.emptyAfterPlacing();
    }
}
