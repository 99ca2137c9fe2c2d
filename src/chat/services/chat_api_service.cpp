#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

using ChatJson::Json;

namespace {

using Query = QList<QPair<QString, QString>>;

QString id(qint64 value) { return QString::number(value); }

QUrl hubUrl(const QString &path, const Query &query = {}) { return HubRequest::url(path, query); }

QUrl roomUrl(qint64 roomId, const QString &rest = {})
{
    return hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + rest);
}

QUrl telephonyUrl(qint64 roomId, const QString &rest)
{
    return hubUrl(QStringLiteral("/api/chat/rooms/") + id(roomId) + rest);
}

using HubRequest::createdOrOk;
using HubRequest::okOnly;
using HubRequest::okOrNoContent;
using Statuses = HubRequest::Statuses;

// A JSON request with the JSON header set; a body is sent as UTF-8 JSON text.
HttpRequest jsonRequest(QByteArray method, QUrl url, const std::optional<Json> &body = std::nullopt)
{
    HttpRequest request = HubRequest::request(std::move(method), std::move(url), HubRequest::Headers::json,
                                              ChatApiService::requestTimeoutMs);
    if (body) {
        HubRequest::setJsonBody(request, *body, QByteArrayLiteral("application/json; charset=utf-8"));
    }
    return request;
}

QCoro::Task<HttpResponse> sendJson(QByteArray method, QUrl url, std::optional<Json> body = std::nullopt)
{
    co_return co_await HubRequest::send(jsonRequest(std::move(method), std::move(url), body));
}

// An upload or a download of a file, with the accept header set: no limit on its whole time,
// only on a stall (see ChatApiService::transferStallTimeoutMs).
HttpRequest transferRequest(QByteArray method, QUrl url, ChatApiService::TransferProgress onProgress)
{
    HttpRequest request = HubRequest::request(std::move(method), std::move(url), HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    return request;
}

// A multipart upload built in memory.
QCoro::Task<HttpResponse> sendMultipart(QUrl url, MultipartBody multipart, ChatApiService::TransferProgress onProgress)
{
    HttpRequest request = transferRequest("POST", std::move(url), std::move(onProgress));
    HubRequest::setMultipartBody(request, multipart);
    co_return co_await HubRequest::send(std::move(request));
}

QCoro::Task<QByteArray> download(QUrl url, ChatApiService::TransferProgress onProgress)
{
    const HttpResponse response =
        co_await HubRequest::send(transferRequest("GET", std::move(url), std::move(onProgress)));
    HubRequest::ensure(response, okOnly);
    co_return response.body;
}

void ensure(const HttpResponse &response, const Statuses &statuses = createdOrOk)
{
    HubRequest::ensure(response, statuses);
}

Json answerObject(const HttpResponse &response, const char *operation)
{
    return HubRequest::answerObject(response, QLatin1String(operation));
}

QCoro::Task<Json> request(QByteArray method, QUrl url, std::optional<Json> body, const char *operation,
                          Statuses statuses = createdOrOk)
{
    co_return co_await HubRequest::fetchObject(jsonRequest(std::move(method), std::move(url), body),
                                               QLatin1String(operation), std::move(statuses));
}

// A request whose answer is only checked for its status.
QCoro::Task<> call(QByteArray method, QUrl url, std::optional<Json> body = std::nullopt,
                   Statuses statuses = createdOrOk)
{
    co_await HubRequest::call(jsonRequest(std::move(method), std::move(url), body), std::move(statuses));
}

// An object of key and value arguments, in their order. (No initializer lists: GCC cannot keep
// their arrays across a co_await of the same expression.)
void put(Json &) {}

template <typename V, typename... Rest>
void put(Json &o, const char *key, V &&value, Rest &&...rest)
{
    o[key] = Json(std::forward<V>(value));
    put(o, std::forward<Rest>(rest)...);
}

template <typename... Args>
Json object(Args &&...args)
{
    Json o = Json::object();
    put(o, std::forward<Args>(args)...);
    return o;
}

Json text(const QString &value) { return ChatJson::jsonText(value); }

Json integer(qint64 value) { return static_cast<std::int64_t>(value); }

// The options of a message in their fixed order; a false option or an empty list is left out.
void addMessageOptions(Json &body, const std::optional<qint64> &replyTo, const MessageSendOptions &options)
{
    if (replyTo) {
        body["reply_to_message_id"] = integer(*replyTo);
    }
    if (options.notifyNow) {
        body["notify_now"] = true;
    }
    if (options.notifyAt) {
        body["notify_at"] = text(options.notifyAt->toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    }
    if (!options.mentions.isEmpty()) {
        body["mentions"] = ChatJson::listOf(options.mentions, integer);
    }
    if (options.mentionAll) {
        body["mention_all"] = true;
    }
}

// The message of an answer: its "data" when present and not null, else the answer itself.
const Json &messageOf(const Json &answer)
{
    const Json *data = json::Fields::present(answer, "data");
    return data ? *data : answer;
}

QByteArray contentTypeFor(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".png"))) {
        return "image/png";
    }
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) {
        return "image/jpeg";
    }
    if (lower.endsWith(QLatin1String(".gif"))) {
        return "image/gif";
    }
    if (lower.endsWith(QLatin1String(".webp"))) {
        return "image/webp";
    }
    if (lower.endsWith(QLatin1String(".pdf"))) {
        return "application/pdf";
    }
    return "application/octet-stream";
}

