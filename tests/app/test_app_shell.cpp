#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "app/app_shell.h"
#include "app/app_shell_tab_bar.h"
#include "app/my_app.h"
#include "auth/ui/user_login_screen.h"
#include "base/clock.h"
#include "base/one_shot.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/window/show_call_screen_request.h"
#include "core/window/window_settings.h"
#include "fake_hub/fake_hub.h"
#include "phone/home/sip_home_logic.h"
#include "phone/home/sip_home_screen.h"
#include "platform/app_lifecycle.h"
#include "platform/secure_store.h"
#include "sip/call_ui_state.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Counts the shell's calls into the services it uses, and lets a test decide the unread answers.
struct ServiceProbe {
    int unreadRequests = 0;
    int syncRuns = 0;
    int resumes = 0;
    int unreadAnswer = 0;
    std::shared_ptr<OneShot<int>> heldUnread;

    AppShellServices services()
    {
        AppShellServices s;
        s.fetchChatUnreadCount = [this]() -> QCoro::Task<int> {
            ++unreadRequests;
            if (heldUnread) {
                auto held = heldUnread;
                co_return co_await *held;
            }
            co_return unreadAnswer;
        };
        s.runAccountSync = [this]() -> QCoro::Task<> {
            ++syncRuns;
            co_return;
        };
        s.onAppResumed = [this] { ++resumes; };
        return s;
    }
};

// A secure store whose reads wait until the test lets them answer, as a slow keychain would.
class SlowSecureStore : public MemorySecureStoreBackend {
public:
    OneShotEvent answer;
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        co_await answer;
        co_return co_await MemorySecureStoreBackend::read(key);
    }
};

void signIn(TestSession &session, qint64 userId = 7)
{
    session.signIn(QStringLiteral("token-") + QString::number(userId), userId, QStringLiteral("山田"),
                   QStringLiteral("yamada@example.jp"));
    session.session().authRevision().raise();
}

void signOut(TestSession &session)
{
    session.signIn(std::nullopt);
    session.session().authRevision().raise();
}

} // namespace

class TestAppShellRules : public QObject {
    Q_OBJECT
private slots:
    void wideLayout_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("twoPane");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1200x800 off") << QSize(1200, 800) << false << true;
        QTest::newRow("899x900 on") << QSize(899, 900) << true << false;
        QTest::newRow("900x599 off") << QSize(900, 599) << false << false;
        QTest::newRow("900x500 on") << QSize(900, 500) << true << true;
        QTest::newRow("900x600 off") << QSize(900, 600) << false << true;
        QTest::newRow("430x780 on") << QSize(430, 780) << true << false;
    }
    void wideLayout()
    {
        QFETCH(QSize, size);
        QFETCH(bool, twoPane);
        QFETCH(bool, wide);
        QCOMPARE(AppShellController::isWideLayout(size, twoPane), wide);
    }

    void badge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("negative") << -3 << QString();
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("120") << 120 << "99+";
    }
    void badge()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(AppShellController::badgeText(count), text);
    }
};

class TestAppShell : public QObject {
    Q_OBJECT
private:
    ServiceProbe probe;
    std::optional<TestSession> session;
    std::unique_ptr<AppShell> shell;

    AppShellController &controller() { return *shell->controller(); }

