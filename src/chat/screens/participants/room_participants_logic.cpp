/*
 * Keeps the state of one room's participants and runs the requests that load and change it as
 * coroutines. A step stores its outcome in the fields and calls notify(), and listeners read the
 * new state through the getters; texts for the user go to the view. open() starts the loads, and
 * the device load waits for the members because the owner decides whether candidates are fetched.
 * Member and device changes are followed by a fresh load, while the ring switch edits the local
 * list. The sets of ids and the invitation flag mark work in flight and turn away a repeated
 * request.
 */
#include "chat/screens/participants/room_participants_logic.h"

#include "base/task_util.h"
#include "chat/screens/settings/room_settings_rules.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"

#include <QTextBoundaryFinder>

namespace {
QString failure(const QString &prefix, const std::exception_ptr &error) { return prefix + userFacingError(error); }
} // namespace

namespace RoomParticipantsRules {

std::optional<QString> adminMenuLabel(const QString &role)
{
    if (role == QLatin1String("owner")) {
        return std::nullopt;
    }
    // Any role other than "owner" and "admin", an empty one included, gets the promoting label,
    // which matches the else branch of toggleAdmin. MemberList::hasMenu takes the missing label
    // above as "no menu".
    return role == QLatin1String("admin") ? QStringLiteral("管理者権限を解除") : QStringLiteral("管理者にする");
}

std::optional<QString> roleLabel(const QString &role)
{
    if (role == QLatin1String("owner")) {
        return QStringLiteral("オーナー");
    }
    if (role == QLatin1String("admin")) {
        return QStringLiteral("管理者");
    }
    if (role == QLatin1String("member")) {
        return QStringLiteral("メンバー");
    }
    return std::nullopt;
}

QString roleText(const QString &role)
{
    // The list shows the role as the hub gave it, so a role the hub adds later reads the same
    // way as the known ones; the profile sheet names the known roles.
    return role.isEmpty() ? QStringLiteral("member") : role;
}

QString deviceDetail(const RoomDevice &device)
{
    QStringList parts;
    if (!device.vendor.isEmpty()) {
        parts << device.vendor;
    }
    if (device.identifier && !device.identifier->isEmpty()) {
        parts << *device.identifier;
    }
    // Joining only the parts that were added avoids a stray separator: an identifier alone comes
    // out without " / ", and with neither part the result is empty.
    return parts.join(QStringLiteral(" / "));
}

QString initialOf(const QString &name)
{
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // The first character as the user sees it (never half of a surrogate pair).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    // The end is counted in UTF-16 units: a letter followed by a combining accent gives 2, and
    // both are kept. If no boundary is found the result is -1, and one unit is taken.
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1);
}

std::optional<QString> orgMemberSubtitle(const OrganizationMember &member)
{
    // An address that is present but empty counts as missing, so the phone number gets its turn.
    if (member.email && !member.email->isEmpty()) {
        return member.email;
    }
    if (member.phoneNumber && !member.phoneNumber->isEmpty()) {
        return member.phoneNumber;
    }
    return std::nullopt;
}

} // namespace RoomParticipantsRules

// The view is kept as a plain pointer and not owned, so it must stay valid as long as the logic
// may call it. The loading flags start as true, so the state already reads as loading before
// open().
RoomParticipantsLogic::RoomParticipantsLogic(ChatRoom room, RoomParticipantsView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view)
{}

void RoomParticipantsLogic::open()
{
    // Neither call is awaited here, so the organisation load does not wait for the members or the
    // devices.
    fireAndForget(TASK_LABEL(RoomParticipantsLogic::loadMembersThenDevices), loadMembersThenDevices());
    fireAndForget(TASK_LABEL(RoomParticipantsLogic::loadOrgMembers), loadOrgMembers());
}

QCoro::Task<> RoomParticipantsLogic::loadMembersThenDevices()
{
    // Whether candidates are asked for depends on the owner the member load finds.
    co_await loadRoomUsers();
    // This also runs after a failed member load, because loadRoomUsers deals with its error
    // itself.
    co_await loadDevices();
}

// Worked out anew at each call, so a member load that brings another owner id can change the
// answer.
bool RoomParticipantsLogic::canEdit() const { return RoomSettingsRules::isSignedInOwner(m_ownerUserId); }

QList<OrganizationMember> RoomParticipantsLogic::invitableOrgMembers() const
{
    // The two lists hold different types and are matched by id: with organisation ids 1, 2, 3 and
    // member 2 in the room, 1 and 3 are left, in that order.
    QSet<qint64> inRoom;
    for (const User &u : m_members) {
        inRoom.insert(u.id);
    }
    QList<OrganizationMember> out;
    for (const OrganizationMember &m : m_orgMembers) {
        if (!inRoom.contains(m.id)) {
            out << m;
        }
    }
    return out;
}

