#include "chat/screens/room/chat_room_logic.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "chat/widgets/message_list_model.h"
#include "core/brand/app_variant.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/app_lifecycle.h"

#include <QFileInfo>

namespace {

QString quotaMessage()
{
    return QStringLiteral(
        "チャットの保存容量(1GB)の上限に達しました。ファイルを削除するか、組織の管理者にお問い合わせください。");
}

} // namespace

ChatRoomLogic::ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view)
{
    RoomTimeline::Host timelineHost;
    timelineHost.alive = [this] { return alive(); };
    timelineHost.changed = [this] { changed(); };
    timelineHost.roomNotFound = [this] { handleRoomDeleted(); };
    m_timeline = new RoomTimeline(m_room.id, *m_view, std::move(timelineHost), this);

    RoomRealtimeLink::Host linkHost;
    linkHost.alive = [this] { return alive(); };
    linkHost.catchUp = [this] { return m_timeline->backfillMessages(); };
    linkHost.roomDeleted = [this] { handleRoomDeleted(); };
    linkHost.roomCallFrame = [this](const RealtimeFrame &frame) { emit roomCallFrame(frame); };
    linkHost.messageSent = [this](const Message &message) { m_timeline->mergeSent(message); };
    linkHost.messageUpdated = [this](const Message &message) { m_timeline->mergeUpdated(message); };
    m_link = new RoomRealtimeLink(m_room.id, std::move(linkHost), this);

    OptimisticSend::Host sendHost;
    sendHost.alive = [this] { return alive(); };
    sendHost.scrollToBottom = [this] { m_timeline->scrollToBottom(); };
    sendHost.showMessage = [this](const QString &text) { m_view->showMessage(text); };
    m_send = new OptimisticSend(m_room.id, *m_timeline->model(), std::move(sendHost), this);
}

ChatRoomLogic::~ChatRoomLogic() { dispose(); }

void ChatRoomLogic::changed()
{
    if (alive()) {
        m_view->stateChanged();
    }
}

// ---- opening and closing -----------------------------------------------------------------------

void ChatRoomLogic::start()
{
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &ChatRoomLogic::onResumed);
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, this, &ChatRoomLogic::paused);
    fireAndForget(TASK_LABEL(ChatRoomLogic::initialize), initialize());
}

QCoro::Task<> ChatRoomLogic::initialize()
{
    co_await whileAlive(this, loadMessages());
    if (!alive()) {
        co_return;
    }
    markRoomRead();
    const bool listening = co_await whileAlive(this, connectReverb());
    if (!alive()) {
        co_return;
    }
    fireAndForget(TASK_LABEL(ChatRoomLogic::loadRoomUsers), loadRoomUsers());
    emit realtimeReached();
    if (!alive()) {
        co_return;
    }
    // Messages sent between page 1 and the subscription reach the list through a catch-up made
    // after subscribing.
    if (listening && !isLoading() && !loadError() && !m_roomDeletedHandled) {
        co_await whileAlive(this, backfillMessages());
    }
}

void ChatRoomLogic::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(&AppLifecycle::instance(), nullptr, this, nullptr);
    m_link->dropReverb();
}

void ChatRoomLogic::onResumed()
{
    if (!alive()) {
        return;
    }
    fireAndForget(TASK_LABEL(ChatRoomLogic::reconnectReverb), reconnectReverb());
    emit resumed();
}

void ChatRoomLogic::handleRoomDeleted()
{
    if (!alive() || m_roomDeletedHandled || !m_view->isTopRoute()) {
        return;
    }
    m_roomDeletedHandled = true;
    m_view->showMessage(QStringLiteral("このルームは削除されました"));
    m_view->closeScreen();
}

// ---- the composer -------------------------------------------------------------------------------

void ChatRoomLogic::setComposerValue(const QString &text, int selectionStart, int selectionEnd)
{
    m_draft.setValue(text, selectionStart, selectionEnd);
    updateMentionQuery();
}

void ChatRoomLogic::setText(const QString &text, int caret)
{
    m_draft.setText(text, caret);
    showDraftText();
}

void ChatRoomLogic::showDraftText()
{
    if (alive()) {
        m_view->composerTextSet(m_draft.text(), m_draft.selectionEnd());
    }
}

QCoro::Task<> ChatRoomLogic::sendMessage()
{
    if (m_isSending || !alive()) {
        co_return;
    }
    const QString typed = m_draft.text().trimmed();
    if (typed.isEmpty() && m_draft.pendingFiles().isEmpty()) {
        co_return;
    }
    const ResolvedMentions mentions = resolveMentions(typed);
    const ComposerDraft::Snapshot taken = m_draft.take();
    m_isSending = true;
    showDraftText();
    hideMentionOverlay();
    changed();

    std::function<void()> putBack = [this, taken] {
        // What was typed meanwhile stays, after the text that failed.
        m_draft.restore(taken);
        showDraftText();
    };
    const std::optional<OptimisticSend::Outcome> outcome =
        co_await whileAlive(this, m_send->sendComposed(taken, mentions.ids, mentions.all, std::move(putBack)));
    if (outcome) {
        endSend(*outcome);
    }
}

