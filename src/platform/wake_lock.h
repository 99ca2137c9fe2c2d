#pragma once

#include <QDBusConnection>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Keeps the display awake while held. Acquire and release may be started without waiting for
// each other; a release that overtakes an acquire still ends with the display free.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual QCoro::Task<> acquire() = 0;
    virtual QCoro::Task<> release() = 0;

    // The process's wake lock: the desktop's screen saver on the session bus.
    static WakeLock &instance();
    // Replaces the process's wake lock (tests); none restores the desktop's.
    static void setInstanceForTests(std::unique_ptr<WakeLock> lock);
};

// org.freedesktop.ScreenSaver Inhibit/UnInhibit on a D-Bus connection. Without a connected bus
// both do nothing; a failed call is passed on (callers ignore it).
class ScreenSaverWakeLock : public WakeLock {
public:
    explicit ScreenSaverWakeLock(QDBusConnection bus);

    static inline const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.ScreenSaver");
    static constexpr int callTimeoutMs = 3000;

    QCoro::Task<> acquire() override;
    QCoro::Task<> release() override;
    bool isHeld() const { return m_cookie.has_value(); }

private:
    QDBusConnection m_bus;
    std::optional<uint> m_cookie;
    bool m_wanted = false;
    bool m_acquiring = false;
};