bool RoomParticipantsLogic::showDevicesCard() const
{
    return m_loadingDevices || !m_devices.isEmpty() || !m_candidates.isEmpty();
}

// This looks at the whole organisation, not at the invitable members, so the card stays when
// everyone is already in the room.
bool RoomParticipantsLogic::showOrgCard() const { return m_loadingOrgMembers || !m_orgMembers.isEmpty(); }

// ---- loads ----------------------------------------------------------------------------------------------

QCoro::Task<> RoomParticipantsLogic::loadRoomUsers()
{
    // The flag goes up before the request while the old members stay in place, so a reload still
    // has a list to show.
    m_loadingMembers = true;
    notify();
    auto users = co_await tryWhileAlive(this, ChatApiService::fetchRoomUsers(m_room.id));
    // Members and owner are replaced together, and only on success; a failed load keeps the
    // previous ones.
    if (users) {
        m_members = std::move(users->users);
        m_ownerUserId = users->ownerUserId;
    }
    m_loadingMembers = false;
    notify();
    if (!users) {
        message(failure(QStringLiteral("ユーザー一覧の取得失敗: "), users.error()));
    }
}

QCoro::Task<> RoomParticipantsLogic::loadOrgMembers()
{
    m_loadingOrgMembers = true;
    notify();
    auto members = co_await tryWhileAlive(this, ChatApiService::fetchOrganizationMembers());
    if (members) {
        m_orgMembers = std::move(*members);
    } else {
        DebugLogger::instance().log(QStringLiteral("ルーム参加者: 組織ユーザーの取得に失敗（セクションを隠す）"),
                                    members.error());
        // A failure is logged, not shown as a message. With the list empty and the flag down,
        // showOrgCard() turns false.
        m_orgMembers.clear();
    }
    m_loadingOrgMembers = false;
    notify();
}

QCoro::Task<> RoomParticipantsLogic::loadDevices()
{
    m_loadingDevices = true;
    notify();
    auto devices = co_await tryWhileAlive(this, ChatApiService::fetchRoomDevices(m_room.id));
    if (devices) {
        QList<RoomDevice> candidates;
        // Only the owner's candidates are requested; for other users the local list stays empty
        // and replaces the old one below. A failed candidate request also leaves it empty but does
        // not discard the devices.
        if (canEdit()) {
            auto offered = co_await tryWhileAlive(this, ChatApiService::fetchRoomDeviceCandidates(m_room.id));
            if (offered) {
                candidates = std::move(*offered);
            } else {
                DebugLogger::instance().log(
                    QStringLiteral("ルーム参加者: 電話機の候補取得に失敗（追加の導線を表示しない）"), offered.error());
            }
        }
        // Both lists are stored after the last await, so no listener sees the new devices beside
        // the old candidates.
        m_devices = std::move(*devices);
        m_candidates = std::move(candidates);
    } else {
        DebugLogger::instance().log(QStringLiteral("ルーム参加者: 電話機の取得に失敗（セクションを隠す）"),
                                    devices.error());
        // The candidates keep their last value.
        m_devices.clear();
    }
    m_loadingDevices = false;
    notify();
}

// ---- members ----------------------------------------------------------------------------------------------

QCoro::Task<> RoomParticipantsLogic::changeMember(QCoro::Task<> request, QString failurePrefix, QString doneText)
{
    // The texts are taken by value because the coroutine outlives the call that started it, and a
    // reference could dangle across the await.
    const auto changed = co_await tryWhileAlive(this, std::move(request));
    if (!changed) {
        message(failure(failurePrefix, changed.error()));
        co_return;
    }
    // Set before the reload, because the change itself has succeeded whatever the reload brings.
    m_changed = true;
    co_await loadRoomUsers();
    message(doneText);
}

QCoro::Task<> RoomParticipantsLogic::toggleAdmin(User member)
{
    // The role comes from the copy passed in, so the direction follows what the caller saw, not a
    // list loaded since.
    if (member.role == QLatin1String("admin")) {
        co_await changeMember(ChatApiService::removeAdminFromRoom(m_room.id, member.id),
                              QStringLiteral("権限変更失敗: "),
                              member.name + QStringLiteral(" の管理者権限を解除しました"));
    } else {
        co_await changeMember(ChatApiService::addAdminToRoom(m_room.id, member.id), QStringLiteral("権限変更失敗: "),
                              member.name + QStringLiteral(" を管理者にしました"));
    }
}

QCoro::Task<> RoomParticipantsLogic::removeUser(User member)
{
    co_await changeMember(ChatApiService::removeUserFromRoom(m_room.id, member.id), QStringLiteral("削除失敗: "),
                          member.name + QStringLiteral(" を削除しました"));
}

