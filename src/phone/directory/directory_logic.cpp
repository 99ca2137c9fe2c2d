/*
 * Loads the directory entries, filters and groups them into rows, and carries out what the user
 * picks for an entry. Entries from the cache or a refresh go through setEntries, which prepares
 * their search texts and calls rebuild; a new query calls rebuild alone. Rows hold indexes into
 * the entry list, so both are always renewed together, and the changed signal tells the screen to
 * read them again. A tap either returns a number in pick mode or asks the view for an action and
 * runs it. Requests that can overlap or outlive the screen are guarded by a run number or a
 * QPointer.
 */
#include "phone/directory/directory_logic.h"

#include "base/clock.h"
#include "base/outside_number.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/brand_terms.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "sip/call_ui_state.h"

#include <QPointer>

namespace {

DebugLogger &logger() { return DebugLogger::instance(); }

// Lower case in compatibility form, so that full-width digits and letters typed with a Japanese
// input method find their ordinary forms.
QString fold(const QString &text) { return text.normalized(QString::NormalizationForm_KC).toLower(); }

// Joins the name, the kana and subtitle if there are any, and the dial value, then folds the
// whole. An entry named 山田 with the number 201 is found by "山田" or "20", but not by "田2". The fax
// number is not among the parts, so a search does not look at it.
QString haystackOf(const DirectoryEntry &e)
{
    QStringList parts{e.name};
    if (e.kana) {
        parts << *e.kana;
    }
    if (e.subtitle) {
        parts << *e.subtitle;
    }
    parts << e.dialValue;
    // A separator no query holds, so that a match never spans two fields.
    return fold(parts.join(QChar(0x1F)));
}

} // namespace

// In the format MM is the month and mm the minute. 5 March 2024, 09:07 local time, gives
// "新規ルーム-2024-03-05-09:07"; two rooms made within the same minute get the same name.
QString newRoomNameFromDate(const QDateTime &time)
{
    return QStringLiteral("新規ルーム-") + time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HH:mm"));
}

DirectoryLogic::DirectoryLogic(bool pickMode, DirectoryView *view, QObject *parent)
    : QObject(parent), m_pickMode(pickMode), m_view(view)
{}

QString DirectoryLogic::title() const
{
    return m_pickMode ? QStringLiteral("連絡帳から選択") : QStringLiteral("連絡帳");
}

QCoro::Task<> DirectoryLogic::load()
{
    const QList<DirectoryEntry> cached = co_await whileAlive(this, DirectoryRepository::loadCached());
    setEntries(cached);
    // With an empty cache the loading state stays on until the refresh returns, so the user
    // doesn't see "no contacts" before the hub was asked. With cached entries the list shows at
    // once and the refresh runs behind it.
    m_loading = cached.isEmpty();
    emit changed();
    co_await refresh();
}

QCoro::Task<> DirectoryLogic::refresh()
{
    // Numbers this refresh so that only the newest one counts. If a second starts while the first
    // waits, the first holds 1 and m_refreshRun is 2: its outcome is dropped whichever ends first,
    // and the flags are left to the second.
    const quint64 run = ++m_refreshRun;
    m_refreshing = true;
    emit changed();
    const auto outcome = co_await tryWhileAlive(this, DirectoryRepository::refresh());
    if (run != m_refreshRun) {
        co_return;
    }
    m_refreshing = false;
    m_loading = false;
    if (!outcome) {
        // Only a failing local store gets here; the list stays as it is.
        logger().log(QStringLiteral("DirectoryScreen: 連絡帳の更新に失敗"), outcome.error());
        emit changed();
        co_return;
    }
    m_status = outcome->status;
    // Equal entries skip rebuild, so the rows revision stays and the list is not reset. The signal
    // is still needed here because the flags and the status changed; in the other branch
    // setEntries sends it through rebuild.
    if (outcome->entries == m_entries) {
        emit changed();
    } else {
        setEntries(outcome->entries);
    }
}

// m_haystacks runs parallel to m_entries: the text at position i belongs to the entry at i. Both
// must be complete before rebuild, which reads them by the same index.
void DirectoryLogic::setEntries(QList<DirectoryEntry> entries)
{
    m_entries = std::move(entries);
    m_haystacks.clear();
    m_haystacks.reserve(m_entries.size());
    for (const DirectoryEntry &e : m_entries) {
        m_haystacks << haystackOf(e);
    }
    rebuild();
}

void DirectoryLogic::setQuery(const QString &text)
{
    if (text == m_query) {
        return;
    }
    m_query = text;
    rebuild();
}

