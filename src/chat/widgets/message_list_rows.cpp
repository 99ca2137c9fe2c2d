/*
 * Relays a message model to a view as a list that can carry one additional row at the top. The
 * source's row signals are passed on with their row numbers moved by offset(), which is 1 while
 * the spinner row exists and 0 otherwise. No rows are copied: count and data are read from the
 * source on demand, so the begin and end calls here must stay paired with the source's own
 * signals.
 */
#include "chat/widgets/message_list_rows.h"

#include "chat/widgets/message_list_model.h"

MessageListRows::MessageListRows(const MessageListModel *messages, QObject *parent)
    : QAbstractListModel(parent), m_messages(messages)
{
    // The messages' model inserts, removes, resets and changes rows; this list follows each,
    // one row further down while the spinner row is there.
    connect(messages, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) {
                // With the spinner row there, messages inserted at 0 to 19 are announced as rows 1
                // to 20, so the spinner row keeps its place at 0.
                beginInsertRows(QModelIndex(), first + offset(), last + offset());
            });
    connect(messages, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
    connect(messages, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                beginRemoveRows(QModelIndex(), first + offset(), last + offset());
            });
    connect(messages, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(messages, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(messages, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(messages, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                emit dataChanged(index(topLeft.row() + offset()), index(bottomRight.row() + offset()), roles);
            });
}

void MessageListRows::setSpinnerShown(bool shown)
{
    // Announcing a state that already holds would tell views of a second row 0 that rowCount()
    // does not have.
    if (shown == m_spinner) {
        return;
    }
    if (shown) {
        beginInsertRows(QModelIndex(), 0, 0);
        // The flag flips between begin and end because rowCount() and the row mappings read it:
        // views must see the old count before and the new one after.
        m_spinner = true;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), 0, 0);
        m_spinner = false;
        endRemoveRows();
    }
}

int MessageListRows::messageRow(int listRow) const
{
    const int row = listRow - offset();
    return row >= 0 && row < m_messages->count() ? row : -1;
}

int MessageListRows::listRow(int messageRow) const
{
    return messageRow >= 0 && messageRow < m_messages->count() ? messageRow + offset() : -1;
}

QModelIndex MessageListRows::messageIndex(const QModelIndex &listIndex) const
{
    if (!listIndex.isValid() || listIndex.model() != this) {
        return {};
    }
    const int row = messageRow(listIndex.row());
    return row >= 0 ? m_messages->index(row) : QModelIndex();
}

void MessageListRows::setReading(std::function<QString(int)> reading) { m_reading = std::move(reading); }

QString MessageListRows::spinnerText() { return QStringLiteral("以前のメッセージを読み込み中"); }

int MessageListRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_messages->count() + offset();
}

QVariant MessageListRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const int row = messageRow(index.row());
    // The range check above leaves only the spinner row without a message: list row 0 maps to 0 -
    // 1 = -1.
    if (row < 0) {
        switch (role) {
        case SpinnerRole:
            return true;
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return spinnerText();
        default:
            return {};
        }
    }
    switch (role) {
    case SpinnerRole:
        return false;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (m_reading) {
            return m_reading(row);
        }
        break;
    default:
        break;
    }
    return m_messages->data(m_messages->index(row), role);
}
