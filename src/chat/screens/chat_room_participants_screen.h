#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/room_participants_logic.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QFrame;
class QLineEdit;
class QVBoxLayout;

// The members card's rows, painted in one widget.
class MemberList : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 52;

    explicit MemberList(QWidget *parent = nullptr);
    void setMembers(QList<User> members, std::optional<qint64> ownerId);
    int rowCount() const { return static_cast<int>(m_members.size()); }
    // Whether that row has the member menu, and where its button is.
    bool hasMenu(int row) const;
    QRect menuRect(int row) const;
    // What the menu button of a member's row is called ("佐藤 花子のメニュー").
    static QString memberMenuName(const User &member);
    // A click on a row's menu button, or Enter, Space or the menu key on the current row.
    std::function<void(const User &)> onMenu;
    // The row the keyboard is on (Up, Down, Home, End move it); -1 without members.
    int currentRow() const { return m_current; }
    void setCurrentRow(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QList<User> m_members;
    std::optional<qint64> m_ownerId;
    int m_current = -1;
};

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
    void run(const QString &label, QCoro::Task<> &&task);

    RoomParticipantsLogic *m_logic = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QFrame *> m_cards;
    QLineEdit *m_invite = nullptr;
};