// Works in two steps: first it collects the indexes that pass the pick-mode rule and the query,
// then it lays them out as rows under headings. The entries themselves are neither moved nor
// copied.
void DirectoryLogic::rebuild()
{
    // The query is folded the same way as the search texts, otherwise a full-width "０３" would not
    // find "03". A query of spaces alone becomes empty and filters nothing.
    const QString needle = fold(m_query.trimmed());
    m_filtered.clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_pickMode && !isExternalDialable(m_entries.at(i))) {
            continue;
        }
        if (!needle.isEmpty() && !m_haystacks.at(i).contains(needle)) {
            continue;
        }
        m_filtered << i;
    }
    m_rows.clear();
    ++m_rowsRevision;
    const std::pair<DirectoryEntryType, QString> sections[] = {{DirectoryEntryType::member, memberSection},
                                                               {DirectoryEntryType::external, externalSection},
                                                               {DirectoryEntryType::device, deviceSection}};
    // Goes over the filtered indexes once per section, and adds a heading only when the first
    // entry of its type turns up. With entry 0 external, 1 member and 2 external the rows are:
    // member heading, 1, external heading, 0, 2. A type without a place in sections would pass the
    // filter but get no row.
    for (const auto &[type, heading] : sections) {
        bool headed = false;
        for (int index : std::as_const(m_filtered)) {
            if (m_entries.at(index).type != type) {
                continue;
            }
            if (!headed) {
                m_rows << DirectoryRow{true, heading, -1};
                headed = true;
            }
            m_rows << DirectoryRow{false, QString(), index};
        }
    }
    emit changed();
}

std::optional<QString> DirectoryLogic::emptyText() const
{
    if (m_loading) {
        return std::nullopt;
    }
    // The status explains only an empty directory; with entries present it is not shown. Before
    // the first successful refresh m_status holds no value, equals neither case, and the general
    // text is used.
    if (m_entries.isEmpty()) {
        if (m_status == DirectorySyncStatus::forbidden) {
            return QStringLiteral("組織連絡帳は現在ご利用いただけません。組織の管理者にご確認ください。");
        }
        if (m_status == DirectorySyncStatus::unauthenticated) {
            return BrandTerms::current().userLabel + QStringLiteral("でログインすると連絡帳を表示できます");
        }
        return QStringLiteral("連絡帳に表示できる連絡先がありません");
    }
    if (m_filtered.isEmpty()) {
        // Entries exist and no query is set, so it was the pick-mode rule that removed them all;
        // "no match" would be misleading.
        if (m_pickMode && m_query.trimmed().isEmpty()) {
            return QStringLiteral("発信できる外線番号の連絡先がありません");
        }
        return QStringLiteral("一致する連絡先がありません");
    }
    return std::nullopt;
}

QString DirectoryLogic::secondLine(const DirectoryEntry &entry) { return entry.subtitle.value_or(entry.dialValue); }

QString DirectoryLogic::trailing(const DirectoryEntry &entry)
{
    if (entry.canDial()) {
        return entry.dialValue;
    }
    return QStringLiteral("FAX ") + entry.fax.value_or(QString());
}

bool DirectoryLogic::isExternalDialable(const DirectoryEntry &entry)
{
    return entry.dialKind == DialKind::external && isOutsideNumber(entry.dialValue);
}

// The order of the appends is the order in the sheet. An organisation user who can be dialled gets
// all three actions; a diallable outside contact without a user id gets the call and the new room.
QList<DirectoryAction> DirectoryLogic::actionsFor(const DirectoryEntry &entry)
{
    QList<DirectoryAction> actions;
    if (entry.canDial()) {
        actions << DirectoryAction::call;
    }
    const bool user = entry.memberUserId().has_value();
    if (user || isOutsideNumber(entry.dialValue)) {
        actions << DirectoryAction::chatInNewRoom;
    }
    if (user) {
        actions << DirectoryAction::secretDm;
    }
    return actions;
}

QString DirectoryLogic::actionText(DirectoryAction action)
{
    switch (action) {
    case DirectoryAction::call:
        return QStringLiteral("発信");
    case DirectoryAction::chatInNewRoom:
        return QStringLiteral("新規ルームでチャット");
    case DirectoryAction::secretDm:
        return QStringLiteral("シークレットDM");
    }
    return {};
}

