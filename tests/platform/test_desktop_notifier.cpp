#include "test_env.h"
#include "test_registry.h"

#include "platform/desktop_notifier.h"
#include "private_session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A notification service on the test's own bus: records what it is asked and hands out ids.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        int expireTimeout;
    };
    QStringList capabilities{"body", "body-markup", "actions"};
    QList<Call> notifies;
    QList<uint> closed;
    // Must not start at 0, which in a Notify call means "replaces nothing". The tests compare
    // against 77 and 78 literally.
    uint nextId = 77;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // A non-zero replacesId comes back unchanged and uses up no id: two new notifications get 77
    // and 78, while replacing 77 answers 77. The parameter types and their order form the D-Bus
    // signature that callers must match, so the two unrecorded parameters have to stay.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int expireTimeout)
    {
        notifies.append({appName, replacesId, summary, body, actions, expireTimeout});
        return replacesId != 0 ? replacesId : nextId++;
    }
    void CloseNotification(uint id) { closed.append(id); }
};

} // namespace

class TestFreedesktopNotifier : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> m_bus;
    // Members are destroyed in reverse order, so m_service goes before the server object and the
    // bus it was started with.
    std::unique_ptr<FakeNotificationServer> m_server;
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
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_service.start(*m_bus, m_server.get(), FreedesktopNotifier::objectPath, FreedesktopNotifier::service));
    }
    void cleanup()
    {
        // The service was started with a raw pointer to m_server, so it stops before the object is
        // deleted.
        m_service.stop();
        m_server.reset();
    }

    void withoutABusInitFailsQuietly()
    {
        // The pattern matches every message, so a single warning logged from here on fails the
        // test.
        QTest::failOnWarning(QRegularExpression(".*"));
        FreedesktopNotifier notifier(QDBusConnection::connectToBus("unix:path=/nonexistent/fernio-bus", "nobus"));
        const auto error = TestEnv::awaitError(notifier.initialize("Fernio SIP"), 2000);
        QVERIFY(error);
        QCOMPARE(*error, QString("Exception: no session bus"));
        // Qt keeps a named connection in its own registry until it is disconnected by that name.
        QDBusConnection::disconnectFromBus("nobus");
    }

    void withoutTheServiceInitFails()
    {
        // The bus itself keeps running, so the error is the bus's answer about a name without an
        // owner, not a lost connection.
        QVERIFY(m_service.withdraw());
        FreedesktopNotifier notifier(client());
        const auto error = TestEnv::awaitError(notifier.initialize("Fernio SIP"), 5000);
        QVERIFY(error);
        QVERIFY2(error->contains("org.freedesktop.DBus.Error.ServiceUnknown"), qPrintable(*error));
    }

    void showReplacesAndRemoves()
    {
        FreedesktopNotifier notifier(client());
        TestEnv::await(notifier.initialize("Fernio SIP"));
        TestEnv::await(notifier.show(1001, "着信", "山田"));
        // The same caller id again: this call has to carry 77, the service id that the first call
        // was answered with.
        TestEnv::await(notifier.show(1001, "着信", "佐藤"));
        QCOMPARE(m_server->notifies.size(), 2);
        const auto &first = m_server->notifies[0];
        QCOMPARE(first.appName, QString("Fernio SIP"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QString("着信"));
        QCOMPARE(first.body, QString("山田"));
        QCOMPARE(first.actions, (QStringList{"default", ""})); // a click, no button
        QCOMPARE(first.expireTimeout, -1);
        QCOMPARE(m_server->notifies[1].replacesId, 77u);
        TestEnv::await(notifier.remove(1001));
        QCOMPARE(m_server->closed, QList<uint>{77});
        // Nothing shown under the id: nothing to close.
        TestEnv::await(notifier.remove(1001));
        QCOMPARE(m_server->closed.size(), 1);
        // After remove() the link from 1001 to 77 is forgotten, so this counts as a new
        // notification and sends 0.
        TestEnv::await(notifier.show(1001, "着信", "鈴木"));
        QCOMPARE(m_server->notifies.last().replacesId, 0u);
    }

    void bodyIsEscapedOnlyForMarkupServices_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("markup") << true << "&lt;a href=&quot;x&quot;&gt;山田&lt;/a&gt; &amp; co";
        QTest::newRow("plain") << false << "<a href=\"x\">山田</a> & co";
    }
    void bodyIsEscapedOnlyForMarkupServices()
    {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        if (!markup) {
            // Changed before the notifier exists, so it cannot have seen the longer default list.
            m_server->capabilities = {"body", "actions"};
        }
        FreedesktopNotifier notifier(client());
        TestEnv::await(notifier.initialize("Fernio SIP"));
        TestEnv::await(notifier.show(1001, "着信", "<a href=\"x\">山田</a> & co"));
        QCOMPARE(m_server->notifies.last().body, body);
    }

    void clicksOnOurNotificationsOnly()
    {
        FreedesktopNotifier notifier(client());
        TestEnv::await(notifier.initialize("Fernio SIP"));
        TestEnv::await(notifier.show(1001, "着信", "山田")); // service id 77
        TestEnv::await(notifier.show(5, "x", "y"));          // service id 78
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        QDBusConnection server = m_service.server();
        const auto signal = [&](const QString &name, const QVariantList &args) {
            auto message =
                QDBusMessage::createSignal(FreedesktopNotifier::objectPath, FreedesktopNotifier::service, name);
            message.setArguments(args);
            // QVERIFY returns only from the lambda: after a failed send the test is marked as
            // failed, but the signals that follow are still sent.
            QVERIFY(server.send(message));
        };
        // The uint casts matter: a plain int would travel as a signed D-Bus type and change the
        // signal's signature.
        signal("ActionInvoked", {uint(999), QString("default")}); // another application's
        signal("ActionInvoked", {uint(77), QString("reply")});    // not a click
        signal("NotificationClosed", {uint(78), uint(2)});        // dismissed by the user
        signal("ActionInvoked", {uint(78), QString("default")});  // gone: not ours any more
        // Sent last on purpose. D-Bus keeps the order of messages from one sender, so the four
        // signals above have been delivered before this one, and it must report the caller's id
        // 1001, not the service's 77.
        signal("ActionInvoked", {uint(77), QString("default")});
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toUInt(), 1001u);
        // The closed one is shown anew rather than "replaced".
        TestEnv::await(notifier.show(5, "x", "y"));
        QCOMPARE(m_server->notifies.last().replacesId, 0u);
    }
};

APP_TEST(TestFreedesktopNotifier);

#include "test_desktop_notifier.moc"
