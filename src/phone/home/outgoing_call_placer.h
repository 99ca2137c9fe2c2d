#pragma once

#include "chat/models/chat_room.h"
#include "phone/home/dial_field.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class CallSession;
class CallerSelectors;
class PhoneEngine;
class PhoneRegistration;
class SipHomeViewLink;

// Places the phone's calls: the number of the dial field (behind the selected caller-id prefix),
// a room call another screen asks for (through the organisation extension, re-registered and
// retried while the stack refuses the transport), the room's outbound call from the dial pad in
// the chat flavour, and the pickup of a parked call. One call at a time: while the session's call
// is being placed no other is, and a hang-up meanwhile stops the placing after its current wait.
class OutgoingCallPlacer : public QObject {
    Q_OBJECT
public:
    static constexpr int orgReregisterSettleMs = 600;
    static constexpr int roomCallRetryMs = 700;
    static constexpr int roomCallAttempts = 4;

    OutgoingCallPlacer(PhoneEngine &engine, CallSession &call, DialField &dialField, CallerSelectors &selectors,
                       PhoneRegistration &registration, const SipHomeViewLink &view, QObject *parent = nullptr);

    // The organisation extension was registered for the room call now running (SIP flavour).
    bool orgRegisteredForRoomCall() const { return m_orgRegisteredForRoomCall; }
    bool isReadyToCall() const;

    void onCallPressed();
    // Places the number of the dial field, as the request that filled it asked for.
    QCoro::Task<> placeDialled(RequestedCall requested);
    QCoro::Task<> handleParkPickup(QString slot);
    QCoro::Task<> startRoomOutboundFromDialpad(ChatRoom room, QString number);
    // Another screen asked for a call (OutgoingCallRequest).
    void onOutgoingCallRequested();
    // In the SIP flavour the extension is registered only for the room call: it goes with any
    // end of that call.
    void releaseOrgForRoomCall();

private:
    struct PlacingScope;

    // Logs and answers true while a call is being placed.
    bool refusedWhilePlacing(const QString &what) const;
    // Checked after every wait of the placing: the placer is gone, or the user hung up
    // meanwhile, so nothing more may go out.
    static bool placingStopped(const QPointer<OutgoingCallPlacer> &self);
    // The end of a placing the user hung up before the call went out: what it set up goes as
    // after a refused call, and the phone shows no call.
    void endHungUpPlacing();
    // The call being placed did not go out: nothing of it may stay on the screen or in the banner.
    void endFailedPlacing();
    QCoro::Task<std::optional<QString>> resolveOutboundAccountId(bool isRoom, std::optional<QString> hubHost);
    QCoro::Task<bool> placeRoomCall(QString accountId);
    QCoro::Task<> reregisterOrgForRoomCall();
    bool usesWebSocket() const;
    // A call the user places on the native path while the SIP agent has stopped for good starts
    // it again first and waits for its registrations.
    bool needsAgentRestart() const;

    PhoneEngine &m_engine;
    CallSession &m_call;
    DialField &m_dialField;
    CallerSelectors &m_selectors;
    PhoneRegistration &m_registration;
    const SipHomeViewLink &m_view;
    bool m_orgRegisteredForRoomCall = false;
};
