#pragma once

#include "chat/models/chat_room.h"
#include "chat/models/message.h"
#include "chat/models/user.h"
#include "chat/screens/room/composer_draft.h"
#include "chat/screens/room/mention_completer.h"
#include "chat/screens/room/optimistic_send.h"
#include "chat/screens/room/room_realtime_link.h"
#include "chat/screens/room/room_timeline.h"
#include "chat/services/reverb_service.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

class MessageListModel;

// The choices of the composer's options sheet.
enum class ComposerOption { attachFile = 0, notifyNow = 1, notifyAt = 2 };

// What the room's logic needs of its screen: the list's scroll position (RoomListView), the
// composer's text, messages, pickers and leaving the screen.
class ChatRoomView : public RoomListView {
public:
    // ---- the screen around the list ------------------------------------------------------------
    // Any field other than the message list changed; the screen shows them again.
    virtual void stateChanged() = 0;
    // The logic put new text into the composer (the caret at that index).
    virtual void composerTextSet(const QString &text, int caret) = 0;
    virtual void showMessage(const QString &text) = 0;
    // The screen's route is the top route of its navigator.
    virtual bool isTopRoute() const = 0;
    virtual void closeScreen() = 0;

    // ---- pickers (each completes with none when cancelled) ------------------------------------
    virtual QCoro::Task<std::optional<QStringList>> pickFiles() = 0;
    virtual QCoro::Task<std::optional<ComposerOption>> showComposerOptions(bool overQuota, bool notifyNow,
                                                                           std::optional<QString> notifyAtText) = 0;
    virtual QCoro::Task<std::optional<QDate>> pickDate(QDate initial, QDate first, QDate last) = 0;
    virtual QCoro::Task<std::optional<QTime>> pickTime(QTime initial) = 0;
};

