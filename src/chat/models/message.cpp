#include "chat/models/message.h"

#include <QRegularExpression>

using ChatJson::Json;

Attachment Attachment::fromJson(const Json &json)
{
    const ChatJson::Record fields(json, "Attachment");
    Attachment a;
    a.url = fields.textForm("url", QString());
    a.name = fields.textForm("name");
    a.path = fields.textForm("path");
    a.size = fields.integerOrDecimalText("size");
    a.type = fields.textForm("type");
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
    const ChatJson::Record fields(json, "MessageReaction");
    MessageReaction r;
    r.emoji = fields.textForm("emoji", QString());
    r.count = fields.integerOrDecimalText("count").value_or(0);
    r.reactedByMe = fields.isTrue("reacted_by_me");
    if (const Json *users = fields.arrayMember("users")) {
        for (const auto &u : *users) {
            r.users << json::textForm(u);
        }
    }
    return r;
}

ReplyTo ReplyTo::fromJson(const Json &json)
{
    const ChatJson::Record fields(json, "ReplyTo");
    ReplyTo r;
    r.deleted = fields.isTrue("deleted");
    r.sender = fields.textForm("sender");
    r.contentPreview = fields.textForm("content_preview");
    return r;
}

Message Message::fromJson(const Json &json)
{
    static constexpr const char *record = "Message";
    const ChatJson::Record fields(json, record);
    const auto loose = json::Fields::tolerant(json);
    Message m;
    m.id = fields.integerOrDecimalText("id");
    m.userId = fields.integerOrDecimalText("user_id").value_or(0);
    m.content = fields.textForm("content", QString());
    m.sender = fields.textForm("sender", QStringLiteral("名無しさん"));
    m.createdAt = fields.textForm("created_at");
    m.senderAvatarUrl = fields.text("sender_avatar_url");
    m.senderType = fields.textForm("sender_type", QStringLiteral("user"));
    if (const Json *attachments = loose.arrayMember("attachments")) {
        for (const auto &a : *attachments) {
            m.attachments << Attachment::fromJson(a);
        }
    }
    m.reactions = fields.records<MessageReaction>("reactions");
    if (const Json *replyTo = loose.objectMember("reply_to")) {
        m.replyTo = ReplyTo::fromJson(*replyTo);
    }
    if (const Json *mentions = fields.arrayMember("mention_user_ids")) {
        for (const auto &e : *mentions) {
            const qint64 id = json::asIntegerOrDecimalText(e).value_or(0);
            if (id != 0) {
                m.mentionUserIds << id;
            }
        }
    }
    m.mentionAll = fields.isTrue("mention_all");
    m.sendStatus = MessageSendStatus::sent;
    return m;
}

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
    if (senderType == QLatin1String("user")) {
        return std::nullopt;
    }
    return parkPickupSlotFromContent(content);
}

std::optional<qint64> Message::pickableParkSlot() const
{
    const std::optional<qint64> slot = parkPickupSlot();
    return slot && isPickableParkSlot(*slot) ? slot : std::nullopt;
}

bool isPickableParkSlot(qint64 slot) { return slot >= 0 && slot <= maxParkSlot; }

std::optional<qint64> parkPickupSlotFromContent(const QString &content)
{
    if (!content.contains(QStringLiteral("パーク中"))) {
        return std::nullopt;
    }
    static const QRegularExpression slot(QStringLiteral("スロット([0-9]+)"));
    const auto match = slot.match(content);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return json::decimalInteger(match.captured(1));
}

StorageQuota StorageQuota::fromJson(const Json &json)
{
    return StorageQuota{ChatJson::Record(json, "StorageQuota").isTrue("over")};
}
