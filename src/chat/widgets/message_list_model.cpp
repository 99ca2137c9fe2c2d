/*
 * Holds the messages of a list as rows and merges what arrives from several sides: pages, single
 * new messages, the user's own sends, edits and deletions. Each row has a key that stays with it
 * while its position shifts, and a revision that grows when its content changes, so views can keep
 * work per row. Insertions, removals and replacements go through a few helpers that also keep the
 * count of ids right; that count answers quickly whether an id is already loaded. An own message
 * starts without an id and is later confirmed, replaced or dropped when the hub's copy turns up.
 */
#include "chat/widgets/message_list_model.h"

#include "ui/accessible_rows.h"

#include <QHash>
#include <QSet>

#include <algorithm>

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, which views check by asking with a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const Row &row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return accessibleText(row.message);
    case KeyRole:
        return QVariant::fromValue(row.key);
    case MessageIdRole:
        return row.message.id ? QVariant::fromValue(*row.message.id) : QVariant();
    case RevisionRole:
        return QVariant::fromValue(row.revision);
    default:
        return {};
    }
}

QList<Message> MessageListModel::messages() const
{
    QList<Message> out;
    out.reserve(count());
    for (const Row &r : m_rows) {
        out << r.message;
    }
    return out;
}

// Walks the rows, because positions shift with each insertion while keys don't; -1 when the row is
// gone.
int MessageListModel::rowOfKey(quint64 key) const
{
    for (int i = 0; i < count(); ++i) {
        if (m_rows[static_cast<size_t>(i)].key == key) {
            return i;
        }
    }
    return -1;
}

int MessageListModel::rowOfId(qint64 id) const
{
    // Spares the walk for an id that isn't loaded. With a repeated id the first row is returned.
    if (!hasId(id)) {
        return -1;
    }
    for (int i = 0; i < count(); ++i) {
        if (m_rows[static_cast<size_t>(i)].message.id == id) {
            return i;
        }
    }
    return -1;
}

MessageListModel::Row MessageListModel::makeRow(const Message &message)
{
    Row row;
    row.message = message;
    shareTexts(row.message);
    // Both counters only go up, so a message that is loaded again gets a new key and can't be
    // mistaken for its former row.
    row.key = m_nextKey++;
    row.revision = m_nextRevision++;
    return row;
}

void MessageListModel::shareTexts(Message &message)
{
    // QString copies share their data, so assigning the held string frees the duplicate: a hundred
    // messages of one sender keep a single copy of the name.
    const auto share = [this](QString &text) {
        if (text.isEmpty()) {
            return;
        }
        const auto held = m_sharedTexts.constFind(text);
        if (held != m_sharedTexts.constEnd()) {
            text = *held;
        } else {
            m_sharedTexts.insert(text);
        }
    };
    share(message.sender);
    share(message.senderType);
    if (message.senderAvatarUrl) {
        share(*message.senderAvatarUrl);
    }
}

// Counts instead of a plain set, because an id may stand on more than one row for a while: with
// two rows of id 7, removing one leaves 1 and the id still counts as loaded. Entries are erased at
// zero.
void MessageListModel::countId(const Message &message, int delta)
{
    if (!message.id) {
        return;
    }
    auto it = m_idCount.find(*message.id);
    if (it == m_idCount.end()) {
        if (delta > 0) {
            m_idCount.insert(*message.id, delta);
        }
        return;
    }
    *it += delta;
    if (*it <= 0) {
        m_idCount.erase(it);
    }
}

