/*
 * Drives the shell and the account screens as a user would, with clicks and page pushes, against a
 * fake hub that runs inside the test. Before each test the stored state is reset, a new session is
 * made for the hub's address, and the brand, variant and version are fixed, so no test relies on
 * what an earlier one left. Pages are pushed on a navigator without waiting for the push to
 * finish; the tests then poll for the route, widget or size they expect. Two free helpers sign a
 * user in and find a button by its text, and a third reads the message banner.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"
#include "sip/sip_test_accounts.h"

#include "app/app_shell.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "auth/ui/user_otp_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/window/window_settings.h"
#include "feedback/ui/feedback_history_screen.h"
#include "feedback/ui/feedback_screen.h"
#include "phone/home/sip_home_logic.h"
#include "platform/app_window.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/url_launcher.h"
#include "sip/account_repository.h"
#include "sip/call_ui_state.h"
#include "sip/sip_registration_status.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "update/app_version_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {
// Gives an empty string both when there is no banner and when the current one is already marked as
// removed, so a comparison with an expected text fails in either case instead of matching a banner
// on its way out.
QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// The token is derived from the id, so different users get different tokens: 42 signs in with
// "T42", 7 with "T7". The revision is raised only after the user is stored, so whatever reacts to
// it finds the new user.
void signIn(TestSession &session, qint64 id = 42)
{
    session.signIn(QStringLiteral("T") + QString::number(id), id, QStringLiteral("山田"),
                   QStringLiteral("yamada@example.com"));
    session.session().authRevision().raise();
}

// Matches the whole text and skips hidden buttons, so a button on a covered or unbuilt part of the
// page does not count. Returns null when nothing matches, which lets callers poll until the button
// appears.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}
} // namespace

// What a new user goes through in the shell and the account screens, end to end.
class TestShellJourneys : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional because it can be made only once the hub has started and its address is known;
    // init() then replaces it for every test.
    std::optional<TestSession> session;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
    }
    void cleanupTestCase()
    {
        session.reset();
        // The variant is set for the whole process, so the override is taken off for the test
        // classes that run after this one.
        AppVariant::setCurrentForTests(std::nullopt);
    }
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        AppVersionService::resetForTests();
        WindowSettings::resetForTests();
        resetCallUiStateForTests();
        SipHomeLogic::resetSharedForTests();
        // emplace destroys the previous test's session before building the new one, so no sign-in
        // carries over.
        session.emplace(hub.baseUrl());
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
        PlatformInfo::setPackageInfoForTests(PackageInfo{QStringLiteral("2.4.0"), QStringLiteral("77")});
        hub.clearRoutes();
        hub.clearRequests();
        // Has to come after clearRoutes(), which would drop it. Tests that need another count
        // register the route again.
        hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":0}");
        // A banner left by the previous test would be found by currentMessage() and taken for this
        // test's message. It is deleted at once, not later from the event loop, so it is gone
        // before the test body starts.
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }
    void cleanup()
    {
        // Pending events run first, while the shared logic and the window attachment they may use
        // are still in place.
        TestEnv::drainEvents();
        SipHomeLogic::resetSharedForTests();
        // The window attached by the two-pane test is a local of that test and is already
        // destroyed here. Detaching in cleanup() also covers a test that stopped at a failed
        // check.
        AppWindow::attach(nullptr);
        AppWindow::setAvailableGeometryForTests(std::nullopt);
    }

    // Signed out, the SIP variant's first screen still leads to the sign-in screen, with the
    // kiosk set-up on it.
    void signedOutSipVariantReachesSignIn()
    {
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *shell = new AppShell(session->account());
        fireAndForget("test", w.navigator()->push(shell, "shell"));
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedOut);
        QPushButton *login = nullptr;
        // The assignment inside the condition repeats the search on each poll and keeps the
        // pointer once the button exists; the extra parentheses mark it as intended.
        QTRY_VERIFY((login = buttonWithText(shell, QStringLiteral("ログイン"))));
        login->click();
        QTRY_COMPARE(w.navigator()->topRouteName(), UserLoginScreen::routeName);
        // The cast gives null for a page of another type, so the check covers both the type and
        // the kiosk button.
        auto *page = qobject_cast<UserLoginScreen *>(w.navigator()->topPage());
        QVERIFY(page && page->kioskButton());
    }

    // The two-pane switch: stored, the window grown to 1040 x 720, the layout switched, and on
    // when the account screen opens again; off again shrinks it back.
    void twoPaneSwitchEndToEnd()
    {
        signIn(*session);
        // A screen that holds both sizes (the test screen is narrower).
        AppWindow::setAvailableGeometryForTests(QRect(0, 0, 1920, 1080));
        MyApp root;
        root.resize(WindowSettings::singlePaneSize);
        AppWindow::attach(&root);
        root.showHome(session->account(), {});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        AppShell *shell = root.shell();
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedInNarrow);

        // Builds a new page on each call. After a pop the earlier page and its switch must not be
        // used again, which is why both pointers are assigned anew below.
        auto openAccount = [this, &root] {
            auto *page = new FernioAccountScreen(session->account());
            fireAndForget("test", root.navigator()->push(page, FernioAccountScreen::routeName));
            return page;
        };
        FernioAccountScreen *account = openAccount();
        QAbstractButton *toggle = nullptr;
        QTRY_VERIFY((toggle = account->findChild<QAbstractButton *>("accountTwoPane")));
        QVERIFY(!toggle->isChecked());
        toggle->click();
        // Comparing with an optional tells a stored true from a setting that was never written.
        QTRY_COMPARE(Preferences::instance().getBool(QStringLiteral("desktop_two_pane")), std::optional<bool>(true));
        QTRY_COMPARE(root.size(), WindowSettings::twoPaneSize);
        QVERIFY(root.navigator()->pop());
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedInWide);

        account = openAccount();
        QTRY_VERIFY((toggle = account->findChild<QAbstractButton *>("accountTwoPane")));
        // This page was built after the switch was stored, so its checked state comes from the
        // setting and not from the earlier click.
        QVERIFY(toggle->isChecked());
        toggle->click();
        QTRY_COMPARE(root.size(), WindowSettings::singlePaneSize);
        QVERIFY(root.navigator()->pop());
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedInNarrow);
    }

    // Every page pushed on the navigator offers a way back besides Escape.
    void everyPushedPageHasABackButton_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("feedback") << "feedback";
        QTest::newRow("feedback history") << "history";
        QTest::newRow("sign-in") << "login";
        QTest::newRow("code") << "otp";
        QTest::newRow("account") << "account";
    }
    void everyPushedPageHasABackButton()
    {
        QFETCH(QString, page);
        hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
        UiTestWindow w;
        QVERIFY(w.exposed());
        // The casts give all branches of the conditional one type. Any name not listed falls
        // through to the account screen, so a new row needs a branch of its own.
        QWidget *pushed = page == "feedback"  ? static_cast<QWidget *>(new FeedbackScreen())
                          : page == "history" ? static_cast<QWidget *>(new FeedbackHistoryScreen())
                          : page == "login"   ? static_cast<QWidget *>(new UserLoginScreen(session->account()))
                          : page == "otp"
                              ? static_cast<QWidget *>(new UserOtpScreen(QStringLiteral("a@b.jp"), session->account()))
                              : static_cast<QWidget *>(new FernioAccountScreen(session->account()));
        fireAndForget("test", w.navigator()->push(pushed, page));
        TestEnv::drainEvents();
        auto *bar = pushed->findChild<TopBar *>();
        QVERIFY(bar);
        QTRY_VERIFY(bar->backButton()->isVisible());
        bar->backButton()->click();
        // The test pushes only the page under test, so "home" is the route the window started
        // with, and reaching it shows that exactly that page was left.
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
    }

    // A guide or web address that cannot be opened tells the user so.
    void failedBrowserOpenIsShown_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("url");
        QTest::newRow("usage guide") << "accountLinkUsageGuide" << Brand::webBaseUrl() + "/guide";
        QTest::newRow("web address") << "accountWebHost" << Brand::webBaseUrl() + "/";
    }
    void failedBrowserOpenIsShown()
    {
        QFETCH(QString, button);
        QFETCH(QString, url);
        // The opener reports failure without starting anything, so no browser opens on the test
        // machine.
        UrlLauncher::setOpenerForTests([](const QUrl &) { return false; });
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *account = new FernioAccountScreen(session->account());
        fireAndForget("test", w.navigator()->push(account, FernioAccountScreen::routeName));
        QPushButton *target = nullptr;
        QTRY_VERIFY((target = account->findChild<QPushButton *>(button)));
        target->click();
        // Compared without polling: the message must be up by the time click() returns. The
        // address follows the sentence directly, with no space.
        QCOMPARE(currentMessage(), QStringLiteral("ブラウザを開けませんでした。") + url);
    }

    // App messages sit below the page's app bar, so its back button and title stay usable.
    void appMessageBelowTheTopBar()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *page = new FeedbackScreen();
        fireAndForget("test", w.navigator()->push(page, "feedback"));
        TestEnv::drainEvents();
        auto *bar = page->findChild<TopBar *>();
        showAppMessage(page, QStringLiteral("送信しました"));
        AppMessage *banner = AppMessage::current();
        QVERIFY(banner);
        // The banner's position counts only once its animation has finished; measured earlier, it
        // could still be moving.
        QTRY_COMPARE(banner->animationValue(), 1.0);
        // The point just below the bar, in the host's coordinates. With a bar at the top and 56
        // high this gives 56: a banner starting at 56 passes, one at 55 overlaps the bar and
        // fails.
        const int barBottom = bar->mapTo(w.host, QPoint(0, bar->height())).y();
        QVERIFY2(banner->geometry().top() >= barBottom,
                 qPrintable(QStringLiteral("%1 < %2").arg(banner->geometry().top()).arg(barBottom)));
    }

    // The own extension that a sign-in's synchronisation brings shows on the open account page at
    // once, and a new user's page never keeps the previous user's feedback count.
    void accountPageFollowsTheSignIn()
    {
        hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":3}");
        signIn(*session, 7);
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *account = new FernioAccountScreen(session->account());
        fireAndForget("test", w.navigator()->push(account, FernioAccountScreen::routeName));
        QTRY_VERIFY(account->findChild<QWidget *>("accountUnreadPill"));
        // Checked before the extension is saved, so its later appearance can only come from the
        // save and not from the sign-in.
        QVERIFY(!account->findChild<QWidget *>("accountPbxUser"));
        TestEnv::await(AccountRepository::saveAll(
            {TestAccounts::make("ext", "pbx.example", "sip:201@pbx.example", "UDP", AccountOrigin::org, true)}));
        QTRY_VERIFY(account->findChild<QWidget *>("accountPbxUser"));

        // Another user signs in on this page (the sign-in page opened from it): no pill of 3.
        hub.clearRoutes();
        hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":0}");
        fireAndForget("test", account->logic()->openUserLogin());
        QTRY_COMPARE(w.navigator()->topRouteName(), UserLoginScreen::routeName);
        // Calls the session directly and not the helper above, so the test raises no revision
        // itself; the open page still has to drop the old count.
        session->signIn(QStringLiteral("T8"), 8, QStringLiteral("佐藤"));
        QVERIFY(w.navigator()->pop());
        QTRY_VERIFY(!account->findChild<QWidget *>("accountUnreadPill"));
        QTRY_COMPARE(account->logic()->unreadFeedback(), 0);
    }

    // Qt's own texts (file dialog, standard buttons) read in Japanese.
    void qtTextsInJapanese()
    {
        // Installed before the box is built, so that its buttons take their texts from the
        // translation when they are created.
        QVERIFY(Startup::installQtTranslations());
        QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
        // Looks for the word within the text, so a shortcut mark added around it does not fail the
        // test.
        QVERIFY2(box.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("キャンセル")),
                 qPrintable(box.button(QDialogButtonBox::Cancel)->text()));
        QVERIFY2(box.button(QDialogButtonBox::Open)->text().contains(QStringLiteral("開く")),
                 qPrintable(box.button(QDialogButtonBox::Open)->text()));
    }
};

APP_TEST(TestShellJourneys);

#include "test_shell_journeys.moc"
