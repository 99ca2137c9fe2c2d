/*
 * Holds the call's phase and facts and changes them through transitions. Placing, ringing in,
 * answering, abandoning, holding and ticking check the phase first and return false when refused,
 * while reported(), hungUp() and clear() apply from any phase. Phase moves go through moveTo(),
 * which emits changed() at once, so a transition sets its other facts before it, or observers
 * would read stale ones. The steps of placing a call are tracked apart from the phase, by two
 * flags of their own.
 */
#include "phone/home/call_session.h"

#include "phone/home/dial_pad.h"

CallState CallSession::stateOf(Phase phase)
{
    switch (phase) {
    case Phase::idle:
    // A call still being placed counts as no call here, so isInCall() is false until the
    // transport's first report.
    case Phase::placing:
        return CallState::none;
    case Phase::calling:
        return CallState::calling;
    case Phase::ringingOut:
    case Phase::ringingIn:
    case Phase::answering:
        return CallState::ringing;
    case Phase::confirmed:
    case Phase::held:
        return CallState::confirmed;
    case Phase::ended:
        return CallState::ended;
    case Phase::failed:
        return CallState::failed;
    }
    return CallState::none;
}

bool CallSession::isInCall() const
{
    const CallState current = state();
    return current == CallState::calling || current == CallState::ringing || current == CallState::confirmed;
}

bool CallSession::startsFromNoCall() const
{
    return m_phase == Phase::idle || m_phase == Phase::ended || m_phase == Phase::failed;
}

void CallSession::startCall(CallDirection direction)
{
    m_userHungUp = false;
    m_answered = false;
    m_direction = direction;
    m_isParkPickup = false;
    m_seconds = 0;
    ++m_generation;
}

void CallSession::forgetRoomCall()
{
    m_isRoomCall = false;
    m_isConferenceCall = false;
    m_roomCallLabel.clear();
}

void CallSession::moveTo(Phase phase)
{
    m_phase = phase;
    emit changed();
}

bool CallSession::beginOutgoing(const RequestedCall &requested) { return placeCall(requested, false); }

bool CallSession::beginParkPickup() { return placeCall({}, true); }

bool CallSession::placeCall(const RequestedCall &requested, bool parkPickup)
{
    if (!startsFromNoCall()) {
        return false;
    }
    startCall(CallDirection::outgoing);
    // Set after startCall(), which clears the flag.
    m_isParkPickup = parkPickup;
    m_isRoomCall = requested.isRoomCall;
    m_isConferenceCall = requested.isConferenceCall;
    m_roomCallLabel = requested.label;
    m_incomingFrom.clear();
    moveTo(Phase::placing);
    return true;
}

bool CallSession::ringIn(const QString &from, const QString &historyNumber)
{
    // A call being placed has not reached the transport yet: the arriving call takes its place.
    if (!startsFromNoCall() && m_phase != Phase::placing) {
        return false;
    }
    startCall(CallDirection::incoming);
    m_historyNumber = historyNumber;
    forgetRoomCall();
    m_incomingFrom = from;
    moveTo(Phase::ringingIn);
    return true;
}

void CallSession::reported(CallState state)
{
    // Raised even when the phase stays the same, so any report makes an earlier delayed reset
    // skip.
    ++m_generation;
    switch (state) {
    case CallState::none:
        moveTo(Phase::idle);
        return;
    case CallState::calling:
        moveTo(Phase::calling);
        return;
    case CallState::ringing:
        // CallState::ringing carries no direction, so the phase decides: after calling it becomes
        // ringingOut, while answering it stays answering.
        moveTo(m_phase == Phase::ringingIn || m_phase == Phase::answering ? m_phase : Phase::ringingOut);
        return;
    case CallState::confirmed:
        m_answered = true;
        m_seconds = 0;
        moveTo(Phase::confirmed);
        return;
    case CallState::ended:
    case CallState::failed:
        // The answered flag, the seconds, the direction and the hang-up flag stay, since
        // CallLifecycle::endOfCall() reads them after this.
        forgetRoomCall();
        m_incomingFrom.clear();
        moveTo(state == CallState::ended ? Phase::ended : Phase::failed);
        return;
    }
}

bool CallSession::answerPressed()
{
    if (m_phase != Phase::ringingIn) {
        return false;
    }
    moveTo(Phase::answering);
    return true;
}

bool CallSession::abandon()
{
    if (m_phase != Phase::answering && m_phase != Phase::placing) {
        return false;
    }
    if (m_phase == Phase::answering) {
        ++m_generation;
    }
    forgetRoomCall();
    m_incomingFrom.clear();
    moveTo(Phase::idle);
    return true;
}

bool CallSession::held(bool onHold)
{
    if (m_phase != Phase::confirmed && m_phase != Phase::held) {
        return false;
    }
    moveTo(onHold ? Phase::held : Phase::confirmed);
    return true;
}

// Leaves the phase alone; it changes when clear() or a report of the transport follows. The
// placing's own mark is set only while a placing runs, so a later one does not start out as hung
// up.
void CallSession::hungUp()
{
    m_userHungUp = true;
    if (m_placingCall) {
        m_placingHungUp = true;
    }
    forgetRoomCall();
    emit changed();
}

// Keeps the other facts and the generation: after a hang-up the ended report may come later and
// still needs them for the history.
void CallSession::clear()
{
    m_incomingFrom.clear();
    moveTo(Phase::idle);
}

void CallSession::setPlacing(bool placing)
{
    // A repeated start returns here and keeps a hang-up noted in the meantime.
    if (m_placingCall == placing) {
        return;
    }
    m_placingCall = placing;
    m_placingHungUp = false;
    emit changed();
}

bool CallSession::tick()
{
    if (m_phase != Phase::confirmed && m_phase != Phase::held) {
        return false;
    }
    // Time on hold counts too: three ticks, one of them on hold, give 3.
    ++m_seconds;
    emit changed();
    return true;
}

void CallSession::recordedAs(const QString &number)
{
    m_historyNumber = number;
    emit changed();
}

QString textForm(CallSession::Phase phase)
{
    switch (phase) {
    case CallSession::Phase::idle:
        return QStringLiteral("idle");
    case CallSession::Phase::placing:
        return QStringLiteral("placing");
    case CallSession::Phase::calling:
        return QStringLiteral("calling");
    case CallSession::Phase::ringingOut:
        return QStringLiteral("ringingOut");
    case CallSession::Phase::ringingIn:
        return QStringLiteral("ringingIn");
    case CallSession::Phase::answering:
        return QStringLiteral("answering");
    case CallSession::Phase::confirmed:
        return QStringLiteral("confirmed");
    case CallSession::Phase::held:
        return QStringLiteral("held");
    case CallSession::Phase::ended:
        return QStringLiteral("ended");
    case CallSession::Phase::failed:
        return QStringLiteral("failed");
    }
    return {};
}
