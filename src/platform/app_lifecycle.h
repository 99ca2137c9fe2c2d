#pragma once

#include <QObject>

// The application's lifecycle as the rest of the program sees it. "resumed" is the window coming
// back to the user (restored from minimised or hidden, or the application becoming active again
// after having been inactive); "detached" is the end of the process (emitted at quit).
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle &instance();

    // Starts following the Qt application (call once, after the QApplication exists).
    void attach();

    // Test support: emit as the platform would.
    void emitResumedForTests() { emit resumed(); }
    void emitPausedForTests() { emit paused(); }

signals:
    // The window went away from the user (minimised or hidden).
    void paused();
    void resumed();
    void detached();

private:
    AppLifecycle() = default;
    bool m_attached = false;
    bool m_wasInactive = false;
};