    void makeShell(QSize size = QSize(430, 780))
    {
        shell = std::make_unique<AppShell>(session->account(), probe.services());
        shell->resize(size);
        shell->show();
        TestEnv::drainEvents();
    }

private slots:
    void initTestCase() { Clock::useVirtualTime(); }

    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
        resetCallUiStateForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        // The phone screen reads the hub: a closed port on loopback answers at once.
        session.emplace(QStringLiteral("http://127.0.0.1:9"));
        SipHomeLogic::resetSharedForTests();
        probe = ServiceProbe();
    }

    void cleanup()
    {
        shell.reset();
        SipHomeLogic::resetSharedForTests();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void signedOutSipVariantShowsThePhoneWithoutPolling()
    {
        makeShell();
        QCOMPARE(controller().content(), AppShellContent::signedOut);
        auto *phone = qobject_cast<SIPHomeScreen *>(shell->signedOutScreen());
        QVERIFY(phone);
        QVERIFY(phone->settings().autofocus);
        QVERIFY(phone->settings().onEnterKioskSetup);
        QVERIFY(shell->findChild<SyncStatusBar *>());
        QVERIFY(!shell->tabBar());
        Clock::advance(60000);
        QCOMPARE(probe.unreadRequests, 0);
        QCOMPARE(probe.syncRuns, 0);
        QCOMPARE(controller().index(), 1);
    }

    // Every move of a built screen under another parent has the style sheet polish each of its
    // widgets again, which the first frame waits for: the phone screen moves once, into the place
    // it is shown in, signed out and signed in alike.
    void thePhoneScreenMovesOnceIntoItsPlace_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void thePhoneScreenMovesOnceIntoItsPlace()
    {
        QFETCH(bool, signedIn);
        if (signedIn) {
            signIn(*session);
        }
        struct MoveCounter : QObject {
            int moves = 0;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // The screen moves with every widget it lies in.
                if (event->type() == QEvent::ParentChange && watched->isWidgetType()
                    && (qobject_cast<SIPHomeScreen *>(watched) || watched->findChild<SIPHomeScreen *>())) {
                    ++moves;
                }
                return false;
            }
        } counter;
        qApp->installEventFilter(&counter);
        MyApp root;
        root.resize(430, 780);
        root.showHome(session->account(), probe.services());
        root.show();
        TestEnv::drainEvents();
        qApp->removeEventFilter(&counter);
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone);
        QVERIFY(phone->isVisible());
        QCOMPARE(counter.moves, 1);
    }

    void signedOutChatVariantShowsTheSignIn()
    {
        AppVariant::setCurrentForTests(AppVariantId::chat);
        makeShell();
        QVERIFY(qobject_cast<UserLoginScreen *>(shell->signedOutScreen()));
        QCOMPARE(controller().index(), 2);
    }

    void signInStartsOneSyncAndThePoll()
    {
        makeShell();
        signIn(*session);
        QCOMPARE(controller().content(), AppShellContent::signedInNarrow);
        QCOMPARE(probe.unreadRequests, 1);
        QCOMPARE(probe.syncRuns, 1);
        QCOMPARE(probe.resumes, 1);
        Clock::advance(AppShellController::unreadPollMs - 1);
        QCOMPARE(probe.unreadRequests, 1);
        Clock::advance(1);
        QCOMPARE(probe.unreadRequests, 2);

        // A raise of the counter while signed in (the user's name changed) counts as a sign-in.
        session->session().authRevision().raise();
        QCOMPARE(probe.syncRuns, 2);
        QCOMPARE(probe.unreadRequests, 3);
    }

    void signOutReturnsToTheDefaultPageAndStopsPolling()
    {
        probe.unreadAnswer = 5;
        makeShell();
        signIn(*session);
        controller().selectTab(2);
        QCOMPARE(controller().chatUnread(), 5);
        QCOMPARE(shell->tabBar()->badgeText(), QStringLiteral("5"));
        signOut(*session);
        QCOMPARE(controller().index(), 1);
        QCOMPARE(controller().chatUnread(), 0);
        const int before = probe.unreadRequests;
        Clock::advance(3 * AppShellController::unreadPollMs);
        QCOMPARE(probe.unreadRequests, before);
    }

    void lateUnreadAnswerOfAnEarlierSignInIsDropped()
    {
        probe.heldUnread = std::make_shared<OneShot<int>>();
        makeShell();
        signIn(*session, 7);
        auto held = probe.heldUnread;
        probe.heldUnread.reset();
        signOut(*session);
        probe.unreadAnswer = 0;
        signIn(*session, 8);
        held->set(42);
        TestEnv::drainEvents();
        QCOMPARE(controller().chatUnread(), 0);
    }

    void callsMoveANarrowShellToThePhoneAndBack()
    {
        makeShell();
        signIn(*session);
        controller().selectTab(2);
        OutgoingCallRequest::request(QStringLiteral("0312345678"), QStringLiteral("営業"),
                                     OutgoingCallSource::directory);
        QCOMPARE(controller().index(), 1);
        QCOMPARE(controller().indexBeforeCall(), std::optional<int>(2));
        QCOMPARE(shell->visiblePage(), static_cast<QWidget *>(shell->phoneScreen()));
        ActiveCallSignal::active().set(true);
        // A second request during the call keeps the page to return to.
        OutgoingCallRequest::request(QStringLiteral("100"), QStringLiteral("内線"), OutgoingCallSource::directory);
        QCOMPARE(controller().indexBeforeCall(), std::optional<int>(2));
        ActiveCallSignal::active().set(false);
        QCOMPARE(controller().index(), 2);
        QVERIFY(!controller().indexBeforeCall());
    }

    void choosingAPageDuringACallEndsTheReturn()
    {
        makeShell();
        signIn(*session);
        controller().selectTab(2);
        ActiveCallSignal::active().set(true);
        QCOMPARE(controller().index(), 1);
        controller().selectTab(0);
        ActiveCallSignal::active().set(false);
        QCOMPARE(controller().index(), 0);
    }

    void showCallScreenRequestMovesToThePhone()
    {
        makeShell();
        signIn(*session);
        controller().selectTab(0);
        MyApp::onCallBannerTapped();
        QCOMPARE(controller().index(), 1);
        QCOMPARE(controller().indexBeforeCall(), std::optional<int>(0));
    }

    void twoPaneSettingKeepsThePageDuringCalls()
    {
        TestEnv::await(WindowSettings::saveTwoPane(true));
        makeShell(QSize(800, 700));
        signIn(*session);
        QCOMPARE(controller().content(), AppShellContent::signedInNarrow);
        controller().selectTab(2);
        OutgoingCallRequest::request(QStringLiteral("100"), QStringLiteral("内線"), OutgoingCallSource::directory);
        ActiveCallSignal::active().set(true);
        ShowCallScreenRequest::request();
        QCOMPARE(controller().index(), 2);
    }

    void wideLayoutByWindowSizeShowsContactsDuringACall()
    {
        makeShell(QSize(1200, 800));
        signIn(*session);
        QCOMPARE(controller().content(), AppShellContent::signedInWide);
        QVERIFY(!shell->tabBar()->showsPhoneSegment());
        QCOMPARE(shell->phoneScreen()->parentWidget()->width(), 480);
        QVERIFY(shell->phoneScreen()->isVisible());
        controller().selectTab(2);
        QCOMPARE(shell->visiblePage(), static_cast<QWidget *>(shell->chatScreen()));
        ActiveCallSignal::active().set(true);
        QCOMPARE(controller().index(), 1);
        QCOMPARE(shell->visiblePage(), static_cast<QWidget *>(shell->directoryScreen()));
        ActiveCallSignal::active().set(false);
        QCOMPARE(shell->visiblePage(), static_cast<QWidget *>(shell->chatScreen()));
    }

    void layoutChangeKeepsTheOnePhoneScreen()
    {
        makeShell(QSize(430, 780));
        signIn(*session);
        QPointer<SIPHomeScreen> phone = shell->phoneScreen();
        QPointer<ChatRoomListScreen> chat = shell->chatScreen();
        QVERIFY(phone);
        TestEnv::await(WindowSettings::saveTwoPane(true));
        shell->resize(1040, 720);
        TestEnv::drainEvents();
        QCOMPARE(controller().content(), AppShellContent::signedInWide);
        QCOMPARE(shell->phoneScreen(), phone.data());
        QCOMPARE(shell->chatScreen(), chat.data());
        QVERIFY(shell->phoneScreen()->isVisible());
        QVERIFY(shell->phoneScreen()->settings().autofocus);
        TestEnv::await(WindowSettings::saveTwoPane(false));
        shell->resize(430, 780);
        TestEnv::drainEvents();
        QCOMPARE(controller().content(), AppShellContent::signedInNarrow);
        QCOMPARE(shell->phoneScreen(), phone.data());
        signOut(*session);
        QVERIFY(!phone);
    }

    void narrowTabBarSelectsPages()
    {
        makeShell();
        signIn(*session);
        AppShellTabBar *bar = shell->tabBar();
        QVERIFY(bar->showsPhoneSegment());
        QCOMPARE(bar->segmentButton(0)->text(), QStringLiteral("連絡帳"));
        QCOMPARE(bar->segmentButton(1)->text(), QStringLiteral("電話"));
        QCOMPARE(bar->segmentButton(2)->text(), QStringLiteral("チャット"));
        const int before = probe.unreadRequests;
        QTest::mouseClick(bar->segmentButton(0), Qt::LeftButton);
        QCOMPARE(controller().index(), 0);
        QCOMPARE(shell->visiblePage(), static_cast<QWidget *>(shell->directoryScreen()));
        QVERIFY(bar->segmentButton(0)->isChecked());
        QCOMPARE(probe.unreadRequests, before + 1);
    }
};