QCoro::Task<> ChatRoomLogic::sendSticker(QString emoji)
{
    if (m_isSending || m_draft.editingMessage() || !alive() || emoji.trimmed().isEmpty()) {
        co_return;
    }
    // The composer's text, files, notify options and mentions stay for the next message.
    const std::optional<Message> reply = m_draft.replyingTo();
    m_isSending = true;
    m_showStickerPanel = false;
    m_draft.setReplyingTo(std::nullopt);
    changed();

    std::function<void()> putBack = [this, reply] { m_draft.setReplyingTo(reply); };
    const std::optional<OptimisticSend::Outcome> outcome =
        co_await whileAlive(this, m_send->sendSticker(emoji, reply, std::move(putBack)));
    if (outcome) {
        endSend(*outcome);
    }
}

void ChatRoomLogic::endSend(const OptimisticSend::Outcome &outcome)
{
    m_isSending = false;
    changed();
    if (outcome.answeredWithoutCopy) {
        // The hub stored the message but did not say as what: the catch-up brings its copy and
        // the copy shown here gives way to it.
        fireAndForget(TASK_LABEL(ChatRoomLogic::backfillMessages), backfillMessages());
    }
}

QCoro::Task<> ChatRoomLogic::saveEdit()
{
    const std::optional<Message> &editing = m_draft.editingMessage();
    if (!editing || !editing->id || m_isSending || !alive()) {
        co_return;
    }
    const QString text = m_draft.text().trimmed();
    if (text.isEmpty() && m_draft.editingAttachments().isEmpty()) {
        co_return;
    }
    const qint64 id = *editing->id;
    const QList<Attachment> kept = m_draft.editingAttachments();
    m_isSending = true;
    changed();
    std::exception_ptr error;
    try {
        const Message saved = co_await whileAlive(this, ChatApiService::updateMessage(id, text, kept));
        if (!alive()) {
            co_return;
        }
        model()->replaceFirstWithId(id, saved);
        m_draft.endEdit();
        showDraftText();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) {
        co_return;
    }
    if (error) {
        m_view->showMessage(QStringLiteral("更新に失敗しました: ")
                            + userFacingError(error, QStringLiteral("ChatRoomScreen._saveEdit")));
    }
    m_isSending = false;
    changed();
}

void ChatRoomLogic::sendShortcut()
{
    if (m_draft.editingMessage()) {
        fireAndForget(TASK_LABEL(ChatRoomLogic::saveEdit), saveEdit());
    } else {
        fireAndForget(TASK_LABEL(ChatRoomLogic::sendMessage), sendMessage());
    }
}

bool ChatRoomLogic::startReply(const Message &message)
{
    if (!canStartReply() || !alive()) {
        return false;
    }
    m_draft.setReplyingTo(message);
    m_showStickerPanel = false;
    changed();
    return true;
}

bool ChatRoomLogic::startEdit(const Message &message)
{
    if (!canStartEdit() || !alive()) {
        return false;
    }
    m_draft.startEdit(message);
    showDraftText();
    m_showStickerPanel = false;
    changed();
    return true;
}

void ChatRoomLogic::cancelReply()
{
    m_draft.setReplyingTo(std::nullopt);
    changed();
}

void ChatRoomLogic::cancelEditing()
{
    m_draft.endEdit();
    showDraftText();
    changed();
}

void ChatRoomLogic::setShowStickerPanel(bool show)
{
    if (m_showStickerPanel != show) {
        m_showStickerPanel = show;
        changed();
    }
}

QCoro::Task<> ChatRoomLogic::pickFiles()
{
    if (!alive()) {
        co_return;
    }
    if (storageQuota() && storageQuota()->over) {
        m_view->showMessage(quotaMessage());
        co_return;
    }
    const int room = m_draft.freeFileSlots();
    if (room <= 0) {
        m_view->showMessage(QStringLiteral("添付できるファイルは最大10個までです"));
        co_return;
    }
    std::optional<QStringList> paths;
    try {
        paths = co_await whileAlive(this, m_view->pickFiles());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("ファイル添付: ファイル選択に失敗"), e);
        if (alive()) {
            m_view->showMessage(QStringLiteral("ファイルを選択できませんでした"));
        }
        co_return;
    }
    if (!alive() || !paths || paths->isEmpty()) {
        co_return;
    }
    if (paths->size() > room) {
        m_view->showMessage(QStringLiteral("最大10個まで。あと ") + QString::number(room)
                            + QStringLiteral(" 個追加できます"));
    }
    for (int i = 0; i < paths->size() && i < room; ++i) {
        const QFileInfo info(paths->at(i));
        m_draft.addFile(PendingFile{info.fileName(), info.size(), info.absoluteFilePath()});
    }
    changed();
}

