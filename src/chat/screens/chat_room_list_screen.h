#pragma once

#include "chat/models/chat_room.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PlainLabel;
class QListWidget;
class QPushButton;

// The chat tab. Until the room list of its own is built, this is a plain picker: on request it
// lists the user's rooms and secret direct messages, and a click opens the room's screen.
class ChatRoomListScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatRoomListScreen(QWidget *parent = nullptr);

    QCoro::Task<> reload();
    QListWidget *list() const { return m_list; }
    QPushButton *loadButton() const { return m_load; }
    const QList<ChatRoom> &rooms() const { return m_rooms; }

private:
    void openRow(int row);

    QListWidget *m_list = nullptr;
    QPushButton *m_load = nullptr;
    PlainLabel *m_status = nullptr;
    QList<ChatRoom> m_rooms; // one per row, none for headers
    QList<int> m_rowToRoom;
    bool m_loading = false;
};