class TestAppShellKiosk : public QObject {
    Q_OBJECT
    std::optional<TestSession> session;

private slots:
    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        session.emplace(QStringLiteral("http://127.0.0.1:9"));
        SipHomeLogic::resetSharedForTests();
    }
    void cleanup()
    {
        SipHomeLogic::resetSharedForTests();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void neutralUntilTheStoreAnswersThenKiosk()
    {
        auto *slow = static_cast<SlowSecureStore *>(SecureStore::setBackend(std::make_unique<SlowSecureStore>()));
        slow->setValueDirect(QStringLiteral("kiosk_active"), QStringLiteral("1"));
        signIn(*session);
        AppShell shell(session->account());
        shell.resize(430, 780);
        shell.show();
        QCOMPARE(shell.controller()->content(), AppShellContent::neutral);
        QVERIFY(!shell.signedOutScreen());
        QVERIFY(!shell.tabBar());
        slow->answer.fire();
        TestEnv::drainEvents();
        QCOMPARE(shell.controller()->content(), AppShellContent::kiosk);
        QVERIFY(shell.kioskScreen());
        QVERIFY(!shell.tabBar());
        QVERIFY(!shell.findChild<SyncStatusBar *>());
        shell.controller()->setKioskActive(false);
        QCOMPARE(shell.controller()->content(), AppShellContent::signedInNarrow);
        QVERIFY(!shell.kioskScreen());
    }

    // Nobody signed in: the signed-out screen is there at once, before the kiosk store has
    // answered, so the window's first frame shows it; until the answer it takes no input (a kiosk
    // terminal must not be usable as a normal phone for a moment). A kiosk then replaces it; a
    // normal start keeps the very same screen, which takes input from then on.
    void signedOutScreenAtOnceTakingNoInputUntilTheKioskStoreAnswers_data()
    {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("normal start") << false;
        QTest::newRow("kiosk terminal") << true;
    }
    void signedOutScreenAtOnceTakingNoInputUntilTheKioskStoreAnswers()
    {
        QFETCH(bool, kiosk);
        auto *slow = static_cast<SlowSecureStore *>(SecureStore::setBackend(std::make_unique<SlowSecureStore>()));
        if (kiosk) {
            slow->setValueDirect(QStringLiteral("kiosk_active"), QStringLiteral("1"));
        }
        AppShell shell(session->account());
        shell.resize(430, 780);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QCOMPARE(shell.builtContent(), AppShellContent::signedOut);
        const QPointer<SIPHomeScreen> phone = shell.phoneScreen();
        QVERIFY(phone && phone->isVisible());
        QVERIFY(!shell.controller()->acceptsInput());
        QTest::keyClick(phone, Qt::Key_1);
        QTest::keyClick(&shell, Qt::Key_2);
        QCOMPARE(phone->numberText(), QString());

        slow->answer.fire();
        TestEnv::drainEvents();
        QVERIFY(shell.controller()->acceptsInput());
        if (kiosk) {
            QCOMPARE(shell.builtContent(), AppShellContent::kiosk);
            QVERIFY(shell.kioskScreen());
            QVERIFY(!phone);
            return;
        }
        QCOMPARE(shell.builtContent(), AppShellContent::signedOut);
        QCOMPARE(shell.phoneScreen(), phone.data());
        QTest::keyClick(phone, Qt::Key_1);
        QCOMPARE(phone->numberText(), QStringLiteral("1"));
    }

    // A kiosk terminal runs no account synchronisation and no unread poll, even when a hub user
    // is signed in; leaving the mode starts them, entering it stops the poll.
    void kioskRunsNoSyncAndNoPoll()
    {
        Clock::useVirtualTime();
        TestEnv::secureStore().setValueDirect(QStringLiteral("kiosk_active"), QStringLiteral("1"));
        signIn(*session);
        ServiceProbe probe;
        AppShell shell(session->account(), probe.services());
        TestEnv::drainEvents();
        QCOMPARE(shell.controller()->content(), AppShellContent::kiosk);
        Clock::advance(AppShellController::unreadPollMs * 3);
        QCOMPARE(probe.syncRuns, 0);
        QCOMPARE(probe.unreadRequests, 0);

        shell.controller()->setKioskActive(false);
        TestEnv::drainEvents();
        QCOMPARE(probe.syncRuns, 1);
        QCOMPARE(probe.unreadRequests, 1);
        shell.controller()->setKioskActive(true);
        Clock::advance(AppShellController::unreadPollMs * 3);
        QCOMPARE(probe.unreadRequests, 1);
        QCOMPARE(probe.syncRuns, 1);
    }

    void kioskKeyAbsentOrOtherShowsTheNormalContent_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("absent") << QString();
        QTest::newRow("zero") << "0";
    }
    void kioskKeyAbsentOrOtherShowsTheNormalContent()
    {
        QFETCH(QString, value);
        if (!value.isEmpty()) {
            TestEnv::secureStore().setValueDirect(QStringLiteral("kiosk_active"), value);
        }
        AppShell shell(session->account());
        TestEnv::drainEvents();
        QCOMPARE(shell.controller()->content(), AppShellContent::signedOut);
    }
};

