#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The thin wrapper over the window manager that every other part uses to change the one main
// window. Each operation catches every failure and only prints it to the developer console.
class AppWindow {
public:
    // The main window these operations act on (set once by start-up; tests set their own).
    static void attach(QWidget *window);
    static QWidget *window();

    static QCoro::Task<> setTitle(const QString &text);
    // Sets the size, then centres the window on its screen. A screen whose free area (without
    // panels) cannot hold that size with the window's frame bounds it (fittedSize); the screens
    // scroll what they cannot show.
    static QCoro::Task<> setWindowSize(QSize size);
    static QCoro::Task<> setAlwaysOnTop(bool enabled);
    // Restores a minimised window to its state before (maximised, full screen or normal), then
    // shows and raises it and gives it the keyboard focus.
    static QCoro::Task<> bringToFront();

    // The size the window is first shown at (start-up): size, bounded by its screen's free area
    // as setWindowSize bounds it. Its frame is known once the window manager has framed it: at
    // its first showing, a window whose frame sticks out of the free area is bounded again and
    // moved onto it. (Nothing here asks the window manager for anything that can fail.)
    static void setFirstSize(QWidget *window, QSize size);

    // The size wanted where the window, its frame included, fits the free area; else, in each
    // direction it does not fit, as much as the free area holds.
    static QSize fittedSize(QSize wanted, const QRect &available, const QMargins &frame);
    // The free area of the window's screen (its primary screen before it has one).
    static QRect availableGeometry(const QWidget *window);

    // Test support: the free area every screen reports (none: the screen's own).
    static void setAvailableGeometryForTests(std::optional<QRect> available);
};
