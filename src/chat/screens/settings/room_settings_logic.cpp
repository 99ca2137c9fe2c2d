/*
 * Holds the state behind a room's settings screen and runs the changes to name, icon,
 * notifications, numbers and webhooks. open() starts the loaders; each stores its answer in
 * members and calls notify(), upon which the screen rebuilds from the getters. A change follows
 * one path: ask the view, send the request through ChatApiService, then update the members and
 * show a message. Each wait goes through whileAlive or tryWhileAlive, because the screen can be
 * closed while a dialog or request is pending. The two differ in that tryWhileAlive hands back a
 * failure as a value to test.
 */
#include "chat/screens/settings/room_settings_logic.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/errors/user_facing_error.h"
#include "platform/clipboard.h"

#include <QDateTime>

using namespace RoomSettingsRules;

namespace {
// Serves as the icon's version: a later upload gets a different number, so the image URL changes
// even when the hub returns the same address.
QString nowMillis() { return QString::number(QDateTime::currentMSecsSinceEpoch()); }

QString failure(const QString &prefix, const std::exception_ptr &error) { return prefix + userFacingError(error); }

std::optional<QTime> wireTime(const std::optional<TimeOfDay> &time)
{
    // The picker's time is wrapped explicitly because a plain QTime and nullopt have no common
    // type for the conditional. An unset end stays unset, which is how a cleared window is sent.
    return time ? std::optional<QTime>(pickerTime(*time)) : std::nullopt;
}
} // namespace

// The body reads m_room, not the parameter, which has already been moved from. Name, icon and
// level are copied into members of their own, which the edits then change; m_room keeps the values
// it was opened with and supplies the id for the requests.
RoomSettingsLogic::RoomSettingsLogic(ChatRoom room, RoomSettingsView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view)
{
    m_roomName = m_room.name;
    m_iconUrl = m_room.iconUrl;
    m_iconVersion = nowMillis();
    m_notificationLevel = initialNotificationLevel(m_room);
}

// The tasks are started without waiting for one another, so their answers may arrive in any order
// and each loader must cope with the others' state being unset. The webhooks are missing here on
// purpose of order: loadRoomUsers fetches them once the owner is known.
void RoomSettingsLogic::open()
{
    fireAndForget(TASK_LABEL(RoomSettingsLogic::loadRoomUsers), loadRoomUsers());
    fireAndForget(TASK_LABEL(RoomSettingsLogic::loadPhoneInfo), loadPhoneInfo());
    fireAndForget(TASK_LABEL(RoomSettingsLogic::loadTelephony), loadTelephony());
    fireAndForget(TASK_LABEL(RoomSettingsLogic::loadNotifyWindow), loadNotifyWindow());
}

std::optional<QString> RoomSettingsLogic::iconImageUrl() const
{
    // An absent and an empty URL both count as no icon; otherwise the version would be glued to
    // nothing.
    if (!m_iconUrl || m_iconUrl->isEmpty()) {
        return std::nullopt;
    }
    // A URL that already has a query keeps it: the version is one more parameter.
    const QChar glue = m_iconUrl->contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    // With version 1700, "a.png" becomes "a.png?v=1700" and "a.png?s=2" becomes
    // "a.png?s=2&v=1700".
    return *m_iconUrl + glue + QStringLiteral("v=") + m_iconVersion;
}

// The owner id is unset until loadRoomUsers has succeeded, so the answer can change after the
// screen was first built. That loader notifies for this reason.
bool RoomSettingsLogic::isOwner() const { return isSignedInOwner(m_ownerUserId); }

bool RoomSettingsLogic::showPhoneSection() const { return AppVariant::isChat(); }

QList<RoomSettingsSection> RoomSettingsLogic::sections() const
{
    // The pointers lead into the members' own storage and are null while a record has not been
    // loaded. They are meant for this one call and must not be kept, since a reload replaces the
    // records.
    SectionInputs in;
    in.chatVariant = showPhoneSection();
    in.phoneInfo = m_phoneInfo ? &*m_phoneInfo : nullptr;
    in.loadingPhoneInfo = m_loadingPhoneInfo;
    in.telephony = m_telephony ? &*m_telephony : nullptr;
    in.isOwner = isOwner();
    in.faxRequestAccepted = m_faxRequestAccepted;
    return visibleSections(in);
}

