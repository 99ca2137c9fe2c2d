/*
 * Tests the incoming-call notification against a fake desktop notifier, above all the order in
 * which showing, cancelling and initialising may overlap. init() sets brand and variant and hands
 * a fresh fake to the service; a test then awaits the service's coroutines, or leaves one waiting
 * at a gate while it starts another. The fake keeps two records, the requests it received and what
 * the desktop would show now, so a test can tell "asked" from "visible". Failures are expected as
 * console warnings and must not reach the debug log.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/one_shot.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/call_alerts/local_notification_service.h"
#include "core/log/debug_logger.h"
#include "platform/app_window.h"
#include "platform/desktop_notifier.h"

#include <QMap>
#include <QTest>
#include <QWidget>

namespace {
// A notification service that records what it was asked and can hold or fail each operation.
class FakeNotifier : public DesktopNotifier {
public:
    // Written on entry, before a hold or a failure, so a request that is still waiting or gets
    // refused is listed as well.
    QStringList calls;
    QMap<quint32, QString> shown; // id -> "title/body", what the desktop shows now
    // How many of the next initialisations fail; each failure uses up one.
    int initFailures = 0;
    bool holdInit = false;
    bool holdShow = false;
    bool failShow = false;
    bool failRemove = false;
    std::shared_ptr<OneShotEvent> initGate = std::make_shared<OneShotEvent>();
    std::shared_ptr<OneShotEvent> showGate = std::make_shared<OneShotEvent>();

    QCoro::Task<> initialize(const QString &appName) override
    {
        calls << "init:" + appName;
        if (holdInit) {
            // The local copy keeps the event alive while the coroutine waits on it. The members
            // read after the wait still need the fake itself to exist.
            auto gate = initGate;
            co_await *gate;
        }
        // Checked after the gate, so a held initialisation can also be made to fail once it is
        // released.
        if (initFailures > 0) {
            --initFailures;
            throw AppException("no notification service");
        }
    }
    QCoro::Task<> show(quint32 id, const QString &title, const QString &body) override
    {
        // The two-argument arg() fills both places in one pass, so a "%3" inside a caller's name
        // would not be replaced by the body.
        calls << QStringLiteral("show:%1:%2:%3").arg(id).arg(title, body);
        if (holdShow) {
            auto gate = showGate;
            co_await *gate;
        }
        if (failShow) {
            throw AppException("show refused");
        }
        // Reached only after the hold and the failure check, so a refused show leaves the desktop
        // unchanged. The same id overwrites the earlier entry, as a replaced notification does.
        shown[id] = title + "/" + body;
    }
    QCoro::Task<> remove(quint32 id) override
    {
        calls << QStringLiteral("remove:%1").arg(id);
        if (failRemove) {
            throw AppException("remove refused");
        }
        shown.remove(id);
        // With no co_await in the body, this statement is what makes the function a coroutine.
        co_return;
    }
    // Plays the desktop's part: raises the signal that a click on a notification would send.
    void click(quint32 id) { emit activated(id); }
};
} // namespace

class TestLocalNotificationService : public QObject {
    Q_OBJECT

    FakeNotifier *m_fake = nullptr;

    // The raw pointer is taken before the move, which leaves the unique_ptr null. From then on
    // m_fake only borrows the object.
    FakeNotifier *install()
    {
        auto fake = std::make_unique<FakeNotifier>();
        m_fake = fake.get();
        LocalNotificationService::setBackendForTests(std::move(fake));
        return m_fake;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        // Brand and variant decide the application name, which the tests expect as "init:Fernio
        // SIP".
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
        install();
    }
    void cleanup()
    {
        // Drops the service's state between tests, so initialisation starts afresh and earlier
        // requests don't carry over.
        LocalNotificationService::resetForTests();
        AppWindow::attach(nullptr);
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void showBeforeInitInitialisesFirst()
    {
        TestEnv::await(LocalNotificationService::showIncomingCall("\"山田\" <sip:100@pbx.example>"));
        // The body is the display name from the SIP header, without quotes and address. The id
        // 1001 is the one all tests expect for the incoming call.
        QCOMPARE(m_fake->calls, (QStringList{"init:Fernio SIP", "show:1001:着信:山田"}));
        QCOMPARE(m_fake->shown.value(1001), QString("着信/山田"));
        QVERIFY(LocalNotificationService::isInitialized());
        // Initialised once: a later show does not initialise again.
        TestEnv::await(LocalNotificationService::showIncomingCall("<sip:200@pbx.example>"));
        QCOMPARE(m_fake->calls.filter("init:").size(), 1);
    }

    void cancelBeforeInitDoesNothing()
    {
        // A cancel with nothing shown must not start the notification service merely to remove
        // nothing.
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        QVERIFY(m_fake->calls.isEmpty());
        QVERIFY(!LocalNotificationService::isInitialized());
    }

    void secondCallReplacesThenCancelRemoves()
    {
        TestEnv::await(LocalNotificationService::showIncomingCall("\"山田\" <sip:100@h>"));
        TestEnv::await(LocalNotificationService::showIncomingCall("\"佐藤\" <sip:101@h>"));
        // The second call reuses id 1001, so one notification remains, now with the newer name.
        QCOMPARE(m_fake->shown.size(), 1);
        QCOMPARE(m_fake->shown.value(1001), QString("着信/佐藤"));
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        QVERIFY(m_fake->shown.isEmpty());
        QCOMPARE(m_fake->calls.last(), QString("remove:1001"));
    }

    void failedInitIsTriedAgain()
    {
        m_fake->initFailures = 1;
        // ignoreMessage must come before the call that prints. It also demands the warning: the
        // test fails if the message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "LocalNotificationService.init failed: Exception: no notification service");
        QCOMPARE(TestEnv::await(LocalNotificationService::requestPermission()), false);
        TestEnv::await(LocalNotificationService::showIncomingCall("<sip:300@h>"));
        // The failed attempt is not remembered as final: the show initialises again and then goes
        // through.
        QCOMPARE(m_fake->calls, (QStringList{"init:Fernio SIP", "init:Fernio SIP", "show:1001:着信:300"}));
        QCOMPARE(TestEnv::await(LocalNotificationService::requestPermission()), true);
        QVERIFY(DebugLogger::instance().recentForTests().isEmpty()); // console only
    }

    void withoutServiceShowsNothing()
    {
        // One failure more than the test uses up. The final comparison shows a single attempt, so
        // cancel made none.
        m_fake->initFailures = 2;
        QTest::ignoreMessage(QtWarningMsg, "LocalNotificationService.init failed: Exception: no notification service");
        TestEnv::await(LocalNotificationService::showIncomingCall("<sip:300@h>"));
        QVERIFY(m_fake->calls.filter("show:").isEmpty());
        QVERIFY(m_fake->shown.isEmpty());
        // Cancel does not initialise.
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        QCOMPARE(m_fake->calls, QStringList{"init:Fernio SIP"});
    }

    // The show of a call that has already ended must not leave a notification behind.
    void cancelDuringInitWins()
    {
        m_fake->holdInit = true;
        // Not awaited: the task runs up to the closed gate and stays there while the test goes on.
        auto show = LocalNotificationService::showIncomingCall("\"山田\" <sip:100@h>");
        TestEnv::drainEvents();
        QCOMPARE(m_fake->calls, QStringList{"init:Fernio SIP"});
        // This cancel must finish while initialisation is still held; one that waited for it would
        // never return here, since the gate opens only afterwards.
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        m_fake->initGate->fire();
        TestEnv::await(std::move(show));
        // Only the show is dropped. The initialisation it began still counts as done.
        QVERIFY(LocalNotificationService::isInitialized());
        QVERIFY(m_fake->calls.filter("show:").isEmpty());
        QVERIFY(m_fake->shown.isEmpty());
    }

    void cancelDuringShowWins()
    {
        // Initialised beforehand, so the gate stops the show itself and not the step before it.
        TestEnv::await(LocalNotificationService::init());
        m_fake->holdShow = true;
        auto show = LocalNotificationService::showIncomingCall("\"山田\" <sip:100@h>");
        TestEnv::drainEvents();
        // Kept pending, unlike in cancelDuringInitWins: the removal has to wait for the show, and
        // awaiting it before the gate opens would block the test.
        auto cancel = LocalNotificationService::cancelIncomingCall();
        TestEnv::drainEvents();
        // The removal waits for the show under way, so it removes what that show makes.
        QCOMPARE(m_fake->calls, (QStringList{"init:Fernio SIP", "show:1001:着信:山田"}));
        m_fake->showGate->fire();
        TestEnv::await(std::move(show));
        TestEnv::await(std::move(cancel));
        // The removal came after the show had finished. In the other order the show would have put
        // the notification back.
        QCOMPARE(m_fake->calls.last(), QString("remove:1001"));
        QVERIFY(m_fake->shown.isEmpty());
    }

    void newCallAfterCancelledPendingShowIsShown()
    {
        m_fake->holdInit = true;
        auto first = LocalNotificationService::showIncomingCall("\"山田\" <sip:100@h>");
        TestEnv::drainEvents();
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        // Starts while the first show is still waiting and shares its initialisation. The cancel
        // applies only to requests made before it, so the outcome is one "init:" entry and one
        // "show:" entry, with the second name.
        auto second = LocalNotificationService::showIncomingCall("\"佐藤\" <sip:101@h>");
        m_fake->initGate->fire();
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(second));
        QCOMPARE(m_fake->calls.filter("init:").size(), 1);
        QCOMPARE(m_fake->shown.value(1001), QString("着信/佐藤"));
        QCOMPARE(m_fake->calls.filter("show:").size(), 1);
    }

    void failuresGoToTheConsoleOnly()
    {
        TestEnv::await(LocalNotificationService::init());
        m_fake->failShow = true;
        QTest::ignoreMessage(QtWarningMsg, "LocalNotificationService.showIncomingCall failed: Exception: show refused");
        TestEnv::await(LocalNotificationService::showIncomingCall("<sip:1@h>"));
        m_fake->failRemove = true;
        // Expecting this warning also proves that the removal is attempted although the show
        // before it had failed.
        QTest::ignoreMessage(QtWarningMsg,
                             "LocalNotificationService.cancelIncomingCall failed: Exception: remove refused");
        TestEnv::await(LocalNotificationService::cancelIncomingCall());
        QVERIFY(DebugLogger::instance().recentForTests().isEmpty());
    }

    void clickBringsTheWindowToFrontOnly()
    {
        QWidget window;
        // Minimised and then hidden, so the click has two states to undo, both checked below.
        window.showMinimized();
        window.hide();
        AppWindow::attach(&window);
        TestEnv::await(LocalNotificationService::showIncomingCall("\"山田\" <sip:100@h>"));
        // Snapshot taken after the show, so the later comparison covers only what the clicks
        // cause.
        const QStringList before = m_fake->calls;
        m_fake->click(42); // another notification id: not ours
        TestEnv::drainEvents();
        QVERIFY(!window.isVisible());
        m_fake->click(1001);
        TestEnv::drainEvents();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Nothing else happens: the notification stays, no call is answered from here.
        QCOMPARE(m_fake->calls, before);
        QCOMPARE(m_fake->shown.value(1001), QString("着信/山田"));
    }

    void toastBody_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("body");
        QTest::newRow("quoted name") << "\"山田\" <sip:100@h>"
                                     << "山田";
        QTest::newRow("no name") << "<sip:200@h>"
                                 << "200";
        // The name is passed on as it is; escaping belongs to the backend, if it needs any.
        QTest::newRow("markup characters stay text") << "\"A & B > C's\" <sip:1@h>"
                                                     << "A & B > C's";
        // The inner line break becomes a blank, while the one at the end leaves nothing behind.
        QTest::newRow("line breaks") << "\"山田\n太郎\r\" <sip:1@h>"
                                     << "山田 太郎";
        // The control character is removed without a blank in its place, so the letters close up.
        QTest::newRow("bidi override removed") << QStringLiteral("\"abc\u202Edef\" <sip:1@h>") << "abcdef";
        // The cap of 64 characters includes the ellipsis: 100 letters become 63 plus "…".
        QTest::newRow("capped") << "\"" + QString(100, QChar(u'あ')) + "\" <sip:1@h>"
                                << QString(63, QChar(u'あ')) + "…";
        // 64 letters just fit and stay whole. A cut at "64 or more" would fail here.
        QTest::newRow("exactly the cap") << "\"" + QString(64, QChar(u'a')) + "\" <sip:1@h>"
                                         << QString(64, QChar(u'a'));
    }
    void toastBody()
    {
        QFETCH(QString, from);
        QFETCH(QString, body);
        QCOMPARE(LocalNotificationService::toastBody(from), body);
    }

    // The desktop's own backend on a machine without a session bus: the quiet "no toast" path.
    void realBackendWithoutSessionBus()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Without a bus address, libdbus may find or start a bus through the X display, so this
        // variable has to go as well.
        qunsetenv("DISPLAY");
        // Lets go of the fake that init() installed, so the real backend is used. m_fake must not
        // be touched from here on.
        LocalNotificationService::resetForTests();
        QTest::ignoreMessage(QtWarningMsg, "LocalNotificationService.init failed: Exception: no session bus");
        QCOMPARE(TestEnv::await(LocalNotificationService::requestPermission(), 3000), false);
        TestEnv::await(LocalNotificationService::cancelIncomingCall(), 3000);
        QVERIFY(!LocalNotificationService::isInitialized());
    }

    void displayNameReachesTheToastCapped()
    {
        // Goes the whole way through showIncomingCall, since the table above tests only
        // toastBody(): 80 letters arrive as 63 plus "…".
        TestEnv::await(LocalNotificationService::showIncomingCall("\"" + QString(80, QChar(u'x')) + "\" <sip:1@h>"));
        QCOMPARE(m_fake->shown.value(1001), "着信/" + QString(63, QChar(u'x')) + "…");
    }
};

APP_TEST(TestLocalNotificationService);

#include "test_local_notification_service.moc"
