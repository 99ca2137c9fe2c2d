#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the paint events the widgets it watches receive.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { watch(widget); }
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};
