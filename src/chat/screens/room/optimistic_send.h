#pragma once

#include "chat/models/message.h"
#include "chat/screens/room/composer_draft.h"
#include "chat/services/chat_api_service.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class RoomTimeline;

// A message on its way to the hub, as the composer and the sticker panel send it: the room's
// timeline shows the user's copy at once (marked as being sent), the hub's answer takes its
// place, and a failure takes the copy out again and says why. Outcomes are none when the room
// closed meanwhile.
class OptimisticSend : public QObject {
    Q_OBJECT
public:
    // How the message goes to the hub: the message as stored, or none when the hub did not say
    // as what.
    using Request = std::function<QCoro::Task<std::optional<Message>>()>;

    struct Outcome {
        // The hub stored the message but did not say as what: a catch-up brings its copy, and the
        // copy shown gives way to it.
        bool answeredWithoutCopy = false;
        // The send failed, its copy is gone: the banner's text, "送信に失敗しました: " and why.
        std::optional<QString> failure;
    };

    OptimisticSend(qint64 roomId, RoomTimeline &timeline, QObject *parent = nullptr);

    // The composer's message, with the mentions its text still carries. Without files the list
    // shows it at once; with files, once the hub stored it (each file uploaded in turn first).
    QCoro::Task<std::optional<Outcome>> sendComposed(ComposerDraft::Snapshot message, QList<qint64> mentionIds,
                                                     bool mentionAll);
    // One emoji as a message of its own, as a reply to replyTo when given.
    QCoro::Task<std::optional<Outcome>> sendSticker(QString emoji, std::optional<Message> replyTo);

    // The copy of a message being sent that the list shows until the hub answers: the user's,
    // written now, quoting the message it replies to.
    static Message copyOf(const QString &content, const std::optional<Message> &replyTarget);

private:
    bool alive() const;
    // Sends one message. With a copy, the list shows it at once and the hub's answer replaces it;
    // without one, the answer is added when it comes. On failure the copy goes and the outcome
    // says why (failureLabel names the step in the log). None when the room closed meanwhile.
    QCoro::Task<std::optional<Outcome>> run(std::optional<Message> copy, Request request, QString failureLabel);
    // Each file uploaded in turn, then the message with their attachments. Nothing more goes out
    // once the room closed.
    QCoro::Task<std::optional<Message>> uploadThenSend(QString text, QList<PendingFile> files,
                                                       std::optional<qint64> replyId, MessageSendOptions options);

    qint64 m_roomId;
    RoomTimeline &m_timeline;
};
