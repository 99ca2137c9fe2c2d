/*
 * Checks sign-in by mail address at two levels. The first class drives the login logic alone
 * against a fake view that records calls and returns scripted answers; the second drives the real
 * widgets in a window, up to the code screen and back. Both get their HTTP answers from a fake hub
 * that starts once per class, while routes, recorded requests, session and brand are set afresh
 * before each test. A typical test sets the routes and scripted answers first, then starts a
 * login, then compares what the view, navigator and hub saw.
 */
#include "auth_ui_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "app/account/account_wiring.h"
#include "auth/ui/user_login_logic.h"
#include "auth/ui/user_login_screen.h"
#include "auth/ui/user_otp_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace AuthUiTest;

namespace {
// A screen without pixels: records what the logic asks of it.
class FakeLoginView : public UserLoginView {
public:
    QStringList messages;
    QStringList otpOpenedFor;
    int signUpPrompts = 0;
    // Three outcomes: true to sign up, false for the close button, and no value when the dialog
    // goes away in another manner. Read when the prompt is called, so a test sets it before
    // login().
    std::optional<bool> signUpAnswer;
    std::optional<bool> otpAnswer;
    // Kept as a list, not a flag, so a test can tell no close from one close and also see the
    // value passed.
    QList<bool> closes;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<std::optional<bool>> promptWebSignUp() override
    {
        ++signUpPrompts;
        auto answer = signUpAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<bool>> openOtpScreen(const QString &identifier) override
    {
        otpOpenedFor << identifier;
        auto answer = otpAnswer;
        co_return answer;
    }
    void closeWithResult(bool result) override { closes << result; }
};
} // namespace

class TestUserLoginLogic : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;
    FakeLoginView view;
    // Holds a pointer to view, so it is declared after it and therefore destroyed first.
    std::unique_ptr<UserLoginLogic> logic;

