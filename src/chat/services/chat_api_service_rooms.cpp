/*
 * Lists, creates, opens, renames and deletes chat rooms, sets their icon and notification
 * settings, and starts and lists direct messages. A single room comes back in different shapes:
 * createRoom reads the bare answer, enterRoom accepts it bare or under "room", and startDm
 * requires "room". The app variant is sent as "flavor" when creating a room and when counting
 * unread messages, but not when listing rooms. Nothing is cached, so callers fetch again to see a
 * change.
 */
#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "chat/services/chat_api_service_requests.h"
#include "core/brand/app_variant.h"

using namespace ChatApiRequests;

// ---- rooms -------------------------------------------------------------------------------

QCoro::Task<QList<ChatRoom>> ChatApiService::fetchRooms()
{
    const Json answer = co_await request("GET", hubUrl(QStringLiteral("/api/chat/room")), std::nullopt, "fetchRooms");
    co_return ChatJson::Record(answer, "fetchRooms").records<ChatRoom>("rooms", true);
}

QCoro::Task<ChatRoom> ChatApiService::createRoom(QString name)
{
    const Json answer =
        co_await request("POST", hubUrl(QStringLiteral("/api/chat/room")),
                         object("name", text(name), "flavor", text(AppVariant::currentName())), "createRoom");
    co_return ChatRoom::fromJson(answer);
}

QCoro::Task<ChatRoom> ChatApiService::enterRoom(qint64 roomId)
{
    const Json answer = co_await request("GET", roomUrl(roomId), std::nullopt, "enterRoom");
    // A "room" member is used when present, otherwise the answer itself is read as the room.
    const Json *room = json::Fields::present(answer, "room");
    co_return ChatRoom::fromJson(room ? *room : answer);
}

QCoro::Task<> ChatApiService::deleteRoom(qint64 roomId) { co_await call("DELETE", roomUrl(roomId)); }

QCoro::Task<> ChatApiService::updateRoomName(qint64 roomId, QString name)
{
    // The new name is trimmed here, whereas createRoom sends the name exactly as given.
    co_await call("POST", roomUrl(roomId, QStringLiteral("/name")), object("name", text(name.trimmed())));
}

QCoro::Task<QString> ChatApiService::uploadRoomIcon(qint64 roomId, QByteArray imageBytes, QString fileName,
                                                    TransferProgress onProgress)
{
    // The icon is already in memory, so it uses the in-memory body rather than the streamed one of
    // chat uploads.
    MultipartBody multipart;
    multipart.addFile(QStringLiteral("icon"), fileName, QByteArrayLiteral("application/octet-stream"), imageBytes);
    const HttpResponse response =
        co_await sendMultipart(roomUrl(roomId, QStringLiteral("/icon")), std::move(multipart), std::move(onProgress));
    // sendMultipart leaves the status unchecked, so this has to come before the answer is read as
    // JSON.
    ensure(response);
    co_return json::Fields(answerObject(response, "uploadRoomIcon")).textForm("icon_url", QString());
}

QCoro::Task<> ChatApiService::setNotifyWindow(qint64 roomId, std::optional<QTime> start, std::optional<QTime> end)
{
    // An unset time is sent as null and not left out, so both keys are always present. Seconds are
    // dropped: 9:05:30 becomes "09:05". The order of start and end is not checked, so 22:00 to
    // 07:00 goes out as it is.
    auto timeOf = [](const std::optional<QTime> &t) -> Json {
        return t ? text(t->toString(QStringLiteral("HH:mm"))) : Json(nullptr);
    };
    co_await call("POST", roomUrl(roomId, QStringLiteral("/notify-window")),
                  object("start", timeOf(start), "end", timeOf(end)));
}

QCoro::Task<> ChatApiService::setRoomNotificationLevel(qint64 roomId, QString level)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/notification-level")), object("level", text(level)));
}

QCoro::Task<> ChatApiService::markRoomRead(qint64 roomId)
{
    // Sends {} as the body; leaving the argument out would send no body.
    co_await call("POST", roomUrl(roomId, QStringLiteral("/read")), Json::object());
}

QCoro::Task<qint64> ChatApiService::fetchChatUnreadCount()
{
    const QUrl url =
        hubUrl(QStringLiteral("/api/chat/unread-count"), {{QStringLiteral("flavor"), AppVariant::currentName()}});
    const Json answer = co_await request("GET", url, std::nullopt, "fetchChatUnreadCount");
    // An answer that yields no count is taken as zero, so the caller cannot tell it from a real
    // zero.
    co_return ChatJson::Record(answer, "fetchChatUnreadCount").truncatedNumber("unread_count").value_or(0);
}

// ---- direct messages ---------------------------------------------------------------------

QCoro::Task<QList<DmRoom>> ChatApiService::fetchDmRooms()
{
    const Json answer = co_await request("GET", hubUrl(QStringLiteral("/api/chat/dm")), std::nullopt, "fetchDmRooms");
    co_return ChatJson::Record(answer, "fetchDmRooms").records<DmRoom>("dms");
}

QCoro::Task<DmRoom> ChatApiService::startDm(qint64 userId)
{
    const Json answer =
        co_await request("POST", hubUrl(QStringLiteral("/api/chat/dm")), object("user_id", integer(userId)), "startDm");
    // The room is required here, with no fallback to the bare answer as in enterRoom.
    co_return DmRoom::fromJson(ChatJson::Record(answer, "startDm").requiredObject("room"));
}
