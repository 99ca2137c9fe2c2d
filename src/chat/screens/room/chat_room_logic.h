#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/room/composer_logic.h"
#include "chat/screens/room/room_members.h"
#include "chat/screens/room/room_realtime_link.h"
#include "chat/screens/room/room_timeline.h"

#include <QObject>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the room's logic needs of its screen: the list's scroll (MessageListScroll), the
// composer's text, messages and pickers (ComposerView), and leaving the screen.
class ChatRoomView : public MessageListScroll, public ComposerView {
public:
    // The screen's route is the top route of its navigator.
    virtual bool isTopRoute() const = 0;
    virtual void closeScreen() = 0;
};

// The room screen without pixels, as its parts make it: RoomTimeline (the messages kept in step
// with the hub, the one writer of the message model), RoomRealtimeLink (the room's channel),
// RoomMembers and ComposerLogic (the draft, mentions and sends). The screen binds the parts it
// shows; this object makes and wires them, runs the opening (page 1, the read mark, the
// realtime channel, the members), follows the application's lifecycle, leaves a deleted room
// and closes the parts when the screen closes. Every awaited step checks that the screen is
// still open before it touches anything.
class ChatRoomLogic : public QObject {
    Q_OBJECT
public:
    ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent = nullptr);
    ~ChatRoomLogic() override;

    const ChatRoom &room() const { return m_room; }
    RoomTimeline *timeline() const { return m_timeline; }
    RoomMembers *members() const { return m_members; }
    ComposerLogic *composer() const { return m_composer; }

    // Opening: page 1, the read mark, the realtime channel, the members; follows the lifecycle.
    void start();
    // Closing: no realtime connection and nothing shown after this.
    void dispose();
    bool isOpen() const { return m_timeline->isOpen(); }

    // Leaves the screen once when the room was deleted (while the screen is the top route).
    void handleRoomDeleted();
    bool roomDeletedHandled() const { return m_roomDeletedHandled; }
    // Phone numbers in texts are tappable: the chat variant and a room with a number.
    bool phoneLinkifyEnabled() const;

signals:
    // A room-call frame of the room's channel ("room.call.started", "room.call.ended",
    // "room.call.failed"), for the room's calls.
    void roomCallFrame(const RealtimeFrame &frame);
    // The opening reached the realtime connection (made or not): page 1 was asked for first.
    void realtimeReached();
    // The application came back (after the realtime client was replaced) or went away.
    void resumed();
    void paused();

private:
    bool alive() const { return isOpen(); }
    void onResumed();
    QCoro::Task<> initialize();

    ChatRoom m_room;
    ChatRoomView *m_view;
    RoomTimeline *m_timeline;
    RoomRealtimeLink *m_link;
    RoomMembers *m_members;
    ComposerLogic *m_composer;
    bool m_started = false;
    bool m_roomDeletedHandled = false;
};