AppException fileUnreadable() { return AppException(QStringLiteral("ファイルを読み込めませんでした")); }

// The hub path and query of an attachment URL, or none when the URL may not be fetched with the
// user's token: another host, another scheme, no path, a dot-segment in the path, or a path
// outside the hub's stored files.
std::optional<QByteArray> hubPathAndQuery(const QString &input)
{
    const QUrl url(input.trimmed());
    if (!url.isValid() || input.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QUrl base(HubRequest::baseUrl());
    if (!url.scheme().isEmpty() && url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    if ((!url.scheme().isEmpty() || !url.host().isEmpty())
        && url.host().compare(base.host(), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    if (!path.startsWith('/')) {
        path.prepend('/');
    }
    // Segments are judged as the hub would see them after decoding ("%2e%2e", "..%2f", "..\").
    const QString decoded = QUrl::fromPercentEncoding(path);
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    for (const QString &segment : decoded.split(separator)) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    // Only the hub's stored files: a message's URL never reaches any other hub path with the
    // user's token.
    static const QStringList filePrefixes{QStringLiteral("/storage/"), QStringLiteral("/api/files/")};
    if (std::none_of(filePrefixes.begin(), filePrefixes.end(),
                     [&decoded](const QString &prefix) { return decoded.startsWith(prefix); })) {
        return std::nullopt;
    }
    if (url.hasQuery()) {
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    return path;
}

// The fixed sentence of a refused outside call, by the hub's "code"; none for other codes.
std::optional<QString> placeCallRefusal(const QString &code)
{
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("no_room_number"), QStringLiteral("このルームには電話番号が割り当てられていません。")},
        {QStringLiteral("free_plan"),
         QStringLiteral("外線発信は現在ご利用いただけません。組織の管理者にご確認ください。")},
        {QStringLiteral("monthly_cap_exceeded"), QStringLiteral("今月の通話上限に達したため発信できません。")},
        {QStringLiteral("not_member"), QStringLiteral("このルームのメンバーではありません。")},
        {QStringLiteral("originate_failed"), QStringLiteral("発信に失敗しました。時間をおいて再度お試しください。")},
    };
    for (const auto &[k, v] : table) {
        if (k == code) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace

HttpHeaders ChatApiService::imageHeadersFor(const QUrl &url)
{
    return HubRequest::headersFor(HubRequest::Headers::accept, url);
}

QCoro::Task<QByteArray> ChatApiService::fetchBytes(QUrl url, TransferProgress onProgress)
{
    co_return co_await download(std::move(url), std::move(onProgress));
}

QCoro::Task<std::optional<QString>> ChatApiService::authorizeChannel(QString socketId, QString channelName)
{
    try {
        const HttpResponse response =
            co_await sendJson("POST", hubUrl(QStringLiteral("/api/broadcasting/auth")),
                              object("socket_id", text(socketId), "channel_name", text(channelName)));
        if (response.status != 200) {
            DebugLogger::instance().log(
                QStringLiteral("ChatApiService.authorizeChannel: broadcasting 認可に失敗 status=")
                + QString::number(response.status) + QStringLiteral(" channel=") + channelName
                + QStringLiteral("（購読しない）"));
            co_return std::nullopt;
        }
        const auto parsed = json::parseOrdered(response.body);
        if (!parsed) {
            throw ChatJson::FormatError(QStringLiteral("authorizeChannel: the answer is not JSON"));
        }
        if (!parsed->is_object()) {
            co_return std::nullopt;
        }
        co_return json::Fields(*parsed).textForm("auth");
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("ChatApiService.authorizeChannel: 認可リクエストで例外 channel=")
                                        + channelName + QStringLiteral("（購読しない）"),
                                    std::current_exception());
    }
    co_return std::nullopt;
}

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
    const Json *room = json::Fields::present(answer, "room");
    co_return ChatRoom::fromJson(room ? *room : answer);
}

QCoro::Task<> ChatApiService::deleteRoom(qint64 roomId) { co_await call("DELETE", roomUrl(roomId)); }

QCoro::Task<> ChatApiService::updateRoomName(qint64 roomId, QString name)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/name")), object("name", text(name.trimmed())));
}

QCoro::Task<QString> ChatApiService::uploadRoomIcon(qint64 roomId, QByteArray imageBytes, QString fileName,
                                                    TransferProgress onProgress)
{
    MultipartBody multipart;
    multipart.addFile(QStringLiteral("icon"), fileName, QByteArrayLiteral("application/octet-stream"), imageBytes);
    const HttpResponse response =
        co_await sendMultipart(roomUrl(roomId, QStringLiteral("/icon")), std::move(multipart), std::move(onProgress));
    ensure(response);
    co_return json::Fields(answerObject(response, "uploadRoomIcon")).textForm("icon_url", QString());
}

QCoro::Task<> ChatApiService::setNotifyWindow(qint64 roomId, std::optional<QTime> start, std::optional<QTime> end)
{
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
    co_await call("POST", roomUrl(roomId, QStringLiteral("/read")), Json::object());
}

QCoro::Task<qint64> ChatApiService::fetchChatUnreadCount()
{
    const QUrl url =
        hubUrl(QStringLiteral("/api/chat/unread-count"), {{QStringLiteral("flavor"), AppVariant::currentName()}});
    const Json answer = co_await request("GET", url, std::nullopt, "fetchChatUnreadCount");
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
    co_return DmRoom::fromJson(ChatJson::Record(answer, "startDm").requiredObject("room"));
}

// ---- messages ----------------------------------------------------------------------------

QCoro::Task<MessagesPage> ChatApiService::fetchMessagesPage(qint64 roomId, int page)
{
    const QUrl url =
        hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + QStringLiteral("/messages"),
               {{QStringLiteral("per_page"), QStringLiteral("50")}, {QStringLiteral("page"), QString::number(page)}});
    const Json answer = co_await request("GET", url, std::nullopt, "fetchMessagesPage");
    MessagesPage result;
    static constexpr const char *operation = "fetchMessagesPage";
    const ChatJson::Record messages(ChatJson::Record(answer, operation).requiredObject("messages"), operation);
    result.messages = messages.records<Message>("data", true);
    if (const Json *quota = json::Fields::tolerant(answer).objectMember("storage_quota")) {
        result.storageQuota = StorageQuota::fromJson(*quota);
    }
    co_return result;
}

QCoro::Task<QList<Message>> ChatApiService::fetchMessages(qint64 roomId, int page)
{
    co_return (co_await fetchMessagesPage(roomId, page)).messages;
}

QCoro::Task<QList<Message>> ChatApiService::searchMessages(qint64 roomId, QString query)
{
    // The query goes as a form value: a space as "+" ("+" itself stays %2B).
    const QByteArray q = HttpClient::encodeQueryComponent(query).replace("%20", "+");
    const QUrl url = QUrl::fromEncoded(HubRequest::baseUrl().toUtf8() + "/api/chat/room/" + id(roomId).toLatin1()
                                           + "/messages/search?q=" + q + "&per_page=50&page=1",
                                       QUrl::StrictMode);
    const Json answer = co_await request("GET", url, std::nullopt, "searchMessages");
    static constexpr const char *operation = "searchMessages";
    const ChatJson::Record messages(ChatJson::Record(answer, operation).requiredObject("messages"), operation);
    co_return messages.records<Message>("data", true);
}

QCoro::Task<std::optional<Message>> ChatApiService::sendMessage(qint64 roomId, QString text_,
                                                                std::optional<qint64> replyToMessageId,
                                                                MessageSendOptions options)
{
    Json body = object("room_id", integer(roomId), "message", text(text_));
    addMessageOptions(body, replyToMessageId, options);
    const HttpResponse response = co_await sendJson("POST", hubUrl(QStringLiteral("/api/chat/send")), std::move(body));
    ensure(response);
    // The message was taken; an answer that cannot be read only costs the hub's copy of it.
    try {
        const auto parsed = json::parseOrdered(response.body);
        if (!parsed || !parsed->is_object()) {
            co_return std::nullopt;
        }
        const Json &data = messageOf(*parsed);
        if (!data.is_object()) {
            co_return std::nullopt;
        }
        Message message = Message::fromJson(data);
        if (!message.id) {
            co_return std::nullopt;
        }
        co_return message;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<Message> ChatApiService::sendMessageWithAttachments(qint64 roomId, QString text_,
                                                                QList<Attachment> attachments,
                                                                std::optional<qint64> replyToMessageId,
                                                                MessageSendOptions options)
{
    Json body = object("room_id", integer(roomId), "message", text(text_), "attachments",
                       ChatJson::listOf(attachments, &Attachment::toRequestJson));
    addMessageOptions(body, replyToMessageId, options);
    const Json answer = co_await request("POST", hubUrl(QStringLiteral("/api/chat/send")), std::move(body),
                                         "sendMessageWithAttachments");
    co_return Message::fromJson(messageOf(answer));
}

QCoro::Task<Message> ChatApiService::updateMessage(qint64 messageId, QString content, QList<Attachment> attachments)
{
    Json body =
        object("content", text(content), "attachments", ChatJson::listOf(attachments, &Attachment::toRequestJson));
    const Json answer = co_await request("PUT", hubUrl(QStringLiteral("/api/chat/messages/") + id(messageId)),
                                         std::move(body), "updateMessage");
    co_return Message::fromJson(messageOf(answer));
}

QCoro::Task<> ChatApiService::deleteMessage(qint64 messageId)
{
    co_await call("DELETE", hubUrl(QStringLiteral("/api/chat/messages/") + id(messageId)));
}

QCoro::Task<QList<MessageReaction>> ChatApiService::toggleReaction(qint64 messageId, QString emoji)
{
    const Json answer = co_await request(
        "POST", hubUrl(QStringLiteral("/api/messages/") + id(messageId) + QStringLiteral("/reactions/toggle")),
        object("emoji", text(emoji.trimmed())), "toggleReaction");
    co_return ChatJson::Record(answer, "toggleReaction").records<MessageReaction>("reactions");
}

QCoro::Task<Json> ChatApiService::uploadChatFile(ChatUploadFile file, qint64 roomId, TransferProgress onProgress)
{
    // A file on disk is read while it is sent, never into memory as a whole.
    StreamedMultipartBody multipart;
    if (file.bytes) {
        multipart.addFileData(QStringLiteral("file"), file.name, contentTypeFor(file.name), *file.bytes);
    } else if (!file.path
               || !multipart.addFile(QStringLiteral("file"), file.name, contentTypeFor(file.name), *file.path)) {
        throw fileUnreadable();
    }
    HttpRequest request = transferRequest(
        "POST", hubUrl(QStringLiteral("/api/chat/") + id(roomId) + QStringLiteral("/upload")), std::move(onProgress));
    multipart.attachTo(request);
    const HttpResponse response = co_await HubRequest::send(std::move(request));
    ensure(response);
    co_return answerObject(response, "uploadChatFile");
}

Attachment ChatApiService::attachmentFromUpload(const Json &uploadAnswer, const QString &name, qint64 size)
{
    Attachment a;
    const json::Fields fields(uploadAnswer);
    a.url = fields.textForm("file_url", QString());
    a.path = fields.textForm("file_path");
    a.name = name;
    a.size = size;
    a.type = guessAttachmentType(name);
    return a;
}

QString ChatApiService::guessAttachmentType(const QString &fileName)
{
    const QByteArray contentType = contentTypeFor(fileName);
    if (contentType.startsWith("image/")) {
        return QStringLiteral("image");
    }
    if (contentType == "application/pdf") {
        return QStringLiteral("pdf");
    }
    return QStringLiteral("file");
}

// ---- stored files ------------------------------------------------------------------------

QCoro::Task<QByteArray> ChatApiService::downloadAttachmentBytes(QString storagePath, TransferProgress onProgress)
{
    co_return co_await download(
        hubUrl(QStringLiteral("/api/files/download/") + HttpClient::encodePathSegment(storagePath)),
        std::move(onProgress));
}

QCoro::Task<QByteArray> ChatApiService::downloadAttachmentFromUrl(QString url, TransferProgress onProgress)
{
    const auto pathAndQuery = hubPathAndQuery(url);
    const QUrl target =
        pathAndQuery ? QUrl::fromEncoded(HubRequest::baseUrl().toUtf8() + *pathAndQuery, QUrl::StrictMode) : QUrl();
    if (!target.isValid() || !HubRequest::isHubOrigin(target)) {
        throw AppException(HubRequest::statusMessage(0));
    }
    co_return co_await download(target, std::move(onProgress));
}

QString ChatApiService::imageProxyUrl(const QString &storagePath)
{
    return HubRequest::baseUrl() + QStringLiteral("/api/image/") + HttpClient::encodePathSegment(storagePath);
}

QCoro::Task<QList<RoomFile>> ChatApiService::fetchRoomFiles(qint64 roomId, std::optional<QString> category)
{
    Query query;
    if (category && !category->isEmpty()) {
        query.append({QStringLiteral("category"), *category});
    }
    const Json answer = co_await request(
        "GET", hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + QStringLiteral("/files"), query), std::nullopt,
        "fetchRoomFiles");
    co_return ChatJson::Record(answer, "fetchRoomFiles").records<RoomFile>("files");
}

QCoro::Task<> ChatApiService::deleteRoomFile(qint64 roomId, QString storagePath)
{
    co_await call("DELETE", roomUrl(roomId, QStringLiteral("/files")), object("path", text(storagePath)));
}

QCoro::Task<> ChatApiService::resendRoomFile(qint64 roomId, QString storagePath)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/files/resend")), object("path", text(storagePath)));
}

// ---- members and organisation ------------------------------------------------------------

QCoro::Task<RoomUsers> ChatApiService::fetchRoomUsers(qint64 roomId)
{
    const Json answer =
        co_await request("GET", roomUrl(roomId, QStringLiteral("/users")), std::nullopt, "fetchRoomUsers");
    RoomUsers result;
    result.users = ChatJson::Record(answer, "fetchRoomUsers").records<User>("users", true);
    if (const Json *room = json::Fields::tolerant(answer).objectMember("room")) {
        result.ownerUserId = json::Fields(*room).integerOrDecimalText("owner_user_id");
    }
    co_return result;
}

QCoro::Task<User> ChatApiService::fetchRoomUser(qint64 roomId, qint64 userId)
{
    co_return User::fromJson(co_await request("GET", roomUrl(roomId, QStringLiteral("/users/") + id(userId)),
                                              std::nullopt, "fetchRoomUser"));
}

QCoro::Task<> ChatApiService::addUserToRoom(qint64 roomId, qint64 userId)
{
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
    co_await call("PUT", roomUrl(roomId, QStringLiteral("/devices/") + id(deviceId) + QStringLiteral("/ring")),
                  object("ring", ring));
}

// ---- webhooks ----------------------------------------------------------------------------

QCoro::Task<QList<ChatWebhook>> ChatApiService::fetchWebhooks(qint64 roomId)
{
    const Json answer =
        co_await request("GET", roomUrl(roomId, QStringLiteral("/webhooks")), std::nullopt, "fetchWebhooks");
    co_return ChatJson::Record(answer, "fetchWebhooks").records<ChatWebhook>("webhooks");
}

QCoro::Task<ChatWebhook> ChatApiService::createWebhook(qint64 roomId, QString name)
{
    const Json body = name.isEmpty() ? Json::object() : object("name", text(name));
    const Json answer = co_await request("POST", roomUrl(roomId, QStringLiteral("/webhooks")), body, "createWebhook");
    co_return ChatWebhook::fromJson(ChatJson::Record(answer, "createWebhook").requiredObject("webhook"));
}

QCoro::Task<> ChatApiService::deleteWebhook(qint64 webhookId)
{
    co_await call("DELETE", hubUrl(QStringLiteral("/api/chat/webhooks/") + id(webhookId)));
}

QCoro::Task<ChatWebhook> ChatApiService::regenerateWebhook(qint64 webhookId)
{
    const Json answer = co_await request(
        "POST", hubUrl(QStringLiteral("/api/chat/webhooks/") + id(webhookId) + QStringLiteral("/regenerate")),
        std::nullopt, "regenerateWebhook");
    co_return ChatWebhook::fromJson(ChatJson::Record(answer, "regenerateWebhook").requiredObject("webhook"));
}

// ---- room telephony, calls, numbers and AI agent -----------------------------------------

QCoro::Task<RoomTelephonyInfo> ChatApiService::fetchRoomTelephony(qint64 roomId)
{
    co_return RoomTelephonyInfo::fromJson(co_await request(
        "GET", telephonyUrl(roomId, QStringLiteral("/telephony-mode")), std::nullopt, "fetchRoomTelephony"));
}

QCoro::Task<> ChatApiService::updateRoomTelephonySettings(qint64 roomId, RoomTelephonySettingsUpdate settings)
{
    Json body = Json::object();
    if (settings.noAnswerAction) {
        body["no_answer_action"] = text(*settings.noAnswerAction);
    }
    if (settings.ringTimeout) {
        body["ring_timeout"] = integer(*settings.ringTimeout);
    }
    if (settings.incomingMode) {
        body["incoming_mode"] = text(*settings.incomingMode);
    }
    if (settings.externalForwards) {
        body["external_forwards"] = ChatJson::listOf(*settings.externalForwards, &RoomExternalForward::toJson);
    }
    if (settings.ringMembers) {
        body["ring_members"] = ChatJson::listOf(*settings.ringMembers, &RoomRingMember::toJson);
    }
    if (settings.recordingEnabled) {
        body["recording_enabled"] = *settings.recordingEnabled;
    }
    if (settings.transcriptionEnabled) {
        body["transcription_enabled"] = *settings.transcriptionEnabled;
    }
    if (settings.recordingPostToRoomEnabled) {
        body["recording_post_to_room_enabled"] = *settings.recordingPostToRoomEnabled;
    }
    if (settings.transcriptionPostToRoomEnabled) {
        body["transcription_post_to_room_enabled"] = *settings.transcriptionPostToRoomEnabled;
    }
    co_await call("PUT", telephonyUrl(roomId, QStringLiteral("/telephony-settings")), std::move(body));
}

QCoro::Task<> ChatApiService::updateRoomSchedule(qint64 roomId, bool enabled, RoomScheduleUpdate parts)
{
    Json body = object("enabled", enabled);
    if (parts.weekdays) {
        body["weekdays"] = ChatJson::textList(*parts.weekdays);
    }
    if (parts.openingHourStart) {
        body["opening_hour_start"] = text(*parts.openingHourStart);
    }
    if (parts.openingHourEnd) {
        body["opening_hour_end"] = text(*parts.openingHourEnd);
    }
    if (parts.closingAction) {
        body["closing_action"] = text(*parts.closingAction);
    }
    if (parts.syncJapaneseHolidays) {
        body["sync_japanese_holidays"] = *parts.syncJapaneseHolidays;
    }
    if (parts.holidays) {
        body["holidays"] = ChatJson::listOf(*parts.holidays, &RoomHoliday::toJson);
    }
    co_await call("PUT", telephonyUrl(roomId, QStringLiteral("/telephony-schedule")), std::move(body));
}

QCoro::Task<> ChatApiService::registerRoomAnnounceSound(qint64 roomId, QString voiceGender, QString text_)
{
    co_await call("POST", telephonyUrl(roomId, QStringLiteral("/announce-sound")),
                  object("audio_text", text(text_), "gender", text(voiceGender)));
}

QCoro::Task<> ChatApiService::deleteRoomAnnounceSound(qint64 roomId)
{
    co_await call("DELETE", telephonyUrl(roomId, QStringLiteral("/announce-sound")), std::nullopt, okOrNoContent);
}

QCoro::Task<QList<ConferenceParticipant>> ChatApiService::fetchConferenceParticipants(qint64 roomId)
{
    const Json answer = co_await request("GET", telephonyUrl(roomId, QStringLiteral("/conference-participants")),
                                         std::nullopt, "fetchConferenceParticipants", okOnly);
    co_return ConferenceParticipant::listFromResponse(answer);
}

QCoro::Task<> ChatApiService::placeRoomCall(qint64 roomId, QString number)
{
    const HttpResponse response =
        co_await sendJson("POST", telephonyUrl(roomId, QStringLiteral("/calls")), object("to", text(number)));
    if (response.status == 202) {
        co_return;
    }
    const auto parsed = json::parseOrdered(response.body);
    if (parsed && parsed->is_object()) {
        if (const auto code = json::Fields::tolerant(*parsed).text("code")) {
            if (const auto refusal = placeCallRefusal(*code)) {
                throw AppException(*refusal);
            }
        }
    }
    throw HubRequest::refusal(response);
}

QCoro::Task<CallTarget> ChatApiService::fetchCallTarget(qint64 roomId)
{
    co_return CallTarget::fromJson(
        co_await request("GET", telephonyUrl(roomId, QStringLiteral("/call-target")), std::nullopt, "fetchCallTarget"));
}

QCoro::Task<RoomPhoneNumberInfo> ChatApiService::fetchPhoneNumberRequest(qint64 roomId)
{
    co_return RoomPhoneNumberInfo::fromJson(co_await request(
        "GET", telephonyUrl(roomId, QStringLiteral("/phone-number-request")), std::nullopt, "fetchPhoneNumberRequest"));
}

QCoro::Task<> ChatApiService::requestPhoneNumber(qint64 roomId, QString billingInterval, QString kind)
{
    Json body = Json::object();
    if (kind != QLatin1String("voice")) {
        body["kind"] = text(kind);
    }
    if (billingInterval != QLatin1String("monthly")) {
        body["billing_interval"] = text(billingInterval);
    }
    co_await call("POST", telephonyUrl(roomId, QStringLiteral("/phone-number-request")), std::move(body));
}

QCoro::Task<RoomAiAgentConfig> ChatApiService::fetchRoomAiAgent(qint64 roomId)
{
    co_return RoomAiAgentConfig::fromJson(co_await request("GET", telephonyUrl(roomId, QStringLiteral("/ai-agent")),
                                                           std::nullopt, "fetchRoomAiAgent", okOnly));
}

QCoro::Task<RoomAiAgentSaveResult> ChatApiService::updateRoomAiAgent(qint64 roomId, RoomAiAgentSettings settings)
{
    const Json answer = co_await request("PUT", telephonyUrl(roomId, QStringLiteral("/ai-agent")),
                                         settings.toRequestJson(), "updateRoomAiAgent", okOnly);
    RoomAiAgentSaveResult result;
    const ChatJson::Record fields(answer, "updateRoomAiAgent");
    result.synced = fields.isTrue("synced");
    result.message = fields.textForm("message", QString());
    const Json *stored = fields.objectMember("settings");
    result.settings = RoomAiAgentSettings::fromJson(stored ? *stored : Json::object());
    co_return result;
}
