#pragma once

#include "chat/models/chat_room.h"
#include "chat/models/message.h"
#include "chat/models/user.h"
#include "chat/services/reverb_service.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class MessageListModel;
class OneShotEvent;

// A file chosen for the next message: read from its path while it is sent.
struct PendingFile {
    QString name;
    qint64 size = 0;
    QString path;

    bool operator==(const PendingFile &) const = default;
};

// The choices of the composer's options sheet.
enum class ComposerOption { attachFile = 0, notifyNow = 1, notifyAt = 2 };

// What the room's logic needs of its screen: the list's scroll position, the composer's text,
// messages, pickers and leaving the screen.
class ChatRoomView {
public:
    virtual ~ChatRoomView() = default;

    // ---- the message list --------------------------------------------------------------------
    // The list is built (not the spinner, the error or the empty text).
    virtual bool isListAttached() const = 0;
    virtual int listOffset() const = 0;
    virtual int listDistanceToEnd() const = 0;
    // Jumps to the end while the list grows (never while the user scrolls).
    virtual void settleToBottom() = 0;
    virtual void jumpToOffsetLater(int offset) = 0;
    virtual void animateToBottom() = 0;
    // Calls ChatRoomLogic::updateJumpToBottom once the list has been laid out again.
    virtual void updateJumpToBottomLater() = 0;

    // ---- the rest of the screen ----------------------------------------------------------------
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
class ChatRoomLogic : public QObject {
    Q_OBJECT
public:
    ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent = nullptr);
    ~ChatRoomLogic() override;

    // Page size and scroll distances (logical pixels).
    static constexpr int pageSize = 50;
    static constexpr int loadMoreOffset = 100;
    static constexpr int olderPageExtraOffset = 100;
    static constexpr int nearBottomDistance = 150;
    static constexpr int jumpButtonDistance = 300;
    static constexpr int maxPendingFiles = 10;
    static constexpr int mentionCandidateLimit = 8;
    // The longest wait for the hub's confirmation of a subscription before catching up anyway.
    static constexpr int subscriptionWaitMs = 5000;

    const ChatRoom &room() const { return m_room; }
    MessageListModel *model() const { return m_model; }

    // Opening: page 1, the read mark, the realtime channel, the members; follows the lifecycle.
    void start();
    // Closing: no realtime connection and nothing shown after this.
    void dispose();
    bool isOpen() const { return !m_disposed; }

    // ---- history ---------------------------------------------------------------------------
    QCoro::Task<> loadMessages();
    // The retry of a failed page 1: the spinner again while it loads.
    QCoro::Task<> reloadMessages();
    QCoro::Task<> loadMoreMessages();
    // The list's scroll position changed.
    void onScroll();
    void updateJumpToBottom();
    // The jump-to-latest button.
    void jumpToBottom();
    bool isNearBottom() const;
    void scrollToBottom();
    QCoro::Task<> backfillMessages();
    void markRoomRead();
    void handleRoomDeleted();

    // ---- realtime ----------------------------------------------------------------------------
    QCoro::Task<bool> connectReverb();
    QCoro::Task<> reconnectReverb();
    QCoro::Task<> onReverbReconnected(QPointer<ReverbService> client);
    void onReverbMessage(const QJsonObject &frame);
    ReverbService *reverb() const { return m_reverb; }
    // The object a room frame carries: under "data", up to three levels deep, each level an
    // object or JSON text; none for anything else.
    static std::optional<QJsonObject> frameData(const QJsonObject &frame);
    // The message of a "message.sent" or "message.updated" frame (its frameData).
    static std::optional<Message> parseIncomingMessage(const QJsonObject &frame);
    // How the frame's data names a room other than roomId: its "room_id", or else its "id",
    // unless that is roomId as an integer or decimal text. None when it names roomId or no room
    // (a frame naming none is about the room of its channel).
    static std::optional<QJsonValue> otherRoomNamedBy(const QJsonObject &frame, qint64 roomId);

    // ---- the composer ------------------------------------------------------------------------
    // The composer's text and selection as typed (the mention query follows them).
    void setComposerValue(const QString &text, int selectionStart, int selectionEnd);
    const QString &composerText() const { return m_text; }
    int caret() const { return m_selectionEnd; }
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
    bool canStartReply() const { return !m_isSending && !m_editingMessage; }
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
    // The content trimmed, else "📎 添付ファイル" for a message with files, else "".
    static QString previewText(const Message &message);

