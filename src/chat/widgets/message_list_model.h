#pragma once

#include "chat/models/message.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <deque>
#include <optional>
#include <vector>

// The messages of one room screen, oldest first, and the rules by which pages, live messages,
// catch-ups and sends change them. Every message id is held at most once; only messages the hub
// has not confirmed (no id) can lack one. Each row has a key that stays with it for as long as it
// lives (through edits and the hub's confirmation), and a revision that grows with every change,
// so views cache per row and redo only what changed.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // quint64
        MessageIdRole,              // qint64, invalid for an unconfirmed message
        RevisionRole,               // quint64
    };

    // What a catch-up with page 1 did.
    struct CatchUp {
        int appended = 0;
        int inserted = 0; // unknown older messages put in their place
        int replaced = 0;
        int dropped = 0; // own unconfirmed copies replaced by the hub's copy
        // None of page 1 was loaded: the gap was larger than a page, the list is page 1 now.
        bool reloaded = false;
        bool changed() const { return appended + inserted + replaced + dropped > 0 || reloaded; }
    };

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const Message &at(int row) const { return m_rows[static_cast<size_t>(row)].message; }
    quint64 keyAt(int row) const { return m_rows[static_cast<size_t>(row)].key; }
    quint64 revisionAt(int row) const { return m_rows[static_cast<size_t>(row)].revision; }
    QList<Message> messages() const;
    // The row of the key, or of the first message with the id; -1 when none.
    int rowOfKey(quint64 key) const;
    int rowOfId(qint64 id) const;
    bool hasId(qint64 id) const { return m_idCount.contains(id); }

    // The folded long text of a row is shown whole.
    bool isExpanded(int row) const { return m_rows[static_cast<size_t>(row)].expanded; }
    void setExpanded(int row, bool expanded);

    // ---- the rules ----------------------------------------------------------------------
    // Page 1: the whole list is replaced, except the rows of sends still on their way, which
    // stay at the end with their keys.
    void replaceAll(const QList<Message> &messages);
    // An older page in its order at the front, leaving out ids already held. The number inserted.
    int prependOlder(const QList<Message> &messages);
    // A message at the end unless its id is held. An own unconfirmed copy with the same text is
    // dropped when the message is ownUserId's. False when nothing was appended.
    bool appendIfNew(const Message &message, std::optional<qint64> ownUserId = std::nullopt);
    // The optimistic copy of a send, at the end; its key.
    quint64 appendOptimistic(const Message &message);
    // Puts the hub's copy in place of the optimistic row: the hub gave none (or one without an
    // id) -> the copy becomes sent; another row already holds its id -> the optimistic row goes;
    // otherwise the hub's copy (sent) takes the row. False when the row is gone.
    bool markSent(quint64 key, const std::optional<Message> &hubCopy);
    bool removeKey(quint64 key);
    // The message was deleted on the hub: its rows go, and a catch-up fetched before the delete
    // was answered does not bring it back.
    void removeDeleted(qint64 id);
    // The first message with the id takes the new one (sent): an edit the hub answered, a live
    // update or new reactions. False when none holds the id.
    bool replaceFirstWithId(qint64 id, const Message &message);
    // Where the list's changes stand now: taken when a catch-up's fetch starts, so that the
    // catch-up leaves alone what changed while it was on its way.
    quint64 changeStamp() const { return m_nextRevision; }
    // Catch-up with page 1 (newest messages, oldest first): a known id whose text differs is
    // replaced; unknown messages newer than the newest loaded are appended in the hub's order,
    // older unknown ones go to their place by id; messages without an id are appended. When the
    // list held messages but none of page 1, the list becomes page 1. An own unconfirmed copy is
    // dropped when the hub's copy of it arrives (same sender and text). With fetchedAt (the
    // changeStamp when the fetch started), a message replaced since then keeps its newer copy,
    // and a deleted one stays out whenever the page was fetched.
    CatchUp applyCatchUp(const QList<Message> &page, std::optional<qint64> ownUserId = std::nullopt,
                         std::optional<quint64> fetchedAt = std::nullopt);

    // A short text of the row for assistive technology: sender (and "BOT" for a bot), the quote
    // of a reply when it is given, text, attachments, reactions, then the row's time line when
    // it is given ("送信中" while sending when it is not).
    static QString accessibleText(const Message &message, const std::optional<QString> &timeLine = std::nullopt,
                                  const QStringList &quote = {});

private:
    struct Row {
        Message message;
        quint64 key = 0;
        quint64 revision = 0;
        bool expanded = false;
    };
    Row makeRow(const Message &message);
    // Rows put in at a row, and a row's message replaced: the held ids follow.
    void insertRows(int at, std::vector<Row> rows);
    void insertRow(int at, const Message &message);
    void setMessage(int row, const Message &message);
    void countId(const Message &message, int delta);
    // The text of a sender's name, type or avatar is held once for all their messages.
    void shareTexts(Message &message);
    void changed(int row);
    // The row of an unconfirmed, already-sent copy by the user with that text; -1 when none.
    int staleOwnCopy(const Message &hubCopy, std::optional<qint64> ownUserId) const;
    void removeRow(int row);

    // A deque: an older page goes in at the front without moving the rows already there.
    std::deque<Row> m_rows;
    // How many rows hold each id (one, as the rules keep it).
    QHash<qint64, int> m_idCount;
    QSet<QString> m_sharedTexts;
    QSet<qint64> m_deletedIds;
    // The changeStamp at each message's last replacement (edit, live update, reactions).
    QHash<qint64, quint64> m_replacedAt;
    quint64 m_nextKey = 1;
    quint64 m_nextRevision = 1;
};
