#pragma once

#include "chat/models/call_target.h"
#include "chat/models/chat_json.h"
#include "chat/models/chat_room.h"
#include "chat/models/chat_webhook.h"
#include "chat/models/message.h"
#include "chat/models/room_ai_agent_config.h"
#include "chat/models/room_device.h"
#include "chat/models/room_file.h"
#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"
#include "chat/models/user.h"
#include "core/errors/api_exception.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The options of a sent message. A false option or an empty list is left out of the request.
struct MessageSendOptions {
    bool notifyNow = false;
    // Sent as local date and time without a zone.
    std::optional<QDateTime> notifyAt;
    QList<qint64> mentions;
    bool mentionAll = false;
};

// One page of a room's messages (page 1 is the newest) with the room's storage state.
struct MessagesPage {
    QList<Message> messages;
    std::optional<StorageQuota> storageQuota;
};

// A file picked for upload: its name and size, and its bytes or a readable path.
struct ChatUploadFile {
    QString name;
    qint64 size = 0;
    std::optional<QByteArray> bytes;
    std::optional<QString> path;
};

// The members of a room and its owner.
struct RoomUsers {
    std::optional<qint64> ownerUserId;
    QList<User> users;
};

// The telephony settings to change; only those given are sent (a given false included).
struct RoomTelephonySettingsUpdate {
    std::optional<QString> noAnswerAction;
    std::optional<qint64> ringTimeout;
    std::optional<QString> incomingMode;
    std::optional<QList<RoomExternalForward>> externalForwards;
    std::optional<QList<RoomRingMember>> ringMembers;
    std::optional<bool> recordingEnabled;
    std::optional<bool> transcriptionEnabled;
    std::optional<bool> recordingPostToRoomEnabled;
    std::optional<bool> transcriptionPostToRoomEnabled;
};

// The optional parts of a business-hours schedule update; only those given are sent.
struct RoomScheduleUpdate {
    // Day codes "mon" .. "sun".
    std::optional<QStringList> weekdays;
    // "09:00".
    std::optional<QString> openingHourStart;
    std::optional<QString> openingHourEnd;
    // "voicemail" or "hangup".
    std::optional<QString> closingAction;
    std::optional<bool> syncJapaneseHolidays;
    std::optional<QList<RoomHoliday>> holidays;
};

// The hub's answer to saving a room's AI agent.
struct RoomAiAgentSaveResult {
    QString message;
    RoomAiAgentSettings settings;
    // The agent at the hub took the settings; only then has the save succeeded.
    bool synced = false;
};

// The client of the hub's chat interface: one static operation per endpoint, no state of its own.
//
// Every request goes through HubRequest (base URL, header sets, error mapping). Every failed
// answer is thrown as ApiException with a sentence for the user; a request without
// an answer throws NetworkError unchanged; a success answer that lacks a required part throws
// ChatJson::FormatError. The bearer token goes only to the hub's own origin.
class ChatApiService {
public:
    ChatApiService() = delete;

    // Told how far an upload or a download has come (see HttpProgress); may be empty.
    using TransferProgress = HubRequest::TransferProgress;

    // The headers to load a protected image or file from url: "Accept" and, only when url is on
    // the hub's own origin, the bearer token. Images and files elsewhere load without it.
    static HttpHeaders imageHeadersFor(const QUrl &url);
    // GETs url with imageHeadersFor(url); the answer body as raw bytes on 200. For screens that
    // show images of the hub (imageProxyUrl, avatars) and of other hosts alike.
    static QCoro::Task<QByteArray> fetchBytes(QUrl url, TransferProgress onProgress = {});

    // Asks the hub to authorise a private realtime channel; the "auth" text, or none when the hub
    // refuses or anything fails (logged). Never throws.
    static QCoro::Task<std::optional<QString>> authorizeChannel(QString socketId, QString channelName);

