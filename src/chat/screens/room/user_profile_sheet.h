#pragma once

#include "chat/models/user.h"
#include "ui/modal_layer.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class PlainLabel;
class QPushButton;
class QWidget;

// The member profile sheet of a room: the member's picture, name and role in the room, and a
// button that starts a secret direct message with them. Opened from a message's avatar or sender
// name; it shows the values it was opened with until the member is loaded (and keeps them when
// the member cannot be loaded).
class UserProfileSheet : public ModalLayer {
    Q_OBJECT
public:
    UserProfileSheet(qint64 roomId, qint64 userId, QString fallbackName, std::optional<QString> fallbackAvatarUrl,
                     QWidget *parent = nullptr);

    // "オーナー", "管理者", "メンバー"; none for any other role.
    static std::optional<QString> roleLabel(const QString &role);

    QString name() const;
    std::optional<QString> avatarUrl() const;
    bool isLoading() const { return m_loading; }
    PlainLabel *roleText() const { return m_role; }

    // Shows the sheet and completes when it closes.
    QCoro::Task<> showIn(QWidget *context);

private:
    QCoro::Task<> load();
    static QCoro::Task<> startDm(QPointer<UserProfileSheet> sheet);
    void render();

    qint64 m_roomId;
    qint64 m_userId;
    QString m_fallbackName;
    std::optional<QString> m_fallbackAvatarUrl;
    std::optional<User> m_user;
    bool m_loading = true;
    bool m_startingDm = false;

    QWidget *m_avatar = nullptr;
    PlainLabel *m_name = nullptr;
    PlainLabel *m_role = nullptr;
    QWidget *m_progress = nullptr;
    QPushButton *m_dmButton = nullptr;
};

// Opens the sheet over the context's window; completes when it closes.
QCoro::Task<> showUserProfileSheet(QWidget *context, std::optional<QString> avatarUrl, QString name, qint64 roomId,
                                   qint64 userId);