    // ---- mentions ----------------------------------------------------------------------------
    void updateMentionQuery();
    void hideMentionOverlay();
    bool mentionActive() const;
    void selectMentionMember(const User &user);
    void selectMentionAll();
    void replaceMentionQuery(const QString &replacement);
    struct ResolvedMentions {
        QList<qint64> ids;
        bool all = false;
    };
    // The picked members whose mention is still in the text (longest name first, so "@山田太郎"
    // is not also "@山田"), and "@all" when it was picked and is still there.
    ResolvedMentions resolveMentions(const QString &text) const;

    // ---- members -----------------------------------------------------------------------------
    QCoro::Task<> loadRoomUsers();
    QStringList memberNames() const;

    // ---- state -------------------------------------------------------------------------------
    bool isMine(const Message &message) const;
    // Phone numbers in texts are tappable: the chat variant and a room with a number.
    bool phoneLinkifyEnabled() const;
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool hasMore() const { return m_hasMore; }
    int page() const { return m_page; }
    bool showJumpToBottom() const { return m_showJumpToBottom; }
    int newMessageCount() const { return m_newMessageCount; }
    bool isSending() const { return m_isSending; }
    bool roomDeletedHandled() const { return m_roomDeletedHandled; }
    const QList<PendingFile> &pendingFiles() const { return m_pendingFiles; }
    const std::optional<Message> &editingMessage() const { return m_editingMessage; }
    const std::optional<Message> &replyingTo() const { return m_replyingTo; }
    const QList<Attachment> &editingAttachments() const { return m_editingAttachments; }
    bool showStickerPanel() const { return m_showStickerPanel; }
    void setShowStickerPanel(bool show);
    const QList<User> &roomUsers() const { return m_roomUsers; }
    const QList<QPair<qint64, QString>> &selectedMentions() const { return m_selectedMentions; }
    bool mentionAll() const { return m_mentionAll; }
    const QList<User> &mentionCandidates() const { return m_mentionCandidates; }
    bool offerMentionAll() const { return m_offerMentionAll; }
    int mentionStart() const { return m_mentionStart; }
    int mentionEnd() const { return m_mentionEnd; }
    const std::optional<StorageQuota> &storageQuota() const { return m_storageQuota; }
    bool notifyNow() const { return m_notifyNow; }
    const std::optional<QDateTime> &notifyAt() const { return m_notifyAt; }

signals:
    // The room's members changed (the list's mentions follow them).
    void membersChanged();
    // A room-call frame of the room's channel ("room.call.started", "room.call.ended",
    // "room.call.failed"), for the room's calls.
    void roomCallFrame(const QJsonObject &frame);
    // The opening reached the realtime connection (made or not): page 1 was asked for first.
    void realtimeReached();
    // The application came back (after the realtime client was replaced) or went away.
    void resumed();
    void paused();

private:
    bool alive() const { return !m_disposed; }
    void setText(const QString &text, int caret);
    void changed();
    void onResumed();
    void handleMessageSent(const QJsonObject &frame);
    void handleMessageUpdated(const QJsonObject &frame);
    QCoro::Task<> initialize();
    QCoro::Task<bool> subscribe(QPointer<ReverbService> client);
    void dropReverb();

    ChatRoom m_room;
    ChatRoomView *m_view;
    MessageListModel *m_model;
    QPointer<ReverbService> m_reverb;
    QMetaObject::Connection m_reverbSubscription;
    std::shared_ptr<OneShotEvent> m_subscribed;
    bool m_disposed = false;
    bool m_started = false;

    bool m_showJumpToBottom = false;
    int m_newMessageCount = 0;
    bool m_isLoading = true;
    std::optional<QString> m_loadError;
    bool m_isSending = false;
    bool m_roomDeletedHandled = false;
    QList<PendingFile> m_pendingFiles;
    std::optional<Message> m_editingMessage;
    std::optional<Message> m_replyingTo;
    bool m_showStickerPanel = false;
    QList<Attachment> m_editingAttachments;
    int m_page = 1;
    bool m_hasMore = true;
    bool m_isLoadingMore = false;
    QList<User> m_roomUsers;
    QList<QPair<qint64, QString>> m_selectedMentions;
    bool m_mentionAll = false;
    QList<User> m_mentionCandidates;
    bool m_offerMentionAll = false;
    int m_mentionStart = -1;
    int m_mentionEnd = -1;
    std::optional<StorageQuota> m_storageQuota;
    bool m_notifyNow = false;
    std::optional<QDateTime> m_notifyAt;

    QString m_text;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
};
