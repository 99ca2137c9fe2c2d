/*
 * Drives the composer: it changes the draft, hands new text to the view and emits changed() so
 * that the rest is redrawn. A send takes the draft's contents before it waits for the result and
 * puts them back if the send fails, so typing can go on meanwhile. Saving an edit leaves the draft
 * as it is until the answer is there. The sending flag keeps sends and saves from overlapping. The
 * dialogs and requests are coroutines, so the room may close during a wait, and the code checks
 * for that before it goes on.
 */
#include "chat/screens/room/composer_logic.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "chat/screens/room/room_members.h"
#include "chat/screens/room/room_timeline.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"

#include <QFileInfo>

namespace {

QString quotaMessage()
{
    return QStringLiteral(
        "チャットの保存容量(1GB)の上限に達しました。ファイルを削除するか、組織の管理者にお問い合わせください。");
}

} // namespace

ComposerLogic::ComposerLogic(qint64 roomId, RoomTimeline &timeline, const RoomMembers &members, ComposerView &view,
                             QObject *parent)
    : QObject(parent), m_timeline(timeline), m_members(members), m_view(view),
      m_send(new OptimisticSend(roomId, timeline, this))
{}

// The composer has no closed state of its own: it counts as alive for as long as the room's
// timeline is open.
bool ComposerLogic::alive() const { return m_timeline.isOpen(); }

void ComposerLogic::notify()
{
    if (alive()) {
        emit changed();
    }
}

void ComposerLogic::setShowStickerPanel(bool show)
{
    if (m_showStickerPanel != show) {
        m_showStickerPanel = show;
        notify();
    }
}

// ---- the text and the sends ---------------------------------------------------------------------

void ComposerLogic::setComposerValue(const QString &text, int selectionStart, int selectionEnd)
{
    // The text came from the input field, so it is not sent back through composerTextSet(). A
    // moved caret alone also has to refresh the mention query, which depends on the selection.
    m_draft.setValue(text, selectionStart, selectionEnd);
    updateMentionQuery();
}

void ComposerLogic::setText(const QString &text, int caret)
{
    // Changes the draft and the input field but does not emit changed(); that is left to the
    // caller.
    m_draft.setText(text, caret);
    showDraftText();
}

void ComposerLogic::showDraftText()
{
    if (alive()) {
        m_view.composerTextSet(m_draft.text(), m_draft.selectionEnd());
    }
}

QCoro::Task<> ComposerLogic::sendMessage()
{
    if (m_isSending || !alive()) {
        co_return;
    }
    // Trimmed the same way as in take(), so the mentions are resolved against exactly the text
    // that is sent.
    const QString typed = m_draft.text().trimmed();
    if (typed.isEmpty() && m_draft.pendingFiles().isEmpty()) {
        co_return;
    }
    // Has to run before take(), which clears the picked mentions and the @all flag that this
    // reads.
    const MentionCompleter::Resolved mentions = resolveMentions(typed);
    const ComposerDraft::Snapshot taken = m_draft.take();
    // Set before the first wait, so a second call made during the send returns at the guard above.
    setSending(true);
    showDraftText();
    hideMentionOverlay();
    notify();

    const std::optional<OptimisticSend::Outcome> outcome =
        co_await whileAlive(this, m_send->sendComposed(taken, mentions.ids, mentions.all));
    // Without an outcome there is nothing to restore or finish, and the composer's state is not
    // touched again.
    if (!outcome) {
        co_return;
    }
    if (outcome->failure) {
        // What was typed meanwhile stays, after the text that failed.
        m_draft.restore(taken);
        showDraftText();
        m_view.showMessage(*outcome->failure);
    }
    endSend(*outcome);
}

// The emoji is taken by value because the coroutine can outlive the caller's string. A sticker is
// refused while an edit is open.
QCoro::Task<> ComposerLogic::sendSticker(QString emoji)
{
    if (m_isSending || m_draft.editingMessage() || !alive() || emoji.trimmed().isEmpty()) {
        co_return;
    }
    // The composer's text, files, notify options and mentions stay for the next message.
    const std::optional<Message> reply = m_draft.replyingTo();
    setSending(true);
    m_showStickerPanel = false;
    m_draft.setReplyingTo(std::nullopt);
    notify();

    const std::optional<OptimisticSend::Outcome> outcome = co_await whileAlive(this, m_send->sendSticker(emoji, reply));
    if (!outcome) {
        co_return;
    }
    if (outcome->failure) {
        // The reply is all that this send removed from the draft, so it is all that a failure puts
        // back.
        m_draft.setReplyingTo(reply);
        m_view.showMessage(*outcome->failure);
    }
    endSend(*outcome);
}

void ComposerLogic::setSending(bool sending)
{
    if (m_isSending == sending) {
        return;
    }
    // The flag changes before the signal, so a slot that reads it sees the new state. Setting the
    // same value again emits nothing.
    m_isSending = sending;
    emit sendingChanged();
}

