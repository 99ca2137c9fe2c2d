#pragma once

#include "sip/utils/sip_states.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AppTimer;
class CallStateEvent;
class CallTransport;
class DialPad;
class IncomingCallEvent;
class OutgoingCallPlacer;
struct CallSession;

// The course of the phone's call once it exists: its state events, an incoming call ringing in
// the application (the overlay, the ringtone, the notification), the answer, the hang-up, the
// end with its call-history entry, the duration timer and the room-call banner. It changes the
// call session its owner keeps.
class CallLifecycle : public QObject {
    Q_OBJECT
public:
    // What the call's course needs of the phone logic around it.
    struct Host {
        // The application's message banner.
        std::function<void(const QString &)> message;
        // The ended call went back to no call (a change of the accounts during it is followed now).
        std::function<void()> callCleared;
    };

    static constexpr int endResetMs = 2000;
    static constexpr int durationTickMs = 1000;
    static constexpr int ringingLogMs = 2000;
    static constexpr int ringingLogLimitMs = 60000;

    CallLifecycle(CallTransport &transport, CallSession &call, DialPad &dialPad, OutgoingCallPlacer &placer, Host host,
                  QObject *parent = nullptr);

    void onCallStateEvent(const CallStateEvent &event);
    void onIncomingCall(const IncomingCallEvent &event);
    QCoro::Task<> answer();
    QCoro::Task<> hangUp();
    void publishCallBanner(bool connected);
    void clearCallBanner();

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
    DialPad &m_dialPad;
    OutgoingCallPlacer &m_placer;
    Host m_host;
    AppTimer *m_durationTimer = nullptr;
    AppTimer *m_ringingHeartbeat = nullptr;
};
