#pragma once

#include "sip/call_history_entry.h"
#include "sip/utils/sip_states.h"

#include <QString>
#include <QStringList>

#include <optional>

// The one call the phone runs (placed, ringing or connected), as the phone logic keeps it. A
// value: whoever holds it decides how it changes.
struct CallSession {
    CallState state = CallState::none;
    CallDirection direction = CallDirection::outgoing;
    // An incoming call rings in the application.
    bool isIncoming = false;
    // The answer was pressed and the call is not connected yet.
    bool isAnswering = false;
    bool isOnHold = false;
    bool isRoomCall = false;
    bool isConferenceCall = false;
    bool userHungUp = false;
    bool answered = false;
    QString incomingFrom;
    QString roomCallLabel;
    // The number the call history records this call under; empty: none.
    QString historyNumber;
    std::optional<qint64> ringingSince;
    int seconds = 0;
    // Raised by every call placed or arriving and every call-state event: the delayed return to
    // no call applies only to the call that ended.
    quint64 generation = 0;
    // Callers turned away busy during the running call, recorded as missed when it ends.
    QStringList missedDuringCall;

    // Calling, ringing or connected.
    bool isInCall() const
    {
        return state == CallState::calling || state == CallState::ringing || state == CallState::confirmed;
    }
    // A new call starts (placed or arriving): nothing of the one before counts.
    void begin(CallDirection callDirection)
    {
        userHungUp = false;
        answered = false;
        direction = callDirection;
        ++generation;
    }
    // The room call's banner data goes with the banner.
    void forgetRoomCall()
    {
        isRoomCall = false;
        isConferenceCall = false;
        roomCallLabel.clear();
    }
};
