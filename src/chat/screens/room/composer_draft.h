#pragma once

#include "chat/models/message.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// A file chosen for the next message: read from its path while it is sent.
struct PendingFile {
    QString name;
    qint64 size = 0;
    QString path;

    bool operator==(const PendingFile &) const = default;
};

// What the composer holds for the next message: the text and its selection, the files, the
// message replied to, the notify options and the members picked for mentions; and an open edit
// (the message and the attachments it keeps). A plain value: whoever changes the text here tells
// the screen.
class ComposerDraft {
public:
    // A member picked from the mention list: the id and the name the text carries.
    using PickedMention = QPair<qint64, QString>;

    static constexpr int maxFiles = 10;

    // What a send takes out of the draft, and what it puts back when it fails.
    struct Snapshot {
        // Trimmed.
        QString text;
        QList<PendingFile> files;
        std::optional<Message> replyingTo;
        bool notifyNow = false;
        std::optional<QDateTime> notifyAt;
        QList<PickedMention> pickedMentions;
        bool mentionAll = false;
    };

    // The content trimmed, else "📎 添付ファイル" for a message with files, else "".
    static QString previewText(const Message &message);

    const QString &text() const { return m_text; }
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }
    // The text as typed, with its selection.
    void setValue(const QString &text, int selectionStart, int selectionEnd);
    // Text put in by the logic, the caret at that index.
    void setText(const QString &text, int caret) { setValue(text, caret, caret); }

    // The message goes: the draft keeps nothing of it for the next one (an open edit is left as
    // it is).
    Snapshot take();
    // The message did not go: its text comes back before what was typed meanwhile, its files after
    // those picked meanwhile, and its reply, notify options and mentions as they were. The caret
    // goes to the end.
    void restore(const Snapshot &snapshot);

    const QList<PendingFile> &pendingFiles() const { return m_pendingFiles; }
    // Room for more files before the limit.
    int freeFileSlots() const { return maxFiles - static_cast<int>(m_pendingFiles.size()); }
    void addFile(PendingFile file) { m_pendingFiles.append(std::move(file)); }
    bool removeFile(int index);

    const std::optional<Message> &replyingTo() const { return m_replyingTo; }
    void setReplyingTo(std::optional<Message> message) { m_replyingTo = std::move(message); }

    // ---- an edit -----------------------------------------------------------------------------
    const std::optional<Message> &editingMessage() const { return m_editingMessage; }
    const QList<Attachment> &editingAttachments() const { return m_editingAttachments; }
    // The composer shows the message's text (the caret at its end) and keeps its attachments;
    // files and the reply go.
    void startEdit(const Message &message);
    // The edit is closed: no text, no kept attachments.
    void endEdit();
    bool removeEditingAttachment(int index);

    // ---- notify options ----------------------------------------------------------------------
    bool notifyNow() const { return m_notifyNow; }
    const std::optional<QDateTime> &notifyAt() const { return m_notifyAt; }
    // Notifying now drops a notify time.
    void setNotifyNow(bool on);
    // A notify time replaces notifying now.
    void setNotifyAt(const QDateTime &time);
    void clearNotifyAt() { m_notifyAt.reset(); }

    // ---- mentions ----------------------------------------------------------------------------
    const QList<PickedMention> &pickedMentions() const { return m_pickedMentions; }
    bool mentionAll() const { return m_mentionAll; }
    // A member picked again keeps one entry, with the name as picked last.
    void pickMention(qint64 userId, const QString &name);
    void pickMentionAll() { m_mentionAll = true; }

private:
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    QList<PendingFile> m_pendingFiles;
    std::optional<Message> m_replyingTo;
    std::optional<Message> m_editingMessage;
    QList<Attachment> m_editingAttachments;
    bool m_notifyNow = false;
    std::optional<QDateTime> m_notifyAt;
    QList<PickedMention> m_pickedMentions;
    bool m_mentionAll = false;
};
