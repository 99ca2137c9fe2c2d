#pragma once

#include "chat/models/chat_room.h"
#include "chat/models/message.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class MessageListModel;

// The scroll of one room's message list, as the timeline reads and moves it: where the list
// stands, and the jumps to its end or back to an offset.
class MessageListScroll {
public:
    virtual ~MessageListScroll() = default;

    // The list is built (not the spinner, the error or the empty text).
    virtual bool isListAttached() const = 0;
    virtual int listOffset() const = 0;
    virtual int listDistanceToEnd() const = 0;
    // Jumps to the end while the list grows (never while the user scrolls).
    virtual void settleToBottom() = 0;
    virtual void jumpToOffsetLater(int offset) = 0;
    virtual void animateToBottom() = 0;
    // Calls RoomTimeline::updateJumpToBottom once the list has been laid out again.
    virtual void updateJumpToBottomLater() = 0;
};

// The messages of one room as the list shows them, kept in step with the hub: page 1 (and its
// retry), older pages as the list is scrolled to the top, the catch-up that merges what the hub
// has now, the read mark, the messages the room's channel brings, and the jump-to-latest button
// with its count of messages that came while the user read above. It is the one writer of the
// room's message model: the sends, edits, reactions and deletions of the room's other parts
// change it through the operations below, and everyone else reads it. It closes with the room's
// screen; from then on nothing is changed or shown, and the parts that wait on the hub check
// isOpen() before they go on.
class RoomTimeline : public QObject {
    Q_OBJECT
public:
    // Page size and scroll distances (logical pixels).
    static constexpr int pageSize = 50;
    static constexpr int loadMoreOffset = 100;
    static constexpr int olderPageExtraOffset = 100;
    static constexpr int nearBottomDistance = 150;
    static constexpr int jumpButtonDistance = 300;

    RoomTimeline(qint64 roomId, MessageListScroll &view, QObject *parent = nullptr);

    bool isOpen() const { return m_open; }
    // The room's screen closed.
    void close() { m_open = false; }

    // The messages, for reading; only the operations of the timeline change them.
    const MessageListModel *model() const { return m_model; }

    QCoro::Task<> loadMessages();
    // The retry of a failed page 1: the spinner again while it loads.
    QCoro::Task<> reloadMessages();
    QCoro::Task<> loadMoreMessages();
    // Page 1 again, merged into the list: what came while the channel was not heard.
    QCoro::Task<> backfillMessages();
    // The latest message seen is marked read at the hub, without waiting. One request at a time:
    // marks asked for while one is on its way go as one request when it ends. A request that
    // fails is posted again after 1, 2, 4, 8 and 16 s (readMarkRetries); a mark still owed
    // after that goes with the next one asked for.
    void markRoomRead();
    static constexpr int readMarkRetries = 5;

    // The list's scroll position changed.
    void onScroll();
    void updateJumpToBottom();
    // The jump-to-latest button.
    void jumpToBottom();
    bool isNearBottom() const;
    void scrollToBottom();

    // A message the room's channel brought (another member's: the user's own come through the
    // composer, or from another device through the next catch-up).
    void mergeSent(const Message &message);
    // A message changed as the room's channel told it.
    void mergeUpdated(const Message &message);

    // ---- what the room's other parts change ----------------------------------------------------
    // The copy of a message being sent, at the end of the list (shown as being sent); the key of
    // its row.
    quint64 appendOptimistic(const Message &copy);
    // The hub's answer to that send takes the copy's place (MessageListModel::markSent).
    void markSent(quint64 key, const std::optional<Message> &hubCopy);
    // The copy of a send that failed goes.
    void removeOptimistic(quint64 key);
    // The user's message as the hub stored it, for a send that showed no copy (one with files):
    // at the end unless its id is held; an own copy with the same text gives way to it.
    void appendSent(const Message &message);
    // The first message with the id becomes the hub's copy (an edit the hub saved).
    void replaceFirstWithId(qint64 id, const Message &message);
    // The message with the id keeps what it is now (it may have been edited meanwhile) with the
    // reactions the hub listed.
    void setReactions(qint64 id, const QList<MessageReaction> &reactions);
    // The message was deleted on the hub: it goes, and no catch-up brings it back.
    void removeDeleted(qint64 id);
    // The folded long text of the row is shown whole, or folded again.
    void toggleFolded(int row);

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool hasMore() const { return m_hasMore; }
    int page() const { return m_page; }
    bool showJumpToBottom() const { return m_showJumpToBottom; }
    int newMessageCount() const { return m_newMessageCount; }
    const std::optional<StorageQuota> &storageQuota() const { return m_storageQuota; }

signals:
    // A field of the timeline changed (not the messages: the model tells those); the screen
    // shows it again.
    void changed();
    // Page 1 answered that the room is not there.
    void roomNotFound();

private:
    bool alive() const { return m_open; }
    void notify();
    QCoro::Task<> postReadMarks();

    qint64 m_roomId;
    MessageListScroll &m_view;
    MessageListModel *m_model;
    bool m_open = true;

    bool m_isLoading = true;
    std::optional<QString> m_loadError;
    int m_page = 1;
    bool m_hasMore = true;
    bool m_isLoadingMore = false;
    bool m_showJumpToBottom = false;
    int m_newMessageCount = 0;
    std::optional<StorageQuota> m_storageQuota;
    bool m_readMarkOwed = false;     // a message was seen since the last request was posted
    bool m_postingReadMarks = false; // postReadMarks runs
};