class TestRootWindow : public QObject {
    Q_OBJECT
    std::optional<TestSession> session;

private slots:
    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
        session.emplace(QStringLiteral("http://127.0.0.1:9"));
        SipHomeLogic::resetSharedForTests();
    }
    void cleanup()
    {
        SipHomeLogic::resetSharedForTests();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void bannerTapRaisesTheRequestAndPopsToHome()
    {
        MyApp root;
        root.showHome(session->account(), {});
        root.resize(430, 780);
        root.show();
        const int before = ShowCallScreenRequest::requests().value();
        MyApp::onCallBannerTapped();
        QCOMPARE(ShowCallScreenRequest::requests().value(), before + 1);
        QCOMPARE(root.navigator()->depth(), 1);

        auto a = root.navigator()->push(new QLabel(QStringLiteral("a")), QStringLiteral("a"));
        auto b = root.navigator()->push(new QLabel(QStringLiteral("b")), QStringLiteral("b"));
        QCOMPARE(root.navigator()->depth(), 3);
        MyApp::onCallBannerTapped();
        QCOMPARE(root.navigator()->depth(), 1);
        QCOMPARE(ShowCallScreenRequest::requests().value(), before + 2);
    }

    void signedOutScreenshotsOfBothVariants_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("sip") << 0;
        QTest::newRow("chat") << 1;
    }
    void signedOutScreenshotsOfBothVariants()
    {
        QFETCH(int, variant);
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        applyAppStyle(*qApp);
        MyApp root;
        root.resize(430, 780);
        root.showHome(session->account(), {});
        root.show();
        TestEnv::drainEvents();
        QCOMPARE(root.shell()->controller()->content(), AppShellContent::signedOut);
        Screenshots::save(&root, QStringLiteral("shell_signed_out_") + AppVariant::currentName());
    }

    void signedInScreenshots()
    {
        applyAppStyle(*qApp);
        signIn(*session);
        for (const auto &[name, size] : {std::pair{QStringLiteral("narrow"), QSize(430, 780)},
                                         std::pair{QStringLiteral("wide"), QSize(1040, 720)}}) {
            MyApp root;
            root.resize(size);
            ServiceProbe probe;
            probe.unreadAnswer = 3;
            root.showHome(session->account(), probe.services());
            root.show();
            TestEnv::drainEvents();
            Screenshots::save(&root, QStringLiteral("shell_signed_in_") + name);
        }
    }
};