QCoro::Task<> RoomParticipantsLogic::addOrgMember(OrganizationMember member)
{
    if (m_adding.contains(member.id)) {
        co_return;
    }
    // Marked before the first await, so a second call for the same member finds the id and
    // returns.
    m_adding.insert(member.id);
    notify();
    const auto added = co_await tryWhileAlive(this, ChatApiService::addUserToRoom(m_room.id, member.id));
    if (!added) {
        // The mark must go on this path too, or the member could not be added again after a
        // failure.
        m_adding.remove(member.id);
        notify();
        message(failure(QStringLiteral("追加失敗: "), added.error()));
        co_return;
    }
    m_changed = true;
    // The new member then leaves the invitable list.
    co_await loadRoomUsers();
    // The mark is held until the reload is over. Dropped earlier, the member would still be in the
    // invitable list and could be added a second time.
    m_adding.remove(member.id);
    notify();
    message(member.name + QStringLiteral(" を追加しました"));
}

QCoro::Task<> RoomParticipantsLogic::inviteByIdentifier()
{
    // The field's Enter reaches here while the button shows the invitation on its way.
    if (m_inviting) {
        co_return;
    }
    // Input of spaces alone counts as empty. The local copy is what gets sent, whatever the field
    // changes to during the request.
    const QString identifier = m_inviteText.trimmed();
    if (identifier.isEmpty()) {
        message(QStringLiteral("メールアドレスか電話番号を入力してください"));
        co_return;
    }
    m_inviting = true;
    notify();
    const auto invited = co_await tryWhileAlive(this, ChatApiService::inviteByEmailOrPhone(m_room.id, identifier));
    if (!invited) {
        m_inviting = false;
        notify();
        message(failure(QStringLiteral("招待失敗: "), invited.error()));
        co_return;
    }
    // The flag and the text are reset before the signals, so a listener reads the finished state.
    // An invitation neither reloads the members nor sets m_changed.
    m_inviting = false;
    m_inviteText.clear();
    emit inviteSent();
    notify();
    message(QStringLiteral("招待を送信しました"));
}

// ---- devices ----------------------------------------------------------------------------------------------

QCoro::Task<> RoomParticipantsLogic::toggleDeviceRing(RoomDevice device, bool ring)
{
    const auto set = co_await tryWhileAlive(this, ChatApiService::setRoomDeviceRing(m_room.id, device.id, ring));
    if (!set) {
        // The switch shows the list's value again.
        notify();
        message(failure(QStringLiteral("鳴動の変更に失敗: "), set.error()));
        co_return;
    }
    // The list may have been reloaded during the request, so the device is looked up by id; if it
    // is gone, nothing is changed. Editing the entry in place saves a load.
    for (RoomDevice &d : m_devices) {
        if (d.id == device.id) {
            d = d.copyWith(ring);
        }
    }
    notify();
}

QCoro::Task<> RoomParticipantsLogic::removeDevice(RoomDevice device)
{
    if (m_busyDevices.contains(device.id)) {
        co_return;
    }
    const bool sure = co_await whileAlive(this, m_view->confirmDetach(device.displayName()));
    // Checked again because another action may have marked the device while the question was open.
    // The mark is set only after the answer, so a refusal leaves nothing to undo.
    if (!sure || m_busyDevices.contains(device.id)) {
        co_return;
    }
    m_busyDevices.insert(device.id);
    notify();
    const auto removed = co_await tryWhileAlive(this, ChatApiService::removeDeviceFromRoom(m_room.id, device.id));
    if (removed) {
        // The device stays busy during the reload, so its old row cannot start another removal.
        co_await loadDevices();
        m_changed = true;
    } else {
        message(failure(QStringLiteral("電話機の削除に失敗: "), removed.error()));
    }
    // Success and failure both come through here, which frees the device for the next action.
    m_busyDevices.remove(device.id);
    notify();
}

QCoro::Task<> RoomParticipantsLogic::addDevice(RoomDevice device)
{
    // The set is shared with removeDevice, so attaching and detaching the same device cannot
    // overlap, while different devices do not block each other.
    if (m_busyDevices.contains(device.id)) {
        co_return;
    }
    m_busyDevices.insert(device.id);
    notify();
    const auto added = co_await tryWhileAlive(this, ChatApiService::addDeviceToRoom(m_room.id, device.id));
    if (added) {
        // The reload fetches both lists again, so the views of attached devices and candidates
        // come from the server, not from a local move.
        co_await loadDevices();
        m_changed = true;
        message(device.displayName() + QStringLiteral(" を追加しました"));
    } else {
        message(failure(QStringLiteral("電話機の追加に失敗: "), added.error()));
    }
    m_busyDevices.remove(device.id);
    notify();
}
