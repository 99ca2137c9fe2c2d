#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/room_participants_logic.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QFrame;
class QLineEdit;
class QVBoxLayout;

// Who belongs to a room and which desk phones ring for it: a thin page over
// RoomParticipantsLogic. Its cards are rebuilt from the logic's state; the invite field lives on.
class ChatRoomParticipantsScreen : public QWidget, public RoomParticipantsView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("room-participants");

    explicit ChatRoomParticipantsScreen(ChatRoom room, QWidget *parent = nullptr);
    ~ChatRoomParticipantsScreen() override;

    // Pushes the screen for the room on the context's navigator (route "room-participants") and
    // completes with its result: true after a change of members, admins or devices.
    static QCoro::Task<QVariant> open(QWidget *context, ChatRoom room);

    RoomParticipantsLogic *logic() const { return m_logic; }
    // The member menu of that member ("管理者にする" or "管理者権限を解除", then "ユーザーを削除").
    QCoro::Task<> openMemberMenu(User member);

    // ---- RoomParticipantsView ---------------------------------------------------------------------
    void showMessage(const QString &text) override;
    QCoro::Task<bool> confirmDetach(QString deviceName) override;

private:
    void rebuild();
    QFrame *buildMembers();
    QFrame *buildDevices();
    QFrame *buildOrganisation();
    QFrame *buildInvite();
    QWidget *deviceRow(const RoomDevice &device, bool candidate, QWidget *parent);
    void run(const char *label, QCoro::Task<> &&task);

    RoomParticipantsLogic *m_logic = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QFrame *> m_cards;
    QLineEdit *m_invite = nullptr;
};
