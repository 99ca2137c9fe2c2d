#pragma once

#include "kiosk/ui/kiosk_screen_logic.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class AppTimer;
class KioskController;
class SIPHomeScreen;

// A long press inside a square at the top-right corner of a widget. It watches the events of
// the widget and everything inside it without taking any: a tap, a drag or a press elsewhere
// still reaches the widget beneath. Only the release that ends a long press is kept back.
class LongPressCorner : public QObject {
    Q_OBJECT
public:
    static constexpr int sizePx = 56;
    static constexpr int longPressMs = 500;
    static constexpr int moveTolerancePx = 10;

    LongPressCorner(QWidget *watched, std::function<void()> onLongPress);
    ~LongPressCorner() override;

    // The square in the watched widget's coordinates.
    QRect area() const;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    bool concerns(QObject *object) const;
    void press(QObject *target, const QPoint &globalPos);
    void fire();
    void move(const QPoint &globalPos);
    void cancel();

    QPointer<QWidget> m_watched;
    // The widget that got the press; once the long press fired, the press is the corner's own
    // and its release reaches nothing (a button beneath is not clicked).
    QPointer<QWidget> m_pressTarget;
    bool m_fired = false;
    std::function<void()> m_onLongPress;
    AppTimer *m_timer = nullptr;
    QPoint m_pressedAt;
    bool m_pressed = false;
};

// What the window shows while kiosk mode is on: the phone home screen in the chat flavour with
// the dial pad taking the keyboard focus, the display kept awake, and a hidden way out: a long
// press on the top-right corner, then the PIN when one is set.
class KioskScreen : public QWidget, private KioskScreenView {
    Q_OBJECT
public:
    // The parent is also the owner of the exit action: an exit that ends after the parent has
    // gone runs no action.
    KioskScreen(KioskController *controller, std::function<void()> onExit, QWidget *parent = nullptr);
    ~KioskScreen() override;

    SIPHomeScreen *phoneScreen() const { return m_phone; }
    KioskScreenLogic *logic() const { return m_logic; }
    LongPressCorner *corner() const { return m_corner; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<std::optional<QString>> askPin() override;
    void showMessage(const QString &text) override;

    SIPHomeScreen *m_phone = nullptr;
    KioskScreenLogic *m_logic = nullptr;
    LongPressCorner *m_corner = nullptr;
};
