/*
 * Shows, replaces and closes desktop notifications by D-Bus calls, translating between the
 * application's ids and the service's through m_serverIds. initialize has to run first: it stores
 * the name sent with each notification, learns whether bodies are read as markup and subscribes to
 * the service's signals. show records the id the service returns, remove uses it up, and the two
 * slots search the map by value to turn a signal back into the application's id.
 */
#include "platform/desktop_notifier.h"

#include "base/app_exception.h"
#include "platform/dbus_call.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage methodCall(const QString &method)
{
    return QDBusMessage::createMethodCall(FreedesktopNotifier::service, FreedesktopNotifier::objectPath, interfaceName,
                                          method);
}

// Sends the call and waits for its answer; throws with the D-Bus error's name when it fails.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message)
{
    if (!bus.isConnected()) {
        throw AppException(QStringLiteral("no session bus"));
    }
    co_return co_await callDBus(std::move(bus), std::move(message), FreedesktopNotifier::callTimeoutMs);
}
} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QObject *parent)
    : DesktopNotifier(parent), m_bus(std::move(connection))
{}

QString FreedesktopNotifier::escapeMarkup(const QString &text) { return text.toHtmlEscaped(); }

QCoro::Task<> FreedesktopNotifier::initialize(const QString &appName)
{
    m_appName = appName;
    const QDBusMessage reply = co_await call(m_bus, methodCall(QStringLiteral("GetCapabilities")));
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
    // Calling initialize again refreshes the name and the capabilities without subscribing a
    // second time.
    if (!m_signalsConnected) {
        m_bus.connect(service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(service, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        m_signalsConnected = true;
    }
}

QCoro::Task<> FreedesktopNotifier::show(quint32 id, const QString &title, const QString &body)
{
    // An id without a map entry sends 0, which asks the service for a new notification. The final
    // -1 leaves the display time to the service.
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    // The "default" action is a click on the notification itself; it adds no button.
    message << m_appName << m_serverIds.value(id, 0u) << QString() << title
            << (m_bodyMarkup ? escapeMarkup(body) : body) << QStringList{QStringLiteral("default"), QString()}
            << QVariantMap() << -1;
    const QDBusMessage reply = co_await call(m_bus, message);
    const uint serverId = reply.arguments().value(0).toUInt();
    // 0 is never a valid id, and a missing or non-numeric answer also becomes 0 through toUInt.
    if (serverId == 0) {
        throw AppException(QStringLiteral("Notify returned no id"));
    }
    m_serverIds.insert(id, serverId);
}

QCoro::Task<> FreedesktopNotifier::remove(quint32 id)
{
    const auto it = m_serverIds.constFind(id);
    if (it == m_serverIds.constEnd()) {
        co_return;
    }
    const uint serverId = *it;
    // Dropped before the await, with the service's id copied out first: other calls may change the
    // map while this one is suspended, which would invalidate the iterator.
    m_serverIds.remove(id);
    QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
    message << serverId;
    co_await call(m_bus, message);
}

void FreedesktopNotifier::onActionInvoked(uint serverId, const QString &actionKey)
{
    // The service sends every application's clicks to every listener; take only our own.
    if (actionKey != QLatin1String("default")) {
        return;
    }
    for (auto it = m_serverIds.constBegin(); it != m_serverIds.constEnd(); ++it) {
        if (it.value() == serverId) {
            // The loop must end here, because a receiver may call show or remove and so change the
            // map being iterated.
            emit activated(it.key());
            return;
        }
    }
}

void FreedesktopNotifier::onNotificationClosed(uint serverId, uint)
{
    for (auto it = m_serverIds.begin(); it != m_serverIds.end(); ++it) {
        if (it.value() == serverId) {
            m_serverIds.erase(it);
            return;
        }
    }
}
