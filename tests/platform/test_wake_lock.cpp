/*
 * Runs ScreenSaverWakeLock against a fake screen saver on a private D-Bus daemon. The daemon
 * starts once for the class, while the fake and its service are set up anew for each test, so
 * recorded calls and cookies do not carry over. Tests drive the lock from the client connection
 * and then compare what the fake recorded.
 */
#include "private_session_bus.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "platform/wake_lock.h"

#include <QDBusConnection>
#include <QTest>

namespace {
// A screen saver on the test's own bus: hands out cookies and records what it is asked.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList reasons;
    QList<uint> uninhibited;
    // The first Inhibit of a test returns 41, the cookie the tests expect back in UnInhibit.
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString &, const QString &reason)
    {
        reasons << reason;
        return nextCookie++;
    }
    void UnInhibit(uint cookie) { uninhibited << cookie; }
};
} // namespace

class TestScreenSaverWakeLock : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeScreenSaver> m_saver;
    PrivateBusService m_service;

    QDBusConnection client() { return m_service.client(); }

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->start(), "dbus-daemon did not start");
    }
    void init()
    {
        m_saver = std::make_unique<FakeScreenSaver>();
        QVERIFY(m_service.start(*m_bus, m_saver.get(), ScreenSaverWakeLock::objectPath, ScreenSaverWakeLock::service));
    }
    // The service was given a raw pointer to the fake, so it stops before the fake is destroyed.
    void cleanup()
    {
        m_service.stop();
        m_saver.reset();
    }

    // A repeated acquire must add no second reason, and a repeated release must not send the
    // cookie again.
    void inhibitsOnceAndReleasesItsCookie()
    {
        ScreenSaverWakeLock lock(client());
        TestEnv::await(lock.acquire());
        TestEnv::await(lock.acquire());
        QCOMPARE(m_saver->reasons, QStringList{"据え置き端末モード"});
        QVERIFY(lock.isHeld());
        TestEnv::await(lock.release());
        QCOMPARE(m_saver->uninhibited, QList<uint>{41});
        QVERIFY(!lock.isHeld());
        TestEnv::await(lock.release());
        QCOMPARE(m_saver->uninhibited.size(), 1);
    }

    void releaseThatOvertakesTheInhibitStillFreesTheDisplay()
    {
        ScreenSaverWakeLock lock(client());
        // Not awaited, so release() is called while the inhibit may still lack its cookie.
        fireAndForget(QStringLiteral("test.acquire"), lock.acquire());
        TestEnv::await(lock.release());
        // Polls, because UnInhibit may reach the fake only after release() has finished.
        QTRY_COMPARE(m_saver->uninhibited, QList<uint>{41});
        QVERIFY(!lock.isHeld());
    }

    void withoutABusNothingHappens()
    {
        // Nothing listens at this path, so the lock gets an unconnected connection; both calls
        // must still finish within 2000 ms.
        ScreenSaverWakeLock lock(QDBusConnection::connectToBus("unix:path=/nonexistent/fernio-bus", "nobus-lock"));
        TestEnv::await(lock.acquire(), 2000);
        TestEnv::await(lock.release(), 2000);
        QVERIFY(!lock.isHeld());
        QDBusConnection::disconnectFromBus("nobus-lock");
    }

    void aMissingScreenSaverIsAnError()
    {
        // Takes the screen saver away while the bus keeps running, so unlike the case without a
        // bus, acquire() must report an error.
        m_service.withdraw();
        ScreenSaverWakeLock lock(client());
        QVERIFY(TestEnv::awaitError(lock.acquire(), 5000));
        QVERIFY(!lock.isHeld());
    }
};

APP_TEST(TestScreenSaverWakeLock);
#include "test_wake_lock.moc"
