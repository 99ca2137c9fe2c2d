#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The desktop's notification service as the application uses it: two-line notifications under
// the application's own numeric ids, replaced when shown again under the same id, removed by id,
// and a report when the user clicks one. Texts are plain text; a backend escapes them as its
// service needs.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifier() override = default;

    // Connects to the service; throws when the desktop has none.
    virtual QCoro::Task<> initialize(const QString &appName) = 0;
    // Shows the notification under id, replacing one already shown under it. Throws on failure.
    virtual QCoro::Task<> show(quint32 id, const QString &title, const QString &body) = 0;
    // Removes the notification shown under id (nothing when none is). Throws on failure.
    virtual QCoro::Task<> remove(quint32 id) = 0;

signals:
    // The user clicked the notification shown under id.
    void activated(quint32 id);
};

// The freedesktop notification service (org.freedesktop.Notifications) on the session bus. The
// service gives each notification its own id; this backend keeps the one it got for each of the
// application's ids and passes it as replaces_id, so showing again replaces the notification.
class FreedesktopNotifier : public DesktopNotifier {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    // How long one call to the service may take before it counts as failed.
    static constexpr int callTimeoutMs = 3000;

    explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    QCoro::Task<> initialize(const QString &appName) override;
    QCoro::Task<> show(quint32 id, const QString &title, const QString &body) override;
    QCoro::Task<> remove(quint32 id) override;

    // Text for a service that reads the body as markup: "&", "<", ">" and quotes escaped.
    static QString escapeMarkup(const QString &text);

private slots:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appName;
    bool m_bodyMarkup = false;
    bool m_signalsConnected = false;
    QHash<quint32, uint> m_serverIds; // the application's id -> the service's id
};