// The chat badge's poll against the fake hub when the hub revokes the sign-in.
class TestAppShellRefusedSignIn : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;

    static AppShellServices hubServices()
    {
        AppShellServices services;
        services.fetchChatUnreadCount = []() -> QCoro::Task<int> {
            const qint64 count = co_await ChatApiService::fetchChatUnreadCount();
            co_return static_cast<int>(count);
        };
        return services;
    }
    int polls() const { return hub.requestCount("GET", "/api/chat/unread-count"); }

private slots:
    void initTestCase()
    {
        Clock::useVirtualTime();
        QVERIFY(hub.start());
    }
    void init()
    {
        TestEnv::reset();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        session.emplace(hub.baseUrl());
        hub.clearRoutes();
        hub.clearRequests();
        hub.on("GET", "/api/chat/unread-count").reply(200, R"({"unread_count":3})");
    }
    void cleanup()
    {
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void pollPausesWhileTheHubRefusesTheSignIn()
    {
        session->signIn(QStringLiteral("T"), 7, QStringLiteral("山田"));
        AppShellController controller(nullptr, session->session(), hubServices());
        controller.start();
        QTRY_COMPARE(controller.chatUnread(), 3);
        QCOMPARE(polls(), 1);

        hub.revokeToken("T");
        Clock::advance(AppShellController::unreadPollMs);
        QTRY_VERIFY(session->session().signInRefused().value());
        QCOMPARE(polls(), 2);
        // Paused: no request for the next minutes, the badge keeps its number, still signed in.
        Clock::advance(10 * AppShellController::unreadPollMs);
        TestEnv::drainEvents();
        QCOMPARE(polls(), 2);
        QVERIFY(!controller.unreadTimerForTests());
        QCOMPARE(controller.chatUnread(), 3);
        QVERIFY(session->session().isAuthenticated());

        // The window comes back while the hub still refuses: one poll, and still paused.
        AppLifecycle::instance().emitResumedForTests();
        QVERIFY(hub.waitForRequests("GET", "/api/chat/unread-count", 3));
        TestEnv::drainEvents();
        Clock::advance(3 * AppShellController::unreadPollMs);
        TestEnv::drainEvents();
        QCOMPARE(polls(), 3);
        QVERIFY(session->session().signInRefused().value());

        // The hub takes the token again: the next time the window comes back the period resumes,
        // with a poll at once (the probe answers 4, that poll 5).
        hub.on("GET", "/api/chat/unread-count").reply(200, R"({"unread_count":4})").reply(200, R"({"unread_count":5})");
        hub.restoreToken("T");
        AppLifecycle::instance().emitResumedForTests();
        QTRY_VERIFY(!session->session().signInRefused().value());
        QVERIFY(controller.unreadTimerForTests());
        // Once that poll is answered, the period's next one is a request of its own.
        QTRY_COMPARE(controller.chatUnread(), 5);
        const int resumed = polls();
        Clock::advance(AppShellController::unreadPollMs);
        QVERIFY(hub.waitForRequests("GET", "/api/chat/unread-count", resumed + 1));
    }

    void nextSignInResumesThePoll()
    {
        session->signIn(QStringLiteral("T"), 7, QStringLiteral("山田"));
        AppShellController controller(nullptr, session->session(), hubServices());
        controller.start();
        hub.revokeToken("T");
        Clock::advance(AppShellController::unreadPollMs);
        QTRY_VERIFY(session->session().signInRefused().value());
        QVERIFY(!controller.unreadTimerForTests());
        session->signIn(QStringLiteral("T2"), 7, QStringLiteral("山田"));
        session->session().authRevision().raise();
        QVERIFY(!session->session().signInRefused().value());
        QVERIFY(controller.unreadTimerForTests());
        const int before = polls();
        Clock::advance(AppShellController::unreadPollMs);
        QVERIFY(hub.waitForRequests("GET", "/api/chat/unread-count", before + 1));
        QCOMPARE(hub.lastRequest("GET", "/api/chat/unread-count").header("Authorization"), QByteArray("Bearer T2"));
    }
};

APP_TEST(TestAppShellRules);
APP_TEST(TestAppShell);
APP_TEST(TestAppShellKiosk);
APP_TEST(TestRootWindow);
APP_TEST(TestAppShellRefusedSignIn);

#include "test_app_shell.moc"
