/*
 * Holds the state behind the rooms and DM tabs and calls the view's stateChanged when there is
 * something new to read. Room lists are fetched at the start, by the timer, on resume, on a reload
 * and after a room closes; each fetch takes a number, and takeRooms uses it to keep an older
 * answer from replacing a newer one. For DMs only the newest fetch counts. After a wait the
 * coroutines check m_disposed before they touch the view, since dispose does not cancel a fetch
 * already under way.
 */
#include "chat/screens/room_list/chat_room_list_logic.h"

#include "base/clock.h"
#include "base/enum_names.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "chat/widgets/message_avatar.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace {
const EnumNames<RoomSortMode> sortModeNames("RoomSortMode",
                                            {{RoomSortMode::recency, "recency"}, {RoomSortMode::name, "name"}});
const QString roomListContext = QStringLiteral("chat.roomList");
} // namespace

QString RoomSortModes::nameOf(RoomSortMode mode) { return sortModeNames.nameOf(mode); }

RoomSortMode RoomSortModes::fromName(const std::optional<QString> &name)
{
    return name ? sortModeNames.fromName(*name, RoomSortMode::recency) : RoomSortMode::recency;
}

QList<ChatRoom> sortRoomsForDisplay(const QList<ChatRoom> &rooms, RoomSortMode mode)
{
    if (mode == RoomSortMode::recency) {
        return rooms;
    }
    // A later duplicate id takes the later position, as the answer's order says.
    QHash<qint64, int> position;
    for (int i = 0; i < rooms.size(); ++i) {
        position.insert(rooms[i].id, i);
    }
    QList<ChatRoom> out = rooms;
    // std::sort does not keep equal elements in order, so the position decides between equal
    // names: "Lab" at 0 stays before "lab" at 1.
    std::sort(out.begin(), out.end(), [&position](const ChatRoom &a, const ChatRoom &b) {
        const int byName = QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive);
        if (byName != 0) {
            return byName < 0;
        }
        return position.value(a.id, 0) < position.value(b.id, 0);
    });
    return out;
}

bool roomVisibleInFlavor(const QString &flavor, AppVariantId variant)
{
    return flavor == AppVariant::valueName(variant);
}

bool roomShowsPhoneBadge(bool hasPhoneNumber, AppVariantId variant)
{
    return hasPhoneNumber && variant == AppVariantId::chat;
}

std::optional<QString> unreadBadgeText(qint64 unreadCount)
{
    if (unreadCount < 1) {
        return std::nullopt;
    }
    // 0 gives no badge, 99 gives "99", and 100 and above give "99+".
    return unreadCount >= 100 ? QStringLiteral("99+") : QString::number(unreadCount);
}

QColor roomAvatarColor(qint64 roomId) { return messageAvatarColor(roomId); }

namespace {
// The first character of a text: one code unit, or both halves of a surrogate pair (a lone half
// would paint as a broken glyph).
QString firstCharacter(const QString &text)
{
    if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) {
        return text.left(2);
    }
    return text.left(1);
}
} // namespace

QString roomAvatarInitial(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("R") : firstCharacter(name).toUpper();
}

QString dmAvatarInitial(const QString &name) { return name.isEmpty() ? QStringLiteral("?") : firstCharacter(name); }

// The view is not owned and has to outlive this object or its dispose(). Nothing is fetched before
// start().
ChatRoomListLogic::ChatRoomListLogic(ChatRoomListView *view, QObject *parent) : QObject(parent), m_view(view) {}

ChatRoomListLogic::~ChatRoomListLogic() { dispose(); }

void ChatRoomListLogic::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // Both reloads run up to their first wait right here and call stateChanged on the way, so the
    // view must be completely built before start() is called.
    reloadRoomsLogged(QStringLiteral("ChatRoomList.fetchRooms"));
    reloadDmsLogged();
    // The order is applied when shownRooms is read, not when a list arrives, so it may be set
    // after the fetches have begun; the stateChanged at the end shows it.
    m_sortMode = RoomSortModes::fromName(Preferences::instance().getString(sortModeKey));
    startUnreadPolling();
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &ChatRoomListLogic::onResumed);
    m_view->stateChanged();
}

void ChatRoomListLogic::dispose()
{
    // The owner may dispose early and the destructor calls this again; the second call does
    // nothing.
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(&AppLifecycle::instance(), nullptr, this, nullptr);
    if (m_pollTimer) {
        m_pollTimer->stop();
    }
}

QList<ChatRoom> ChatRoomListLogic::shownRooms() const
{
    // m_rooms is the last list taken; before the first one the load's items stand in. Filtering
    // comes before sorting, so ties between names are settled among the visible rooms.
    const QList<ChatRoom> &all = m_rooms ? *m_rooms : m_roomsLoad.items;
    QList<ChatRoom> visible;
    const AppVariantId variant = AppVariant::current();
    for (const ChatRoom &room : all) {
        if (roomVisibleInFlavor(room.flavor, variant)) {
            visible << room;
        }
    }
    return sortRoomsForDisplay(visible, m_sortMode);
}