PhoneNumberCard RoomSettingsLogic::phoneCard() const
{
    // Until the phone info has arrived the card is the hint; an accepted request alone does not
    // change that.
    return m_phoneInfo ? phoneNumberCard(*m_phoneInfo, m_phoneRequestAccepted) : PhoneNumberCard::hint;
}

FaxNumberCard RoomSettingsLogic::faxCard() const
{
    return m_phoneInfo ? faxNumberCard(*m_phoneInfo, m_faxRequestAccepted) : FaxNumberCard::absent;
}

void RoomSettingsLogic::message(const QString &text) { m_view->showMessage(text); }

// ---- loaders ------------------------------------------------------------------------------------------

QCoro::Task<> RoomSettingsLogic::loadRoomUsers()
{
    const auto users = co_await tryWhileAlive(this, ChatApiService::fetchRoomUsers(m_room.id));
    if (!users) {
        // Without the member list the webhooks are not asked for: the section says so.
        m_webhooksUnavailable = true;
        notify();
        message(failure(QStringLiteral("ユーザー情報の取得失敗: "), users.error()));
        co_return;
    }
    m_ownerUserId = users->ownerUserId;
    notify();
    // Running this loader again refreshes the owner but does not fetch the webhooks twice. The
    // flag is raised after a failed fetch as well, so it means "asked and answered", not "list
    // present".
    if (!m_webhooksLoaded) {
        co_await whileAlive(this, loadWebhooks());
    }
}

QCoro::Task<> RoomSettingsLogic::loadPhoneInfo()
{
    if (!showPhoneSection()) {
        // The flag starts out true, so it has to be lowered here too, or the state would stay at
        // loading where no request is made.
        m_loadingPhoneInfo = false;
        notify();
        co_return;
    }
    auto info = co_await tryWhileAlive(this, ChatApiService::fetchPhoneNumberRequest(m_room.id));
    if (info) {
        m_phoneInfo = std::move(*info);
        // The hub's own answer now says whether a request is pending.
        m_phoneRequestAccepted = false;
        m_faxRequestAccepted = false;
    }
    // Reached on failure as well: the previous info and the accepted flags then stay as they were,
    // and only the loading state ends.
    m_loadingPhoneInfo = false;
    notify();
}

QCoro::Task<> RoomSettingsLogic::loadNotifyWindow()
{
    // Without the room the window shows no times.
    const auto room = co_await tryWhileAlive(this, ChatApiService::enterRoom(m_room.id));
    if (room) {
        m_notifyStart = todFromString(room->notifyWindowStart);
        m_notifyEnd = todFromString(room->notifyWindowEnd);
        notify();
    }
}

QCoro::Task<> RoomSettingsLogic::loadWebhooks()
{
    m_loadingWebhooks = true;
    notify();
    auto webhooks = co_await tryWhileAlive(this, ChatApiService::fetchWebhooks(m_room.id));
    if (webhooks) {
        m_webhooks = std::move(*webhooks);
        m_webhooksUnavailable = false;
    } else {
        // An earlier list is left in m_webhooks; this flag is what tells the screen that the fetch
        // failed.
        m_webhooksUnavailable = true;
        message(failure(QStringLiteral("Webhook 一覧の取得失敗: "), webhooks.error()));
    }
    m_loadingWebhooks = false;
    m_webhooksLoaded = true;
    notify();
}

// ---- general sections ----------------------------------------------------------------------------------

void RoomSettingsLogic::leave() { m_view->close(m_changed); }

