#pragma once

#include "chat/screens/room_list/chat_room_list_logic.h"

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

class ChatOnboardingCard;
class PlainLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

// One tile of the room list: a room or a secret DM, as the delegate paints it.
struct RoomTile {
    bool isDm = false;
    qint64 id = 0;
    QString title;
    QString subtitle;
    QString initial;
    QColor avatarColor;
    QString iconUrl; // empty: the initial circle
    std::optional<QString> badge;
    bool groupMark = false;
    bool phoneMark = false;

    static RoomTile forRoom(const ChatRoom &room, AppVariantId variant);
    static RoomTile forDm(const DmRoom &dm);
};

// The tiles of one tab.
class RoomTileModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TileRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    void setTiles(QList<RoomTile> tiles);
    const QList<RoomTile> &tiles() const { return m_tiles; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<RoomTile> m_tiles;
};

// Paints room and DM tiles: the avatar (the picture or the initial circle), the marks and the
// name, the last message, the unread badge and a chevron.
class RoomTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int tileHeight = 80;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The chat home: the user's rooms and secret DMs in two tabs, the sort order, unread badges, the
// quiet refresh, room creation and the onboarding card of the chat variant. A tap opens the room.
// Its logic lives in ChatRoomListLogic.
class ChatRoomListScreen : public QWidget, private ChatRoomListView {
    Q_OBJECT
public:
    explicit ChatRoomListScreen(QWidget *parent = nullptr);
    ~ChatRoomListScreen() override;

    ChatRoomListLogic *logic() const { return m_logic; }
    QTabBar *tabBar() const { return m_tabs; }
    QToolButton *sortButton() const { return m_sort; }
    // The sort menu, as the sort button opens it: the modes in order, the current one marked;
    // choosing one sorts the rooms by it.
    QCoro::Task<> chooseSortMode();
    // The sort modes with their labels, in the menu's order.
    static const QList<QPair<RoomSortMode, QString>> &sortModes();
    QToolButton *addButton() const { return m_add; }
    QListView *roomList() const { return m_roomList; }
    RoomTileModel *roomTiles() const { return m_roomTiles; }
    ChatOnboardingCard *onboardingCard() const { return m_onboarding; }
    // The retry button of a tab's error view.
    QPushButton *retryButton(int tab) const;
    PlainLabel *errorText(int tab) const;

    // Opens the row of a tab as a tap does.
    void activateRow(int tab, int row);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TabPages {
        QStackedWidget *stack = nullptr;
        QWidget *loading = nullptr;
        QWidget *error = nullptr;
        PlainLabel *errorText = nullptr;
        QPushButton *retry = nullptr;
        QWidget *empty = nullptr;
        QWidget *list = nullptr;
    };

    // ChatRoomListView.
    void stateChanged() override;
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<QString>> askRoomName() override;
    QCoro::Task<> openRoomScreen(ChatRoom room) override;

    QWidget *buildHeader();
    TabPages buildTab(int tab, QListView *list, QWidget *emptyView);
    static void showState(const TabPages &pages, const QString &state);
    void placeAddButton();
    // The reload action of the tab shown (the desktop's pull-to-refresh).
    void reloadShownTab();
    // Reloads the rooms or the direct messages, whichever the tab lists.
    void reloadTab(int tab);

    ChatRoomListLogic *m_logic = nullptr;
    QTabBar *m_tabs = nullptr;
    QToolButton *m_sort = nullptr;
    QToolButton *m_reload = nullptr;
    QToolButton *m_add = nullptr;
    ChatOnboardingCard *m_onboarding = nullptr;
    QStackedWidget *m_pages = nullptr;
    TabPages m_roomPages;
    TabPages m_dmPages;
    QListView *m_roomList = nullptr;
    QListView *m_dmList = nullptr;
    RoomTileModel *m_roomTiles = nullptr;
    RoomTileModel *m_dmTiles = nullptr;
    QList<ChatRoom> m_shownRooms;
    QList<DmRoom> m_shownDms;
};