void ComposerLogic::endSend(const OptimisticSend::Outcome &outcome)
{
    // Runs after success and failure alike; without it the guards would refuse every later send
    // and edit.
    setSending(false);
    notify();
    if (outcome.answeredWithoutCopy) {
        // The hub stored the message but did not say as what: the catch-up brings its copy and
        // the copy shown here gives way to it.
        fireAndForget(TASK_LABEL(RoomTimeline::backfillMessages), m_timeline.backfillMessages());
    }
}

QCoro::Task<> ComposerLogic::saveEdit()
{
    const std::optional<Message> &editing = m_draft.editingMessage();
    // A message without an id cannot be updated on the server, so its edit is not saved.
    if (!editing || !editing->id || m_isSending || !alive()) {
        co_return;
    }
    const QString text = m_draft.text().trimmed();
    // An edit may empty the text as long as at least one attachment is kept.
    if (text.isEmpty() && m_draft.editingAttachments().isEmpty()) {
        co_return;
    }
    // The id and the attachments are copied because editing refers into the draft, where
    // cancelEditing() can reset it during the wait.
    const qint64 id = *editing->id;
    const QList<Attachment> kept = m_draft.editingAttachments();
    setSending(true);
    notify();
    const auto saved = co_await tryWhileAlive(this, ChatApiService::updateMessage(id, text, kept));
    if (!alive()) {
        co_return;
    }
    if (saved) {
        m_timeline.replaceFirstWithId(id, *saved);
        m_draft.endEdit();
        showDraftText();
    } else {
        // The edit stays open with its text and attachments, so saving can be tried again.
        m_view.showMessage(QStringLiteral("更新に失敗しました: ")
                           + userFacingError(saved.error(), QStringLiteral("ChatRoomScreen._saveEdit")));
    }
    setSending(false);
    notify();
}

void ComposerLogic::sendShortcut()
{
    // An open edit decides what the shortcut does. The guards in saveEdit() and sendMessage()
    // still apply, so it may do nothing.
    if (m_draft.editingMessage()) {
        fireAndForget(TASK_LABEL(ComposerLogic::saveEdit), saveEdit());
    } else {
        fireAndForget(TASK_LABEL(ComposerLogic::sendMessage), sendMessage());
    }
}

// ---- replies and edits --------------------------------------------------------------------------

bool ComposerLogic::startReply(const Message &message)
{
    if (!canStartReply() || !alive()) {
        return false;
    }
    m_draft.setReplyingTo(message);
    // Written directly instead of through setShowStickerPanel(), so that the one notify() below
    // covers both changes.
    m_showStickerPanel = false;
    notify();
    return true;
}

bool ComposerLogic::startEdit(const Message &message)
{
    if (!canStartEdit() || !alive()) {
        return false;
    }
    // Replaces the text and pending files the draft holds at this point; cancelEditing() does not
    // bring them back.
    m_draft.startEdit(message);
    showDraftText();
    m_showStickerPanel = false;
    notify();
    return true;
}

void ComposerLogic::cancelReply()
{
    m_draft.setReplyingTo(std::nullopt);
    notify();
}

void ComposerLogic::cancelEditing()
{
    m_draft.endEdit();
    showDraftText();
    notify();
}

// ---- files and notify options -------------------------------------------------------------------

QCoro::Task<> ComposerLogic::pickFiles()
{
    if (!alive()) {
        co_return;
    }
    const std::optional<StorageQuota> &quota = m_timeline.storageQuota();
    // While no quota is known, picking goes ahead.
    if (quota && quota->over) {
        m_view.showMessage(quotaMessage());
        co_return;
    }
    const int room = m_draft.freeFileSlots();
    if (room <= 0) {
        m_view.showMessage(QStringLiteral("添付できるファイルは最大10個までです"));
        co_return;
    }
    std::optional<QStringList> paths;
    try {
        // The picker may throw; the failure is logged and shown here, and the draft keeps its
        // files.
        paths = co_await whileAlive(this, m_view.pickFiles());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("ファイル添付: ファイル選択に失敗"), e);
        if (alive()) {
            m_view.showMessage(QStringLiteral("ファイルを選択できませんでした"));
        }
        co_return;
    }
    if (!alive() || !paths || paths->isEmpty()) {
        co_return;
    }
    // With 8 files pending, room is 2: picking 5 shows the message and adds the first 2.
    if (paths->size() > room) {
        m_view.showMessage(QStringLiteral("最大10個まで。あと ") + QString::number(room)
                           + QStringLiteral(" 個追加できます"));
    }
    for (int i = 0; i < paths->size() && i < room; ++i) {
        const QFileInfo info(paths->at(i));
        // Only the name, size and path are stored here; the content is read while the message is
        // sent.
        m_draft.addFile(PendingFile{info.fileName(), info.size(), info.absoluteFilePath()});
    }
    notify();
}

