/*
 * Moves the composer's draft between its states: being typed, taken for a send, put back after a
 * failure, and opened or closed as an edit. take() and restore() form a pair around one send, with
 * the snapshot carrying the message in between. Where these methods replace the text they go
 * through setText(), which collapses the selection to a caret.
 */
#include "chat/screens/room/composer_draft.h"

#include <utility>

QString ComposerDraft::previewText(const Message &message)
{
    QString trimmed = message.content.trimmed();
    if (!trimmed.isEmpty()) {
        return trimmed;
    }
    return message.hasAttachments() ? QStringLiteral("📎 添付ファイル") : QString();
}

void ComposerDraft::setValue(const QString &text, int selectionStart, int selectionEnd)
{
    m_text = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
}

ComposerDraft::Snapshot ComposerDraft::take()
{
    Snapshot out;
    out.text = m_text.trimmed();
    // Each exchange hands the value over and leaves the default in the same step, so nothing taken
    // stays behind for the next message.
    out.files = std::exchange(m_pendingFiles, {});
    out.replyingTo = std::exchange(m_replyingTo, std::nullopt);
    out.notifyNow = std::exchange(m_notifyNow, false);
    out.notifyAt = std::exchange(m_notifyAt, std::nullopt);
    out.pickedMentions = std::exchange(m_pickedMentions, {});
    out.mentionAll = std::exchange(m_mentionAll, false);
    setText(QString(), 0);
    return out;
}

void ComposerDraft::restore(const Snapshot &snapshot)
{
    // If "hello" fails while "next" was typed, the text becomes "hello", a line break and "next",
    // with the caret at 10. Mere whitespace typed meanwhile is dropped.
    const QString restored = m_text.trimmed().isEmpty() ? snapshot.text : snapshot.text + QLatin1Char('\n') + m_text;
    setText(restored, static_cast<int>(restored.size()));
    m_pendingFiles.append(snapshot.files);
    m_replyingTo = snapshot.replyingTo;
    m_notifyNow = snapshot.notifyNow;
    m_notifyAt = snapshot.notifyAt;
    m_pickedMentions = snapshot.pickedMentions;
    m_mentionAll = snapshot.mentionAll;
}

bool ComposerDraft::removeFile(int index)
{
    if (index < 0 || index >= m_pendingFiles.size()) {
        return false;
    }
    m_pendingFiles.removeAt(index);
    return true;
}

void ComposerDraft::startEdit(const Message &message)
{
    m_editingMessage = message;
    // The text typed before is overwritten and not kept, so endEdit() leaves an empty composer.
    setText(message.content, static_cast<int>(message.content.size()));
    m_editingAttachments = message.attachments;
    m_pendingFiles.clear();
    m_replyingTo.reset();
}

void ComposerDraft::endEdit()
{
    m_editingMessage.reset();
    setText(QString(), 0);
    m_editingAttachments.clear();
}

bool ComposerDraft::removeEditingAttachment(int index)
{
    if (index < 0 || index >= m_editingAttachments.size()) {
        return false;
    }
    m_editingAttachments.removeAt(index);
    return true;
}

void ComposerDraft::setNotifyNow(bool on)
{
    m_notifyNow = on;
    if (on) {
        m_notifyAt.reset();
    }
}

void ComposerDraft::setNotifyAt(const QDateTime &time)
{
    m_notifyAt = time;
    m_notifyNow = false;
}

void ComposerDraft::pickMention(qint64 userId, const QString &name)
{
    bool found = false;
    for (auto &entry : m_pickedMentions) {
        // Id 7 picked as "A" and later as "B" leaves one entry, 7 with "B", in its first position.
        if (entry.first == userId) {
            entry.second = name;
            found = true;
        }
    }
    if (!found) {
        m_pickedMentions.append({userId, name});
    }
}
