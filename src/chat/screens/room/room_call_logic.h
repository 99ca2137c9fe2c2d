#pragma once

#include "chat/models/call_target.h"
#include "chat/models/chat_room.h"
#include "chat/services/realtime_frame.h"

#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

class AppTimer;

// What the room's calls need of the room screen: app messages, the dialogs they ask, and the
// way back to the application shell.
class RoomCallView {
public:
    virtual ~RoomCallView() = default;
    virtual void showMessage(const QString &text) = 0;
    // The outside-number dialog: a number of 0 and 9 or 10 digits, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askOutsideNumber() = 0;
    // The confirmation of a number tapped in a message.
    virtual QCoro::Task<bool> confirmOutsideNumber(QString number) = 0;
    // The confirmation of a park pickup; slot is exactly what will be dialled.
    virtual QCoro::Task<bool> confirmParkPickup(QString slot) = 0;
    virtual QCoro::Task<> showCreditOver() = 0;
    // Pops the navigator down to its first route (which closes the room screen).
    virtual void returnToShell() = 0;
    // The conference's participants changed (the calling banner follows them).
    virtual void participantsChanged() = 0;
};

// The calls a room starts, none of which it dials itself: the room's group call, an outside call
// from the room's number (through the room's queue, or placed by the hub with a connect
// timeout), the pickup of a parked call; and the poll of the room's conference that feeds the
// calling banner. Every call is handed to the phone screen as an outgoing-call request.
class RoomCallLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int idlePollMs = 15000;
    static constexpr int callPollMs = 5000;
    static constexpr int connectTimeoutMs = 45000;

    RoomCallLogic(ChatRoom room, RoomCallView *view, QObject *parent = nullptr);
    ~RoomCallLogic() override;

    // The screen started: the conference poll and the call-state listener.
    void start();
    // The screen closed: no timer runs and nothing is shown after this.
    void dispose();
    bool isOpen() const { return !m_disposed; }

    // ---- calls -------------------------------------------------------------------------------
    QCoro::Task<> startRoomCall();
    QCoro::Task<> promptRoomOutboundCall();
    QCoro::Task<> confirmCallExtractedNumber(QString number);
    QCoro::Task<> startRoomOutboundCall(QString number);
    QCoro::Task<> startRoomOutboundCallViaQueue(QString number);
    QCoro::Task<> confirmParkPickup(qint64 slot);

    // ---- connect timeout ----------------------------------------------------------------------
    void armOutboundCallTimeout();
    void cancelOutboundCallTimeout();
    bool outboundCallTimeoutArmed() const;

    // ---- realtime ------------------------------------------------------------------------------
    // "room.call.started" / "room.call.ended" refresh the participants; "room.call.failed" is
    // handleRoomCallFailed.
    void handleRoomCallFrame(const RealtimeFrame &frame);
    void handleRoomCallFailed(const RealtimeFrame &frame);

    // ---- conference poll -------------------------------------------------------------------
    void startConfPolling();
    void stopConfPolling();
    QCoro::Task<> fetchConfParticipants();
    void onRoomCallUiChanged();
    const QList<ConferenceParticipant> &confParticipants() const { return m_confParticipants; }
    int confPollInterval() const { return m_confPollInterval; }
    bool confPollActive() const;
    bool roomCallShown() const { return m_roomCallShown; }

    // What a park pickup of that slot dials: the slot in decimal, 1 to 4 ASCII digits; none for
    // any other slot.
    static std::optional<QString> parkSlotDialString(qint64 slot);
    // "*8", the room id, "#" and the number.
    static QString queueDialString(qint64 roomId, const QString &number);

private:
    bool alive() const { return !m_disposed; }
    // The group call; true when its request was handed to the phone screen.
    QCoro::Task<bool> placeGroupCall();
    void onOutboundTimeout();

    ChatRoom m_room;
    RoomCallView *m_view;
    bool m_disposed = false;
    bool m_started = false;
    QList<ConferenceParticipant> m_confParticipants;
    AppTimer *m_confPollTimer = nullptr;
    int m_confPollInterval = idlePollMs;
    bool m_roomCallShown = false;
    AppTimer *m_outboundCallTimer = nullptr;
};
