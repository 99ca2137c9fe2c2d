#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

// The application's lifecycle as the rest of the program sees it, decided in this one place for
// the whole application. On a desktop "paused" is the main window going out of the user's sight
// (minimised or hidden) and "resumed" is it coming back (restored or shown again); a change of
// the keyboard focus between windows is neither, so switching to another application and back
// asks the hub for nothing. "detached" is the end of the process (emitted at quit).
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle &instance();

    // Starts following the main window and the Qt application (call once, after the window's
    // native window exists). The window's first showing is not a resume.
    void attach(QWindow *mainWindow);
    // True while the main window is minimised or hidden (after it was shown once).
    bool isPaused() const { return m_paused; }

    // The window's visibility changed to this; emits paused or resumed when the state changes.
    // (The window signal lands here; tests call it to drive the states.)
    void onVisibilityChanged(QWindow::Visibility visibility);

    // Test support: emit as the platform would.
    void emitResumedForTests() { emit resumed(); }
    void emitPausedForTests() { emit paused(); }
    void resetForTests();

signals:
    // The window went away from the user (minimised or hidden).
    void paused();
    void resumed();
    void detached();

private:
    AppLifecycle() = default;
    QPointer<QWindow> m_window;
    bool m_quitConnected = false;
    bool m_shown = false;
    bool m_paused = false;
};
