#pragma once

#include "chat/models/message.h"
#include "chat/services/realtime_frame.h"

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ReverbService;
class RoomTimeline;

// The room's realtime channel: a client of its own that connects, subscribes and waits for the
// hub's confirmation (so a catch-up made next misses nothing), subscribes again and catches up
// after each reconnection, is replaced by a new one when the application comes back, and goes
// when the screen closes. It reads the room's frames and hands on what they mean.
// Only a subscription the server has confirmed is live. One it refuses is not: the link says so,
// and when the client's own retry is taken later, it catches up then. One the server has not
// answered within subscriptionWaitMs is not live either: the room catches up from the hub's pages
// then, and again when the confirmation comes.
class RoomRealtimeLink : public QObject {
    Q_OBJECT
public:
    // The longest wait for the hub's confirmation of a subscription before catching up anyway.
    static constexpr int subscriptionWaitMs = 5000;

    // The link hands the room's messages to the timeline and catches it up from the hub's pages;
    // it hands on nothing once the timeline is closed.
    RoomRealtimeLink(qint64 roomId, RoomTimeline &timeline, QObject *parent = nullptr);

    // A new client, listening from the start, connected and subscribed: true when the hub
    // confirmed the subscription (or the wait for it ran out unanswered) and the client is still
    // this link's, so the room catches up now; false when the subscription was not made or the
    // server refused it.
    QCoro::Task<bool> connectReverb();
    // The server confirmed the room's subscription on the current client and has not refused it
    // since.
    bool isLive() const { return m_live; }
    // The client is replaced: subscribe first, then catch up (whatever arrives in between comes
    // twice and is merged).
    QCoro::Task<> reconnectReverb();
    QCoro::Task<> onReverbReconnected(QPointer<ReverbService> client);
    void onReverbMessage(const RealtimeFrame &frame);
    // No client any more; a wait for a confirmation ends.
    void dropReverb();

    // The object a room frame carries: under "data", up to three levels deep, each level an
    // object or JSON text (the first level as the client decoded it); none for anything else.
    static std::optional<nlohmann::ordered_json> frameData(const RealtimeFrame &frame);
    // The message of a "message.sent" or "message.updated" frame (its frameData).
    static std::optional<Message> parseIncomingMessage(const RealtimeFrame &frame);
    // How the frame's data names a room other than roomId: its "room_id", or else its "id",
    // unless that is roomId as an integer or decimal text. None when it names roomId or no room
    // (a frame naming none is about the room of its channel).
    static std::optional<nlohmann::ordered_json> otherRoomNamedBy(const RealtimeFrame &frame, qint64 roomId);

signals:
    // This room was deleted (whatever channel brought the news).
    void roomDeleted();
    // A frame about the room's call, as it came.
    void roomCallFrame(const RealtimeFrame &frame);

private:
    bool alive() const;
    // What the channel may have missed: page 1 again, merged into the list.
    QCoro::Task<> catchUp();
    QCoro::Task<bool> subscribe(QPointer<ReverbService> client);

    qint64 m_roomId;
    RoomTimeline &m_timeline;
    QPointer<ReverbService> m_reverb;
    QMetaObject::Connection m_reverbSubscription;
    // The wait of the latest subscription for the server's answer.
    struct SubscriptionWait;
    std::shared_ptr<SubscriptionWait> m_subscribed;
    bool m_live = false;
};
