/*
 * Turns one window's visibility changes into paused and resumed, each emitted only when the state
 * flips, and the application's aboutToQuit into detached.
 */
#include "platform/app_lifecycle.h"

#include <QCoreApplication>

AppLifecycle &AppLifecycle::instance()
{
    static auto *lifecycle = new AppLifecycle();
    return *lifecycle;
}

void AppLifecycle::attach(QWindow *mainWindow)
{
    // Without an application object the flag stays false, so a later attach can still connect;
    // once set, it keeps detached from firing twice.
    if (!m_quitConnected && QCoreApplication::instance()) {
        m_quitConnected = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppLifecycle::detached);
    }
    if (!mainWindow || mainWindow == m_window) {
        return;
    }
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = mainWindow;
    connect(mainWindow, &QWindow::visibilityChanged, this, &AppLifecycle::onVisibilityChanged);
    // A window already on screen gets its state fed in here, so that its next minimising counts as
    // a pause.
    if (mainWindow->isVisible()) {
        onVisibilityChanged(mainWindow->visibility());
    }
}

void AppLifecycle::onVisibilityChanged(QWindow::Visibility visibility)
{
    const bool outOfSight = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
    if (!m_shown) {
        // Until the window has been shown once there is nothing to pause or resume.
        m_shown = !outOfSight;
        return;
    }
    // Maximised to full screen, for example, leaves both false and emits nothing.
    if (outOfSight == m_paused) {
        return;
    }
    m_paused = outOfSight;
    if (m_paused) {
        emit paused();
    } else {
        emit resumed();
    }
}

void AppLifecycle::resetForTests()
{
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
    }
    // m_quitConnected stays as it is, because the aboutToQuit connection is not undone here.
    m_window = nullptr;
    m_shown = false;
    m_paused = false;
}