    // Runs a whole login attempt and returns once the coroutine has finished, so callers can
    // compare the view's records straight away. The busy flag must be down again on every path:
    // refusal, failure or success.
    void login(const QString &typed)
    {
        logic->setEmail(typed);
        TestEnv::await(logic->login());
        QVERIFY(!logic->busy());
    }

private slots:
    // If the hub does not start, QtTest skips the test functions of this class instead of failing
    // them one by one.
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase()
    {
        session.reset();
        Brand::setCurrentForTests(std::nullopt);
    }
    // QtTest calls this before each data row too, so rows cannot see each other's requests or
    // answers. The order matters: the session needs the running hub's URL, and the wiring and the
    // logic need the account of the new session.
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        AccountWiring::install(session->account());
        Brand::setCurrentForTests(BrandId::fernio);
        hub.clearRoutes();
        hub.clearRequests();
        // Assigning a fresh fake wipes both records and scripted answers, while the object keeps
        // its address for the logic created next.
        view = FakeLoginView();
        logic = std::make_unique<UserLoginLogic>(session->account(), &view);
    }

    void refusesWithoutAskingTheHub_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("メールアドレスを入力してください。");
        const QString notEmail = QStringLiteral("メールアドレスでログインしてください。");
        QTest::newRow("empty") << "" << empty;
        // Expects the "empty" sentence, not the "not an address" one, so tab and ideographic space
        // must be trimmed before the emptiness check.
        QTest::newRow("blanks only") << QStringLiteral(" \t\u3000 ") << empty;
        QTest::newRow("no dot after @") << "a@b" << notEmail;
        QTest::newRow("second @") << "a@@b.c" << notEmail;
        QTest::newRow("two @ apart") << "a@b@c.d" << notEmail;
        QTest::newRow("blank inside") << "a b@c.d" << notEmail;
        // Blanks inside the address are refused, not removed, and that covers Unicode spaces as
        // well as ASCII ones.
        QTest::newRow("ideographic space inside") << QStringLiteral("a\u3000b@c.d") << notEmail;
        QTest::newRow("no-break space inside") << QStringLiteral("a@c\u00a0x.d") << notEmail;
        QTest::newRow("nothing before @") << "@c.d" << notEmail;
    }
    void refusesWithoutAskingTheHub()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        login(typed);
        QCOMPARE(view.messages, QStringList{message});
        // No route is set here, so the count is what proves that the refusal came before any
        // network call.
        QCOMPARE(hub.requestCount(), 0);
    }

    void looksUpLowerCaseAndHandsOnAsTyped()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        view.otpAnswer = true;
        login(QStringLiteral("  User@Example.com "));
        QCOMPARE(hub.lastRequest("GET", "/api/users/exists").rawQuery, QByteArray("email=user%40example.com"));
        QCOMPARE(view.otpOpenedFor, QStringList{"User@Example.com"});
        QCOMPARE(view.closes, QList<bool>{true});
        QCOMPARE(view.messages, QStringList());
    }

    // No value from the code screen means the user came back without signing in. That must not
    // count as false: closeWithResult is not called at all, and the address stays for another try.
    void codeScreenLeftWithoutResultKeepsTheScreen()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        view.otpAnswer = std::nullopt;
        login(QStringLiteral("a@b.jp"));
        QCOMPARE(view.closes, QList<bool>());
        QCOMPARE(logic->email(), QStringLiteral("a@b.jp"));
    }

    // Brand 0 offers web sign-up in a dialog, brand 1 only shows a message. The opened column
    // counts attempts, so the failing browser row still expects 1, plus a message carrying the
    // address to open by hand.
    void unknownAddress_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<QVariant>("answer"); // the dialog's result (invalid: closed another way)
        QTest::addColumn<bool>("launcherWorks");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("opened");
        QTest::newRow("fernio, 閉じる") << 0 << QVariant(false) << true << QStringList() << 0;
        QTest::newRow("fernio, dismissed") << 0 << QVariant() << true << QStringList() << 0;
        QTest::newRow("fernio, 新規登録") << 0 << QVariant(true) << true << QStringList() << 1;
        QTest::newRow("fernio, browser fails")
            << 0 << QVariant(true) << false << QStringList{"ブラウザを開けませんでした。" + Brand::webSignUpUrl()} << 1;
        // The answer column has no effect in this row, because the prompt is expected not to
        // appear.
        QTest::newRow("corvadial")
            << 1 << QVariant() << true
            << QStringList{"このアカウントはご利用いただけません。組織の管理者にお問い合わせください。"} << 0;
    }
    void unknownAddress()
    {
        QFETCH(int, brand);
        QFETCH(QVariant, answer);
        QFETCH(bool, launcherWorks);
        QFETCH(QStringList, messages);
        QFETCH(int, opened);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        // Replaces the real browser launch; the flag is captured by value because the opener is
        // stored beyond this statement.
        UrlLauncher::setOpenerForTests([launcherWorks](const QUrl &) { return launcherWorks; });
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":false}");
        // toBool() on an invalid QVariant gives false, which would turn "dismissed" into "閉じる", so
        // validity is checked first.
        view.signUpAnswer = answer.isValid() ? std::optional<bool>(answer.toBool()) : std::nullopt;
        login(QStringLiteral("new@b.jp"));
        QCOMPARE(view.messages, messages);
        QCOMPARE(view.signUpPrompts, brand == 0 ? 1 : 0);
        QCOMPARE(UrlLauncher::openedForTests().size(), opened);
        // The guard keeps first() off an empty list, which Qt does not allow.
        if (opened) {
            QCOMPARE(UrlLauncher::openedForTests().first(), QUrl(Brand::webBaseUrl() + "/register"));
        }
        QCOMPARE(view.otpOpenedFor, QStringList());
    }

    // Both rows share the "エラー: " prefix. After it comes the hub's own message when a reply
    // arrived, or the offline sentence when the connection was dropped.
    void existenceFailures_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("message");
        QTest::newRow("hub message") << false << "エラー: 混雑しています";
        QTest::newRow("unreachable") << true << "エラー: 通信できませんでした。電波状況をご確認ください。";
    }
    void existenceFailures()
    {
        QFETCH(bool, drop);
        QFETCH(QString, message);
        if (drop) {
            hub.on("GET", "/api/users/exists").drop();
        } else {
            hub.on("GET", "/api/users/exists").reply(503, "{\"message\":\"混雑しています\"}");
        }
        login(QStringLiteral("a@b.jp"));
        QCOMPARE(view.messages, QStringList{message});
    }

    // Leaving the screen while the check runs: the answer touches nothing.
    void answerAfterTheScreenClosedIsIgnored()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}").hold();
        logic->setEmail(QStringLiteral("a@b.jp"));
        // The task is kept instead of awaited, so the login stays suspended on the held reply
        // while the test goes on.
        auto task = logic->login();
        QVERIFY(hub.waitForHeld(1));
        QVERIFY(logic->busy());
        // Must come before release(): the logic has to be gone when the reply arrives. The view is
        // still alive, so a late call to it would show up in the records.
        logic.reset();
        hub.release();
        // The coroutine must still run to its end after its owner is destroyed; only then do the
        // empty records prove anything.
        TestEnv::await(std::move(task));
        QCOMPARE(view.otpOpenedFor, QStringList());
        QCOMPARE(view.messages, QStringList());
    }
};