void ComposerLogic::removePendingFile(int index)
{
    // Files stay fixed during a send, and an index out of range changes nothing and emits nothing.
    if (!m_isSending && m_draft.removeFile(index)) {
        notify();
    }
}

void ComposerLogic::removeEditingAttachment(int index)
{
    if (!m_isSending && m_draft.removeEditingAttachment(index)) {
        notify();
    }
}

QCoro::Task<> ComposerLogic::showComposerOptionsSheet()
{
    if (!alive() || m_isSending || m_draft.editingMessage()) {
        co_return;
    }
    const std::optional<StorageQuota> &quota = m_timeline.storageQuota();
    const bool over = quota && quota->over;
    const std::optional<QDateTime> &notifyAtTime = m_draft.notifyAt();
    // A notify time of 5 March, 09:30 is shown as "03/05 09:30 に通知"; without one the sheet gets no
    // text.
    const std::optional<QString> at =
        notifyAtTime ? std::optional<QString>(formatNotifyAt(*notifyAtTime) + QStringLiteral(" に通知")) : std::nullopt;
    const std::optional<ComposerOption> choice =
        co_await whileAlive(this, m_view.showComposerOptions(over, m_draft.notifyNow(), at));
    if (!alive() || !choice) {
        co_return;
    }
    switch (*choice) {
    case ComposerOption::attachFile:
        co_await whileAlive(this, pickFiles());
        break;
    case ComposerOption::notifyNow:
        // Toggles the value as it stands after the sheet has closed. Turning it on also drops a
        // notify time.
        setNotifyNow(!m_draft.notifyNow());
        break;
    case ComposerOption::notifyAt:
        co_await whileAlive(this, pickNotifyAt());
        break;
    }
}

QCoro::Task<> ComposerLogic::pickNotifyAt()
{
    if (!alive()) {
        co_return;
    }
    const QDateTime now = Clock::now();
    // The dates offered run from today to 30 days ahead: on 1 March the last one is 31 March.
    const std::optional<QDate> date =
        co_await whileAlive(this, m_view.pickDate(now.date(), now.date(), now.addSecs(30 * 24 * 3600).date()));
    if (!alive() || !date) {
        co_return;
    }
    // The extra minute makes up for the dropped seconds: at 14:05:40 the picker starts at 14:06,
    // while 14:05 would already be past and be refused below.
    const QTime soon = now.addSecs(60).time();
    const std::optional<QTime> time = co_await whileAlive(this, m_view.pickTime(QTime(soon.hour(), soon.minute())));
    if (!alive() || !time) {
        co_return;
    }
    const QDateTime chosen(*date, QTime(time->hour(), time->minute()));
    if (chosen > now) {
        m_draft.setNotifyAt(chosen);
        notify();
    } else {
        m_view.showMessage(QStringLiteral("未来の日時を指定してください"));
    }
}

void ComposerLogic::setNotifyNow(bool on)
{
    m_draft.setNotifyNow(on);
    notify();
}

void ComposerLogic::clearNotifyAt()
{
    m_draft.clearNotifyAt();
    notify();
}

QString ComposerLogic::formatNotifyAt(const QDateTime &time) { return time.toString(QStringLiteral("MM/dd HH:mm")); }

// ---- mentions -----------------------------------------------------------------------------------

void ComposerLogic::updateMentionQuery()
{
    // Called for each change of text or selection, so changed() is emitted only when the completer
    // reports a difference.
    if (m_mentions.update(m_draft.text(), m_draft.selectionStart(), m_draft.selectionEnd(), m_members.users())) {
        notify();
    }
}

void ComposerLogic::hideMentionOverlay()
{
    if (m_mentions.hide()) {
        notify();
    }
}

void ComposerLogic::selectMentionMember(const User &user)
{
    // Stores the id with the very name inserted below, since the text itself carries just the
    // name. The space after it ends the mention.
    m_draft.pickMention(user.id, user.name);
    replaceMentionQuery(QStringLiteral("@") + user.name + QLatin1Char(' '));
}

void ComposerLogic::selectMentionAll()
{
    // The flag stays set until take() clears it, even if "@all" is deleted from the text;
    // resolveMentions() gets both.
    m_draft.pickMentionAll();
    replaceMentionQuery(QStringLiteral("@all "));
}

void ComposerLogic::replaceMentionQuery(const QString &replacement)
{
    const std::optional<MentionCompleter::Replaced> replaced = m_mentions.replaceQuery(m_draft.text(), replacement);
    // With no query to replace, the text and caret stay as they are.
    if (!replaced) {
        return;
    }
    setText(replaced->text, replaced->caret);
    // setText() does not refresh the mention query, so the overlay has to be closed explicitly.
    hideMentionOverlay();
    notify();
}

MentionCompleter::Resolved ComposerLogic::resolveMentions(const QString &text) const
{
    return MentionCompleter::resolve(text, m_members.names(), m_draft.pickedMentions(), m_draft.mentionAll());
}
