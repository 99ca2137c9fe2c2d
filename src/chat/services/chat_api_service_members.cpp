/*
 * Reads and changes who and what belongs to a chat room: its people, its admins and its devices,
 * with one hub request per method. Reads go through request(), and the JSON object it yields is
 * turned into typed records here. Changes go through call(), which checks the status and hands
 * nothing back, so a caller that wants the new state has to fetch it again. The methods share no
 * state, and their parameters are taken by value so that they stay alive in the coroutine while it
 * is suspended.
 */
#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "chat/services/chat_api_service_requests.h"

using namespace ChatApiRequests;

// ---- members and organisation ------------------------------------------------------------

QCoro::Task<RoomUsers> ChatApiService::fetchRoomUsers(qint64 roomId)
{
    const Json answer =
        co_await request("GET", roomUrl(roomId, QStringLiteral("/users")), std::nullopt, "fetchRoomUsers");
    RoomUsers result;
    result.users = ChatJson::Record(answer, "fetchRoomUsers").records<User>("users", true);
    // The owner stands beside the list, inside "room". When that object cannot be had, the users
    // are still returned and ownerUserId keeps its initial value.
    if (const Json *room = json::Fields::tolerant(answer).objectMember("room")) {
        result.ownerUserId = json::Fields(*room).integerOrDecimalText("owner_user_id");
    }
    co_return result;
}

QCoro::Task<User> ChatApiService::fetchRoomUser(qint64 roomId, qint64 userId)
{
    // Here the answer itself is the user, with no key around it as in the list above.
    co_return User::fromJson(co_await request("GET", roomUrl(roomId, QStringLiteral("/users/") + id(userId)),
                                              std::nullopt, "fetchRoomUser"));
}

QCoro::Task<> ChatApiService::addUserToRoom(qint64 roomId, qint64 userId)
{
    // Adding names the user in the body, removing names it in the path: for room 7 and user 42
    // that is POST .../room/7/users with {"user_id": 42}, but DELETE .../room/7/users/42. Admins
    // and devices follow the same pattern.
    co_await call("POST", roomUrl(roomId, QStringLiteral("/users")), object("user_id", integer(userId)));
}

QCoro::Task<> ChatApiService::removeUserFromRoom(qint64 roomId, qint64 userId)
{
    co_await call("DELETE", roomUrl(roomId, QStringLiteral("/users/") + id(userId)));
}

QCoro::Task<> ChatApiService::addAdminToRoom(qint64 roomId, qint64 userId)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/admins")), object("user_id", integer(userId)));
}

QCoro::Task<> ChatApiService::removeAdminFromRoom(qint64 roomId, qint64 userId)
{
    co_await call("DELETE", roomUrl(roomId, QStringLiteral("/admins/") + id(userId)));
}

QCoro::Task<> ChatApiService::inviteByEmailOrPhone(qint64 roomId, QString identifier)
{
    // This path begins with "/api/rooms/", which neither roomUrl nor telephonyUrl produces, so it
    // is built by hand. Blanks around a pasted address or number are dropped before it is sent.
    co_await call("POST", hubUrl(QStringLiteral("/api/rooms/") + id(roomId) + QStringLiteral("/invite")),
                  object("identifier", text(identifier.trimmed())));
}

QCoro::Task<QList<OrganizationMember>> ChatApiService::fetchOrganizationMembers()
{
    const Json answer = co_await request("GET", hubUrl(QStringLiteral("/api/me/organization/users")), std::nullopt,
                                         "fetchOrganizationMembers");
    co_return ChatJson::Record(answer, "fetchOrganizationMembers").records<OrganizationMember>("members");
}

// ---- desk phones -------------------------------------------------------------------------

QCoro::Task<QList<RoomDevice>> ChatApiService::fetchRoomDevices(qint64 roomId)
{
    const Json answer =
        co_await request("GET", roomUrl(roomId, QStringLiteral("/devices")), std::nullopt, "fetchRoomDevices");
    co_return ChatJson::Record(answer, "fetchRoomDevices").records<RoomDevice>("devices");
}

// Candidates arrive under the same "devices" key and in the same record type as the room's own
// devices, so only the path tells the two lists apart.
QCoro::Task<QList<RoomDevice>> ChatApiService::fetchRoomDeviceCandidates(qint64 roomId)
{
    const Json answer = co_await request("GET", roomUrl(roomId, QStringLiteral("/device-candidates")), std::nullopt,
                                         "fetchRoomDeviceCandidates");
    co_return ChatJson::Record(answer, "fetchRoomDeviceCandidates").records<RoomDevice>("devices");
}

QCoro::Task<> ChatApiService::addDeviceToRoom(qint64 roomId, qint64 deviceId)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/devices")), object("device_id", integer(deviceId)));
}

QCoro::Task<> ChatApiService::removeDeviceFromRoom(qint64 roomId, qint64 deviceId)
{
    co_await call("DELETE", roomUrl(roomId, QStringLiteral("/devices/") + id(deviceId)));
}

QCoro::Task<> ChatApiService::setRoomDeviceRing(qint64 roomId, qint64 deviceId, bool ring)
{
    // The wanted state is sent as a value, not as a toggle, so repeating the call with the same
    // ring asks for the same result.
    co_await call("PUT", roomUrl(roomId, QStringLiteral("/devices/") + id(deviceId) + QStringLiteral("/ring")),
                  object("ring", ring));
}
