#pragma once

#include <QAbstractListModel>

#include <functional>

class MessageListModel;

// The rows the message list shows: the room's messages in their order and, while an older page
// loads, one row of its own above them with a small spinner (so the spinner never lies over the
// first message). The list's row i is message i, or message i - 1 while the spinner row is there.
class MessageListRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // bool: the row is the spinner row.
        SpinnerRole = Qt::UserRole + 100,
    };

    explicit MessageListRows(const MessageListModel *messages, QObject *parent = nullptr);

    const MessageListModel *messages() const { return m_messages; }

    void setSpinnerShown(bool shown);
    bool isSpinnerShown() const { return m_spinner; }

    // The message of a list row (-1 for the spinner row) and the list row of a message.
    int messageRow(int listRow) const;
    int listRow(int messageRow) const;
    // The index in the messages' model of a row of this list; invalid for the spinner row.
    QModelIndex messageIndex(const QModelIndex &listIndex) const;

    // What assistive technology reads for a message (row of the messages' model); the messages'
    // own text when none is set.
    void setReading(std::function<QString(int messageRow)> reading);
    // The reading of the spinner row.
    static QString spinnerText();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    int offset() const { return m_spinner ? 1 : 0; }

    const MessageListModel *m_messages;
    bool m_spinner = false;
    std::function<QString(int)> m_reading;
};
