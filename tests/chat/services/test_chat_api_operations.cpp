/*
 * Runs chat API calls against a scripted hub and checks both directions: the request that goes
 * out, and what the call returns or throws, rendered as text. One table of operations feeds both
 * tests: the first test plays each row with its own answer, and the second takes the first row of
 * each operation and replays it against seven failed or unreadable answers. The calls are stored
 * as closures and run only after the row's answer has been scripted, so anything they read or
 * switch takes effect at that moment. All rows share one fixture, which is reset before each of
 * them because the checks look at the hub's request count and last request.
 */
#include "test_registry.h"

#include "chat_api_fixture.h"

#include <QTest>

using namespace ChatApiTest;

namespace {

// One row of the operations table: the call, the request it must send (method, raw path and
// query, header set, body), the hub's scripted answer and the result as text.
struct Op {
    // Becomes the data tag in the test output, so it should be unique across the table and say
    // what sets this row apart from others of the same operation.
    QString row;
    // Groups the rows of one service method. The failure table runs one row per distinct value and
    // compares it with the names in noResult and with a few literals, so the spelling must match
    // those exactly.
    QString operation;
    // Deferred call: nothing is sent while the table is being built.
    ApiCall call;
    QByteArray method;
    // Compared in its encoded form, so %2F, %20 and + are part of the expectation.
    QByteArray target;
    // "json" (no body), "jsonBody", "accept" (downloads), "multipart".
    QString headers;
    // Compared byte for byte, key order included, except for multipart rows, where this column is
    // left empty and is not looked at.
    QByteArray body;
    int status = 200;
    QByteArray answer;
    // What outcome() must yield: a rendering of the result, or the exception's name with its
    // status and message, as in "ApiException 422: M".
    QString expected;
};

// Shared by the rows that send and edit messages with attachments. Their expected bodies spell out
// all five values in the order url, path, name, size, type, so a change here has to be repeated in
// both.
Attachment keptAttachment()
{
    Attachment a;
    a.url = "https://hub/f/a.pdf";
    a.path = "rooms/5/a.pdf";
    a.name = "a.pdf";
    a.size = 1024;
    a.type = "pdf";
    return a;
}

// Sets everything except the ring flag, which the expected body shows going out as true by
// default. The name is filled in although that body has no name key for members: it proves the
// name is not sent.
RoomRingMember member(qint64 userId, qint64 order, std::optional<qint64> timeout)
{
    RoomRingMember m;
    m.userId = userId;
    m.name = "名前";
    m.ringOrder = order;
    m.ringTimeout = timeout;
    return m;
}

// Builds a fresh table on each call, once for each of the two data functions. Order matters: the
// failure test uses the first row of an operation, so that row needs a plain call whose target
// holds without special set-up. A variant such as the sip one must come after it.
QList<Op> operations()
{
    QList<Op> ops;
    // Spares the rows from naming the fields. The arguments are positional and several neighbours
    // share a type, so swapping method and target, for instance, would still compile and only show
    // up as a failed comparison.
    auto add = [&ops](QString row, QString operation, ApiCall call, QByteArray method, QByteArray target,
                      QString headers, QByteArray body, int status, QByteArray answer, QString expected) {
        // Aggregate initialisation, so the order here must stay that of the members of Op.
        ops.append({std::move(row), std::move(operation), std::move(call), std::move(method), std::move(target),
                    std::move(headers), std::move(body), status, std::move(answer), std::move(expected)});
    };
    using S = ChatApiService;

    // ---- rooms ---------------------------------------------------------------------------
    add("fetchRooms", "fetchRooms", call([] { return S::fetchRooms(); }), "GET", "/api/chat/room", "json", "", 200,
        q("{'rooms': [{'id': 3, 'name': '営業'}, {'id': 4, 'name': '総務', 'flavor': 'sip'}]}"), "3:営業, 4:総務");
    // The list is mandatory here: an object without it is a format error, not an empty result.
    // fetchDmRooms takes the opposite view of the same situation.
    add("fetchRooms without rooms", "fetchRooms", call([] { return S::fetchRooms(); }), "GET", "/api/chat/room", "json",
        "", 200, q("{}"), "FormatError");
    // One bad element spoils the entire list. fetchConferenceParticipants, by contrast, skips such
    // elements.
    add("fetchRooms with a non-object room", "fetchRooms", call([] { return S::fetchRooms(); }), "GET",
        "/api/chat/room", "json", "", 200, q("{'rooms': [1]}"), "FormatError");
    // The blanks around the name go out as given, whereas updateRoomName trims them. The answer is
    // a bare room object, and 201 counts as success.
    add("createRoom", "createRoom", call([] { return S::createRoom(" 新規 "); }), "POST", "/api/chat/room", "jsonBody",
        q("{'name':' 新規 ','flavor':'chat'}"), 201, q("{'id': 9, 'name': '新規'}"), "9:新規");
    // The variant is switched inside the closure so that it applies when this row runs. Done
    // directly in operations(), it would take effect while the table is built, before any row has
    // run. The answer has no name, which reads as an empty one rather than an error.
    add("createRoom in the sip variant", "createRoom", call([] {
            AppVariant::setCurrentForTests(AppVariantId::sip);
            return S::createRoom("a");
        }),
        "POST", "/api/chat/room", "jsonBody", q("{'name':'a','flavor':'sip'}"), 200, q("{'id': 9}"), "9:");
    // This and the next two rows pin down where the room is read from: the room member if it holds
    // an object, otherwise the top level.
    add("enterRoom wrapped", "enterRoom", call([] { return S::enterRoom(5); }), "GET", "/api/chat/room/5", "json", "",
        200, q("{'room': {'id': 5, 'name': 'a'}}"), "5:a");
    add("enterRoom bare", "enterRoom", call([] { return S::enterRoom(5); }), "GET", "/api/chat/room/5", "json", "", 200,
        q("{'id': 5, 'name': 'b'}"), "5:b");
    // A null room counts as absent, so the id and name beside it are used.
    add("enterRoom room null", "enterRoom", call([] { return S::enterRoom(5); }), "GET", "/api/chat/room/5", "json", "",
        200, q("{'room': null, 'id': 5, 'name': 'c'}"), "5:c");
    add("deleteRoom", "deleteRoom", call([] { return S::deleteRoom(5); }), "DELETE", "/api/chat/room/5", "json", "",
        200, q("{}"), "ok");
    // Trimming covers line breaks as well as blanks, and applies to both ends.
    add("updateRoomName trims", "updateRoomName", call([] { return S::updateRoomName(5, "  新しい名前\n"); }), "POST",
        "/api/chat/room/5/name", "jsonBody", q("{'name':'新しい名前'}"), 200, q("{}"), "ok");
    // The body column stays empty for uploads; checkHeaders() makes sure that at least one part
    // arrived.
    add("uploadRoomIcon", "uploadRoomIcon", call([] { return S::uploadRoomIcon(5, "PNGDATA", "icon.png"); }), "POST",
        "/api/chat/room/5/icon", "multipart", "", 200, q("{'icon_url': 'https://hub/i/5.png'}"), "https://hub/i/5.png");
    // A null address gives an empty text and not a failure, so callers must be ready for an upload
    // that succeeds without a new icon address.
    add("uploadRoomIcon without url", "uploadRoomIcon",
        call([] { return S::uploadRoomIcon(5, "PNGDATA", "icon.png"); }), "POST", "/api/chat/room/5/icon", "multipart",
        "", 201, q("{'icon_url': null}"), "");
    // Times go out as two-digit hours and minutes without seconds: QTime(9, 0) becomes 09:00.
    add("setNotifyWindow", "setNotifyWindow", call([] { return S::setNotifyWindow(5, QTime(9, 0), QTime(18, 30)); }),
        "POST", "/api/chat/room/5/notify-window", "jsonBody", q("{'start':'09:00','end':'18:30'}"), 200, q("{}"), "ok");
    // Clearing the window sends both keys with explicit nulls. Leaving them out would give a
    // different body and fail the comparison.
    add("setNotifyWindow cleared", "setNotifyWindow",
        call([] { return S::setNotifyWindow(5, std::nullopt, std::nullopt); }), "POST",
        "/api/chat/room/5/notify-window", "jsonBody", q("{'start':null,'end':null}"), 200, q("{}"), "ok");
    add("setRoomNotificationLevel", "setRoomNotificationLevel",
        call([] { return S::setRoomNotificationLevel(5, "mentions"); }), "POST", "/api/chat/room/5/notification-level",
        "jsonBody", q("{'level':'mentions'}"), 200, q("{}"), "ok");
    // There is nothing to send, yet an empty JSON object goes out, with the content type of a
    // request that has a body. regenerateWebhook differs on both points.
    add("markRoomRead", "markRoomRead", call([] { return S::markRoomRead(5); }), "POST", "/api/chat/room/5/read",
        "jsonBody", "{}", 200, q("{}"), "ok");
    add("fetchChatUnreadCount", "fetchChatUnreadCount", call([] { return S::fetchChatUnreadCount(); }), "GET",
        "/api/chat/unread-count?flavor=chat", "json", "", 200, q("{'unread_count': 4}"), "4");
    // An absent count is zero.
    add("fetchChatUnreadCount absent", "fetchChatUnreadCount", call([] { return S::fetchChatUnreadCount(); }), "GET",
        "/api/chat/unread-count?flavor=chat", "json", "", 200, q("{}"), "0");
    // Fractions are cut off, not rounded: 2.7 gives 2.
    add("fetchChatUnreadCount fraction", "fetchChatUnreadCount", call([] { return S::fetchChatUnreadCount(); }), "GET",
        "/api/chat/unread-count?flavor=chat", "json", "", 200, q("{'unread_count': 2.7}"), "2");
    // A number written as text is refused here, although other readers accept one, such as the
    // reaction count in toggleReaction and the time limit in fetchCallTarget.
    add("fetchChatUnreadCount as text", "fetchChatUnreadCount", call([] { return S::fetchChatUnreadCount(); }), "GET",
        "/api/chat/unread-count?flavor=chat", "json", "", 200, q("{'unread_count': '4'}"), "FormatError");
    // The flavour in the query follows the variant in force when the call runs, just as it does in
    // the body of createRoom.
    add("fetchChatUnreadCount sip", "fetchChatUnreadCount", call([] {
            AppVariant::setCurrentForTests(AppVariantId::sip);
            return S::fetchChatUnreadCount();
        }),
        "GET", "/api/chat/unread-count?flavor=sip", "json", "", 200, q("{'unread_count': 1}"), "1");

    // ---- direct messages -----------------------------------------------------------------
    add("fetchDmRooms", "fetchDmRooms", call([] { return S::fetchDmRooms(); }), "GET", "/api/chat/dm", "json", "", 200,
        q("{'dms': [{'id': 7, 'peer': {'name': '佐藤'}}, {'id': 8}]}"), "7:佐藤, 8:名無しさん");
    // No list means no conversations, where fetchRooms would report a format error.
    add("fetchDmRooms without dms", "fetchDmRooms", call([] { return S::fetchDmRooms(); }), "GET", "/api/chat/dm",
        "json", "", 200, q("{}"), "");
    add("startDm", "startDm", call([] { return S::startDm(8); }), "POST", "/api/chat/dm", "jsonBody",
        q("{'user_id':8}"), 201, q("{'room': {'id': 7, 'peer': {'name': '佐藤'}}}"), "7:佐藤");
    // The room must be wrapped. Unlike enterRoom, this call does not fall back to the top level,
    // so a bare id 7 is not enough.
    add("startDm without room", "startDm", call([] { return S::startDm(8); }), "POST", "/api/chat/dm", "jsonBody",
        q("{'user_id':8}"), 201, q("{'id': 7}"), "FormatError");

    // ---- messages ------------------------------------------------------------------------
    add("fetchMessagesPage", "fetchMessagesPage", call([] { return S::fetchMessagesPage(5); }), "GET",
        "/api/chat/room/5/messages?per_page=50&page=1", "json", "", 200,
        q("{'messages': {'data': [{'id': 1, 'content': 'a'}, {'id': 2, 'content': 'b'}]}, 'storage_quota': {'over': "
          "true}}"),
        "1:a, 2:b | quota=over");
    // A quota that is not an object is dropped and the page is still delivered. The expected text
    // starts with a blank because the message list in front of the separator is empty.
    add("fetchMessagesPage older page, no quota", "fetchMessagesPage", call([] { return S::fetchMessagesPage(5, 3); }),
        "GET", "/api/chat/room/5/messages?per_page=50&page=3", "json", "", 200,
        q("{'messages': {'data': []}, 'storage_quota': 'x'}"), " | quota=none");
    // The messages object alone is not enough; without its data list the page is unreadable,
    // whereas an empty list is a valid last page.
    add("fetchMessagesPage without data", "fetchMessagesPage", call([] { return S::fetchMessagesPage(5); }), "GET",
        "/api/chat/room/5/messages?per_page=50&page=1", "json", "", 200, q("{'messages': {}}"), "FormatError");
    // Sends the same request as fetchMessagesPage but yields the messages alone, without the
    // quota.
    add("fetchMessages", "fetchMessages", call([] { return S::fetchMessages(5, 2); }), "GET",
        "/api/chat/room/5/messages?per_page=50&page=2", "json", "", 200,
        q("{'messages': {'data': [{'id': 1, 'content': 'a'}]}}"), "1:a");
    // Form-style encoding: the blank becomes +, & becomes %26 and a real plus becomes %2B. Left
    // unencoded, the & would end the q parameter and the plus would be read as a blank.
    add("searchMessages encodes the query", "searchMessages", call([] { return S::searchMessages(5, "a b&c+"); }),
        "GET", "/api/chat/room/5/messages/search?q=a+b%26c%2B&per_page=50&page=1", "json", "", 200,
        q("{'messages': {'data': [{'id': 4, 'content': 'a b&c+'}]}}"), "4:a b&c+");
    // A plus with no blank near it must still be escaped, or the hub would search for "a b".
    add("searchMessages plus sign", "searchMessages", call([] { return S::searchMessages(5, "a+b"); }), "GET",
        "/api/chat/room/5/messages/search?q=a%2Bb&per_page=50&page=1", "json", "", 200, q("{'messages': {'data': []}}"),
        "");
    // The created message is read from the data wrapper; the next row shows the bare form being
    // accepted as well.
    add("sendMessage", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST", "/api/chat/send",
        "jsonBody", q("{'room_id':5,'message':'hi'}"), 201, q("{'data': {'id': 11, 'content': 'hi'}}"), "11:hi");
    // An option set to false gives the same body as one never set. The telephony settings work the
    // other way round and do send a given false. The text keeps its outer blanks.
    add("sendMessage false options are left out", "sendMessage", call([] {
            MessageSendOptions o;
            o.notifyNow = false;
            o.mentionAll = false;
            return S::sendMessage(5, " hi ", std::nullopt, o);
        }),
        "POST", "/api/chat/send", "jsonBody", q("{'room_id':5,'message':' hi '}"), 201,
        q("{'id': 12, 'content': 'hi'}"), "12:hi");
    // Fixes the order of the optional keys: reply, notify now, notify at, mentions, mention all.
    // The reply id is a separate argument, while the others come from the options object.
    add("sendMessage every option", "sendMessage", call([] {
            MessageSendOptions o;
            o.notifyNow = true;
            // Local time is written without an offset, so the expected text holds in whatever time
            // zone the test runs. A UTC value or an offset suffix would change the body.
            o.notifyAt = QDateTime(QDate(2025, 1, 31), QTime(9, 30), Qt::LocalTime);
            o.mentions = {3, 7};
            o.mentionAll = true;
            return S::sendMessage(5, "hi", 9, o);
        }),
        "POST", "/api/chat/send", "jsonBody",
        q("{'room_id':5,'message':'hi','reply_to_message_id':9,'notify_now':true,'notify_at':'2025-01-31T09:30:00.000',"
          "'mentions':[3,7],'mention_all':true}"),
        201, q("{'data': {'id': 13}}"), "13:");
    // From here to the unreadable message, a success status with an answer that cannot be read
    // gives "none" and no exception. The hub has accepted the message by then, so a caller must
    // not take "none" as a failed send.
    add("sendMessage empty answer", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST",
        "/api/chat/send", "jsonBody", q("{'room_id':5,'message':'hi'}"), 201, "", "none");
    add("sendMessage list answer", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST",
        "/api/chat/send", "jsonBody", q("{'room_id':5,'message':'hi'}"), 201, "[]", "none");
    // A message needs an id; content alone does not make one.
    add("sendMessage answer without id", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST",
        "/api/chat/send", "jsonBody", q("{'room_id':5,'message':'hi'}"), 201, q("{'data': {'content': 'x'}}"), "none");
    // Once data is present it is used even if it has the wrong kind: the id 3 beside it is not
    // picked up. The fallback to the top level applies when data is absent.
    add("sendMessage data a text", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST",
        "/api/chat/send", "jsonBody", q("{'room_id':5,'message':'hi'}"), 200, q("{'data': 'x', 'id': 3}"), "none");
    // The id is fine but the attachment list holds a number, which makes the message as a whole
    // unreadable.
    add("sendMessage unreadable message", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST",
        "/api/chat/send", "jsonBody", q("{'room_id':5,'message':'hi'}"), 200,
        q("{'data': {'id': 3, 'attachments': [1]}}"), "none");
    // The leniency ends with the status: a refusal throws, carrying the first validation text from
    // the answer.
    add("sendMessage refused", "sendMessage", call([] { return S::sendMessage(5, "hi"); }), "POST", "/api/chat/send",
        "jsonBody", q("{'room_id':5,'message':'hi'}"), 422, q("{'errors': {'message': ['本文が長すぎます']}}"),
        "ApiException 422: 本文が長すぎます");
    // Attachments come right after the text and before the reply id and mentions. The file is
    // described by its stored address and path; no file content travels in this request.
    add("sendMessageWithAttachments", "sendMessageWithAttachments", call([] {
            MessageSendOptions o;
            o.mentions = {3};
            return S::sendMessageWithAttachments(5, "見て", {keptAttachment()}, 2, o);
        }),
        "POST", "/api/chat/send", "jsonBody",
        q("{'room_id':5,'message':'見て','attachments':[{'url':'https://hub/f/a.pdf','path':'rooms/5/"
          "a.pdf','name':'a.pdf',"
          "'size':1024,'type':'pdf'}],'reply_to_message_id':2,'mentions':[3]}"),
        201, q("{'data': {'id': 12, 'content': '見て'}}"), "12:見て");
    // Stricter than sendMessage: the same malformed answer is a format error here. An empty
    // attachment list is still sent as [].
    add("sendMessageWithAttachments malformed message", "sendMessageWithAttachments",
        call([] { return S::sendMessageWithAttachments(5, "見て", {}); }), "POST", "/api/chat/send", "jsonBody",
        q("{'room_id':5,'message':'見て','attachments':[]}"), 201, q("{'data': 'x'}"), "FormatError");
    // The full list of attachments to keep goes along with the new text.
    add("updateMessage", "updateMessage", call([] { return S::updateMessage(11, "直し", {keptAttachment()}); }), "PUT",
        "/api/chat/messages/11", "jsonBody",
        q("{'content':'直し','attachments':[{'url':'https://hub/f/a.pdf','path':'rooms/5/a.pdf','name':'a.pdf',"
          "'size':1024,'type':'pdf'}]}"),
        200, q("{'data': {'id': 11, 'content': '直し'}}"), "11:直し");
    // With nothing to keep, the list is sent empty instead of being left out. The answer may also
    // come without the data wrapper.
    add("updateMessage bare answer", "updateMessage", call([] { return S::updateMessage(11, "直し", {}); }), "PUT",
        "/api/chat/messages/11", "jsonBody", q("{'content':'直し','attachments':[]}"), 200,
        q("{'id': 11, 'content': '直し'}"), "11:直し");
    // The empty 200 answer is fine because the body is not parsed.
    add("deleteMessage", "deleteMessage", call([] { return S::deleteMessage(11); }), "DELETE", "/api/chat/messages/11",
        "json", "", 200, "", "ok");
    // The emoji is trimmed before sending. In the answer, the count '1' arrives as text and is
    // still read as 1.
    add("toggleReaction trims", "toggleReaction", call([] { return S::toggleReaction(11, " 👍 "); }), "POST",
        "/api/messages/11/reactions/toggle", "jsonBody", q("{'emoji':'👍'}"), 200,
        q("{'reactions': [{'emoji': '👍', 'count': 2}, {'emoji': '🎉', 'count': '1'}]}"), "👍×2, 🎉×1");
    // Null reactions mean that none are left, which is what removing the last one looks like.
    add("toggleReaction without reactions", "toggleReaction", call([] { return S::toggleReaction(11, "👍"); }), "POST",
        "/api/messages/11/reactions/toggle", "jsonBody", q("{'emoji':'👍'}"), 200, q("{'reactions': null}"), "");
    // The answer is handed back as a JSON object instead of being turned into a typed result,
    // which is why the expected text repeats it. The upload path has the room id directly after
    // chat, with no room segment.
    add("uploadChatFile", "uploadChatFile", call([] {
            ChatUploadFile f;
            f.name = "写真.JPG";
            f.size = 4;
            f.bytes = QByteArray("JPEG");
            return S::uploadChatFile(f, 5);
        }),
        "POST", "/api/chat/5/upload", "multipart", "", 201,
        q("{'file_url': 'https://hub/f/1', 'file_path': 'rooms/5/1.jpg'}"),
        q("{'file_url':'https://hub/f/1','file_path':'rooms/5/1.jpg'}"));

    // ---- stored files --------------------------------------------------------------------
    add("downloadAttachmentBytes", "downloadAttachmentBytes",
        call([] { return S::downloadAttachmentBytes("a/b c.png"); }), "GET", "/api/files/download/a%2Fb%20c.png",
        "accept", "", 200, "<html>raw</html>", "bytes:<html>raw</html>");
    // Downloads accept 200 and refuse other success codes, as this row and the 204 one below show.
    // The answer has no message, so the generic text is used.
    add("downloadAttachmentBytes 201 fails", "downloadAttachmentBytes",
        call([] { return S::downloadAttachmentBytes("a.png"); }), "GET", "/api/files/download/a.png", "accept", "", 201,
        "", "ApiException 201: " + generic());
    // The base address is read inside the closure, when the call runs. The query string must
    // survive, since it is part of the stored file's address.
    add("downloadAttachmentFromUrl on the hub host", "downloadAttachmentFromUrl",
        call([] { return S::downloadAttachmentFromUrl(HubRequest::baseUrl() + "/storage/x.png?v=2"); }), "GET",
        "/storage/x.png?v=2", "accept", "", 200, "PNG", "bytes:PNG");
    // A path without a host is resolved against the hub. Its %20 must stay as it is; encoding it
    // again would give %2520. downloadAttachmentBytes, by contrast, takes a raw path and encodes
    // it, slashes included.
    add("downloadAttachmentFromUrl relative", "downloadAttachmentFromUrl",
        call([] { return S::downloadAttachmentFromUrl("/storage/a%20b.pdf"); }), "GET", "/storage/a%20b.pdf", "accept",
        "", 200, "PDF", "bytes:PDF");
    // No content is a failure for a download and does not turn into an empty file.
    add("downloadAttachmentFromUrl 204 fails", "downloadAttachmentFromUrl",
        call([] { return S::downloadAttachmentFromUrl("/storage/x.png"); }), "GET", "/storage/x.png", "accept", "", 204,
        "", "ApiException 204: " + generic());
    // A file without a category shows up as "-" in the rendering.
    add("fetchRoomFiles", "fetchRoomFiles", call([] { return S::fetchRoomFiles(5); }), "GET", "/api/chat/room/5/files",
        "json", "", 200, q("{'files': [{'path': 'p/1', 'category': '写真'}, {'path': 'p/2'}]}"), "p/1:写真, p/2:-");
    // An empty category leaves the query off altogether, giving the same target as no argument. An
    // answer without a list counts as no files.
    add("fetchRoomFiles empty category", "fetchRoomFiles", call([] { return S::fetchRoomFiles(5, QString()); }), "GET",
        "/api/chat/room/5/files", "json", "", 200, q("{}"), "");
    // The category is percent-encoded as UTF-8, three bytes per character here: E5 86 99 and E7 9C
    // 9F.
    add("fetchRoomFiles category", "fetchRoomFiles", call([] { return S::fetchRoomFiles(5, "写真"); }), "GET",
        "/api/chat/room/5/files?category=%E5%86%99%E7%9C%9F", "json", "", 200, q("{'files': null}"), "");
    // The file is named in the JSON body and not in the path, so this DELETE carries a body and
    // its content type, unlike the other DELETE rows.
    add("deleteRoomFile sends a body", "deleteRoomFile", call([] { return S::deleteRoomFile(5, "p/q"); }), "DELETE",
        "/api/chat/room/5/files", "jsonBody", q("{'path':'p/q'}"), 200, q("{}"), "ok");
    add("resendRoomFile", "resendRoomFile", call([] { return S::resendRoomFile(5, "p/q"); }), "POST",
        "/api/chat/room/5/files/resend", "jsonBody", q("{'path':'p/q'}"), 201, q("{}"), "ok");

    // ---- members -------------------------------------------------------------------------
    add("fetchRoomUsers", "fetchRoomUsers", call([] { return S::fetchRoomUsers(5); }), "GET", "/api/chat/room/5/users",
        "json", "", 200,
        q("{'room': {'owner_user_id': 12}, 'users': [{'id': 12, 'name': '田中'}, {'id': 3, 'name': '佐藤'}]}"),
        "owner=12 users=12:田中,3:佐藤");
    // The owner id may arrive as text; '12' is read as 12.
    add("fetchRoomUsers owner as text", "fetchRoomUsers", call([] { return S::fetchRoomUsers(5); }), "GET",
        "/api/chat/room/5/users", "json", "", 200, q("{'room': {'owner_user_id': '12'}, 'users': []}"),
        "owner=12 users=");
    // An owner that cannot be read as a number is treated as unknown and does not fail the call,
    // since the user list is still usable.
    add("fetchRoomUsers owner not numeric", "fetchRoomUsers", call([] { return S::fetchRoomUsers(5); }), "GET",
        "/api/chat/room/5/users", "json", "", 200, q("{'room': {'owner_user_id': 'x'}, 'users': []}"),
        "owner=none users=");
    add("fetchRoomUsers without room", "fetchRoomUsers", call([] { return S::fetchRoomUsers(5); }), "GET",
        "/api/chat/room/5/users", "json", "", 200, q("{'users': []}"), "owner=none users=");
    // The user list is the mandatory part: without it the call fails even though the owner is
    // readable.
    add("fetchRoomUsers without users", "fetchRoomUsers", call([] { return S::fetchRoomUsers(5); }), "GET",
        "/api/chat/room/5/users", "json", "", 200, q("{'room': {'owner_user_id': 12}}"), "FormatError");
    // The user is read from the top level, without a wrapper.
    add("fetchRoomUser", "fetchRoomUser", call([] { return S::fetchRoomUser(5, 3); }), "GET",
        "/api/chat/room/5/users/3", "json", "", 200, q("{'id': 3, 'name': '佐藤', 'role': 'admin'}"), "3:佐藤");
    // Adding puts the user id in the body; removing, in the next row, puts it in the path. The
    // admin and device pairs follow the same pattern.
    add("addUserToRoom", "addUserToRoom", call([] { return S::addUserToRoom(5, 3); }), "POST", "/api/chat/room/5/users",
        "jsonBody", q("{'user_id':3}"), 201, q("{}"), "ok");
    add("removeUserFromRoom", "removeUserFromRoom", call([] { return S::removeUserFromRoom(5, 3); }), "DELETE",
        "/api/chat/room/5/users/3", "json", "", 200, q("{}"), "ok");
    add("addAdminToRoom", "addAdminToRoom", call([] { return S::addAdminToRoom(5, 3); }), "POST",
        "/api/chat/room/5/admins", "jsonBody", q("{'user_id':3}"), 200, q("{}"), "ok");
    add("removeAdminFromRoom", "removeAdminFromRoom", call([] { return S::removeAdminFromRoom(5, 3); }), "DELETE",
        "/api/chat/room/5/admins/3", "json", "", 200, q("{}"), "ok");
    // Trimming takes the tab as well as the blank, so a pasted address still matches. The path
    // starts with api/rooms, without the chat segment of its neighbours.
    add("inviteByEmailOrPhone trims", "inviteByEmailOrPhone",
        call([] { return S::inviteByEmailOrPhone(5, " a@b.jp\t"); }), "POST", "/api/rooms/5/invite", "jsonBody",
        q("{'identifier':'a@b.jp'}"), 200, q("{}"), "ok");
    // A member without a name is kept, with an empty one.
    add("fetchOrganizationMembers", "fetchOrganizationMembers", call([] { return S::fetchOrganizationMembers(); }),
        "GET", "/api/me/organization/users", "json", "", 200, q("{'members': [{'id': 1, 'name': 'A'}, {'id': 2}]}"),
        "1:A, 2:");
    add("fetchOrganizationMembers without members", "fetchOrganizationMembers",
        call([] { return S::fetchOrganizationMembers(); }), "GET", "/api/me/organization/users", "json", "", 200,
        q("{}"), "");

    // ---- desk phones ---------------------------------------------------------------------
    add("fetchRoomDevices", "fetchRoomDevices", call([] { return S::fetchRoomDevices(5); }), "GET",
        "/api/chat/room/5/devices", "json", "", 200,
        q("{'devices': [{'id': 2, 'vendor': 'Y'}, {'id': 3, 'label': 'L', 'ring': false}]}"), "2:Y:ring, 3:L:silent");
    // Same answer shape as fetchRoomDevices, but this device has neither vendor nor label, and its
    // identifier serves as the text. With no ring flag given, the device counts as ringing.
    add("fetchRoomDeviceCandidates", "fetchRoomDeviceCandidates", call([] { return S::fetchRoomDeviceCandidates(5); }),
        "GET", "/api/chat/room/5/device-candidates", "json", "", 200,
        q("{'devices': [{'id': 4, 'identifier': 'T54W'}]}"), "4:T54W:ring");
    add("addDeviceToRoom", "addDeviceToRoom", call([] { return S::addDeviceToRoom(5, 2); }), "POST",
        "/api/chat/room/5/devices", "jsonBody", q("{'device_id':2}"), 201, q("{}"), "ok");
    add("removeDeviceFromRoom", "removeDeviceFromRoom", call([] { return S::removeDeviceFromRoom(5, 2); }), "DELETE",
        "/api/chat/room/5/devices/2", "json", "", 200, q("{}"), "ok");
    // The flag is sent in both states; leaving out a false would make it impossible to silence a
    // device.
    add("setRoomDeviceRing", "setRoomDeviceRing", call([] { return S::setRoomDeviceRing(5, 2, false); }), "PUT",
        "/api/chat/room/5/devices/2/ring", "jsonBody", q("{'ring':false}"), 200, q("{}"), "ok");

    // ---- webhooks ------------------------------------------------------------------------
    add("fetchWebhooks", "fetchWebhooks", call([] { return S::fetchWebhooks(5); }), "GET", "/api/chat/room/5/webhooks",
        "json", "", 200, q("{'webhooks': [{'id': '15', 'name': 'CI', 'url': 'https://hub/w/x'}]}"), "15:CI");
    // The new webhook must come wrapped, as the row without the wrapper shows.
    add("createWebhook", "createWebhook", call([] { return S::createWebhook(5, "CI"); }), "POST",
        "/api/chat/room/5/webhooks", "jsonBody", q("{'name':'CI'}"), 201, q("{'webhook': {'id': 1, 'name': 'CI'}}"),
        "1:CI");
    // An empty name drops the key and sends an empty object, not an empty text.
    add("createWebhook without name", "createWebhook", call([] { return S::createWebhook(5, ""); }), "POST",
        "/api/chat/room/5/webhooks", "jsonBody", "{}", 201, q("{'webhook': {'id': 1}}"), "1:-");
    add("createWebhook without webhook", "createWebhook", call([] { return S::createWebhook(5, "CI"); }), "POST",
        "/api/chat/room/5/webhooks", "jsonBody", q("{'name':'CI'}"), 201, q("{'id': 1}"), "FormatError");
    // Deleting and regenerating address the webhook by its own id, without the room.
    add("deleteWebhook", "deleteWebhook", call([] { return S::deleteWebhook(1); }), "DELETE", "/api/chat/webhooks/1",
        "json", "", 200, q("{}"), "ok");
    // A POST with no body at all, so its content type is the one without a charset, as for a GET.
    add("regenerateWebhook sends no body", "regenerateWebhook", call([] { return S::regenerateWebhook(1); }), "POST",
        "/api/chat/webhooks/1/regenerate", "json", "", 200, q("{'webhook': {'id': 1, 'name': 'CI'}}"), "1:CI");

    // ---- telephony -----------------------------------------------------------------------
    add("fetchRoomTelephony", "fetchRoomTelephony", call([] { return S::fetchRoomTelephony(5); }), "GET",
        "/api/chat/rooms/5/telephony-mode", "json", "", 200, q("{'incoming_mode': 'queue', 'ring_timeout': 45}"),
        "queue 45 voicemail");
    // The timeout must be a number; a number in text form is refused here.
    add("fetchRoomTelephony wrong kind", "fetchRoomTelephony", call([] { return S::fetchRoomTelephony(5); }), "GET",
        "/api/chat/rooms/5/telephony-mode", "json", "", 200, q("{'ring_timeout': '45'}"), "FormatError");
    // Each setting is optional and only those given are sent, so an update leaves the others out
    // of the request.
    add("updateRoomTelephonySettings mode only", "updateRoomTelephonySettings", call([] {
            RoomTelephonySettingsUpdate u;
            u.incomingMode = "queue";
            return S::updateRoomTelephonySettings(5, u);
        }),
        "PUT", "/api/chat/rooms/5/telephony-settings", "jsonBody", q("{'incoming_mode':'queue'}"), 200, q("{}"), "ok");
    // Given and false is different from not given: this is how a setting is switched off. Treating
    // false as absent would send an empty update.
    add("updateRoomTelephonySettings a given false is sent", "updateRoomTelephonySettings", call([] {
            RoomTelephonySettingsUpdate u;
            u.recordingEnabled = false;
            return S::updateRoomTelephonySettings(5, u);
        }),
        "PUT", "/api/chat/rooms/5/telephony-settings", "jsonBody", q("{'recording_enabled':false}"), 200, q("{}"),
        "ok");
    // The timeout is assigned first but is sent second: key order is fixed by the service and does
    // not follow the assignments.
    add("updateRoomTelephonySettings no-answer group", "updateRoomTelephonySettings", call([] {
            RoomTelephonySettingsUpdate u;
            u.ringTimeout = 40;
            u.noAnswerAction = "hangup";
            return S::updateRoomTelephonySettings(5, u);
        }),
        "PUT", "/api/chat/rooms/5/telephony-settings", "jsonBody", q("{'no_answer_action':'hangup','ring_timeout':40}"),
        200, q("{}"), "ok");
    // Unset parts inside a list entry are sent as explicit nulls, unlike unset settings at the top
    // level, which are left out. Order 0 is a real value and must not be dropped as if it were
    // unset.
    add("updateRoomTelephonySettings forwards and members", "updateRoomTelephonySettings", call([] {
            RoomTelephonySettingsUpdate u;
            RoomExternalForward f;
            f.number = "0312345678";
            u.externalForwards = QList<RoomExternalForward>{f};
            u.ringMembers = QList<RoomRingMember>{member(3, 0, std::nullopt), member(4, 1, 20)};
            return S::updateRoomTelephonySettings(5, u);
        }),
        "PUT", "/api/chat/rooms/5/telephony-settings", "jsonBody",
        q("{'external_forwards':[{'number':'0312345678','name':null,'ring_timeout':null}],"
          "'ring_members':[{'user_id':3,'ring':true,'ring_order':0,'ring_timeout':null},"
          "{'user_id':4,'ring':true,'ring_order':1,'ring_timeout':20}]}"),
        200, q("{}"), "ok");
    // Assigned in exactly the reverse of the expected order, and with mixed values, so that a
    // swapped key or a dropped false shows up.
    add("updateRoomTelephonySettings recording group", "updateRoomTelephonySettings", call([] {
            RoomTelephonySettingsUpdate u;
            u.transcriptionPostToRoomEnabled = false;
            u.recordingPostToRoomEnabled = true;
            u.transcriptionEnabled = false;
            u.recordingEnabled = true;
            return S::updateRoomTelephonySettings(5, u);
        }),
        "PUT", "/api/chat/rooms/5/telephony-settings", "jsonBody",
        q("{'recording_enabled':true,'transcription_enabled':false,'recording_post_to_room_enabled':true,"
          "'transcription_post_to_room_enabled':false}"),
        200, q("{}"), "ok");
    // Without further parts, the switch is the only key in the body.
    add("updateRoomSchedule off", "updateRoomSchedule", call([] { return S::updateRoomSchedule(5, false); }), "PUT",
        "/api/chat/rooms/5/telephony-schedule", "jsonBody", q("{'enabled':false}"), 200, q("{}"), "ok");
    // Again assigned in reverse to pin the key order. A holiday without a name leaves the name key
    // out, where an external forward without a name sends null.
    add("updateRoomSchedule every part", "updateRoomSchedule", call([] {
            RoomScheduleUpdate p;
            p.holidays = QList<RoomHoliday>{RoomHoliday{"2025-12-29", "年末"}, RoomHoliday{"2025-12-30", std::nullopt}};
            p.syncJapaneseHolidays = false;
            p.closingAction = "hangup";
            p.openingHourEnd = "18:00";
            p.openingHourStart = "09:00";
            p.weekdays = QStringList{"mon", "tue"};
            return S::updateRoomSchedule(5, true, p);
        }),
        "PUT", "/api/chat/rooms/5/telephony-schedule", "jsonBody",
        q("{'enabled':true,'weekdays':['mon','tue'],'opening_hour_start':'09:00','opening_hour_end':'18:00',"
          "'closing_action':'hangup','sync_japanese_holidays':false,"
          "'holidays':[{'date':'2025-12-29','name':'年末'},{'date':'2025-12-30'}]}"),
        200, q("{}"), "ok");
    // The arguments are gender first, then text, while the body has them the other way round. Both
    // are texts, so swapping them would compile.
    add("registerRoomAnnounceSound", "registerRoomAnnounceSound",
        call([] { return S::registerRoomAnnounceSound(5, "female", "お電話ありがとうございます"); }), "POST",
        "/api/chat/rooms/5/announce-sound", "jsonBody",
        q("{'audio_text':'お電話ありがとうございます','gender':'female'}"), 201, q("{}"), "ok");
    // This row and the two below fix the accepted codes: 204 and 200 succeed, 201 does not.
    add("deleteRoomAnnounceSound 204", "deleteRoomAnnounceSound", call([] { return S::deleteRoomAnnounceSound(5); }),
        "DELETE", "/api/chat/rooms/5/announce-sound", "json", "", 204, "", "ok");
    add("deleteRoomAnnounceSound 200", "deleteRoomAnnounceSound", call([] { return S::deleteRoomAnnounceSound(5); }),
        "DELETE", "/api/chat/rooms/5/announce-sound", "json", "", 200, q("{}"), "ok");
    add("deleteRoomAnnounceSound 201 fails", "deleteRoomAnnounceSound",
        call([] { return S::deleteRoomAnnounceSound(5); }), "DELETE", "/api/chat/rooms/5/announce-sound", "json", "",
        201, q("{}"), "ApiException 201: " + generic());
    // The 7 is not an object and is skipped, leaving A and B. A single odd entry does not hide the
    // other participants.
    add("fetchConferenceParticipants", "fetchConferenceParticipants",
        call([] { return S::fetchConferenceParticipants(5); }), "GET", "/api/chat/rooms/5/conference-participants",
        "json", "", 200, q("{'participants': [{'name': 'A'}, 7, {'name': 'B'}]}"), "A, B");
    // Null is read as an empty conference.
    add("fetchConferenceParticipants null", "fetchConferenceParticipants",
        call([] { return S::fetchConferenceParticipants(5); }), "GET", "/api/chat/rooms/5/conference-participants",
        "json", "", 200, q("{'participants': null}"), "");
    // The list itself is well formed, so it is the status alone that makes this fail.
    add("fetchConferenceParticipants 201 fails", "fetchConferenceParticipants",
        call([] { return S::fetchConferenceParticipants(5); }), "GET", "/api/chat/rooms/5/conference-participants",
        "json", "", 201, q("{'participants': []}"), "ApiException 201: " + generic());
    // The call is expected to be accepted with 202 and an empty body; the next row shows that even
    // 200 is an error.
    add("placeRoomCall", "placeRoomCall", call([] { return S::placeRoomCall(5, "0312345678"); }), "POST",
        "/api/chat/rooms/5/calls", "jsonBody", q("{'to':'0312345678'}"), 202, "", "ok");
    add("placeRoomCall 200 fails", "placeRoomCall", call([] { return S::placeRoomCall(5, "0312345678"); }), "POST",
        "/api/chat/rooms/5/calls", "jsonBody", q("{'to':'0312345678'}"), 200, q("{}"),
        "ApiException 200: " + generic());
    // Codes that have a text of their own, paired with that text. A new code in the service needs
    // a new pair here.
    const QList<QPair<const char *, const char *>> codes = {
        {"no_room_number", "このルームには電話番号が割り当てられていません。"},
        {"free_plan", "外線発信は現在ご利用いただけません。組織の管理者にご確認ください。"},
        {"monthly_cap_exceeded", "今月の通話上限に達したため発信できません。"},
        {"not_member", "このルームのメンバーではありません。"},
        {"originate_failed", "発信に失敗しました。時間をおいて再度お試しください。"},
    };
    // Each code produces one row. The answer also carries a message, which must lose to the code's
    // text, and the result is an AppException without a status, not the ApiException that other
    // refusals give.
    for (const auto &[code, message] : codes) {
        add(QStringLiteral("placeRoomCall code ") + code, "placeRoomCall",
            call([] { return S::placeRoomCall(5, "0312345678"); }), "POST", "/api/chat/rooms/5/calls", "jsonBody",
            q("{'to':'0312345678'}"), 403, q("{'code': '") + code + q("', 'message': 'ignored'}"),
            QStringLiteral("AppException: ") + QString::fromUtf8(message));
    }
    // A code without its own text falls back to the ordinary error path, which shows the hub's
    // message and status.
    add("placeRoomCall unknown code with message", "placeRoomCall",
        call([] { return S::placeRoomCall(5, "0312345678"); }), "POST", "/api/chat/rooms/5/calls", "jsonBody",
        q("{'to':'0312345678'}"), 422, q("{'code': 'other', 'message': 'M'}"), "ApiException 422: M");
    // A numeric code is ignored rather than converted. With no message either, the standard text
    // for 403 is shown.
    add("placeRoomCall code not a text", "placeRoomCall", call([] { return S::placeRoomCall(5, "0312345678"); }),
        "POST", "/api/chat/rooms/5/calls", "jsonBody", q("{'to':'0312345678'}"), 403, q("{'code': 1}"),
        "ApiException 403: 権限がありません");
    // The limit arrives as text and is read as 600.
    add("fetchCallTarget", "fetchCallTarget", call([] { return S::fetchCallTarget(5); }), "GET",
        "/api/chat/rooms/5/call-target", "json", "", 200,
        q("{'conference_number': '8001', 'sip_uri': 'sip:8001@sip.hub.test', 'call_limit_seconds': '600'}"),
        "8001 sip:8001@sip.hub.test 600");
    // The number is still open while the request is pending, so it is rendered as "-".
    add("fetchPhoneNumberRequest", "fetchPhoneNumberRequest", call([] { return S::fetchPhoneNumberRequest(5); }), "GET",
        "/api/chat/rooms/5/phone-number-request", "json", "", 200, q("{'request': {'status': 'pending'}}"),
        "- pending");
    // Monthly and voice are the defaults and are left out, so this combination sends an empty
    // object. The next three rows cover the remaining combinations: a key appears only for a value
    // that differs from its default.
    add("requestPhoneNumber monthly voice", "requestPhoneNumber",
        call([] { return S::requestPhoneNumber(5, "monthly", "voice"); }), "POST",
        "/api/chat/rooms/5/phone-number-request", "jsonBody", "{}", 201, q("{}"), "ok");
    add("requestPhoneNumber monthly fax", "requestPhoneNumber",
        call([] { return S::requestPhoneNumber(5, "monthly", "fax"); }), "POST",
        "/api/chat/rooms/5/phone-number-request", "jsonBody", q("{'kind':'fax'}"), 201, q("{}"), "ok");
    add("requestPhoneNumber yearly voice", "requestPhoneNumber",
        call([] { return S::requestPhoneNumber(5, "yearly", "voice"); }), "POST",
        "/api/chat/rooms/5/phone-number-request", "jsonBody", q("{'billing_interval':'yearly'}"), 201, q("{}"), "ok");
    add("requestPhoneNumber yearly fax", "requestPhoneNumber",
        call([] { return S::requestPhoneNumber(5, "yearly", "fax"); }), "POST",
        "/api/chat/rooms/5/phone-number-request", "jsonBody", q("{'kind':'fax','billing_interval':'yearly'}"), 201,
        q("{}"), "ok");
    // Presets keep the order of the answer, zeta before alpha. QJsonObject sorts its keys and
    // would give alpha first, so the order cannot come from it. A null template still counts as a
    // preset, and the language defaults to ja.
    add("fetchRoomAiAgent", "fetchRoomAiAgent", call([] { return S::fetchRoomAiAgent(5); }), "GET",
        "/api/chat/rooms/5/ai-agent", "json", "", 200, q("{'preset_templates': {'zeta': {}, 'alpha': null}}"),
        "ja presets=zeta,alpha");
    add("fetchRoomAiAgent 201 fails", "fetchRoomAiAgent", call([] { return S::fetchRoomAiAgent(5); }), "GET",
        "/api/chat/rooms/5/ai-agent", "json", "", 201, q("{}"), "ApiException 201: " + generic());
    // Unset texts go out as empty strings or nulls, depending on the field. The data source
    // columns are sent with both lists even though only search was filled. With no settings in the
    // answer, the language shown is ja.
    add("updateRoomAiAgent", "updateRoomAiAgent", call([] {
            RoomAiAgentSettings s;
            s.preset = "reception";
            s.dataSourceUrl = "https://d.csv";
            s.search = {"品番"};
            return S::updateRoomAiAgent(5, s);
        }),
        "PUT", "/api/chat/rooms/5/ai-agent", "jsonBody",
        q("{'preset':'reception','system_prompt':'','first_message':'','closing_message':'','language':'ja',"
          "'knowledge_url':null,'capture_fields':[],'capture_purposes':[],'voice_id':null,'data_source_url':'https://"
          "d.csv',"
          "'data_source_label':null,'data_source_columns':{'search':['品番'],'display':[]}}"),
        200, q("{'synced': true}"), "synced message= language=ja");
    // Default settings leave out the data source columns entirely. In the answer, synced must be a
    // real boolean: the text 'true' counts as not synced, and the message then tells the user why.
    add("updateRoomAiAgent not synced", "updateRoomAiAgent",
        call([] { return S::updateRoomAiAgent(5, RoomAiAgentSettings()); }), "PUT", "/api/chat/rooms/5/ai-agent",
        "jsonBody",
        q("{'preset':null,'system_prompt':'','first_message':'','closing_message':'','language':'ja','knowledge_url':"
          "null,"
          "'capture_fields':[],'capture_purposes':[],'voice_id':null,'data_source_url':null,'data_source_label':null}"),
        200, q("{'synced': 'true', 'message': '同期待ち', 'settings': {'language': 'en'}}"),
        "not synced message=同期待ち language=en");

    // ---- realtime authorisation and protected images ---------------------------------------
    add("authorizeChannel", "authorizeChannel", call([] { return S::authorizeChannel("1.2", "private-chat.room-7"); }),
        "POST", "/api/broadcasting/auth", "jsonBody", q("{'socket_id':'1.2','channel_name':'private-chat.room-7'}"),
        200, q("{'auth': 'key:sig'}"), "key:sig");
    // An answer without a usable signature gives "none" and no exception, whether it is a list, as
    // here, or has a null auth, as in the next row.
    add("authorizeChannel list answer", "authorizeChannel",
        call([] { return S::authorizeChannel("1.2", "private-chat.room-7"); }), "POST", "/api/broadcasting/auth",
        "jsonBody", q("{'socket_id':'1.2','channel_name':'private-chat.room-7'}"), 200, "[]", "none");
    add("authorizeChannel auth null", "authorizeChannel",
        call([] { return S::authorizeChannel("1.2", "private-chat.room-7"); }), "POST", "/api/broadcasting/auth",
        "jsonBody", q("{'socket_id':'1.2','channel_name':'private-chat.room-7'}"), 200, q("{'auth': null}"), "none");
    // Combines two service calls: the address built by imageProxyUrl() must be usable as it is.
    // The slash inside the stored path is encoded as %2F, so the path stays one segment, and going
    // through QUrl must not decode it again.
    add("fetchBytes of the image proxy", "fetchBytes",
        call([] { return S::fetchBytes(QUrl(S::imageProxyUrl("a/b c.png"))); }), "GET", "/api/image/a%2Fb%20c.png",
        "accept", "", 200, "IMG", "bytes:IMG");
    return ops;
}

// Operations whose answer is not read at all: a malformed success answer is still a success.
const QStringList noResult = {"deleteRoom",
                              "updateRoomName",
                              "setNotifyWindow",
                              "setRoomNotificationLevel",
                              "markRoomRead",
                              "deleteMessage",
                              "deleteRoomFile",
                              "resendRoomFile",
                              "addUserToRoom",
                              "removeUserFromRoom",
                              "addAdminToRoom",
                              "removeAdminFromRoom",
                              "inviteByEmailOrPhone",
                              "addDeviceToRoom",
                              "removeDeviceFromRoom",
                              "setRoomDeviceRing",
                              "deleteWebhook",
                              "updateRoomTelephonySettings",
                              "updateRoomSchedule",
                              "registerRoomAnnounceSound",
                              "deleteRoomAnnounceSound",
                              "requestPhoneNumber"};

// Checks the headers common to all requests, then the content type for the given kind. By default
// a failed check leaves only this function, so operation() still goes on to compare the body, and
// both mismatches can be reported.
void checkHeaders(const RecordedRequest &r, const QString &kind)
{
    // The token is expected on downloads and image requests too, including those given as a full
    // address on the hub.
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer ") + token());
    // JSON is asked for even when raw bytes are expected.
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    if (kind == "json") {
        // Requests without a body still announce JSON, but without a charset; that difference is
        // what tells the two JSON kinds apart.
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    } else if (kind == "jsonBody") {
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    } else if (kind == "accept") {
        QVERIFY(!r.hasHeader("Content-Type"));
    } else if (kind == "multipart") {
        // The boundary is not known in advance, so only the start of the value is compared. The
        // second argument prints the header that was actually sent.
        QVERIFY2(r.header("Content-Type").startsWith("multipart/form-data; boundary="),
                 r.header("Content-Type").constData());
        // Stands in for the body comparison, which operation() skips for uploads.
        QVERIFY(!r.multipartParts().isEmpty());
    } else {
        // Catches a misspelt kind in the table, which would otherwise pass without any content
        // type check.
        QFAIL("unknown header kind");
    }
}

} // namespace

