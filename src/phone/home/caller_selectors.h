#pragma once

#include "chat/models/chat_room.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

class SipHomeViewLink;

// The two ways the phone screen chooses whom a call comes from: the caller-id prefix in the SIP
// flavour (the hub's prefixes, the cached list first), and the room whose phone number calls out
// in the chat flavour (the rooms that have one).
class CallerSelectors : public QObject {
    Q_OBJECT
public:
    // view: its flavour is the one the screen shows now.
    explicit CallerSelectors(const SipHomeViewLink &view, QObject *parent = nullptr);

    const QList<CallerIdPrefix> &visiblePrefixes() const { return m_visiblePrefixes; }
    const std::optional<CallerIdPrefix> &selectedPrefix() const { return m_selectedPrefix; }
    const QList<ChatRoom> &numberedRooms() const { return m_numberedRooms; }
    const std::optional<ChatRoom> &fromRoom() const { return m_fromRoom; }

    QCoro::Task<> loadCallerIdPrefixes();
    QCoro::Task<> loadNumberedRooms();
    void selectPrefix(qint64 id); // -1: none
    void selectFromRoom(qint64 roomId);
    // The dialled number as it goes out: behind the selected prefix, if any.
    QString applySelectedPrefix(const QString &dialled) const;

    // The active account's prefix group, named in the log lines.
    void setAccountPrefixGroup(std::optional<qint64> groupId) { m_accountPrefixGroupId = groupId; }
    // A selected prefix the list no longer holds is no longer selected.
    void dropSelectedPrefixIfHidden();
    void logPrefixVisibility() const;

    // outgoingOrAnswered: a call is placed or connected; the selectors are hidden meanwhile.
    bool showsPrefixSelector(bool outgoingOrAnswered) const;
    bool showsRoomSelector(bool outgoingOrAnswered) const;

signals:
    void changed();

private:
    QString accountGroupText() const;

    const SipHomeViewLink &m_view;
    std::optional<qint64> m_accountPrefixGroupId;
    QList<ChatRoom> m_numberedRooms;
    std::optional<ChatRoom> m_fromRoom;
    QList<CallerIdPrefix> m_visiblePrefixes;
    std::optional<CallerIdPrefix> m_selectedPrefix;
};
