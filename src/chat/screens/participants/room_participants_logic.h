#pragma once

#include "chat/models/chat_room.h"
#include "chat/models/room_device.h"
#include "chat/models/user.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What the participants logic needs of its screen.
class RoomParticipantsView {
public:
    virtual ~RoomParticipantsView() = default;
    virtual void showMessage(const QString &text) = 0;
    // "電話機を外す": true only when the user chose "外す".
    virtual QCoro::Task<bool> confirmDetach(QString deviceName) = 0;
};

namespace RoomParticipantsRules {
// The label of the member menu's admin entry; none for the owner, who has no menu.
std::optional<QString> adminMenuLabel(const QString &role);
// The name of a role in the room: "オーナー", "管理者", "メンバー"; none for any other role.
std::optional<QString> roleLabel(const QString &role);
// The line under a member's name: the role as the hub gave it ("member" when it sent none).
QString roleText(const QString &role);
// A device's detail line: its vendor and its identifier, the empty ones left out, joined by " / ".
QString deviceDetail(const RoomDevice &device);
// The letter in an organisation member's circle: the first character of the name, "?" without one.
QString initialOf(const QString &name);
// The line under an organisation member's name: the e-mail address, else the phone number.
std::optional<QString> orgMemberSubtitle(const OrganizationMember &member);
} // namespace RoomParticipantsRules

// Who belongs to one room and which desk phones ring for it, without pixels: the three loads
// (members and organisation together, devices once the members have answered), the member menu's
// admin change and removal, the ring switch, attaching and detaching devices, adding organisation
// members and invitations. Messages are shown only while the logic (the screen) still exists.
// One action per control is in flight at a time: an invitation, an added member or a device's
// attach or detach asked for again while it is on its way is ignored.
class RoomParticipantsLogic : public QObject {
    Q_OBJECT
public:
    RoomParticipantsLogic(ChatRoom room, RoomParticipantsView *view, QObject *parent = nullptr);

    // Starts the member and organisation loads side by side; the device load follows the members.
    void open();

    const QList<User> &members() const { return m_members; }
    bool loadingMembers() const { return m_loadingMembers; }
    const std::optional<qint64> &ownerUserId() const { return m_ownerUserId; }
    const QList<RoomDevice> &devices() const { return m_devices; }
    bool loadingDevices() const { return m_loadingDevices; }
    const QList<RoomDevice> &candidates() const { return m_candidates; }
    bool deviceBusy(qint64 deviceId) const { return m_busyDevices.contains(deviceId); }
    bool loadingOrgMembers() const { return m_loadingOrgMembers; }
    bool adding(qint64 memberId) const { return m_adding.contains(memberId); }
    bool inviting() const { return m_inviting; }
    QString inviteText() const { return m_inviteText; }
    void setInviteText(const QString &text) { m_inviteText = text; }
    // The screen's result: a member, admin or device change succeeded.
    bool changed() const { return m_changed; }

    // The owner is known and is the signed-in user: devices may be changed.
    bool canEdit() const;
    // The organisation's members not in the room, in the organisation's order.
    QList<OrganizationMember> invitableOrgMembers() const;
    // The devices card is shown while loading or when there is a device or something to attach.
    bool showDevicesCard() const;
    // The organisation card is shown while loading or when the organisation has members.
    bool showOrgCard() const;

    QCoro::Task<> loadRoomUsers();
    QCoro::Task<> loadOrgMembers();
    QCoro::Task<> loadDevices();

    QCoro::Task<> toggleAdmin(User member);
    QCoro::Task<> removeUser(User member);
    QCoro::Task<> toggleDeviceRing(RoomDevice device, bool ring);
    QCoro::Task<> removeDevice(RoomDevice device);
    QCoro::Task<> addDevice(RoomDevice device);
    QCoro::Task<> addOrgMember(OrganizationMember member);
    QCoro::Task<> inviteByIdentifier();

signals:
    void stateChanged();
    // The invitation went out: the field is emptied.
    void inviteSent();

private:
    QCoro::Task<> loadMembersThenDevices();
    // A member change: the request, then the member list again and `doneText`; a failure says
    // `failurePrefix` and why.
    QCoro::Task<> changeMember(QCoro::Task<> request, QString failurePrefix, QString doneText);
    void message(const QString &text) { m_view->showMessage(text); }
    void notify() { emit stateChanged(); }

    ChatRoom m_room;
    RoomParticipantsView *m_view;

    QList<User> m_members;
    bool m_loadingMembers = true;
    std::optional<qint64> m_ownerUserId;
    QList<RoomDevice> m_devices;
    bool m_loadingDevices = true;
    QList<RoomDevice> m_candidates;
    QSet<qint64> m_busyDevices;
    QList<OrganizationMember> m_orgMembers;
    bool m_loadingOrgMembers = true;
    QSet<qint64> m_adding;
    bool m_inviting = false;
    QString m_inviteText;
    bool m_changed = false;
};
