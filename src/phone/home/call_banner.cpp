/*
 * Mirrors the running call into the shared RoomCallUiState. Each changed() of the session leads to
 * follow(), which builds a snapshot, compares it with the last one published and then updates or
 * clears the shared state together with its hang-up action. Nothing is published before the first
 * changed().
 */
#include "phone/home/call_banner.h"

#include "base/task_util.h"
#include "phone/home/call_lifecycle.h"
#include "phone/home/call_session.h"
#include "phone/home/dial_pad.h"
#include "sip/utils/sip_uri.h"

#include <QPointer>

CallBanner::CallBanner(CallSession &call, const DialPad &dialPad, CallLifecycle &lifecycle, QObject *parent)
    : QObject(parent), m_call(call), m_dialPad(dialPad), m_lifecycle(lifecycle)
{
    connect(&m_call, &CallSession::changed, this, &CallBanner::follow);
}

CallBanner::~CallBanner()
{
    // m_shown is set only while follow() has an action installed, so a banner that shows nothing
    // leaves the shared action alone.
    if (m_shown) {
        RoomCallUiState::hangUpAction() = nullptr;
    }
}

std::optional<RoomCallSnapshot> CallBanner::snapshotOf(const CallSession &call, const QString &dialled)
{
    using Phase = CallSession::Phase;
    const Phase phase = call.phase();
    const bool shown = phase == Phase::placing || phase == Phase::calling || phase == Phase::ringingOut
                       || phase == Phase::answering || phase == Phase::confirmed || phase == Phase::held;
    // A park pickup shows no banner before the transport has the call.
    if (!shown || call.userHungUp() || (phase == Phase::placing && call.isParkPickup())) {
        return std::nullopt;
    }
    RoomCallSnapshot snapshot;
    snapshot.connected = phase == Phase::confirmed || phase == Phase::held;
    snapshot.isConference = call.isConferenceCall();
    snapshot.peerLabel = activeCallPeerName(call.incomingFrom(), dialled, call.isRoomCall(), call.roomCallLabel());
    // Held at 0 until connected, so signals during ringing give equal snapshots unless another
    // field changes.
    snapshot.elapsedSeconds = snapshot.connected ? call.seconds() : 0;
    return snapshot;
}

void CallBanner::follow()
{
    const std::optional<RoomCallSnapshot> next = snapshotOf(m_call, m_dialPad.shownNumber());
    // Repeated signals stop here; in a connected call a new second makes the snapshots differ and
    // gets through.
    if (next == m_shown) {
        return;
    }
    m_shown = next;
    if (!next) {
        RoomCallUiState::hangUpAction() = nullptr;
        RoomCallUiState::clear();
        return;
    }
    // The action is kept in shared state and may outlive the lifecycle object; the guarded pointer
    // then makes it do nothing.
    QPointer<CallLifecycle> lifecycle(&m_lifecycle);
    RoomCallUiState::hangUpAction() = [lifecycle] {
        if (lifecycle) {
            fireAndForget(TASK_LABEL(CallLifecycle::hangUp), lifecycle->hangUp());
        }
    };
    RoomCallUiState::update(next->connected, next->isConference, next->peerLabel, next->elapsedSeconds);
}
