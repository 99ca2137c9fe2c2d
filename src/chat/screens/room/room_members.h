#pragma once

#include "chat/models/user.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The room's members as the hub lists them: loaded when the room opens and again when the
// participants screen changed them. The composer's mentions, the list's highlighting and the
// participant bar follow them. A failed load keeps the members as they were; nothing changes
// once the room closed.
class RoomMembers : public QObject {
    Q_OBJECT
public:
    explicit RoomMembers(qint64 roomId, QObject *parent = nullptr);

    const QList<User> &users() const { return m_users; }
    // Their names, in the hub's order.
    QStringList names() const;

    QCoro::Task<> loadRoomUsers();
    // The room closed: no load changes the members after this.
    void close() { m_open = false; }

signals:
    void changed();

private:
    qint64 m_roomId;
    bool m_open = true;
    QList<User> m_users;
};
