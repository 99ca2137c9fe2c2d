#pragma once

#include "sip/utils/sip_states.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppTimer;
class CallStateEvent;
class CallTransport;
class IncomingCallEvent;
class CallSession;
class OutgoingCallPlacer;
class PhoneRegistration;
class SipHomeViewLink;

// The course of the phone's call once it exists: its state events, an incoming call ringing in
// the application (the overlay, the ringtone, the notification), the answer, the hang-up, the
// end with its call-history entry and the duration timer. It moves the call session its owner
// keeps through the session's transitions.
class CallLifecycle : public QObject {
    Q_OBJECT
public:
    static constexpr int endResetMs = 2000;
    static constexpr int durationTickMs = 1000;
    static constexpr int ringingLogMs = 2000;
    static constexpr int ringingLogLimitMs = 60000;

    // registration: follows the store once an ended call went back to no call (a change of the
    // accounts during the call is registered then).
    CallLifecycle(CallTransport &transport, CallSession &call, OutgoingCallPlacer &placer,
                  PhoneRegistration &registration, const SipHomeViewLink &view, QObject *parent = nullptr);

    void onCallStateEvent(const CallStateEvent &event);
    void onIncomingCall(const IncomingCallEvent &event);
    QCoro::Task<> answer();
    QCoro::Task<> hangUp();

signals:
    void changed();

private:
    void rebuild() { emit changed(); }
    // endedHere: the call ended on this side though the user did not hang up (the agent ended
    // it, a transfer handed it on).
    void endOfCall(CallState state, bool endedHere);
    void startDurationTimer();
    void stopDurationTimer();
    void startRingingHeartbeat();
    void stopRingingHeartbeat();
    void onRingingTick();
    void clearIncomingAlerts();

    CallTransport &m_transport;
    CallSession &m_call;
    OutgoingCallPlacer &m_placer;
    PhoneRegistration &m_registration;
    const SipHomeViewLink &m_view;
    std::optional<qint64> m_ringingSince;
    AppTimer *m_durationTimer = nullptr;
    AppTimer *m_ringingHeartbeat = nullptr;
};