QCoro::Task<> RoomSettingsLogic::editRoomName()
{
    const std::optional<QString> name = co_await whileAlive(this, m_view->askRoomName(m_roomName));
    // None means cancelled. An empty or unchanged name ends here too, so no request is sent and
    // the screen is not marked as changed.
    if (!name || name->isEmpty() || *name == m_roomName) {
        co_return;
    }
    const auto updated = co_await tryWhileAlive(this, ChatApiService::updateRoomName(m_room.id, *name));
    if (!updated) {
        message(failure(QStringLiteral("更新失敗: "), updated.error()));
        co_return;
    }
    // The name shown moves only after the hub has accepted it, so a failure needs no rollback
    // here, unlike in setNotificationLevel.
    m_roomName = *name;
    // Saves of the name, the icon, the notification level and the notify window raise this flag,
    // and it is not lowered again. leave() hands it to the caller as the screen's result.
    m_changed = true;
    notify();
    message(QStringLiteral("ルーム名を更新しました"));
}

QCoro::Task<> RoomSettingsLogic::changeRoomIcon()
{
    // Empty when no picture was picked.
    const auto pickAndUpload = [this]() -> QCoro::Task<std::optional<QString>> {
        // Picking and uploading form one task, so an error in either ends up in the single failure
        // branch below. The lambda is a named local because its coroutine reads the captured this
        // through the lambda object, which must live until the task is done.
        const std::optional<PickedAvatar> picked = co_await whileAlive(this, m_view->pickIcon());
        if (!picked) {
            co_return std::nullopt;
        }
        co_return co_await whileAlive(this, ChatApiService::uploadRoomIcon(m_room.id, picked->bytes, picked->fileName));
    };
    const auto uploaded = co_await tryWhileAlive(this, pickAndUpload());
    if (!uploaded) {
        message(failure(QStringLiteral("ルームアイコン更新失敗: "), uploaded.error()));
        co_return;
    }
    // Two layers are unpacked here: the outer one told success from failure, the inner one is none
    // when no picture was picked, which ends without a message.
    const std::optional<QString> &url = *uploaded;
    if (!url) {
        co_return;
    }
    // An empty answer keeps the current URL. The new version below still changes the image URL, so
    // the new picture is asked for.
    if (!url->isEmpty()) {
        m_iconUrl = *url;
    }
    m_iconVersion = nowMillis();
    m_changed = true;
    notify();
    message(QStringLiteral("ルームアイコンを更新しました"));
}

QCoro::Task<> RoomSettingsLogic::setNotificationLevel(QString level)
{
    // One save at a time: with A stored and B on its way, a second change would remember B as its
    // previous level and could roll back to a value the hub never took.
    if (m_savingLevel || level == m_notificationLevel) {
        co_return;
    }
    const QString previous = m_notificationLevel;
    // The new level is shown at once, before the hub has answered; the failure branch puts the
    // previous one back.
    m_notificationLevel = level;
    m_savingLevel = true;
    notify();
    const auto set = co_await tryWhileAlive(this, ChatApiService::setRoomNotificationLevel(m_room.id, level));
    if (set) {
        m_changed = true;
    } else {
        m_notificationLevel = previous;
        message(failure(QStringLiteral("通知設定の変更に失敗しました: "), set.error()));
    }
    m_savingLevel = false;
    notify();
}

QCoro::Task<> RoomSettingsLogic::pickWindowTime(bool isStart)
{
    // The picker opens at the stored time, or at 9:00 for an end that is not set yet. The choice
    // changes only the window shown; nothing is sent until saveNotifyWindow.
    const std::optional<TimeOfDay> current = isStart ? m_notifyStart : m_notifyEnd;
    const std::optional<TimeOfDay> chosen =
        co_await whileAlive(this, m_view->pickTime(current.value_or(TimeOfDay{9, 0})));
    if (!chosen) {
        co_return;
    }
    (isStart ? m_notifyStart : m_notifyEnd) = chosen;
    notify();
}

// The result is dropped because sendNotifyWindow has already shown the outcome, and a failed save
// leaves the picked times in place for another try.
QCoro::Task<> RoomSettingsLogic::saveNotifyWindow() { co_await sendNotifyWindow(); }

