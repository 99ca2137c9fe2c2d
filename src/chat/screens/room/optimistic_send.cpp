/*
 * Shows a message in the room's timeline ahead of the hub's answer and settles that entry once the
 * request ends. Composed messages and stickers are each reduced to an optional copy and a deferred
 * request, and run() takes both from there. It alone changes the timeline, and the key it gets for
 * the copy ties the shown entry to its later confirmation or removal. The timeline is held by
 * reference, so it has to outlive this object; whether it is still open decides if an outcome is
 * reported.
 */
#include "chat/screens/room/optimistic_send.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "chat/screens/room/room_timeline.h"
#include "core/errors/user_facing_error.h"

OptimisticSend::OptimisticSend(qint64 roomId, RoomTimeline &timeline, QObject *parent)
    : QObject(parent), m_roomId(roomId), m_timeline(timeline)
{}

bool OptimisticSend::alive() const { return m_timeline.isOpen(); }

Message OptimisticSend::copyOf(const QString &content, const std::optional<Message> &replyTarget)
{
    Message copy;
    // The hub assigns ids, so the copy has none; run() addresses it by the timeline's key instead.
    copy.id = std::nullopt;
    copy.userId = AuthService::userId().value_or(0);
    copy.content = content;
    copy.sender = AuthService::userName().value_or(QStringLiteral("自分"));
    copy.senderType = QStringLiteral("user");
    copy.createdAt = Clock::now().toString(Qt::ISODateWithMs);
    if (replyTarget) {
        ReplyTo quote;
        quote.deleted = false;
        quote.sender = replyTarget->sender;
        quote.contentPreview = ComposerDraft::previewText(*replyTarget);
        copy.replyTo = quote;
    }
    copy.sendStatus = MessageSendStatus::sending;
    return copy;
}

QCoro::Task<std::optional<OptimisticSend::Outcome>>
OptimisticSend::sendComposed(ComposerDraft::Snapshot message, QList<qint64> mentionIds, bool mentionAll)
{
    MessageSendOptions options;
    options.notifyNow = message.notifyNow;
    options.notifyAt = message.notifyAt;
    options.mentions = mentionIds;
    options.mentionAll = mentionAll;
    // The target's id is itself optional, so no target and a target without an id both give none.
    const std::optional<qint64> replyId = message.replyingTo ? message.replyingTo->id : std::nullopt;
    // Copied to a local so that the request below captures plain values and not this object.
    const qint64 roomId = m_roomId;

    std::optional<Message> copy;
    Request request;
    if (message.files.isEmpty()) {
        copy = copyOf(message.text, message.replyingTo);
        copy->mentionUserIds = mentionIds;
        copy->mentionAll = mentionAll;
        request = [roomId, text = message.text, replyId, options] {
            return ChatApiService::sendMessage(roomId, text, replyId, options);
        };
    } else {
        // The copy stays none on this path, which tells run() to add the stored message only when
        // the answer comes. The request needs this object for the uploads and their checks on the
        // room.
        request = [this, text = message.text, files = message.files, replyId, options] {
            return uploadThenSend(text, files, replyId, options);
        };
    }
    const std::optional<Outcome> outcome = co_await whileAlive(
        this, run(std::move(copy), std::move(request), QStringLiteral("ChatRoomScreen._sendMessage")));
    co_return outcome;
}

QCoro::Task<std::optional<OptimisticSend::Outcome>> OptimisticSend::sendSticker(QString emoji,
                                                                                std::optional<Message> replyTo)
{
    const std::optional<qint64> replyId = replyTo ? replyTo->id : std::nullopt;
    const qint64 roomId = m_roomId;
    Request request = [roomId, emoji, replyId] { return ChatApiService::sendMessage(roomId, emoji, replyId); };
    const std::optional<Outcome> outcome = co_await whileAlive(
        this, run(copyOf(emoji, replyTo), std::move(request), QStringLiteral("ChatRoomScreen._sendSticker")));
    co_return outcome;
}

QCoro::Task<std::optional<OptimisticSend::Outcome>> OptimisticSend::run(std::optional<Message> copy, Request request,
                                                                        QString failureLabel)
{
    // Stays empty when there is no copy; the branches below use it to tell the two cases apart.
    std::optional<quint64> key;
    if (copy) {
        key = m_timeline.appendOptimistic(*copy);
        m_timeline.scrollToBottom();
    }
    // The request is started only here, after the copy is in the list. A failure comes back as a
    // value with an error, so the copy can still be taken out.
    const auto answer = co_await tryWhileAlive(this, request());
    // Tested before the answer is looked at: after the room closed, neither a success nor a
    // failure may touch the timeline.
    if (!alive()) {
        co_return std::nullopt;
    }
    Outcome outcome;
    if (answer) {
        const std::optional<Message> &sent = *answer;
        if (key) {
            m_timeline.markSent(*key, sent);
            // True for an answer with no message and for a message without an id; a message with
            // id 42 gives false.
            outcome.answeredWithoutCopy = !sent || !sent->id;
        } else if (sent) {
            m_timeline.appendSent(*sent);
        }
        m_timeline.scrollToBottom();
    } else {
        if (key) {
            m_timeline.removeOptimistic(*key);
        }
        outcome.failure = QStringLiteral("送信に失敗しました: ") + userFacingError(answer.error(), failureLabel);
    }
    co_return outcome;
}

QCoro::Task<std::optional<Message>> OptimisticSend::uploadThenSend(QString text, QList<PendingFile> files,
                                                                   std::optional<qint64> replyId,
                                                                   MessageSendOptions options)
{
    // Filled in the order of the files, since each upload is awaited before the next begins. An
    // upload that throws leaves the loop, so no message goes out with part of its files.
    QList<Attachment> attachments;
    for (const PendingFile &file : files) {
        ChatUploadFile upload;
        upload.name = file.name;
        upload.size = file.size;
        upload.path = file.path;
        const ChatJson::Json answer = co_await whileAlive(this, ChatApiService::uploadChatFile(upload, m_roomId));
        // Runs after the last upload too, so a room closed by then sends no message.
        if (!alive()) {
            co_return std::nullopt;
        }
        attachments << ChatApiService::attachmentFromUpload(answer, file.name, file.size);
    }
    Message sent = co_await whileAlive(
        this, ChatApiService::sendMessageWithAttachments(m_roomId, text, attachments, replyId, options));
    co_return sent;
}