// The room screen without pixels: the messages of the room kept in step with the hub (page 1,
// older pages, the room's realtime channel, catch-up after reconnects and resumes, read marks),
// the composer (text, files, replies, edits, notify options, mentions) and its sends. Every
// awaited step checks that the screen is still open before it touches anything.
// It is the one face the screen and the tests talk to; the work is done by its parts:
// RoomTimeline, RoomRealtimeLink, OptimisticSend, the ComposerDraft value and MentionCompleter.
class ChatRoomLogic : public QObject {
    Q_OBJECT
public:
    ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent = nullptr);
    ~ChatRoomLogic() override;

    // Page size and scroll distances (logical pixels).
    static constexpr int pageSize = RoomTimeline::pageSize;
    static constexpr int loadMoreOffset = RoomTimeline::loadMoreOffset;
    static constexpr int olderPageExtraOffset = RoomTimeline::olderPageExtraOffset;
    static constexpr int nearBottomDistance = RoomTimeline::nearBottomDistance;
    static constexpr int jumpButtonDistance = RoomTimeline::jumpButtonDistance;
    static constexpr int maxPendingFiles = ComposerDraft::maxFiles;
    static constexpr int mentionCandidateLimit = MentionCompleter::candidateLimit;
    // The longest wait for the hub's confirmation of a subscription before catching up anyway.
    static constexpr int subscriptionWaitMs = RoomRealtimeLink::subscriptionWaitMs;

    const ChatRoom &room() const { return m_room; }
    MessageListModel *model() const { return m_timeline->model(); }

    // Opening: page 1, the read mark, the realtime channel, the members; follows the lifecycle.
    void start();
    // Closing: no realtime connection and nothing shown after this.
    void dispose();
    bool isOpen() const { return !m_disposed; }

    // ---- history ---------------------------------------------------------------------------
    QCoro::Task<> loadMessages() { return m_timeline->loadMessages(); }
    // The retry of a failed page 1: the spinner again while it loads.
    QCoro::Task<> reloadMessages() { return m_timeline->reloadMessages(); }
    QCoro::Task<> loadMoreMessages() { return m_timeline->loadMoreMessages(); }
    // The list's scroll position changed.
    void onScroll() { m_timeline->onScroll(); }
    void updateJumpToBottom() { m_timeline->updateJumpToBottom(); }
    // The jump-to-latest button.
    void jumpToBottom() { m_timeline->jumpToBottom(); }
    bool isNearBottom() const { return m_timeline->isNearBottom(); }
    void scrollToBottom() { m_timeline->scrollToBottom(); }
    QCoro::Task<> backfillMessages() { return m_timeline->backfillMessages(); }
    void markRoomRead() { m_timeline->markRoomRead(); }
    void handleRoomDeleted();

    // ---- realtime ----------------------------------------------------------------------------
    QCoro::Task<bool> connectReverb() { return m_link->connectReverb(); }
    QCoro::Task<> reconnectReverb() { return m_link->reconnectReverb(); }
    QCoro::Task<> onReverbReconnected(QPointer<ReverbService> client)
    {
        return m_link->onReverbReconnected(std::move(client));
    }
    void onReverbMessage(const RealtimeFrame &frame) { m_link->onReverbMessage(frame); }
    // How the room's frames are read (RoomRealtimeLink says how).
    static std::optional<nlohmann::ordered_json> frameData(const RealtimeFrame &frame)
    {
        return RoomRealtimeLink::frameData(frame);
    }
    static std::optional<Message> parseIncomingMessage(const RealtimeFrame &frame)
    {
        return RoomRealtimeLink::parseIncomingMessage(frame);
    }
    static std::optional<nlohmann::ordered_json> otherRoomNamedBy(const RealtimeFrame &frame, qint64 roomId)
    {
        return RoomRealtimeLink::otherRoomNamedBy(frame, roomId);
    }

    // ---- the composer ------------------------------------------------------------------------
    // The composer's text and selection as typed (the mention query follows them).
    void setComposerValue(const QString &text, int selectionStart, int selectionEnd);
    const QString &composerText() const { return m_draft.text(); }
    int caret() const { return m_draft.selectionEnd(); }
    QCoro::Task<> sendMessage();
    QCoro::Task<> saveEdit();
    // One emoji sent as a message of its own (a sticker), as a reply when replying; nothing while
    // a send runs or while editing. The composer's text and options stay as they are.
    QCoro::Task<> sendSticker(QString emoji);
    // Ctrl/Meta+Enter: saves while editing, sends otherwise.
    void sendShortcut();
    // Starts a reply to / an edit of a message (false while a send is under way, or for a reply
    // while editing).
    bool startReply(const Message &message);
    bool startEdit(const Message &message);
    // A reply can start (no send under way, no edit open); an edit can start (no send under way).
    bool canStartReply() const { return !m_isSending && !m_draft.editingMessage(); }
    bool canStartEdit() const { return !m_isSending; }
    void cancelReply();
    void cancelEditing();
    QCoro::Task<> pickFiles();
    void removePendingFile(int index);
    void removeEditingAttachment(int index);
    QCoro::Task<> showComposerOptionsSheet();
    QCoro::Task<> pickNotifyAt();
    void setNotifyNow(bool on);
    void clearNotifyAt();
    // "03/07 09:05".
    static QString formatNotifyAt(const QDateTime &time);
    // The quote of a message replied to (ComposerDraft::previewText).
    static QString previewText(const Message &message) { return ComposerDraft::previewText(message); }

    // ---- mentions ----------------------------------------------------------------------------
    void updateMentionQuery();
    void hideMentionOverlay();
    bool mentionActive() const { return m_mentions.active(); }
    void selectMentionMember(const User &user);
    void selectMentionAll();
    void replaceMentionQuery(const QString &replacement);
    using ResolvedMentions = MentionCompleter::Resolved;
    // The picked mentions the text still carries (MentionCompleter::resolve over the members).
    ResolvedMentions resolveMentions(const QString &text) const;

    // ---- members -----------------------------------------------------------------------------
    QCoro::Task<> loadRoomUsers();
    QStringList memberNames() const;

    // ---- state -------------------------------------------------------------------------------
    bool isMine(const Message &message) const;
    // Phone numbers in texts are tappable: the chat variant and a room with a number.
    bool phoneLinkifyEnabled() const;
    bool isLoading() const { return m_timeline->isLoading(); }
    const std::optional<QString> &loadError() const { return m_timeline->loadError(); }
    bool isLoadingMore() const { return m_timeline->isLoadingMore(); }
    bool hasMore() const { return m_timeline->hasMore(); }
    int page() const { return m_timeline->page(); }
    bool showJumpToBottom() const { return m_timeline->showJumpToBottom(); }
    int newMessageCount() const { return m_timeline->newMessageCount(); }
    bool isSending() const { return m_isSending; }
    bool roomDeletedHandled() const { return m_roomDeletedHandled; }
    const QList<PendingFile> &pendingFiles() const { return m_draft.pendingFiles(); }
    const std::optional<Message> &editingMessage() const { return m_draft.editingMessage(); }
    const std::optional<Message> &replyingTo() const { return m_draft.replyingTo(); }
    const QList<Attachment> &editingAttachments() const { return m_draft.editingAttachments(); }
    bool showStickerPanel() const { return m_showStickerPanel; }
    void setShowStickerPanel(bool show);
    const QList<User> &roomUsers() const { return m_roomUsers; }
    bool mentionAll() const { return m_draft.mentionAll(); }
    const QList<User> &mentionCandidates() const { return m_mentions.candidates(); }
    bool offerMentionAll() const { return m_mentions.offerAll(); }
    const std::optional<StorageQuota> &storageQuota() const { return m_timeline->storageQuota(); }
    bool notifyNow() const { return m_draft.notifyNow(); }
    const std::optional<QDateTime> &notifyAt() const { return m_draft.notifyAt(); }

signals:
    // The room's members changed (the list's mentions follow them).
    void membersChanged();
    // A room-call frame of the room's channel ("room.call.started", "room.call.ended",
    // "room.call.failed"), for the room's calls.
    void roomCallFrame(const RealtimeFrame &frame);
    // The opening reached the realtime connection (made or not): page 1 was asked for first.
    void realtimeReached();
    // The application came back (after the realtime client was replaced) or went away.
    void resumed();
    void paused();

private:
    bool alive() const { return !m_disposed; }
    void setText(const QString &text, int caret);
    // Tells the screen the composer's text as the logic changed it.
    void showDraftText();
    void changed();
    void onResumed();
    QCoro::Task<> initialize();
    // The end of a send the screen is still open for.
    void endSend(const OptimisticSend::Outcome &outcome);

    ChatRoom m_room;
    ChatRoomView *m_view;
    RoomTimeline *m_timeline;
    RoomRealtimeLink *m_link;
    OptimisticSend *m_send;
    bool m_disposed = false;
    bool m_started = false;

    bool m_isSending = false;
    bool m_roomDeletedHandled = false;
    bool m_showStickerPanel = false;
    QList<User> m_roomUsers;
    ComposerDraft m_draft;
    MentionCompleter m_mentions;
};
