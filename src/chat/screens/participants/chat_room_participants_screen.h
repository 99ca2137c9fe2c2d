#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/card_slot.h"
#include "chat/screens/participants/member_list.h"
#include "chat/screens/participants/room_participants_logic.h"

#include <QPointer>
#include <QSet>

#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QFrame;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Who belongs to a room and which desk phones ring for it: a thin page over
// RoomParticipantsLogic. A change of the logic's state builds again only the cards whose content
// changed; the member list and the invite field live on.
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
    enum class MembersLook { loading, empty, list };
    struct DevicesInputs {
        bool loading = false;
        bool canEdit = false;
        QList<RoomDevice> devices;
        QList<RoomDevice> candidates;
        QSet<qint64> busy;
        bool operator==(const DevicesInputs &) const = default;
    };
    struct OrgInputs {
        bool loading = false;
        QList<OrganizationMember> invitable;
        QSet<qint64> adding;
        bool operator==(const OrgInputs &) const = default;
    };

    void rebuild();
    QFrame *buildMembers();
    QFrame *buildDevices();
    QFrame *buildOrganization();
    QFrame *buildInvite();
    // The send button shows the spinner while an invitation is on its way.
    void updateSendButton();
    QWidget *deviceRow(const RoomDevice &device, bool candidate, QWidget *parent);
    void run(const QString &label, QCoro::Task<> &&task);

    RoomParticipantsLogic *m_logic = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QFrame *> m_cards;
    RoomAdminUi::CardSlot<MembersLook> m_membersCard;
    RoomAdminUi::CardSlot<DevicesInputs> m_devicesCard;
    RoomAdminUi::CardSlot<OrgInputs> m_orgCard;
    QFrame *m_inviteCard = nullptr;
    QPointer<MemberList> m_memberList;
    QPointer<QPushButton> m_send;
    bool m_sendInviting = false;
    QLineEdit *m_invite = nullptr;
};
