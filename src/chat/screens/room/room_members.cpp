#include "chat/screens/room/room_members.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"

RoomMembers::RoomMembers(qint64 roomId, QObject *parent) : QObject(parent), m_roomId(roomId) {}

QStringList RoomMembers::names() const
{
    QStringList names;
    for (const User &u : m_users) {
        names << u.name;
    }
    return names;
}

QCoro::Task<> RoomMembers::loadRoomUsers()
{
    // On a failure the members stay as they were; mentions offer whom the list knows.
    const auto users = co_await tryWhileAlive(this, ChatApiService::fetchRoomUsers(m_roomId));
    if (!users || !m_open) {
        co_return;
    }
    m_users = users->users;
    emit changed();
}
