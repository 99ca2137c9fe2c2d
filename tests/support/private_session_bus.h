#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private session bus for one test class, started from the dbus package's daemon.
class PrivateBus {
public:
    bool start()
    {
        if (!m_dir.isValid()) {
            return false;
        }
        const QString config = m_dir.filePath("bus.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            return false;
        }
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(m_dir.path())
                    .toUtf8());
        f.close();
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--print-address=1", "--nofork", "--nopidfile"});
        if (!m_daemon.waitForStarted(5000)) {
            return false;
        }
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000)) {
                return false;
            }
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// One test's fake service on the private bus and the connection the code under test talks on:
// two connections of their own, under names new to every test, so that nothing of one test
// reaches the next.
class PrivateBusService {
public:
    // Connects both, puts the object at path (its slots exported) and takes the service name.
    // False when a step fails.
    bool start(PrivateBus &bus, QObject *object, const QString &path, const QString &service)
    {
        static int round = 0;
        ++round;
        m_server = QStringLiteral("service%1").arg(round);
        m_client = QStringLiteral("client%1").arg(round);
        m_path = path;
        m_service = service;
        QDBusConnection server = bus.connect(m_server);
        return server.isConnected() && bus.connect(m_client).isConnected()
               && server.registerObject(path, object, QDBusConnection::ExportAllSlots)
               && server.registerService(service);
    }
    // Gives the name and the object up and closes both connections.
    void stop()
    {
        QDBusConnection s = server();
        s.unregisterService(m_service);
        s.unregisterObject(m_path);
        QDBusConnection::disconnectFromBus(m_server);
        QDBusConnection::disconnectFromBus(m_client);
    }
    // The service name leaves the bus; the object stays.
    bool withdraw() { return server().unregisterService(m_service); }

    QString serverName() const { return m_server; }
    QString clientName() const { return m_client; }
    QDBusConnection server() const { return QDBusConnection(m_server); }
    QDBusConnection client() const { return QDBusConnection(m_client); }

private:
    QString m_server;
    QString m_client;
    QString m_path;
    QString m_service;
};
