/*
 * Parses chat messages with their attachments, reactions and quoted reply, and finds the parking
 * slot an announcement names. Message::fromJson hands the nested objects to the other parsers, and
 * an exception from one of them ends the whole parse. The slot path runs from pickableParkSlot
 * through parkPickupSlot, which refuses user messages, to parkPickupSlotFromContent, which reads
 * the text.
 */
#include "chat/models/message.h"

#include <QRegularExpression>

using ChatJson::Json;

Attachment Attachment::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "Attachment");
    Attachment a;
    a.url = ChatJson::text(json, "url");
    a.name = ChatJson::optionalText(json, "name");
    a.path = ChatJson::optionalText(json, "path");
    // The size stays optional, so one that could not be read is later sent as null and not as 0.
    if (const Json *size = ChatJson::find(json, "size")) {
        a.size = ChatJson::integerOrNumericText(*size);
    }
    a.type = ChatJson::optionalText(json, "type");
    return a;
}

Json Attachment::toRequestJson() const
{
    Json o = Json::object();
    o["url"] = ChatJson::jsonText(url);
    o["path"] = ChatJson::textOrNull(path);
    o["name"] = ChatJson::textOrNull(name);
    o["size"] = ChatJson::integerOrNull(size);
    o["type"] = ChatJson::textOrNull(type);
    return o;
}

MessageReaction MessageReaction::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "MessageReaction");
    MessageReaction r;
    r.emoji = ChatJson::text(json, "emoji");
    if (const Json *count = ChatJson::find(json, "count")) {
        r.count = ChatJson::integerOrNumericText(*count).value_or(0);
    }
    r.reactedByMe = ChatJson::flag(json, "reacted_by_me");
    if (const Json *users = ChatJson::strictArray(json, "users", "MessageReaction")) {
        for (const auto &u : *users) {
            r.users << ChatJson::textForm(u);
        }
    }
    return r;
}

ReplyTo ReplyTo::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "ReplyTo");
    ReplyTo r;
    r.deleted = ChatJson::flag(json, "deleted");
    r.sender = ChatJson::optionalText(json, "sender");
    r.contentPreview = ChatJson::optionalText(json, "content_preview");
    return r;
}

Message Message::fromJson(const Json &json)
{
    static constexpr const char *record = "Message";
    ChatJson::expectObject(json, record);
    Message m;
    // Stays empty when no integer is read, unlike userId below, which falls back to 0.
    if (const Json *id = ChatJson::find(json, "id")) {
        m.id = ChatJson::integerOrNumericText(*id);
    }
    if (const Json *userId = ChatJson::find(json, "user_id")) {
        m.userId = ChatJson::integerOrNumericText(*userId).value_or(0);
    }
    m.content = ChatJson::text(json, "content");
    m.sender = ChatJson::text(json, "sender", QStringLiteral("名無しさん"));
    m.createdAt = ChatJson::optionalText(json, "created_at");
    m.senderAvatarUrl = ChatJson::strictString(json, "sender_avatar_url", record);
    m.senderType = ChatJson::text(json, "sender_type", QStringLiteral("user"));
    // A value that is not a list is ignored and leaves no attachments. The elements of a list are
    // not filtered, so Attachment::fromJson also receives those that are not objects.
    if (const Json *attachments = ChatJson::find(json, "attachments"); attachments && attachments->is_array()) {
        for (const auto &a : *attachments) {
            m.attachments << Attachment::fromJson(a);
        }
    }
    m.reactions = ChatJson::recordList<MessageReaction>(json, "reactions", record);
    if (const Json *replyTo = ChatJson::find(json, "reply_to"); replyTo && replyTo->is_object()) {
        m.replyTo = ReplyTo::fromJson(*replyTo);
    }
    if (const Json *mentions = ChatJson::strictArray(json, "mention_user_ids", record)) {
        for (const auto &e : *mentions) {
            // 0 stands for an entry that gave no number and is dropped, so [7, 0, 9] gives 7 and
            // 9. Order and duplicates are kept.
            const qint64 id = ChatJson::integerOrNumericText(e).value_or(0);
            if (id != 0) {
                m.mentionUserIds << id;
            }
        }
    }
    m.mentionAll = ChatJson::flag(json, "mention_all");
    m.sendStatus = MessageSendStatus::sent;
    return m;
}

// An argument left out keeps the field, while an empty reaction list is a value and clears the
// reactions.
Message Message::copyWith(std::optional<QList<MessageReaction>> newReactions,
                          std::optional<MessageSendStatus> newSendStatus) const
{
    Message copy = *this;
    if (newReactions) {
        copy.reactions = std::move(*newReactions);
    }
    if (newSendStatus) {
        copy.sendStatus = *newSendStatus;
    }
    return copy;
}

std::optional<qint64> Message::parkPickupSlot() const
{
    // Without this check, a user who types the words of an announcement would get a slot from it.
    if (senderType == QLatin1String("user")) {
        return std::nullopt;
    }
    return parkPickupSlotFromContent(content);
}

// Narrows the announced slot to the range that can be dialled: slot 12 is returned, while 10000 is
// found by parkPickupSlot but gives none here.
std::optional<qint64> Message::pickableParkSlot() const
{
    const std::optional<qint64> slot = parkPickupSlot();
    return slot && isPickableParkSlot(*slot) ? slot : std::nullopt;
}

// Both ends are included: 0 and 9999 pass, -1 and 10000 do not.
bool isPickableParkSlot(qint64 slot) { return slot >= 0 && slot <= maxParkSlot; }

std::optional<qint64> parkPickupSlotFromContent(const QString &content)
{
    if (!content.contains(QStringLiteral("パーク中"))) {
        return std::nullopt;
    }
    // The digits must follow the word directly, and the first match wins: "パーク中 スロット12 スロット15"
    // gives 12, while a space before the digits gives no match. Being static, the pattern is built
    // once, on the first call.
    static const QRegularExpression slot(QStringLiteral("スロット([0-9]+)"));
    const auto match = slot.match(content);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The run of digits has no length limit in the pattern, so the conversion to qint64 is left to
    // parseDecimal and its result is returned unchanged.
    return ChatJson::parseDecimal(match.captured(1));
}

StorageQuota StorageQuota::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "StorageQuota");
    return StorageQuota{ChatJson::flag(json, "over")};
}