QString ChatRoomListLogic::roomsState() const
{
    // Once a list has been taken, loading and failure no longer show here, so a reload never
    // replaces the list with a spinner or an error page.
    if (!m_rooms) {
        if (m_roomsLoad.state == ListLoad<ChatRoom>::State::loading) {
            return QStringLiteral("loading");
        }
        if (m_roomsLoad.state == ListLoad<ChatRoom>::State::failed) {
            return QStringLiteral("error");
        }
    }
    // Judged after the variant filter: three rooms that all belong to another variant give "empty"
    // although roomCount() is 3.
    return shownRooms().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString ChatRoomListLogic::dmsState() const
{
    // Unlike the rooms, the DMs go back to "loading" on each reload, because reloadDms resets the
    // load.
    switch (m_dmsLoad.state) {
    case ListLoad<DmRoom>::State::loading:
        return QStringLiteral("loading");
    case ListLoad<DmRoom>::State::failed:
        return QStringLiteral("error");
    case ListLoad<DmRoom>::State::ready:
        break;
    }
    return m_dmsLoad.items.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

void ChatRoomListLogic::takeRooms(const QList<ChatRoom> &rooms, quint64 generation)
{
    // If fetch 4 answers before fetch 3, 4 is taken and 3 is dropped here. If 3 answers first,
    // both are taken in turn.
    if (generation < m_takenGeneration) {
        DebugLogger::instance().log(QStringLiteral("ChatRoomList: 新しい一覧の後に届いた古い一覧を破棄"));
        return;
    }
    m_takenGeneration = generation;
    m_rooms = rooms;
    // Counts the whole answer, before shownRooms filters by variant.
    m_roomCount = static_cast<int>(rooms.size());
    m_view->stateChanged();
}

QCoro::Task<> ChatRoomListLogic::reloadRooms()
{
    const quint64 generation = ++m_roomsGeneration;
    // Only a screen without a list goes back to the loading state; otherwise the old list stays
    // visible during the fetch.
    if (!m_rooms) {
        m_roomsLoad = {};
        m_view->stateChanged();
    }
    const auto rooms = co_await tryWhileAlive(this, ChatApiService::fetchRooms());
    if (!rooms) {
        // The error page is for a screen with nothing to show. With a list present the failure
        // reaches only the caller, through the rethrow below.
        if (!m_disposed && !m_rooms) {
            m_roomsLoad.state = ListLoad<ChatRoom>::State::failed;
            m_roomsLoad.errorText = userFacingError(rooms.error(), roomListContext);
            m_view->stateChanged();
        }
        std::rethrow_exception(rooms.error());
    }
    if (m_disposed) {
        co_return;
    }
    // Set before takeRooms, whose stateChanged makes the view read the load as well.
    m_roomsLoad.state = ListLoad<ChatRoom>::State::ready;
    m_roomsLoad.items = *rooms;
    takeRooms(*rooms, generation);
}

QCoro::Task<> ChatRoomListLogic::silentReloadRooms()
{
    // The tab is checked only before the fetch: an answer that arrives after a switch to the DMs
    // is still taken.
    if (m_disposed || m_tabIndex != roomsTab || !m_rooms) {
        co_return;
    }
    // Draws from the same sequence as reloadRooms, so a poll and a user's reload can be ordered
    // against each other.
    const quint64 generation = ++m_roomsGeneration;
    // Quiet on a failure: the list stays as it is.
    const auto rooms = co_await tryWhileAlive(this, ChatApiService::fetchRooms());
    if (!rooms || m_disposed) {
        co_return;
    }
    takeRooms(*rooms, generation);
}

QCoro::Task<> ChatRoomListLogic::reloadDms()
{
    const quint64 generation = ++m_dmsGeneration;
    m_dmsLoad = {};
    m_view->stateChanged();
    const auto dms = co_await tryWhileAlive(this, ChatApiService::fetchDmRooms());
    // An older fetch must not end the spinner of a newer one, neither with its list nor with its
    // error, so anything but the latest number is ignored.
    if (m_disposed || generation != m_dmsGeneration) {
        co_return;
    }
    if (dms) {
        m_dmsLoad.state = ListLoad<DmRoom>::State::ready;
        m_dmsLoad.items = *dms;
    } else {
        m_dmsLoad.state = ListLoad<DmRoom>::State::failed;
        m_dmsLoad.errorText = userFacingError(dms.error(), roomListContext);
    }
    m_view->stateChanged();
}

void ChatRoomListLogic::reloadRoomsLogged(const QString &context)
{
    // reloadRooms rethrows its failure, so it is caught and logged here. The lambda captures
    // nothing: pointer and context are parameters, which live in the coroutine's frame after this
    // function has returned.
    fireAndForget(TASK_LABEL(ChatRoomListLogic::reloadRooms),
                  [](QPointer<ChatRoomListLogic> self, QString context) -> QCoro::Task<> {
                      try {
                          co_await self->reloadRooms();
                      } catch (const std::exception &e) {
                          DebugLogger::instance().log(context + QStringLiteral(": ルーム一覧の再読み込みに失敗"), e);
                      }
                  }(QPointer<ChatRoomListLogic>(this), context));
}

// Needs no catch for a failed fetch, since reloadDms turns that into the tab's error state.
void ChatRoomListLogic::reloadDmsLogged() { fireAndForget(TASK_LABEL(ChatRoomListLogic::reloadDms), reloadDms()); }

void ChatRoomListLogic::onTabChanged(int index)
{
    m_tabIndex = index;
    m_view->stateChanged();
    // The DMs are fetched on a real switch to their tab, not when the same index is reported
    // again.
    if (index != m_lastTabIndex) {
        m_lastTabIndex = index;
        if (index == dmsTab) {
            reloadDmsLogged();
        }
    }
}

void ChatRoomListLogic::setSortMode(RoomSortMode mode)
{
    if (mode == m_sortMode) {
        return;
    }
    m_sortMode = mode;
    // The new order is shown before it is stored, so a failed save loses it only for the next
    // start.
    m_view->stateChanged();
    try {
        Preferences::instance().setString(sortModeKey, RoomSortModes::nameOf(mode));
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("ChatRoomList.setSortMode: 並び順を保存できませんでした"), e);
    }
}

void ChatRoomListLogic::startUnreadPolling()
{
    // Created once and reused; onResumed comes back here just to restart the period.
    if (!m_pollTimer) {
        m_pollTimer = new AppTimer(this);
        m_pollTimer->setInterval(pollIntervalMs);
        connect(m_pollTimer, &AppTimer::timeout, this,
                [this] { fireAndForget(TASK_LABEL(ChatRoomListLogic::silentReloadRooms), silentReloadRooms()); });
    }
    m_pollTimer->start(); // a running period starts over
}

void ChatRoomListLogic::onResumed()
{
    if (m_disposed) {
        return;
    }
    // Does nothing on the DM tab or before a first list, while the DMs below are fetched whichever
    // tab is shown.
    fireAndForget(TASK_LABEL(ChatRoomListLogic::silentReloadRooms), silentReloadRooms());
    reloadDmsLogged();
    startUnreadPolling();
}

QCoro::Task<> ChatRoomListLogic::openRoom(ChatRoom room)
{
    // Completes when the room's screen is closed; the list is then fetched again to pick up what
    // changed meanwhile. A failure of that reload goes only to the log.
    co_await whileAlive(this, m_view->openRoomScreen(std::move(room)));
    if (!m_disposed) {
        reloadRoomsLogged(QStringLiteral("ChatRoomList.afterRoom"));
    }
}

QCoro::Task<> ChatRoomListLogic::openDmRoom(DmRoom dm)
{
    // A DM opens in the same screen as a room, by way of its ChatRoom form.
    co_await whileAlive(this, m_view->openRoomScreen(dm.toChatRoom()));
    if (!m_disposed) {
        reloadDmsLogged();
    }
}

QCoro::Task<> ChatRoomListLogic::showCreateRoomDialog()
{
    if (m_disposed) {
        co_return;
    }
    const std::optional<QString> typed = co_await whileAlive(this, m_view->askRoomName());
    if (m_disposed || !typed) {
        co_return;
    }
    // " Lab " creates "Lab"; a name of nothing but spaces ends the flow without a message, like a
    // cancel.
    const QString name = typed->trimmed();
    if (name.isEmpty()) {
        co_return;
    }
    // A failure comes back as a value here, so it can be shown to the user and the flow ended.
    auto created = co_await tryWhileAlive(this, ChatApiService::createRoom(name));
    if (m_disposed) {
        co_return;
    }
    if (!created) {
        m_view->showMessage(QStringLiteral("作成失敗: ") + userFacingError(created.error()));
        co_return;
    }
    // The room exists at the hub now: a failed reload must not report the creation as failed
    // (a retry would make a second room); the reload after the room screen closes catches up.
    try {
        co_await whileAlive(this, reloadRooms());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("ChatRoomList.create: 作成後の一覧の再読み込みに失敗"), e);
    }
    if (m_disposed) {
        co_return;
    }
    m_view->showMessage(QStringLiteral("ルームを作成しました"));
    // The flow lasts until the new room's screen is closed, and openRoom then reloads the list.
    co_await whileAlive(this, openRoom(std::move(*created)));
}
