/*
 * Keeps the display awake over D-Bus: acquire() stores the cookie that Inhibit returns, and
 * release() hands it back through UnInhibit. The two may overlap, so m_wanted carries the latest
 * request across the wait, and m_acquiring marks an Inhibit still under way.
 */
#include "platform/wake_lock.h"

#include "platform/dbus_call.h"

#include <QCoreApplication>
#include <QDBusMessage>

namespace {

std::unique_ptr<WakeLock> &slot()
{
    static std::unique_ptr<WakeLock> lock;
    return lock;
}

QCoro::Task<QDBusMessage> callScreenSaver(QDBusConnection bus, const QString &method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(ScreenSaverWakeLock::service, ScreenSaverWakeLock::objectPath,
                                                          ScreenSaverWakeLock::interfaceName, method);
    message.setArguments(arguments);
    return callDBus(std::move(bus), std::move(message), ScreenSaverWakeLock::callTimeoutMs);
}

QString inhibitReason() { return QStringLiteral("据え置き端末モード"); }

} // namespace

WakeLock &WakeLock::instance()
{
    auto &lock = slot();
    if (!lock) {
        lock = std::make_unique<ScreenSaverWakeLock>(QDBusConnection::sessionBus());
    }
    return *lock;
}

void WakeLock::setInstanceForTests(std::unique_ptr<WakeLock> lock) { slot() = std::move(lock); }

ScreenSaverWakeLock::ScreenSaverWakeLock(QDBusConnection bus) : m_bus(std::move(bus)) {}

QCoro::Task<> ScreenSaverWakeLock::acquire()
{
    m_wanted = true;
    // Requests are not counted: with a cookie held or an Inhibit under way nothing is sent, and
    // one release() ends it.
    if (!m_bus.isConnected() || m_cookie || m_acquiring) {
        co_return;
    }
    m_acquiring = true;
    QDBusMessage reply;
    const QVariantList arguments{QCoreApplication::applicationName(), inhibitReason()};
    try {
        reply = co_await callScreenSaver(m_bus, QStringLiteral("Inhibit"), arguments);
    } catch (...) {
        // Cleared on failure too, or later calls to acquire() would return early.
        m_acquiring = false;
        throw;
    }
    m_acquiring = false;
    m_cookie = reply.arguments().value(0).toUInt();
    if (!m_wanted) {
        // Released while the inhibit was on its way.
        co_await release();
    }
}

QCoro::Task<> ScreenSaverWakeLock::release()
{
    // Set before the cookie check: while Inhibit is under way there is no cookie yet, and
    // acquire() reads this flag once the reply arrives.
    m_wanted = false;
    if (!m_bus.isConnected() || !m_cookie) {
        co_return;
    }
    const uint cookie = *m_cookie;
    // Emptied before the wait, so an overlapping release() does not send the same cookie twice.
    m_cookie.reset();
    const QVariantList arguments{cookie};
    co_await callScreenSaver(m_bus, QStringLiteral("UnInhibit"), arguments);
}