QCoro::Task<bool> RoomSettingsLogic::sendNotifyWindow()
{
    // Both ends or neither: a start of 9:00 without an end is refused before anything is sent,
    // while two unset ends pass and clear the window.
    if (m_notifyStart.has_value() != m_notifyEnd.has_value()) {
        message(QStringLiteral("開始と終了の両方を指定してください"));
        co_return false;
    }
    // Settled before the wait, since the ends may be picked anew while the request is on its way
    // and the message must fit what was sent. Looking at the start is enough after the check
    // above.
    const bool clearing = !m_notifyStart;
    m_savingWindow = true;
    notify();
    const auto saved = co_await tryWhileAlive(
        this, ChatApiService::setNotifyWindow(m_room.id, wireTime(m_notifyStart), wireTime(m_notifyEnd)));
    if (saved) {
        m_changed = true;
        message(clearing ? QStringLiteral("通知時間を解除しました") : QStringLiteral("通知時間を保存しました"));
    } else {
        message(failure(QStringLiteral("保存に失敗しました: "), saved.error()));
    }
    m_savingWindow = false;
    notify();
    co_return static_cast<bool>(saved);
}

QCoro::Task<> RoomSettingsLogic::clearNotifyWindow()
{
    // The hub keeps its window when the clearing fails: the times shown go back to it.
    const std::optional<TimeOfDay> start = m_notifyStart;
    const std::optional<TimeOfDay> end = m_notifyEnd;
    // Both ends are emptied so that sendNotifyWindow takes the request as a clearing. It also
    // notifies before sending, so the empty window shows at once.
    m_notifyStart.reset();
    m_notifyEnd.reset();
    const bool cleared = co_await whileAlive(this, sendNotifyWindow());
    if (cleared) {
        co_return;
    }
    m_notifyStart = start;
    m_notifyEnd = end;
    notify();
}

QCoro::Task<> RoomSettingsLogic::deleteRoom()
{
    // A room that holds a phone number is deleted only by an organisation admin; others get the
    // refusal instead of the confirmation.
    if (m_phoneInfo && m_phoneInfo->phoneNumber && !m_phoneInfo->phoneNumber->isEmpty() && !m_phoneInfo->isOrgAdmin) {
        co_await whileAlive(this, m_view->showDeleteRefusal());
        co_return;
    }
    const bool confirmed = co_await whileAlive(this, m_view->confirmDelete());
    if (!confirmed) {
        co_return;
    }
    m_deleting = true;
    notify();
    const auto deleted = co_await tryWhileAlive(this, ChatApiService::deleteRoom(m_room.id));
    if (deleted) {
        // The text "deleted" takes the place of the usual bool, so the caller can tell a deletion
        // from a change. m_deleting stays raised, as the screen is closing.
        m_view->close(QStringLiteral("deleted"));
    } else {
        m_deleting = false;
        notify();
        message(failure(QStringLiteral("削除に失敗しました: "), deleted.error()));
    }
}

// ---- phone and fax numbers -----------------------------------------------------------------------------

QCoro::Task<> RoomSettingsLogic::submitPhoneRequest(bool fax)
{
    // Without loaded phone info the billing choice is not offered.
    const bool offerBilling = m_phoneInfo && m_phoneInfo->phoneNumberYearlyEnabled;
    const std::optional<QString> billing = co_await whileAlive(this, m_view->askNumberRequest(fax, offerBilling));
    // A request confirmed while another one is on its way is dropped.
    if (!billing || m_requestingPhone || m_requestingFax) {
        co_return;
    }
    // Voice and fax have separate flags, but the check above looks at both, so only one request of
    // either kind runs at a time. The flag stays raised through the reload below.
    bool &busy = fax ? m_requestingFax : m_requestingPhone;
    busy = true;
    notify();
    const auto requested = co_await tryWhileAlive(
        this,
        ChatApiService::requestPhoneNumber(m_room.id, *billing, fax ? QStringLiteral("fax") : QStringLiteral("voice")));
    if (requested) {
        // Accepted: pending until the hub's own answer says otherwise, even if the reload fails.
        (fax ? m_faxRequestAccepted : m_phoneRequestAccepted) = true;
        notify();
        message(numberRequestedMessage(fax));
        co_await whileAlive(this, loadPhoneInfo());
    } else {
        message(userFacingError(requested.error()));
    }
    (fax ? m_requestingFax : m_requestingPhone) = false;
    notify();
}