// The position must lie between 0 and count(). An empty batch returns early, since it would
// announce a range that ends before it starts.
void MessageListModel::insertRows(int at, std::vector<Row> rows)
{
    if (rows.empty()) {
        return;
    }
    // The last row is inclusive: three rows at 0 are announced as 0 to 2.
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    for (const Row &r : rows) {
        countId(r.message, 1);
    }
    m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void MessageListModel::insertRow(int at, const Message &message)
{
    std::vector<Row> rows;
    rows.push_back(makeRow(message));
    insertRows(at, std::move(rows));
}

// Swaps the message but keeps key, revision and expanded state. The old id is counted out before
// it is overwritten. Views hear nothing of it until the caller calls changed().
void MessageListModel::setMessage(int row, const Message &message)
{
    Row &r = m_rows[static_cast<size_t>(row)];
    countId(r.message, -1);
    r.message = message;
    shareTexts(r.message);
    countId(r.message, 1);
}

void MessageListModel::changed(int row)
{
    // The new revision comes before the signal, so whoever reacts to it by asking again already
    // sees that a kept layout is out of date.
    m_rows[static_cast<size_t>(row)].revision = m_nextRevision++;
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

void MessageListModel::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    // Must come before the erase, while the message can still be read.
    countId(m_rows[static_cast<size_t>(row)].message, -1);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void MessageListModel::setExpanded(int row, bool expanded)
{
    // An unchanged state returns here without a new revision, so the row isn't laid out again.
    if (row < 0 || row >= count() || m_rows[static_cast<size_t>(row)].expanded == expanded) {
        return;
    }
    m_rows[static_cast<size_t>(row)].expanded = expanded;
    changed(row);
}

void MessageListModel::replaceAll(const QList<Message> &messages)
{
    // Sends still on their way keep their rows (and keys): their answer confirms or removes them.
    std::vector<Row> sending;
    for (Row &r : m_rows) {
        if (!r.message.id && r.message.sendStatus == MessageSendStatus::sending) {
            sending.push_back(std::move(r));
        }
    }
    beginResetModel();
    m_rows.clear();
    QSet<qint64> seen;
    for (const Message &m : messages) {
        // The first copy of a repeated id wins; messages without an id can't be compared and all
        // go in.
        if (m.id && seen.contains(*m.id)) {
            continue;
        }
        if (m.id) {
            seen.insert(*m.id);
        }
        m_rows.push_back(makeRow(m));
    }
    // Sends still on their way go below the new messages, whatever their place was before.
    m_rows.insert(m_rows.end(), std::make_move_iterator(sending.begin()), std::make_move_iterator(sending.end()));
    // The rows were put in directly, not through insertRows(), so the counts are made from
    // scratch.
    m_idCount.clear();
    for (const Row &r : m_rows) {
        countId(r.message, 1);
    }
    endResetModel();
}

int MessageListModel::prependOlder(const QList<Message> &messages)
{
    // What the page costs: the ids held are looked up, not gathered again for every page.
    QSet<qint64> taken;
    std::vector<Row> front;
    for (const Message &m : messages) {
        // Skips ids that are already loaded as well as repeats within the page.
        if (m.id && (hasId(*m.id) || taken.contains(*m.id))) {
            continue;
        }
        if (m.id) {
            taken.insert(*m.id);
        }
        front.push_back(makeRow(m));
    }
    // Taken before the move empties the batch. The result is the number of rows really added: 28
    // for a page of 30 with two known ones.
    const int n = static_cast<int>(front.size());
    insertRows(0, std::move(front));
    return n;
}

// Finds an own message that was marked as sent without learning its id, so that the hub's copy can
// take its place. Sender and content are all there is to match by; of several equal ones the
// oldest is taken, one per call. Rows still sending are passed over, as markSent() or removeKey()
// settles them by key.
int MessageListModel::staleOwnCopy(const Message &hubCopy, std::optional<qint64> ownUserId) const
{
    if (!ownUserId || !hubCopy.id || hubCopy.userId != *ownUserId) {
        return -1;
    }
    for (int i = 0; i < count(); ++i) {
        const Message &m = m_rows[static_cast<size_t>(i)].message;
        if (!m.id && m.sendStatus == MessageSendStatus::sent && m.userId == *ownUserId
            && m.content == hubCopy.content) {
            return i;
        }
    }
    return -1;
}

bool MessageListModel::appendIfNew(const Message &message, std::optional<qint64> ownUserId)
{
    if (message.id && hasId(*message.id)) {
        return false;
    }
    // The stale row is removed, not updated, so the message moves to the end and gets a new key.
    if (const int stale = staleOwnCopy(message, ownUserId); stale >= 0) {
        removeRow(stale);
    }
    insertRow(count(), message);
    return true;
}

quint64 MessageListModel::appendOptimistic(const Message &message)
{
    insertRow(count(), message);
    // The key is the caller's handle for markSent() or removeKey(), since the row may have moved
    // by the time the answer comes.
    return m_rows.back().key;
}

bool MessageListModel::markSent(quint64 key, const std::optional<Message> &hubCopy)
{
    const int row = rowOfKey(key);
    if (row < 0) {
        return false;
    }
    const Row &r = m_rows[static_cast<size_t>(row)];
    // Without an id only the status can change; staleOwnCopy() can then match this row when the
    // hub's copy arrives.
    if (!hubCopy || !hubCopy->id) {
        setMessage(row, r.message.copyWith(std::nullopt, MessageSendStatus::sent));
        changed(row);
        return true;
    }
    // Leaves this row out of the count. If the hub's copy, say id 7, was already appended on its
    // own, the count is 1 against 0 and this row goes; if this row itself carries id 7, it is 1
    // against 1 and the row is updated.
    const int ownCount = r.message.id == hubCopy->id ? 1 : 0;
    if (m_idCount.value(*hubCopy->id) > ownCount) {
        removeRow(row);
        return true;
    }
    setMessage(row, hubCopy->copyWith(std::nullopt, MessageSendStatus::sent));
    changed(row);
    return true;
}

bool MessageListModel::removeKey(quint64 key)
{
    const int row = rowOfKey(key);
    if (row < 0) {
        return false;
    }
    removeRow(row);
    return true;
}

bool MessageListModel::replaceFirstWithId(qint64 id, const Message &message)
{
    const int row = rowOfId(id);
    if (row < 0) {
        return false;
    }
    setMessage(row, message.copyWith(std::nullopt, MessageSendStatus::sent));
    // Notes the very number that changed() hands out next, so it must come before that call.
    // applyCatchUp() compares it with the start of a fetch: a replacement at 52 outlasts a page
    // fetched at 50.
    m_replacedAt.insert(id, m_nextRevision);
    changed(row);
    return true;
}

void MessageListModel::removeDeleted(qint64 id)
{
    // Remembered even when the message isn't loaded, so that a page fetched before the deletion
    // can't bring it back in applyCatchUp().
    m_deletedIds.insert(id);
    // Looks the id up again after each removal, because it may stand on several rows and positions
    // shift.
    for (int row = rowOfId(id); row >= 0; row = rowOfId(id)) {
        removeRow(row);
    }
}

MessageListModel::CatchUp MessageListModel::applyCatchUp(const QList<Message> &fetched, std::optional<qint64> ownUserId,
                                                         std::optional<quint64> fetchedAt)
{
    CatchUp result;
    QList<Message> page;
    for (const Message &m : fetched) {
        if (!m.id || !m_deletedIds.contains(*m.id)) {
            page << m;
        }
    }
    // The page's copy of a message replaced after the fetch started is older than the list's.
    const auto replacedSince = [&](qint64 id) {
        const auto replaced = m_replacedAt.constFind(id);
        return fetchedAt && replaced != m_replacedAt.constEnd() && *replaced >= *fetchedAt;
    };
    // Index by id; for a repeated id the later position counts.
    QHash<qint64, int> index;
    std::optional<qint64> newest;
    for (int i = 0; i < count(); ++i) {
        if (const auto &id = m_rows[static_cast<size_t>(i)].message.id) {
            index.insert(*id, i);
            newest = newest ? std::max(*newest, *id) : *id;
        }
    }
    // The list starts over only if both sides hold something and share no id. With no ids loaded,
    // or an empty page, there is no hole to fear and the normal merge goes on.
    const bool anyKnown =
        std::any_of(page.begin(), page.end(), [&](const Message &m) { return m.id && index.contains(*m.id); });
    if (!index.isEmpty() && !page.isEmpty() && !anyKnown) {
        // Everything loaded is older than page 1: the messages between are not known. Start
        // again from page 1 rather than show a list with a hole in it (sends on their way stay).
        replaceAll(page);
        result.reloaded = true;
        return result;
    }

    // Messages are sorted into three groups first and applied afterwards, because the positions in
    // the index hold only while no row is added or removed.
    QList<std::pair<int, Message>> replacements;
    QList<Message> newer;
    QList<Message> older;
    QSet<qint64> taken;
    for (const Message &m : page) {
        if (m.id && index.contains(*m.id)) {
            const int at = index.value(*m.id);
            if (m_rows[static_cast<size_t>(at)].message.content != m.content && !replacedSince(*m.id)) {
                replacements.append({at, m});
            }
            continue;
        }
        if (m.id && taken.contains(*m.id)) {
            continue;
        }
        if (m.id) {
            taken.insert(*m.id);
        }
        // With 10, 12 and 15 loaded, a page of 11, 12 and 16 sends 16 to the newer group and 11 to
        // the older one, to be inserted before 12. Messages without an id count as newer.
        if (!m.id || !newest || *m.id > *newest) {
            newer << m;
        } else {
            older << m;
        }
    }
    // Replacements go first, while their positions still hold; the insertions below shift them.
    for (const auto &[at, m] : replacements) {
        setMessage(at, m.copyWith(std::nullopt, MessageSendStatus::sent));
        changed(at);
        ++result.replaced;
    }
    for (const Message &m : older) {
        // Before the first loaded message with a larger id.
        int at = count();
        for (int i = 0; i < count(); ++i) {
            const auto &id = m_rows[static_cast<size_t>(i)].message.id;
            // The message's own id is certain to be set here, since those without one went to the
            // newer group.
            if (id && *id > *m.id) {
                at = i;
                break;
            }
        }
        insertRow(at, m);
        ++result.inserted;
    }
    for (const Message &m : newer) {
        // Removing a row shortens the list, so the end is read again for the insertion.
        if (const int stale = staleOwnCopy(m, ownUserId); stale >= 0) {
            removeRow(stale);
            ++result.dropped;
        }
        insertRow(count(), m);
        ++result.appended;
    }
    return result;
}

QString MessageListModel::accessibleText(const Message &message, const std::optional<QString> &timeLine,
                                         const QStringList &quote)
{
    QStringList parts;
    if (!message.isSystem()) {
        parts << message.sender;
    }
    if (message.isWebhook()) {
        parts << QStringLiteral("BOT");
    }
    if (message.replyTo) {
        // A caller that passes no quote still gets the bare word for a reply.
        parts << (quote.isEmpty() ? QStringLiteral("返信") : QStringLiteral("返信 ") + quote.join(QLatin1Char(' ')));
    }
    if (!message.content.isEmpty()) {
        parts << message.content;
    }
    for (const Attachment &a : message.attachments) {
        parts << QStringLiteral("添付ファイル ") + a.name.value_or(QStringLiteral("file"));
    }
    for (const MessageReaction &r : message.reactions) {
        parts << r.emoji + QLatin1Char(' ') + QString::number(r.count);
    }
    // A time line that is given replaces the status text, even when empty. Only without one, as in
    // data(), is a send on its way named by the branch below.
    if (timeLine) {
        if (!timeLine->isEmpty()) {
            parts << *timeLine;
        }
    } else if (message.sendStatus == MessageSendStatus::sending) {
        parts << QStringLiteral("送信中");
    }
    return Accessibility::rowText(parts);
}