// Qt Test calls the private slots by name: a function ending in _data fills the table for its
// namesake, which then runs once per row. init() runs before each row, and the two TestCase
// functions run once around the whole class.
class TestChatApiOperations : public QObject {
    Q_OBJECT
private slots:
    // If the fixture does not start, the check fails here and Qt Test skips the remaining tests
    // instead of failing every row.
    void initTestCase() { QVERIFY(fixture.start()); }
    // Runs before each data row, not just before each test function. The exact request count in
    // operation() depends on nothing being left over from the row before.
    void init() { fixture.reset(); }
    void cleanupTestCase() { fixture.finish(); }

    // Every operation: the request it sends and how it reads the scripted answer.
    void operation_data()
    {
        // Names and types must match the QFETCH lines in operation(), and the order must match the
        // values streamed into each row below; a mismatch shows up at run time, not when
        // compiling.
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        // The operation name is not passed on as a column, since only the failure table needs it.
        for (const auto &op : operations()) {
            QTest::newRow(op.row.toUtf8().constData())
                << op.call << op.method << op.target << op.headers << op.body << op.status << op.answer << op.expected;
        }
    }
    void operation()
    {
        QFETCH(ApiCall, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QString, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        // One catch-all route serves whatever method and path a row uses. A wrong request
        // therefore still gets the scripted answer and is reported by the comparisons below with
        // its actual method and target.
        fixture.hub.onPrefix("*", "/").reply(status, answer);

        // This is where the request is sent, so it has to come after the route is set up and
        // before the hub's records are read.
        QCOMPARE(outcome(call), expected);

        // Exactly one request: a silent retry or an extra lookup would fail here.
        QCOMPARE(fixture.hub.requestCount(), 1);
        const auto r = fixture.hub.lastRequest();
        QCOMPARE(r.method, method);
        QCOMPARE(r.target, target);
        checkHeaders(r, headers);
        // Multipart bodies contain the boundary, so there is no fixed text to compare them with.
        if (headers != "multipart") {
            QCOMPARE(r.body, body);
        }
    }

    // Every operation against each kind of failed or unreadable answer.
    void failure_data()
    {
        // No status or body column: the answer follows from its kind, and the scripted answer of
        // the row taken from the table is not used.
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("answerKind");
        QTest::addColumn<QString>("expected");
        // Operations already covered. Failure handling is tested once per operation, not once per
        // row.
        QStringList seen;
        for (const auto &op : operations()) {
            if (seen.contains(op.operation)) {
                continue;
            }
            seen << op.operation;
            // authorizeChannel reports every failure as "none", so this overrides whatever
            // expectation is passed to the row helper, the malformed one included.
            const bool neverThrows = op.operation == "authorizeChannel";
            // The accept kind marks the operations that return raw bytes, which matters for the
            // malformed case below.
            const bool download = op.headers == "accept";
            // Adds one row for the current operation. The kind is both part of the row's name and
            // the key that failure() compares with, so its wording must be the same in both
            // places.
            auto row = [&](const char *kind, const QString &expected) {
                QTest::addRow("%s: %s", qPrintable(op.operation), kind)
                    << op.call << op.target << QString::fromLatin1(kind)
                    << (neverThrows ? QStringLiteral("none") : expected);
            };
            // A message in the answer takes precedence over the standard text for the status.
            row("404 with message", "ApiException 404: 見つかりません");
            // Without a body, 403 has a standard text of its own, and so does 413 below; 500 gets
            // the generic one.
            row("403 without body", "ApiException 403: 権限がありません");
            row("422 with errors", "ApiException 422: 先の項目");
            // The HTML of the error page must not reach the user, so the text depends on the
            // status alone.
            row("413 html", "ApiException 413: ファイルサイズが大きすぎます");
            row("500 html", "ApiException 500: " + generic());
            row("network failure", "NetworkError");
            // The default for operations that read their answer. The branches below are the
            // exceptions.
            QString malformed = "FormatError";
            // Where the answer is not read, broken JSON changes nothing. sendMessage does read it,
            // but treats an unreadable one as "none".
            if (noResult.contains(op.operation) || op.operation == "sendMessage") {
                malformed = op.operation == "sendMessage" ? "none" : "ok";
            } else if (download) {
                // Downloads do not parse, so the single brace is returned as the file's content.
                malformed = "bytes:{";
            } else if (op.operation == "placeRoomCall") {
                // Here the status decides before the body matters: 200 is not the 202 this call
                // expects.
                malformed = "ApiException 200: " + generic();
            }
            row("200 malformed JSON", malformed);
        }
    }
    void failure()
    {
        QFETCH(ApiCall, call);
        QFETCH(QByteArray, target);
        QFETCH(QString, answerKind);
        QFETCH(QString, expected);
        // Taken by reference so that the branches below script the hub's own route and not a copy.
        auto &route = fixture.hub.onPrefix("*", "/");
        if (answerKind == "404 with message") {
            route.reply(404, q("{'message': '見つかりません'}"));
        } else if (answerKind == "403 without body") {
            route.reply(403, "");
        } else if (answerKind == "422 with errors") {
            // The expected text is the first entry of the first field as the answer orders them.
            // Reading the fields sorted would pick alpha and its text, and the general message
            // beside errors must lose to both.
            route.reply(422,
                        q("{'errors': {'zeta': ['先の項目', '二つ目'], 'alpha': ['後の項目']}, 'message': '全体'}"));
        } else if (answerKind == "413 html") {
            route.reply(FakeAnswer::text(413, "<html><body>Too Large</body></html>", "text/html"));
        } else if (answerKind == "500 html") {
            route.reply(FakeAnswer::text(500, "<html><body>Server Error</body></html>", "text/html"));
        } else if (answerKind == "network failure") {
            // The connection is dropped without an HTTP answer, so there is no status and the
            // result is a NetworkError.
            route.drop();
        } else {
            // The remaining kind, "200 malformed JSON": an object that is cut off after its first
            // character. A kind misspelt in the table would end up here as well.
            route.reply(200, "{");
        }

        QCOMPARE(outcome(call), expected);
        // Only a lower bound, unlike the exact count in operation(). It also makes sure there is a
        // last request to look at in the next line.
        QVERIFY(fixture.hub.requestCount() >= 1);
        // Shows that the failure came from the intended request. Method, headers and body are left
        // to operation().
        QCOMPARE(fixture.hub.lastRequest().target, target);
    }

private:
    // One instance for the whole class, started once and reset between rows, so the hub stays up
    // for the entire run.
    Fixture fixture;
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header; without it the class's meta-object code would not be built in.
APP_TEST(TestChatApiOperations);

#include "test_chat_api_operations.moc"