// Runs the flow through real widgets and the navigator. Page changes and replies arrive through
// the event loop, so most results are awaited with QTRY_ macros instead of being checked at once.
class TestUserLoginScreen : public QObject {
    Q_OBJECT
    FakeHub hub;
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
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        AccountWiring::install(session->account());
        Brand::setCurrentForTests(BrandId::fernio);
        // Set again for each test because the name test below switches both brand and variant.
        AppVariant::setCurrentForTests(AppVariantId::chat);
        hub.clearRoutes();
        hub.clearRequests();
        dropMessage();
    }

    // The button exists only if the constructor was given an action. Without one the accessor is
    // null and no child has that object name, so it is absent and not just hidden.
    void kioskButtonOnlyWithTheAction()
    {
        UserLoginScreen without(session->account());
        QVERIFY(!without.kioskButton());
        QVERIFY(!without.findChild<QPushButton *>("loginKioskSetup"));
        int runs = 0;
        UserLoginScreen with(session->account(), [&runs] { ++runs; });
        QVERIFY(with.kioskButton());
        QCOMPARE(with.kioskButton()->text(), QStringLiteral("据え置き設定"));
        with.kioskButton()->click();
        QCOMPARE(runs, 1);
    }

    // The first brand's name depends on the variant: 1 gives "Fernio Chat", 0 gives "Fernio SIP".
    // The numbers are cast to the enums, so reordering those would change what the rows mean.
    void showsTheBrandsName_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("name");
        QTest::newRow("fernio chat") << 0 << 1 << "Fernio Chat";
        QTest::newRow("fernio sip") << 0 << 0 << "Fernio SIP";
        QTest::newRow("corvadial") << 1 << 0 << "こるばでぃ";
    }
    void showsTheBrandsName()
    {
        QFETCH(int, brand);
        QFETCH(int, variant);
        QFETCH(QString, name);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        UserLoginScreen screen(session->account());
        QCOMPARE(screen.findChild<PlainLabel *>("loginAppName")->text(), name);
        auto *logo = screen.findChild<QLabel *>("loginLogo");
        // A pixmap that fails to load is simply null, and the label would keep its size
        // regardless, so both are checked.
        QVERIFY(logo && !logo->pixmap().isNull());
        QCOMPARE(logo->size(), QSize(80, 80));
    }

    // The whole road: address, code screen, hub's code, signed in; the pushed screen closes with
    // true and the code screen with it.
    void signsInThroughTheCodeScreen()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
        hub.on("POST", "/api/auth/verify-otp").reply(200, "{\"token\":\"T\",\"user\":{\"id\":3,\"name\":\"N\"}}");
        UiTestWindow w;
        auto *login = new UserLoginScreen(session->account());
        QVariant result;
        bool closed = false;
        // Captures nothing on purpose: a coroutine lambda's captures live in the closure object,
        // not in the coroutine frame. The two references point at locals that must outlive the
        // push, and out is written before done, so result is ready once closed is true.
        auto pushed = [](Navigator *nav, QWidget *page, QVariant &out, bool &done) -> QCoro::Task<> {
            out = co_await nav->push(page, UserLoginScreen::routeName);
            done = true;
        };
        auto t = pushed(w.navigator(), login, result, closed);
        QVERIFY(w.exposed());
        Screenshots::save(w.window.get(), "login_screen_empty");

        QTest::keyClicks(login->emailField(), " User@Example.com ");
        Screenshots::save(w.window.get(), "login_screen_filled");
        login->nextButton()->click();
        QTRY_VERIFY(qobject_cast<UserOtpScreen *>(w.navigator()->topPage()));
        auto *otp = qobject_cast<UserOtpScreen *>(w.navigator()->topPage());
        QCOMPARE(otp->findChild<PlainLabel *>("otpIdentifier")->text(), QStringLiteral("送信先: User@Example.com"));
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        // The code is requested for the address as typed, unlike the lower-case existence lookup.
        QCOMPARE(hub.lastRequest("POST", "/api/auth/send-otp").jsonObject().value("identifier").toString(),
                 QStringLiteral("User@Example.com"));
        QTRY_VERIFY(otp->codeField()->hasFocus());
        QTest::keyClicks(otp->codeField(), "123456");
        // Submits with the Return key; the root content test below uses the button instead.
        QTest::keyClick(otp->codeField(), Qt::Key_Return);
        QTRY_VERIFY(closed);
        QCOMPARE(result, QVariant(true));
        QVERIFY(session->session().isAuthenticated());
        QCOMPARE(w.navigator()->topPage(), w.home);
    }

    // Holding the reply freezes the login midway, so the busy state can be inspected without a
    // race. Only the button is blocked and loses its text; the address field stays editable.
    void busyWhileTheCheckRuns()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":false}").hold();
        UiTestWindow w;
        auto *login = new UserLoginScreen(session->account());
        fireAndForget("test", w.navigator()->push(login, UserLoginScreen::routeName));
        QVERIFY(w.exposed());
        login->emailField()->setText("new@b.jp");
        login->nextButton()->click();
        QVERIFY(hub.waitForHeld(1));
        QVERIFY(!login->nextButton()->isEnabled());
        QVERIFY(login->nextButton()->text().isEmpty());
        QVERIFY(login->emailField()->isEnabled());
        Screenshots::save(w.window.get(), "login_screen_busy");
        login->nextButton()->click(); // disabled: no second attempt
        hub.release();
        QTRY_VERIFY(dialogNamed(w, "webSignUpDialog"));
        Screenshots::save(w.window.get(), "login_screen_sign_up_dialog");
        auto *dialog = dialogNamed(w, "webSignUpDialog");
        QCOMPARE(dialog->button(0)->text(), QStringLiteral("閉じる"));
        dialog->button(0)->click();
        QTRY_VERIFY(login->nextButton()->isEnabled());
        QCOMPARE(login->nextButton()->text(), QStringLiteral("次へ"));
        QCOMPARE(login->emailField()->text(), QStringLiteral("new@b.jp"));
        // Still one lookup, which shows that the click on the disabled button started nothing.
        QCOMPARE(hub.requestCount("GET", "/api/users/exists"), 1);
    }

    // The first code cannot be sent: the code screen closes at once, with the offline sentence,
    // and the address stays.
    void sendFailureClosesTheCodeScreen()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        hub.on("POST", "/api/auth/send-otp").drop();
        UiTestWindow w;
        auto *login = new UserLoginScreen(session->account());
        fireAndForget("test", w.navigator()->push(login, UserLoginScreen::routeName));
        QVERIFY(w.exposed());
        login->emailField()->setText("a@b.jp");
        login->nextButton()->click();
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        QTRY_COMPARE(currentMessage(), QStringLiteral("通信できませんでした。電波状況をご確認ください。"));
        QTRY_COMPARE(w.navigator()->topPage(), static_cast<QWidget *>(login));
        // Checked again after the page change: closing the code screen must not take the message
        // away with it.
        QCOMPARE(currentMessage(), QStringLiteral("通信できませんでした。電波状況をご確認ください。"));
        QTRY_VERIFY(login->nextButton()->isEnabled());
        QCOMPARE(login->emailField()->text(), QStringLiteral("a@b.jp"));
    }

    // As the shell's content there is nothing to go back to: a sign-in leaves the screen in place.
    void asRootContentDoesNotCloseItself()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
        // The user has no name here; a token and an id are enough to sign in.
        hub.on("POST", "/api/auth/verify-otp").reply(200, "{\"token\":\"T\",\"user\":{\"id\":3}}");
        UiTestWindow w;
        // Built as a child of the home page and placed in its layout, not pushed, so the navigator
        // has no page of its own for it.
        auto *login = new UserLoginScreen(session->account(), std::function<void()>(), w.home);
        auto *layout = new QVBoxLayout(w.home);
        layout->addWidget(login);
        QVERIFY(w.exposed());
        login->emailField()->setText("a@b.jp");
        login->nextButton()->click();
        QTRY_VERIFY(qobject_cast<UserOtpScreen *>(w.navigator()->topPage()));
        auto *otp = qobject_cast<UserOtpScreen *>(w.navigator()->topPage());
        otp->codeField()->setText("654321");
        otp->loginButton()->click();
        QTRY_COMPARE(w.navigator()->topPage(), w.home);
        // The button comes back only when the whole login has ended, so the checks after it see
        // the final state.
        QTRY_VERIFY(login->nextButton()->isEnabled());
        QVERIFY(session->session().isAuthenticated());
        // Depth 1 means only the home page is left: the code screen was closed and nothing beneath
        // it was popped.
        QCOMPARE(w.navigator()->depth(), 1);
    }
};

// The classes carry Q_OBJECT inside a .cpp file, so the .moc include has to stay below their
// definitions.
APP_TEST(TestUserLoginLogic);
APP_TEST(TestUserLoginScreen);

#include "test_user_login_screen.moc"
