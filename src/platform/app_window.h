#pragma once

#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// The thin wrapper over the window manager that every other part uses to change the one main
// window. Each operation catches every failure and only prints it to the developer console.
class AppWindow {
public:
    // The main window these operations act on (set once by start-up; tests set their own).
    static void attach(QWidget *window);
    static QWidget *window();

    static QCoro::Task<> setTitle(const QString &text);
    // Sets the size, then centres the window on its screen.
    static QCoro::Task<> setWindowSize(QSize size);
    static QCoro::Task<> setAlwaysOnTop(bool enabled);
    // Restores a minimised window to its state before (maximised, full screen or normal), then
    // shows and raises it and gives it the keyboard focus.
    static QCoro::Task<> bringToFront();
};
