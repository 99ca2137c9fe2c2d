#pragma once

#include "ui/app_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The full-window view of an incoming call that has not been answered yet: who calls, and two
// large buttons to decline or answer. It keeps no state and runs no call logic: its buttons only
// run the actions it was given. The caller's texts are shown as plain text.
class IncomingCallScreen : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // from: the caller's SIP From text as the SIP stack reported it.
    IncomingCallScreen(const QString &from, Action answer, Action decline, QWidget *parent = nullptr);

    // What the screen shows of a From text: the display name and, only when it differs from the
    // name, the number.
    struct Caller {
        QString name;
        std::optional<QString> number;
    };
    static Caller callerOf(const QString &from);

    static inline const QString caption = QStringLiteral("着　信");

    const Caller &caller() const { return m_caller; }
    QAbstractButton *answerButton() const { return m_answer; }
    QAbstractButton *declineButton() const { return m_decline; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // Tab moves between the two buttons only: nothing beneath the screen takes the focus.
    bool focusNextPrevChild(bool next) override;

private:
    Caller m_caller;
    QAbstractButton *m_answer = nullptr;
    QAbstractButton *m_decline = nullptr;
};

// One of the two round buttons of the incoming call screen: a circle in its colour with a soft
// shadow of the same colour, a white icon inside and the label under it. A tap anywhere on it
// runs its action.
class IncomingCallButton : public QAbstractButton {
    Q_OBJECT
public:
    IncomingCallButton(AppIcon icon, const QString &label, const QColor &color, QWidget *parent = nullptr);

    static constexpr int circle = 68;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon m_icon;
    QColor m_color;
};
