#pragma once

#include "chat/models/chat_json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A file attached to a message.
struct Attachment {
    QString url;
    std::optional<QString> name;
    // The storage path the downloads use.
    std::optional<QString> path;
    // Bytes.
    std::optional<qint64> size;
    // "image", "pdf" or "file" as this client writes them.
    std::optional<QString> type;

    static Attachment fromJson(const ChatJson::Json &json);
    // The attachment object sent with a message: "url", "path", "name", "size", "type", in this
    // order; absent values as null.
    ChatJson::Json toRequestJson() const;

    bool operator==(const Attachment &) const = default;
};

// One emoji's reactions on a message.
struct MessageReaction {
    QString emoji;
    qint64 count = 0;
    // The signed-in user is among those who reacted.
    bool reactedByMe = false;
    // Names of those who reacted.
    QStringList users;

    static MessageReaction fromJson(const ChatJson::Json &json);

    bool operator==(const MessageReaction &) const = default;
};

// The quoted message inside a reply.
struct ReplyTo {
    bool deleted = false;
    std::optional<QString> sender;
    std::optional<QString> contentPreview;

    static ReplyTo fromJson(const ChatJson::Json &json);

    bool operator==(const ReplyTo &) const = default;
};

// The send state of a message on this client: an optimistic copy shown before the hub answered,
// or a message the hub confirmed (every parsed message).
enum class MessageSendStatus { sending, sent };

struct Message {
    // None for a message the hub has not confirmed yet.
    std::optional<qint64> id;
    // The sender's hub user id.
    qint64 userId = 0;
    QString content;
    // The sender's display name.
    QString sender = QStringLiteral("名無しさん");
    std::optional<QString> createdAt;
    std::optional<QString> senderAvatarUrl;
    // "user", "system" or "webhook".
    QString senderType = QStringLiteral("user");
    QList<Attachment> attachments;
    QList<MessageReaction> reactions;
    std::optional<ReplyTo> replyTo;
    QList<qint64> mentionUserIds;
    // The message mentions everyone in the room.
    bool mentionAll = false;
    MessageSendStatus sendStatus = MessageSendStatus::sent;

    static Message fromJson(const ChatJson::Json &json);

    // A copy with the given fields replaced.
    Message copyWith(std::optional<QList<MessageReaction>> reactions = std::nullopt,
                     std::optional<MessageSendStatus> sendStatus = std::nullopt) const;

    bool hasAttachments() const { return !attachments.isEmpty(); }
    bool isSystem() const { return senderType == QLatin1String("system"); }
    bool isWebhook() const { return senderType == QLatin1String("webhook"); }
    // The parking slot a system or webhook message announces; none for a user's message.
    std::optional<qint64> parkPickupSlot() const;
    // That slot when it can be picked up from the room (isPickableParkSlot); none otherwise.
    std::optional<qint64> pickableParkSlot() const;

    bool operator==(const Message &) const = default;
};

// The slot number of a "パーク中" announcement ("スロット" followed by ASCII digits); none when
// the text lacks either.
std::optional<qint64> parkPickupSlotFromContent(const QString &content);

// A pickup dials the slot's number itself, and the PBX's park slots are short numbers: 0 to
// maxParkSlot. A longer number in a text is not a slot to dial, and is not offered as one.
inline constexpr qint64 maxParkSlot = 9999;
bool isPickableParkSlot(qint64 slot);

// The storage state of a room, sent with the first page of messages.
struct StorageQuota {
    // The room's storage is over its limit (no new files can be attached).
    bool over = false;

    static StorageQuota fromJson(const ChatJson::Json &json);

    bool operator==(const StorageQuota &) const = default;
};
