#pragma once

#include "chat/models/user.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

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
    // The circle behind a member's initial and the initial's colour: the owner's dark blue, every
    // other member's pale red.
    static QColor initialBack(bool owner);
    static QColor initialFore(bool owner);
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