QCoro::Task<> DirectoryLogic::tap(int entryIndex)
{
    if (entryIndex < 0 || entryIndex >= m_entries.size()) {
        co_return;
    }
    // A copy, since a refresh may replace m_entries while the sheet is open; the action then still
    // applies to the entry the user tapped.
    const DirectoryEntry entry = m_entries.at(entryIndex);
    if (m_pickMode) {
        if (entry.canDial()) {
            m_view->closeWithNumber(entry.dialValue);
        }
        co_return;
    }
    const QList<DirectoryAction> actions = actionsFor(entry);
    if (actions.isEmpty()) {
        co_return; // a fax-only entry without a user: nothing to offer, so no empty sheet
    }
    DirectoryView *view = m_view;
    const std::optional<DirectoryAction> action = co_await whileAlive(this, view->chooseAction(entry.name, actions));
    if (!action) {
        co_return;
    }
    co_await run(*action, entry);
}

QCoro::Task<> DirectoryLogic::run(DirectoryAction action, DirectoryEntry entry)
{
    switch (action) {
    case DirectoryAction::call:
        // Checked again because run is public and can be called without actionsFor.
        if (entry.canDial()) {
            OutgoingCallRequest::request(entry.dialValue, entry.name, OutgoingCallSource::directory);
        }
        break;
    case DirectoryAction::chatInNewRoom:
        co_await startChat(entry);
        break;
    case DirectoryAction::secretDm:
        co_await startDm(entry);
        break;
    }
}

QCoro::Task<> DirectoryLogic::startChat(DirectoryEntry entry)
{
    // Goes on when the screen is gone meanwhile (so no whileAlive): a room made for nobody is
    // deleted again and the failure is logged; only the screen's own steps ask for it.
    QPointer<DirectoryLogic> self(this);
    // Read before the first wait: the logic may be gone afterwards, so later steps use only locals
    // and touch the view only after asking self.
    DirectoryView *view = m_view;
    const std::optional<qint64> userId = entry.memberUserId();
    if (!userId && !isOutsideNumber(entry.dialValue)) {
        co_return; // nobody to add: no room is made
    }
    // created and opened tell how far it got. If createRoom fails there is no room to delete; if
    // adding the person fails the room is deleted; if only openRoom fails the room has its member
    // and stays.
    std::optional<ChatRoom> created;
    bool opened = false;
    std::exception_ptr error;
    try {
        const ChatRoom room = co_await ChatApiService::createRoom(newRoomNameFromDate(Clock::now()));
        created = room;
        if (userId) {
            co_await ChatApiService::addUserToRoom(room.id, *userId);
        } else {
            co_await ChatApiService::inviteByEmailOrPhone(room.id, entry.dialValue);
        }
        opened = true;
        if (self) {
            co_await view->openRoom(room);
        }
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the exception is kept and the deletion,
        // itself a request to wait for, is done after it.
        error = std::current_exception();
    }
    if (!error) {
        co_return;
    }
    logger().log(QStringLiteral("DirectoryScreen: チャット開始に失敗 memberUserId=")
                     + (userId ? QString::number(*userId) : QStringLiteral("null")),
                 error);
    if (created && !opened) {
        // The member or the invitation could not be added: the room would stay empty on the hub.
        try {
            co_await ChatApiService::deleteRoom(created->id);
        } catch (...) {
            logger().log(QStringLiteral("DirectoryScreen: 作成したルームの削除に失敗 roomId=")
                             + QString::number(created->id),
                         std::current_exception());
        }
    }
    // Asked again at this point because the screen may have closed during any of the waits above,
    // including the deletion.
    if (self) {
        view->showMessage(QStringLiteral("チャットを開始できませんでした: ")
                          + userFacingError(error, QStringLiteral("DirectoryScreen._startChat")));
    }
}

QCoro::Task<> DirectoryLogic::startDm(DirectoryEntry entry)
{
    const std::optional<qint64> userId = entry.memberUserId();
    if (!userId) {
        co_return;
    }
    // As startChat: the failure is logged also when the screen is gone meanwhile.
    QPointer<DirectoryLogic> self(this);
    DirectoryView *view = m_view;
    std::exception_ptr error;
    try {
        // Unlike startChat, a failure here leads to no deletion: it is logged and, if the screen
        // is still there, shown.
        const DmRoom dm = co_await ChatApiService::startDm(*userId);
        if (self) {
            co_await view->openRoom(dm.toChatRoom());
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        co_return;
    }
    logger().log(QStringLiteral("DirectoryScreen: DM 開始に失敗 userId=") + QString::number(*userId), error);
    if (self) {
        view->showMessage(QStringLiteral("DM を開始できませんでした: ")
                          + userFacingError(error, QStringLiteral("DirectoryScreen._startDm")));
    }
}
