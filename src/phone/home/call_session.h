#pragma once

#include "sip/call_history_entry.h"
#include "sip/utils/sip_states.h"

#include <QObject>
#include <QString>
#include <QStringList>

struct RequestedCall;

// The one call the phone runs, from its placing or its ringing to its end. It owns the call's
// phase and moves it only through its transitions; a transition that makes no sense from the
// phase the call is in is refused and changes nothing. Every change is told through changed():
// the parts that show or follow the call observe it here.
class CallSession : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        idle,       // no call
        placing,    // an outgoing call is being set up, the transport has not reported it yet
        calling,    // the transport is setting the outgoing call up
        ringingOut, // the far end of an outgoing call alerts
        ringingIn,  // an incoming call rings in the application
        answering,  // the answer was pressed and the call is not connected yet
        confirmed,  // connected
        held,       // connected and on hold
        ended,      // ended; back to no call after a while
        failed,     // failed; back to no call after a while
    };

    explicit CallSession(QObject *parent = nullptr) : QObject(parent) {}

    Phase phase() const { return m_phase; }
    // The call's state as the transport names it: what the log lines and the screen's rules read.
    CallState state() const { return stateOf(m_phase); }
    static CallState stateOf(Phase phase);
    // Calling, ringing or connected.
    bool isInCall() const;
    bool ringsInApp() const { return m_phase == Phase::ringingIn; }
    bool isAnswering() const { return m_phase == Phase::answering; }
    bool isOnHold() const { return m_phase == Phase::held; }

    // ---- transitions -----------------------------------------------------------------------
    // A new call is placed: nothing of the one before counts. From no call (or one that ended).
    bool beginOutgoing(const RequestedCall &requested);
    // A call that picks up a parked call is placed, as beginOutgoing.
    bool beginParkPickup();
    // A call arrives and rings in the application. From no call (or one that ended or is being
    // placed).
    bool ringIn(const QString &from, const QString &historyNumber);
    // The transport reports the call's state: it applies whatever the phase (the transport knows
    // the call), and a ringing reported for the call that rings in or is being answered keeps it so.
    void reported(CallState state);
    // From a call that rings in.
    bool answerPressed();
    // Answering failed, or the call being placed did not go out: no call.
    bool abandon();
    // A connected call goes on hold or comes off it.
    bool held(bool onHold);
    // The user hung up (or declined): a fact of the call's end, and a call being placed goes no
    // further. The room call's facts go.
    void hungUp();
    // No call any more (the user's hang-up went through, the ended call's pause is over).
    void clear();
    // One more second of the connected call.
    bool tick();
    // The number the call history recorded this call under.
    void recordedAs(const QString &number);
    // A caller turned away busy during the call, recorded as missed when it ends.
    void missedWhileBusy(const QString &number) { m_missedDuringCall << number; }
    // What the end of the call writes to the history: taken once.
    QStringList takeMissedDuringCall() { return std::exchange(m_missedDuringCall, {}); }
    QString takeHistoryNumber() { return std::exchange(m_historyNumber, {}); }

    // ---- the placing of a call ------------------------------------------------------------
    // A call is being placed: from the press of the call button (or a request to call) until the
    // transport has taken the call or refused it, with the steps before the call starts (a stopped
    // agent started again, a room's telephony looked up). One call at a time: meanwhile no other
    // is placed. The phase is `placing` only from the call's start to the transport's first report.
    bool isPlacingCall() const { return m_placingCall; }
    // The user hung up while the call was being placed: its steps stop after their current wait.
    bool placingHungUp() const { return m_placingHungUp; }
    // The steps of a placing start and finish; either forgets a hang-up before.
    void startPlacing() { setPlacing(true); }
    void finishPlacing() { setPlacing(false); }

    // ---- facts of the call -----------------------------------------------------------------
    CallDirection direction() const { return m_direction; }
    // The call was connected at some time.
    bool wasAnswered() const { return m_answered; }
    bool userHungUp() const { return m_userHungUp; }
    bool isRoomCall() const { return m_isRoomCall; }
    bool isConferenceCall() const { return m_isConferenceCall; }
    // The call picks up a parked call.
    bool isParkPickup() const { return m_isParkPickup; }
    const QString &roomCallLabel() const { return m_roomCallLabel; }
    const QString &incomingFrom() const { return m_incomingFrom; }
    // The number the call history records this call under; empty: none.
    const QString &historyNumber() const { return m_historyNumber; }
    const QStringList &missedDuringCall() const { return m_missedDuringCall; }
    int seconds() const { return m_seconds; }
    // Raised by every call placed or arriving and every call-state event: the delayed return to
    // no call applies only to the call that ended.
    quint64 generation() const { return m_generation; }

signals:
    void changed();

private:
    bool startsFromNoCall() const;
    bool placeCall(const RequestedCall &requested, bool parkPickup);
    void startCall(CallDirection direction);
    void forgetRoomCall();
    void moveTo(Phase phase);
    void setPlacing(bool placing);

    Phase m_phase = Phase::idle;
    CallDirection m_direction = CallDirection::outgoing;
    bool m_answered = false;
    bool m_userHungUp = false;
    bool m_isRoomCall = false;
    bool m_isConferenceCall = false;
    bool m_isParkPickup = false;
    bool m_placingCall = false;
    bool m_placingHungUp = false;
    QString m_roomCallLabel;
    QString m_incomingFrom;
    QString m_historyNumber;
    QStringList m_missedDuringCall;
    int m_seconds = 0;
    quint64 m_generation = 0;
};

QString textForm(CallSession::Phase phase);