    // ---- rooms ---------------------------------------------------------------------------
    static QCoro::Task<QList<ChatRoom>> fetchRooms();
    static QCoro::Task<ChatRoom> createRoom(QString name);
    static QCoro::Task<ChatRoom> enterRoom(qint64 roomId);
    static QCoro::Task<> deleteRoom(qint64 roomId);
    static QCoro::Task<> updateRoomName(qint64 roomId, QString name);
    // The new icon's URL ("" when the hub names none).
    static QCoro::Task<QString> uploadRoomIcon(qint64 roomId, QByteArray imageBytes, QString fileName,
                                               TransferProgress onProgress = {});
    // Both times, or neither to clear the window.
    static QCoro::Task<> setNotifyWindow(qint64 roomId, std::optional<QTime> start, std::optional<QTime> end);
    // "all", "mentions" or "none".
    static QCoro::Task<> setRoomNotificationLevel(qint64 roomId, QString level);
    static QCoro::Task<> markRoomRead(qint64 roomId);
    // The unread messages of the rooms of the running variant.
    static QCoro::Task<qint64> fetchChatUnreadCount();

    // ---- direct messages -----------------------------------------------------------------
    static QCoro::Task<QList<DmRoom>> fetchDmRooms();
    static QCoro::Task<DmRoom> startDm(qint64 userId);

    // ---- messages ------------------------------------------------------------------------
    static QCoro::Task<MessagesPage> fetchMessagesPage(qint64 roomId, int page = 1);
    static QCoro::Task<QList<Message>> fetchMessages(qint64 roomId, int page);
    // The first 50 matches.
    static QCoro::Task<QList<Message>> searchMessages(qint64 roomId, QString query);
    // The hub's copy of the message, or none when its answer cannot be read (the message was sent).
    static QCoro::Task<std::optional<Message>> sendMessage(qint64 roomId, QString text,
                                                           std::optional<qint64> replyToMessageId = std::nullopt,
                                                           MessageSendOptions options = {});
    static QCoro::Task<Message> sendMessageWithAttachments(qint64 roomId, QString text, QList<Attachment> attachments,
                                                           std::optional<qint64> replyToMessageId = std::nullopt,
                                                           MessageSendOptions options = {});
    // attachments: those the message keeps.
    static QCoro::Task<Message> updateMessage(qint64 messageId, QString content, QList<Attachment> attachments);
    static QCoro::Task<> deleteMessage(qint64 messageId);
    // The message's reactions after the toggle.
    static QCoro::Task<QList<MessageReaction>> toggleReaction(qint64 messageId, QString emoji);
    // The whole answer object ("file_url", "file_path").
    static QCoro::Task<ChatJson::Json> uploadChatFile(ChatUploadFile file, qint64 roomId,
                                                      TransferProgress onProgress = {});
    // The attachment sent with a message for an uploaded file and the upload's answer.
    static Attachment attachmentFromUpload(const ChatJson::Json &uploadAnswer, const QString &name, qint64 size);
    // "image", "pdf" or "file" by the name's ending.
    static QString guessAttachmentType(const QString &fileName);

    // ---- stored files --------------------------------------------------------------------
    static QCoro::Task<QByteArray> downloadAttachmentBytes(QString storagePath, TransferProgress onProgress = {});
    // url must be relative or on the hub's host, free of dot-segments and under the hub's file
    // paths ("/storage/", "/api/files/"); its path and query are fetched from the hub. Anything
    // else is refused with the generic failure text, before any request.
    static QCoro::Task<QByteArray> downloadAttachmentFromUrl(QString url, TransferProgress onProgress = {});
    // The image proxy URL of a storage path; load it with fetchBytes.
    static QString imageProxyUrl(const QString &storagePath);
    // category: "写真", "書類" or "ファイル"; none or empty for all.
    static QCoro::Task<QList<RoomFile>> fetchRoomFiles(qint64 roomId, std::optional<QString> category = std::nullopt);
    static QCoro::Task<> deleteRoomFile(qint64 roomId, QString storagePath);
    static QCoro::Task<> resendRoomFile(qint64 roomId, QString storagePath);

