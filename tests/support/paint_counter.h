#pragma once

#include <QEvent>
#include <QObject>

// Counts the paint events the objects it watches receive (a widget, or the application for all
// of them). Holding, it also swallows them: a window shown but not yet painted.
class PaintCounter : public QObject {
public:
    enum class Paints { pass, hold };

    explicit PaintCounter(QObject *watched, Paints paints = Paints::pass) : m_hold(paints == Paints::hold)
    {
        watch(watched);
    }
    void watch(QObject *watched) { watched->installEventFilter(this); }
    // Lets the paints through from now on (they are still counted).
    void release() { m_hold = false; }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            return m_hold;
        }
        return false;
    }

private:
    bool m_hold;
};
