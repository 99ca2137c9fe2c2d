/*
 * Fetches, searches, sends, edits and deletes chat messages, toggles reactions and uploads the
 * files that messages carry. An attachment takes two steps: uploadChatFile sends the file, then
 * attachmentFromUpload turns the answer into an Attachment for sendMessageWithAttachments or
 * updateMessage. Both send methods post to the same endpoint with the same options, but only
 * sendMessage tolerates an answer it cannot read. File types are derived from the name alone, by
 * contentTypeFor, both for the upload and for the attachment's type.
 */
#include "chat/services/chat_api_service.h"

#include "base/json_util.h"
#include "chat/services/chat_api_service_requests.h"

using namespace ChatApiRequests;

namespace {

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
        // Sent as the machine's local wall-clock time with milliseconds and no zone offset: 09:30
        // UTC on a machine at UTC+9 goes out as 18:30:00.000 after the date.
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
    // The result is a reference, not a copy, so the answer must outlive it; the callers keep
    // theirs in a local variable.
    const Json *data = json::Fields::present(answer, "data");
    return data ? *data : answer;
}

// Judged by the ending of the name, ignoring case, without opening the file: "Photo.JPG" gives
// image/jpeg and "notes.txt" the general octet-stream. guessAttachmentType relies on these
// strings, so a new "image/" type added here also makes such files attachments of type "image".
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

// Returned rather than thrown, so the throw stays visible where the upload ends.
AppException fileUnreadable() { return AppException(QStringLiteral("ファイルを読み込めませんでした")); }

} // namespace

// ---- messages ----------------------------------------------------------------------------

QCoro::Task<MessagesPage> ChatApiService::fetchMessagesPage(qint64 roomId, int page)
{
    // The page size is fixed at 50 and the caller chooses only the page number.
    const QUrl url =
        hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + QStringLiteral("/messages"),
               {{QStringLiteral("per_page"), QStringLiteral("50")}, {QStringLiteral("page"), QString::number(page)}});
    const Json answer = co_await request("GET", url, std::nullopt, "fetchMessagesPage");
    MessagesPage result;
    static constexpr const char *operation = "fetchMessagesPage";
    // The list lies two levels down, at "messages" and then "data". The outer object is required,
    // and the operation name is passed at both levels.
    const ChatJson::Record messages(ChatJson::Record(answer, operation).requiredObject("messages"), operation);
    result.messages = messages.records<Message>("data", true);
    // The quota is an extra: without it the page is still returned and storageQuota keeps its
    // initial value.
    if (const Json *quota = json::Fields::tolerant(answer).objectMember("storage_quota")) {
        result.storageQuota = StorageQuota::fromJson(*quota);
    }
    co_return result;
}

QCoro::Task<QList<Message>> ChatApiService::fetchMessages(qint64 roomId, int page)
{
    // The parentheses are needed: without them .messages would apply to the task instead of the
    // awaited page. The storage quota is dropped here.
    co_return (co_await fetchMessagesPage(roomId, page)).messages;
}

QCoro::Task<QList<Message>> ChatApiService::searchMessages(qint64 roomId, QString query)
{
    // The query goes as a form value: a space as "+" ("+" itself stays %2B).
    const QByteArray q = HttpClient::encodeQueryComponent(query).replace("%20", "+");
    // Assembled from encoded bytes rather than through hubUrl, so that the form encoding above
    // goes out unchanged: "a b+c" is sent as q=a+b%2Bc. Only the first 50 hits are asked for.
    const QUrl url = QUrl::fromEncoded(HubRequest::baseUrl().toUtf8() + "/api/chat/room/" + id(roomId).toLatin1()
                                           + "/messages/search?q=" + q + "&per_page=50&page=1",
                                       QUrl::StrictMode);
    const Json answer = co_await request("GET", url, std::nullopt, "searchMessages");
    static constexpr const char *operation = "searchMessages";
    const ChatJson::Record messages(ChatJson::Record(answer, operation).requiredObject("messages"), operation);
    co_return messages.records<Message>("data", true);
}

// An empty result does not mean failure: the hub accepted the message but gave back no usable
// copy. Sending again on an empty result would post the message twice.
QCoro::Task<std::optional<Message>> ChatApiService::sendMessage(qint64 roomId, QString text_,
                                                                std::optional<qint64> replyToMessageId,
                                                                MessageSendOptions options)
{
    Json body = object("room_id", integer(roomId), "message", text(text_));
    addMessageOptions(body, replyToMessageId, options);
    const HttpResponse response = co_await sendJson("POST", hubUrl(QStringLiteral("/api/chat/send")), std::move(body));
    // Must stay outside the try below. A refused status raised inside it could be caught there and
    // come back as an empty result, which callers read as sent.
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
        // A copy without an id is treated as unreadable, since editing, deleting and reacting all
        // address a message by its id.
        if (!message.id) {
            co_return std::nullopt;
        }
        co_return message;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Unlike sendMessage, this returns a Message in every successful case, so an exception from
// reading the answer reaches the caller even when the hub has taken the message. The "attachments"
// key is sent even for an empty list.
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
    // The text goes under "content" here, but under "message" when sending. Both keys are always
    // in the body, so the caller passes the attachments along even when only the text changes.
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

// The request does not say whether to add or remove, so a repeated call is not harmless; the
// returned list shows the outcome.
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
    // Bytes win when both bytes and a path are given. With neither, or when the file cannot be
    // added from its path, this throws before any request is built.
    if (file.bytes) {
        multipart.addFileData(QStringLiteral("file"), file.name, contentTypeFor(file.name), *file.bytes);
    } else if (!file.path
               || !multipart.addFile(QStringLiteral("file"), file.name, contentTypeFor(file.name), *file.path)) {
        throw fileUnreadable();
    }
    HttpRequest request = transferRequest(
        "POST", hubUrl(QStringLiteral("/api/chat/") + id(roomId) + QStringLiteral("/upload")), std::move(onProgress));
    multipart.attachTo(request);
    // The request is complete before it is moved away, and multipart stays in the coroutine's
    // frame until the send has finished.
    const HttpResponse response = co_await HubRequest::send(std::move(request));
    ensure(response);
    co_return answerObject(response, "uploadChatFile");
}

// Combines what the hub assigned, the URL and path, with what only the caller knows, the name and
// size. Pass the name used for the upload, because the type is derived from it again.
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
    // The prefix covers each image type above, so "a.webp" gives "image", while "scan.PDF" gives
    // "pdf" and "notes.txt" gives "file".
    if (contentType.startsWith("image/")) {
        return QStringLiteral("image");
    }
    if (contentType == "application/pdf") {
        return QStringLiteral("pdf");
    }
    return QStringLiteral("file");
}