    // ---- members and organisation ----------------------------------------------------------
    static QCoro::Task<RoomUsers> fetchRoomUsers(qint64 roomId);
    static QCoro::Task<User> fetchRoomUser(qint64 roomId, qint64 userId);
    static QCoro::Task<> addUserToRoom(qint64 roomId, qint64 userId);
    static QCoro::Task<> removeUserFromRoom(qint64 roomId, qint64 userId);
    static QCoro::Task<> addAdminToRoom(qint64 roomId, qint64 userId);
    static QCoro::Task<> removeAdminFromRoom(qint64 roomId, qint64 userId);
    // identifier: an e-mail address or a phone number.
    static QCoro::Task<> inviteByEmailOrPhone(qint64 roomId, QString identifier);
    static QCoro::Task<QList<OrganizationMember>> fetchOrganizationMembers();

    // ---- desk phones ---------------------------------------------------------------------
    static QCoro::Task<QList<RoomDevice>> fetchRoomDevices(qint64 roomId);
    static QCoro::Task<QList<RoomDevice>> fetchRoomDeviceCandidates(qint64 roomId);
    static QCoro::Task<> addDeviceToRoom(qint64 roomId, qint64 deviceId);
    static QCoro::Task<> removeDeviceFromRoom(qint64 roomId, qint64 deviceId);
    static QCoro::Task<> setRoomDeviceRing(qint64 roomId, qint64 deviceId, bool ring);

    // ---- webhooks ------------------------------------------------------------------------
    static QCoro::Task<QList<ChatWebhook>> fetchWebhooks(qint64 roomId);
    static QCoro::Task<ChatWebhook> createWebhook(qint64 roomId, QString name);
    static QCoro::Task<> deleteWebhook(qint64 webhookId);
    static QCoro::Task<ChatWebhook> regenerateWebhook(qint64 webhookId);

    // ---- room telephony, calls, numbers and AI agent ---------------------------------------
    static QCoro::Task<RoomTelephonyInfo> fetchRoomTelephony(qint64 roomId);
    static QCoro::Task<> updateRoomTelephonySettings(qint64 roomId, RoomTelephonySettingsUpdate settings);
    static QCoro::Task<> updateRoomSchedule(qint64 roomId, bool enabled, RoomScheduleUpdate parts = {});
    // voiceGender: "female" or "male"; the hub makes the announcement from the text.
    static QCoro::Task<> registerRoomAnnounceSound(qint64 roomId, QString voiceGender, QString text);
    static QCoro::Task<> deleteRoomAnnounceSound(qint64 roomId);
    static QCoro::Task<QList<ConferenceParticipant>> fetchConferenceParticipants(qint64 roomId);
    // An outside call from the room's number; the hub reports its progress on the room's channel.
    // A refusal with a known code throws AppException with its fixed sentence.
    static QCoro::Task<> placeRoomCall(qint64 roomId, QString number);
    static QCoro::Task<CallTarget> fetchCallTarget(qint64 roomId);
    static QCoro::Task<RoomPhoneNumberInfo> fetchPhoneNumberRequest(qint64 roomId);
    // billingInterval: "monthly" or "yearly"; kind: "voice" or "fax".
    static QCoro::Task<> requestPhoneNumber(qint64 roomId, QString billingInterval, QString kind);
    static QCoro::Task<RoomAiAgentConfig> fetchRoomAiAgent(qint64 roomId);
    static QCoro::Task<RoomAiAgentSaveResult> updateRoomAiAgent(qint64 roomId, RoomAiAgentSettings settings);

    // The time limit of a JSON call, from sending to the whole answer.
    static constexpr int requestTimeoutMs = 30000;
    // Uploads and downloads of files have no limit on their whole time, which grows with the
    // file and the line: they fail only when no byte moved either way for this long.
    static constexpr int transferStallTimeoutMs = HubRequest::transferStallTimeoutMs;
};
