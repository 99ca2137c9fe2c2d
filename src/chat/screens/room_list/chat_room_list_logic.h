#pragma once

#include "chat/models/chat_room.h"
#include "core/brand/app_variant.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppTimer;

// The order of the rooms tab. Stored under "chat_room_sort_mode" by name.
enum class RoomSortMode { recency, name };

namespace RoomSortModes {
QString nameOf(RoomSortMode mode);
// Exactly "name" is the name order; anything else, or nothing stored, the recency order.
RoomSortMode fromName(const std::optional<QString> &name);
} // namespace RoomSortModes

// The rooms in display order: recency is the hub's order as answered; name sorts by the lower-cased
// names in code-unit order, rooms with equal lower-cased names keeping their order in the answer.
QList<ChatRoom> sortRoomsForDisplay(const QList<ChatRoom> &rooms, RoomSortMode mode);
// A room belongs to the variant whose name its flavor is ("sip" or "chat").
bool roomVisibleInFlavor(const QString &flavor, AppVariantId variant);
// The phone mark of a room tile: a room with a number, in the chat variant.
bool roomShowsPhoneBadge(bool hasPhoneNumber, AppVariantId variant);
// The unread badge's text: none below 1, "99+" from 100.
std::optional<QString> unreadBadgeText(qint64 unreadCount);
// The room avatar's colour by room id (six colours; negative ids count too) and its initial: the
// first character of the name in upper case (a whole surrogate pair), "R" for an empty name.
QColor roomAvatarColor(qint64 roomId);
QString roomAvatarInitial(const QString &name);
// A DM peer's initial: the first character as written, "?" for an empty name.
QString dmAvatarInitial(const QString &name);

// A list the screen waits on: loading, failed with its text, or there.
template <typename T>
struct ListLoad {
    enum class State { loading, failed, ready };
    State state = State::loading;
    QString errorText;
    QList<T> items;
};

// What the room list needs of its screen.
class ChatRoomListView {
public:
    virtual ~ChatRoomListView() = default;
    // Any state changed; the screen shows it again.
    virtual void stateChanged() = 0;
    virtual void showMessage(const QString &text) = 0;
    // The create dialog: the typed name, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askRoomName() = 0;
    // Opens the room's screen and completes when it is closed.
    virtual QCoro::Task<> openRoomScreen(ChatRoom room) = 0;
};

// The chat home without pixels: the rooms and the secret DMs of the user, the sort order kept
// across restarts, the quiet 15-second refresh, resume, room creation and opening.
class ChatRoomListLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 15000;
    static constexpr int roomsTab = 0;
    static constexpr int dmsTab = 1;
    static inline const QString sortModeKey = QStringLiteral("chat_room_sort_mode");

    explicit ChatRoomListLogic(ChatRoomListView *view, QObject *parent = nullptr);
    ~ChatRoomListLogic() override;

    // The first fetches, the stored order, the quiet refresh and the lifecycle.
    void start();
    void dispose();

    // ---- rooms tab ---------------------------------------------------------------------------
    const ListLoad<ChatRoom> &roomsLoad() const { return m_roomsLoad; }
    // Rooms of every variant in the last list (the onboarding card counts them).
    int roomCount() const { return m_roomCount; }
    // What the rooms tab shows: the rooms of the running variant in display order.
    QList<ChatRoom> shownRooms() const;
    // The rooms tab waits for its first list ("loading"), failed ("error"), has no room of the
    // variant ("empty"), or shows the list ("list").
    QString roomsState() const;

    // Fetches the rooms again (the reload action, the retry, after a room closes or was created).
    // A failure keeps the list shown and is rethrown to the caller.
    QCoro::Task<> reloadRooms();
    // The quiet refresh: only on the rooms tab, once a first list has arrived; failures are
    // silent. An answer older than a list already taken is dropped.
    QCoro::Task<> silentReloadRooms();

    // ---- DM tab ------------------------------------------------------------------------------
    const ListLoad<DmRoom> &dmsLoad() const { return m_dmsLoad; }
    QString dmsState() const;
    // Fetches the DMs again, the tab's spinner shown meanwhile; a failure shows on the tab.
    QCoro::Task<> reloadDms();

    // ---- tabs, order, actions ----------------------------------------------------------------
    int tabIndex() const { return m_tabIndex; }
    void onTabChanged(int index);
    RoomSortMode sortMode() const { return m_sortMode; }
    void setSortMode(RoomSortMode mode);
    // The create-room flow (the add button and the onboarding card).
    QCoro::Task<> showCreateRoomDialog();
    QCoro::Task<> openRoom(ChatRoom room);
    QCoro::Task<> openDmRoom(DmRoom dm);
    // The application came back: quiet room refresh, DMs, and the 15-second period from now.
    void onResumed();

    AppTimer *pollTimer() const { return m_pollTimer; }
    bool isOpen() const { return !m_disposed; }

private:
    void startUnreadPolling();
    void takeRooms(const QList<ChatRoom> &rooms, quint64 generation);
    // Runs a reload whose failure is logged (callers that are not a user's refresh).
    void reloadRoomsLogged(const QString &context);
    void reloadDmsLogged();

    ChatRoomListView *m_view;
    ListLoad<ChatRoom> m_roomsLoad;
    ListLoad<DmRoom> m_dmsLoad;
    std::optional<QList<ChatRoom>> m_rooms;
    int m_roomCount = 0;
    RoomSortMode m_sortMode = RoomSortMode::recency;
    int m_tabIndex = roomsTab;
    int m_lastTabIndex = roomsTab;
    AppTimer *m_pollTimer = nullptr;
    // Every room fetch takes the next number; a list is taken only when no later fetch's list
    // has been taken already.
    quint64 m_roomsGeneration = 0;
    quint64 m_takenGeneration = 0;
    quint64 m_dmsGeneration = 0;
    bool m_started = false;
    bool m_disposed = false;
};
