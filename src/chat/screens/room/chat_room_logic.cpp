/*
 * Builds the parts of a room and runs them in order: messages first, then the read mark, the
 * realtime channel and the members. The timeline's open state serves as the open state of the
 * whole object, so closing it stops the steps that follow an await. Deletion can be reported by
 * the timeline or by the link, and both lead to handleRoomDeleted.
 */
#include "chat/screens/room/chat_room_logic.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "platform/app_lifecycle.h"

ChatRoomLogic::ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view)
{
    // Built first because the link and the composer are given the timeline by reference; the
    // members likewise precede the composer.
    m_timeline = new RoomTimeline(m_room.id, *m_view, this);
    connect(m_timeline, &RoomTimeline::roomNotFound, this, &ChatRoomLogic::handleRoomDeleted);

    m_link = new RoomRealtimeLink(m_room.id, *m_timeline, this);
    connect(m_link, &RoomRealtimeLink::roomDeleted, this, &ChatRoomLogic::handleRoomDeleted);
    connect(m_link, &RoomRealtimeLink::roomCallFrame, this, &ChatRoomLogic::roomCallFrame);

    m_members = new RoomMembers(m_room.id, this);
    m_composer = new ComposerLogic(m_room.id, *m_timeline, *m_members, *m_view, this);
}

ChatRoomLogic::~ChatRoomLogic() { dispose(); }

// ---- opening and closing -----------------------------------------------------------------------

void ChatRoomLogic::start()
{
    if (m_started || !isOpen()) {
        return;
    }
    m_started = true;
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &ChatRoomLogic::onResumed);
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, this, &ChatRoomLogic::paused);
    fireAndForget(TASK_LABEL(ChatRoomLogic::initialize), initialize());
}

QCoro::Task<> ChatRoomLogic::initialize()
{
    co_await whileAlive(this, m_timeline->loadMessages());
    if (!alive()) {
        co_return;
    }
    m_timeline->markRoomRead();
    const bool listening = co_await whileAlive(this, m_link->connectReverb());
    if (!alive()) {
        co_return;
    }
    fireAndForget(TASK_LABEL(RoomMembers::loadRoomUsers), m_members->loadRoomUsers());
    emit realtimeReached();
    if (!alive()) {
        co_return;
    }
    // Messages sent between page 1 and the subscription reach the list through a catch-up made
    // after subscribing.
    if (listening && !m_timeline->isLoading() && !m_timeline->loadError() && !m_roomDeletedHandled) {
        co_await whileAlive(this, m_timeline->backfillMessages());
    }
}

void ChatRoomLogic::dispose()
{
    // Runs from the screen's destructor and again from this one; the second call finds the
    // timeline closed and returns.
    if (!isOpen()) {
        return;
    }
    m_timeline->close();
    m_members->close();
    disconnect(&AppLifecycle::instance(), nullptr, this, nullptr);
    m_link->dropReverb();
}

void ChatRoomLogic::onResumed()
{
    if (!alive()) {
        return;
    }
    fireAndForget(TASK_LABEL(RoomRealtimeLink::reconnectReverb), m_link->reconnectReverb());
    emit resumed();
}

void ChatRoomLogic::handleRoomDeleted()
{
    // While another page covers the room the flag stays unset, so a later report can still close
    // it.
    if (!alive() || m_roomDeletedHandled || !m_view->isTopRoute()) {
        return;
    }
    m_roomDeletedHandled = true;
    m_view->showMessage(QStringLiteral("このルームは削除されました"));
    m_view->closeScreen();
}

bool ChatRoomLogic::phoneLinkifyEnabled() const { return AppVariant::isChat() && m_room.hasPhoneNumber; }
