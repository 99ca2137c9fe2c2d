/*
 * Shows the user's rooms and secret direct messages in one list and opens the one picked. reload()
 * fetches both lists, then rebuilds the rows; openRow() turns a row back into a room. The two meet
 * in m_rowToRoom, which has one entry per row, so rows and entries must be added together.
 */
#include "chat/screens/chat_room_list_screen.h"

#include "base/task_util.h"
#include "chat/screens/chat_room_screen.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ChatRoomListScreen::ChatRoomListScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomListScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("チャット"), this);
    bar->setAutomaticBack(false);
    layout->addWidget(bar);
    auto *body = new QVBoxLayout();
    body->setContentsMargins(16, 12, 16, 12);
    body->setSpacing(8);
    m_status = new PlainLabel(QStringLiteral("ルームを読み込んで選ぶと、そのルームを開きます。"),
                              PlainLabel::Wrap::WordWrap, this);
    body->addWidget(m_status);
    m_load = makeButton(QStringLiteral("ルームを読み込む"), ButtonKind::Outlined, this);
    connect(m_load, &QPushButton::clicked, this,
            [this] { fireAndForget(QStringLiteral("ChatRoomList.reload"), reload()); });
    body->addWidget(m_load, 0, Qt::AlignLeft);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("chatRoomPicker"));
    m_list->setAccessibleName(QStringLiteral("ルーム"));
    m_list->setStyleSheet(QStringLiteral("QListWidget#chatRoomPicker { background: white; border: none; "
                                         "border-radius: 12px; } QListWidget::item { padding: 10px 12px; }"));
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { openRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { openRow(m_list->row(item)); });
    body->addWidget(m_list, 1);
    layout->addLayout(body, 1);
}

// A call made while another load runs returns at once, so two loads cannot mix their rows.
QCoro::Task<> ChatRoomListScreen::reload()
{
    if (m_loading) {
        co_return;
    }
    // The screen may be destroyed during the waits below. No member is touched after them until
    // self has been checked.
    QPointer<ChatRoomListScreen> self(this);
    m_loading = true;
    m_load->setEnabled(false);
    m_status->setText(QStringLiteral("読み込み中…"));
    std::exception_ptr error;
    QList<ChatRoom> rooms;
    QList<DmRoom> dms;
    // Both results go into locals first: if either request fails, the rows and rooms shown before
    // stay as they were.
    try {
        rooms = co_await ChatApiService::fetchRooms();
        dms = co_await ChatApiService::fetchDmRooms();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_loading = false;
    m_load->setEnabled(true);
    if (error) {
        m_status->setText(QStringLiteral("ルームを読み込めませんでした: ")
                          + userFacingError(error, QStringLiteral("ChatRoomList")));
        co_return;
    }
    // Cleared together, since the row map holds indexes into m_rooms.
    m_list->clear();
    m_rooms.clear();
    m_rowToRoom.clear();
    // A header cannot be selected and maps to -1, which openRow() ignores.
    auto header = [this](const QString &text) {
        auto *item = new QListWidgetItem(text);
        item->setFlags(Qt::NoItemFlags);
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
        m_list->addItem(item);
        m_rowToRoom << -1;
    };
    auto add = [this](const ChatRoom &room) {
        m_list->addItem(new QListWidgetItem(room.name.isEmpty() ? QStringLiteral("（名前なし）") : room.name));
        // The size before the append is the index the room is about to get. Two rooms and one
        // direct message give the map -1, 0, 1, -1, 2.
        m_rowToRoom << static_cast<int>(m_rooms.size());
        m_rooms << room;
    };
    header(QStringLiteral("ルーム"));
    for (const ChatRoom &room : rooms) {
        add(room);
    }
    header(QStringLiteral("シークレットDM"));
    for (const DmRoom &dm : dms) {
        add(dm.toChatRoom());
    }
    m_status->setText(QStringLiteral("開くルームを選んでください。"));
}

void ChatRoomListScreen::openRow(int row)
{
    if (row < 0 || row >= m_rowToRoom.size() || m_rowToRoom[row] < 0) {
        return;
    }
    fireAndForget(QStringLiteral("ChatRoomList.open"), ChatRoomScreen::open(this, m_rooms[m_rowToRoom[row]]));
}
