#pragma once

#include "chat/models/call_target.h"
#include "chat/models/user.h"

#include <QAbstractButton>
#include <QList>
#include <QToolButton>
#include <QWidget>

class PlainLabel;
class QHBoxLayout;
class QPushButton;

// The bands under a room's app bar and the closed-now mark of its title.

// The room's conference: a light-green band with "通話中", the first five participants'
// avatars, "+" and the number of the others, and the "タップで参加" pill. The whole band is one
// button ("通話に参加"); hidden, taking no space, while nobody is in the call.
class CallingBanner : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int shownAvatars = 5;
    explicit CallingBanner(QWidget *parent = nullptr);

    void setParticipants(const QList<ConferenceParticipant> &participants);
    int avatarCount() const;
    // The initials of the avatars shown, in order.
    QStringList avatarInitials() const;
    // "+2", or "" when all are shown.
    QString moreText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_avatars = nullptr;
    PlainLabel *m_more = nullptr;
    QWidget *m_join = nullptr;
};

// The room's members: a group icon, the first five avatars, "+" and the number of the others,
// and at the far end the count with "人" and an add-person icon. A click opens the participants.
class ParticipantBar : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int shownAvatars = 5;
    explicit ParticipantBar(QWidget *parent = nullptr);

    void setMembers(const QList<User> &members);
    int avatarCount() const;
    QString moreText() const;
    // "8人", or "" without members.
    QString countText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_avatars = nullptr;
    PlainLabel *m_more = nullptr;
    PlainLabel *m_count = nullptr;
};

// The notice of a secret direct message.
class SecretBanner : public QWidget {
    Q_OBJECT
public:
    explicit SecretBanner(QWidget *parent = nullptr);
    PlainLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlainLabel *m_text = nullptr;
};

// The hint to give a room a phone number, with "設定" and a close button ("閉じる").
class PhoneHintBanner : public QWidget {
    Q_OBJECT
public:
    explicit PhoneHintBanner(QWidget *parent = nullptr);
    QPushButton *settingsButton() const { return m_settings; }
    QToolButton *closeButton() const { return m_close; }

signals:
    void settingsRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_settings = nullptr;
    QToolButton *m_close = nullptr;
};

// The small clock after the room's name while its business hours are closed ("営業時間外").
class BusinessClosedIcon : public QToolButton {
    Q_OBJECT
public:
    explicit BusinessClosedIcon(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(22, 22); }
};
