/*
 * Tests callDBus against a service in this same process, on a private bus. The service and the
 * caller use two separately named connections, so calls really travel through the bus daemon. The
 * bus, both connections and the service are set up once, before the first test, and shared by the
 * tests; each of them then makes one call and checks its reply or the text of its error.
 */
#include "private_session_bus.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/dbus_call.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

namespace {
const QString serviceName = QStringLiteral("org.example.DBusCallTest");
const QString objectPath = QStringLiteral("/org/example/DBusCallTest");
const QString interfaceName = QStringLiteral("org.example.DBusCallTest");

// A service on the test's own bus that answers, refuses, or keeps the caller waiting.
class FakeService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.DBusCallTest")
public:
    // Counts the calls that reached Hang, so that a time-out can be told from a call that never
    // arrived.
    int hangs = 0;

public slots:
    QString Echo(const QString &text) { return text; }
    void Refuse() { sendErrorReply(QStringLiteral("org.example.Error.Refused"), QStringLiteral("断られました")); }
    // Without the delayed reply Qt would answer with an empty reply as soon as the slot returned.
    void Hang()
    {
        // Answered never: the caller's time-out has to end the call.
        setDelayedReply(true);
        ++hangs;
    }
};

QDBusMessage methodCall(const QString &method)
{
    return QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
}
} // namespace

class TestDBusCall : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeService> m_service;

    // These look up a connection already opened under that name, so they are of use only between
    // initTestCase and cleanupTestCase.
    static QDBusConnection server() { return QDBusConnection(QStringLiteral("dbusCallServer")); }
    static QDBusConnection client() { return QDBusConnection(QStringLiteral("dbusCallClient")); }

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->start(), "dbus-daemon did not start");
        QVERIFY(m_bus->connect(QStringLiteral("dbusCallServer")).isConnected());
        QVERIFY(m_bus->connect(QStringLiteral("dbusCallClient")).isConnected());
        m_service = std::make_unique<FakeService>();
        // The object is registered before the service name, so whoever sees the name on the bus
        // finds the object there.
        QVERIFY(server().registerObject(objectPath, m_service.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(server().registerService(serviceName));
    }
    void cleanupTestCase()
    {
        server().unregisterService(serviceName);
        server().unregisterObject(objectPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("dbusCallServer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("dbusCallClient"));
        m_service.reset();
    }

    void theAnswerComesBack()
    {
        QDBusMessage message = methodCall(QStringLiteral("Echo"));
        message << QStringLiteral("山田");
        const QDBusMessage reply = TestEnv::await(callDBus(client(), message, 3000), 5000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().value(0).toString(), QStringLiteral("山田"));
    }

    void anErrorAnswerThrowsItsNameAndText()
    {
        const auto error = TestEnv::awaitError(callDBus(client(), methodCall(QStringLiteral("Refuse")), 3000), 5000);
        QVERIFY(error);
        QCOMPARE(*error, QStringLiteral("Exception: org.example.Error.Refused: 断られました"));
    }

    void noAnswerWithinTheTimeOutThrows()
    {
        // The call may take 200 ms and the test waits up to 5000, so it is the call's own limit
        // that ends it.
        const auto error = TestEnv::awaitError(callDBus(client(), methodCall(QStringLiteral("Hang")), 200), 5000);
        QCOMPARE(m_service->hangs, 1);
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("org.freedesktop.DBus.Error.NoReply")), qPrintable(*error));
    }

    void aCallWithoutAConnectionThrowsAtOnce()
    {
        // No bus listens at this path, which leaves a connection object that is not connected. It
        // still takes up its name in Qt until disconnectFromBus, which is called before the checks
        // on the error can leave the slot.
        QDBusConnection nobus =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/fernio-bus"), QStringLiteral("nobus"));
        QVERIFY(!nobus.isConnected());
        // Here the wait of 2000 ms is shorter than the call's 3000, so an error that came only
        // with the time-out would be too late.
        const auto error = TestEnv::awaitError(callDBus(nobus, methodCall(QStringLiteral("Echo")), 3000), 2000);
        QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("org.freedesktop.DBus.Error.Disconnected")), qPrintable(*error));
    }
};

APP_TEST(TestDBusCall);
#include "test_dbus_call.moc"