void RoomSettingsLogic::copyPhoneNumber(const QString &number)
{
    Clipboard::setText(number);
    message(QStringLiteral("電話番号をコピーしました"));
}

// ---- webhooks -----------------------------------------------------------------------------------------

QCoro::Task<> RoomSettingsLogic::createWebhook()
{
    // Stops a second press from issuing another webhook while the first request is pending.
    if (m_creatingWebhook) {
        co_return;
    }
    m_creatingWebhook = true;
    notify();
    auto webhook = co_await tryWhileAlive(this, ChatApiService::createWebhook(m_room.id, m_webhookName.trimmed()));
    // Lowered before the branch, so the notify on either path already shows the form as idle.
    m_creatingWebhook = false;
    if (!webhook) {
        notify();
        message(failure(QStringLiteral("発行失敗: "), webhook.error()));
        co_return;
    }
    m_webhooks << std::move(*webhook);
    // Cleared only on success: after a failure the typed name is still there to try again.
    m_webhookName.clear();
    notify();
    message(QStringLiteral("Webhook を発行しました"));
}

void RoomSettingsLogic::copyWebhookUrl(const ChatWebhook &webhook)
{
    // The rule is asked again at the action itself, so a webhook it refuses is not copied, whoever
    // calls.
    if (!webhookActionsShown(isOwner(), webhook)) {
        return;
    }
    // Posts go through this URL, so it is put on the clipboard as a secret, unlike the phone
    // number.
    Clipboard::setSecretText(webhook.url);
    message(QStringLiteral("Webhook URL をコピーしました"));
}

// The webhook is taken by value: the list may change while the dialog or the request is pending,
// and a reference into it could then dangle.
QCoro::Task<> RoomSettingsLogic::regenerateWebhook(ChatWebhook webhook)
{
    if (!webhookActionsShown(isOwner(), webhook)) {
        co_return;
    }
    const bool confirmed =
        co_await whileAlive(this, m_view->confirm(QStringLiteral("現在の URL は無効になります。よろしいですか？"),
                                                  QStringLiteral("トークンを再生成")));
    if (!confirmed) {
        co_return;
    }
    const auto renewed = co_await tryWhileAlive(this, ChatApiService::regenerateWebhook(webhook.id));
    if (!renewed) {
        message(failure(QStringLiteral("再生成失敗: "), renewed.error()));
        co_return;
    }
    // Matched by id because positions may have shifted during the waits. If the webhook has left
    // the list, nothing is replaced.
    for (ChatWebhook &w : m_webhooks) {
        if (w.id == webhook.id) {
            w = *renewed;
        }
    }
    notify();
    message(QStringLiteral("トークンを再生成しました"));
}

QCoro::Task<> RoomSettingsLogic::deleteWebhook(ChatWebhook webhook)
{
    if (!webhookActionsShown(isOwner(), webhook)) {
        co_return;
    }
    const bool confirmed = co_await whileAlive(
        this, m_view->confirm(QStringLiteral("この Webhook を削除します。以後この URL では投稿できません。"),
                              QStringLiteral("Webhook を失効")));
    if (!confirmed) {
        co_return;
    }
    const auto deleted = co_await tryWhileAlive(this, ChatApiService::deleteWebhook(webhook.id));
    if (!deleted) {
        message(failure(QStringLiteral("失効失敗: "), deleted.error()));
        co_return;
    }
    // Only the local list is trimmed, without a reload; an id that is already gone removes
    // nothing.
    m_webhooks.removeIf([&](const ChatWebhook &w) { return w.id == webhook.id; });
    notify();
    message(QStringLiteral("Webhook を失効しました"));
}