void ChatRoomLogic::removePendingFile(int index)
{
    if (!m_isSending && m_draft.removeFile(index)) {
        changed();
    }
}

void ChatRoomLogic::removeEditingAttachment(int index)
{
    if (!m_isSending && m_draft.removeEditingAttachment(index)) {
        changed();
    }
}

QCoro::Task<> ChatRoomLogic::showComposerOptionsSheet()
{
    if (!alive() || m_isSending || m_draft.editingMessage()) {
        co_return;
    }
    const bool over = storageQuota() && storageQuota()->over;
    const std::optional<QDateTime> &notifyAtTime = m_draft.notifyAt();
    const std::optional<QString> at =
        notifyAtTime ? std::optional<QString>(formatNotifyAt(*notifyAtTime) + QStringLiteral(" に通知")) : std::nullopt;
    const std::optional<ComposerOption> choice =
        co_await whileAlive(this, m_view->showComposerOptions(over, m_draft.notifyNow(), at));
    if (!alive() || !choice) {
        co_return;
    }
    switch (*choice) {
    case ComposerOption::attachFile:
        co_await whileAlive(this, pickFiles());
        break;
    case ComposerOption::notifyNow:
        setNotifyNow(!m_draft.notifyNow());
        break;
    case ComposerOption::notifyAt:
        co_await whileAlive(this, pickNotifyAt());
        break;
    }
}

QCoro::Task<> ChatRoomLogic::pickNotifyAt()
{
    if (!alive()) {
        co_return;
    }
    const QDateTime now = Clock::now();
    const std::optional<QDate> date =
        co_await whileAlive(this, m_view->pickDate(now.date(), now.date(), now.addSecs(30 * 24 * 3600).date()));
    if (!alive() || !date) {
        co_return;
    }
    const QTime soon = now.addSecs(60).time();
    const std::optional<QTime> time = co_await whileAlive(this, m_view->pickTime(QTime(soon.hour(), soon.minute())));
    if (!alive() || !time) {
        co_return;
    }
    const QDateTime chosen(*date, QTime(time->hour(), time->minute()));
    if (chosen > now) {
        m_draft.setNotifyAt(chosen);
        changed();
    } else {
        m_view->showMessage(QStringLiteral("未来の日時を指定してください"));
    }
}

void ChatRoomLogic::setNotifyNow(bool on)
{
    m_draft.setNotifyNow(on);
    changed();
}

void ChatRoomLogic::clearNotifyAt()
{
    m_draft.clearNotifyAt();
    changed();
}

QString ChatRoomLogic::formatNotifyAt(const QDateTime &time) { return time.toString(QStringLiteral("MM/dd HH:mm")); }

// ---- mentions -----------------------------------------------------------------------------------

void ChatRoomLogic::updateMentionQuery()
{
    if (m_mentions.update(m_draft.text(), m_draft.selectionStart(), m_draft.selectionEnd(), m_roomUsers)) {
        changed();
    }
}

void ChatRoomLogic::hideMentionOverlay()
{
    if (m_mentions.hide()) {
        changed();
    }
}

void ChatRoomLogic::selectMentionMember(const User &user)
{
    m_draft.pickMention(user.id, user.name);
    replaceMentionQuery(QStringLiteral("@") + user.name + QLatin1Char(' '));
}

void ChatRoomLogic::selectMentionAll()
{
    m_draft.pickMentionAll();
    replaceMentionQuery(QStringLiteral("@all "));
}

void ChatRoomLogic::replaceMentionQuery(const QString &replacement)
{
    const std::optional<MentionCompleter::Replaced> replaced = m_mentions.replaceQuery(m_draft.text(), replacement);
    if (!replaced) {
        return;
    }
    setText(replaced->text, replaced->caret);
    hideMentionOverlay();
    changed();
}

ChatRoomLogic::ResolvedMentions ChatRoomLogic::resolveMentions(const QString &text) const
{
    return MentionCompleter::resolve(text, memberNames(), m_draft.pickedMentions(), m_draft.mentionAll());
}

// ---- members ------------------------------------------------------------------------------------

QCoro::Task<> ChatRoomLogic::loadRoomUsers()
{
    try {
        const RoomUsers users = co_await whileAlive(this, ChatApiService::fetchRoomUsers(m_room.id));
        if (!alive()) {
            co_return;
        }
        m_roomUsers = users.users;
        emit membersChanged();
        changed();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        // The members stay as they were; mentions offer whom the list knows.
    }
}

QStringList ChatRoomLogic::memberNames() const
{
    QStringList names;
    for (const User &u : m_roomUsers) {
        names << u.name;
    }
    return names;
}

bool ChatRoomLogic::isMine(const Message &message) const
{
    const auto me = AuthService::userId();
    return me && message.userId == *me;
}

bool ChatRoomLogic::phoneLinkifyEnabled() const { return AppVariant::isChat() && m_room.hasPhoneNumber; }
