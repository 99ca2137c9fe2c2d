/*
 * Tests the entry of a one-time code, first as rules without a window and then as a whole page
 * against a fake hub. Text put into the code field is normalised, kept by the logic and shown in
 * six boxes; the login button then posts it to verify-otp. The page's outcome comes back through
 * the navigator's push, which open() starts and whose result it shares with the test. Routes for
 * the first request must stand before open(), because opening the page is enough to send a code.
 */
#include "auth_ui_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "app/account/account_wiring.h"
#include "auth/hub_account.h"
#include "auth/ui/user_otp_logic.h"
#include "auth/ui/user_otp_screen.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "hub/hub_request.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "ui/app_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace AuthUiTest;

class TestOtpCodeRules : public QObject {
    Q_OBJECT
private slots:
    void normalises_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        // Blanks go before the cut to six: "12 34 56 78" becomes "12345678" and then "123456".
        // Cutting first would keep "12 34 " and lose two digits of the code.
        QTest::newRow("pasted with blanks") << "12 34 56 78"
                                            << "123456";
        QTest::newRow("tabs and line breaks") << "1\t2\n3 4"
                                              << "1234";
        // The escape takes exactly four hex digits, so this is 12, U+3000 and 34. The wide space
        // has to be dropped like an ASCII one.
        QTest::newRow("ideographic space") << QStringLiteral("12\u300034") << "1234";
        // Normalising removes white space only. It does not check for digits, so letters, a hyphen
        // and an underscore reach the logic as typed.
        QTest::newRow("letters and signs stay") << "a-B_9x"
                                                << "a-B_9x";
        QTest::newRow("more than six") << "1234567"
                                       << "123456";
        QTest::newRow("empty") << ""
                               << "";
    }
    void normalises()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(UserOtpLogic::normalized(input), code);
    }

    void boxes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("states"); // a active, f filled, e empty
        QTest::newRow("none") << "" << 0 << "aeeeee";
        QTest::newRow("three") << "123" << 3 << "fffaee";
        QTest::newRow("five") << "12345" << 5 << "fffffa";
        // There is no seventh box to move on to, so the index stops at 5 and the last box counts
        // as active rather than filled. Only its text tells six characters from five.
        QTest::newRow("six: the last box is active") << "123456" << 5 << "fffffa";
    }
    void boxes()
    {
        QFETCH(QString, code);
        QFETCH(int, active);
        QFETCH(QString, states);
        TestSession session;
        UserOtpLogic logic(QStringLiteral("a@b.jp"), session.account(), nullptr);
        logic.onOtpChanged(code);
        QCOMPARE(logic.activeBox(), active);
        QString shown;
        for (int i = 0; i < UserOtpLogic::codeLength; ++i) {
            const auto s = logic.boxState(i);
            shown += s == UserOtpLogic::BoxState::active ? 'a' : s == UserOtpLogic::BoxState::filled ? 'f' : 'e';
            QCOMPARE(logic.boxText(i), i < code.size() ? QString(code.at(i)) : QString());
        }
        QCOMPARE(shown, states);
    }
};

class TestUserOtpScreen : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;

    // What a test holds on to while the page is open. The result and the flag are shared with the
    // coroutine in open(), which writes them when the page closes; closed is needed because an
    // invalid result can also mean that the page is still open. The struct does not delete screen,
    // and tests that expect the page to close do not use it afterwards.
    struct Opened {
        std::unique_ptr<UiTestWindow> window;
        UserOtpScreen *screen = nullptr;
        std::shared_ptr<QVariant> result = std::make_shared<QVariant>();
        std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    };

    Opened open(const QString &identifier = QStringLiteral("a@b.jp"))
    {
        Opened o;
        o.window = std::make_unique<UiTestWindow>();
        o.screen = new UserOtpScreen(identifier, session->account());
        // The lambda captures nothing, because captures live in the lambda object and run is gone
        // once open() returns. Parameters are copied into the coroutine's own frame and last as
        // long as it does. The result is written before the flag, so a test that has seen closed
        // can read it.
        auto run = [](Navigator *nav, QWidget *page, std::shared_ptr<QVariant> out,
                      std::shared_ptr<bool> done) -> QCoro::Task<> {
            *out = co_await nav->push(page, UserOtpScreen::routeName);
            *done = true;
        };
        fireAndForget("test", run(o.window->navigator(), o.screen, o.result, o.closed));
        return o;
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
    }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        AccountWiring::install(session->account());
        hub.clearRoutes();
        hub.clearRequests();
        // Every page opened here sends a code first, so a plain success is the default. A test
        // that registers the same path again replaces this answer.
        hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
        dropMessage();
    }
    // The time-out row runs on virtual time. QtTest calls cleanup() even after a failed check, so
    // the next test gets the real clock in either case.
    void cleanup() { Clock::useRealTime(); }

    void sendsTheFirstCodeAndTakesTheFocus()
    {
        auto o = open(QStringLiteral("User@Example.com"));
        QVERIFY(o.window->exposed());
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        QTRY_VERIFY(o.screen->codeField()->hasFocus());
        Screenshots::save(o.window->window.get(), "otp_screen_empty");
        // A press elsewhere on the page gives the focus back to the code field.
        o.screen->resendButton()->setFocus();
        QTest::mouseClick(o.screen->boxes(), Qt::LeftButton);
        QVERIFY(o.screen->codeField()->hasFocus());
    }

    void pastedCodeFillsTheBoxes()
    {
        auto o = open();
        QVERIFY(o.window->exposed());
        QTRY_VERIFY(o.screen->codeField()->hasFocus());
        QGuiApplication::clipboard()->setText(QStringLiteral("12 34 56 78"));
        o.screen->codeField()->paste();
        // The field itself holds the normalised text, not just the logic, and the rewrite must
        // leave the cursor behind the last digit.
        QCOMPARE(o.screen->codeField()->text(), QStringLiteral("123456"));
        QCOMPARE(o.screen->codeField()->cursorPosition(), 6);
        QCOMPARE(o.screen->logic()->otp(), QStringLiteral("123456"));
        QCOMPARE(o.screen->logic()->activeBox(), 5);
        QCOMPARE(o.screen->logic()->boxText(0), QStringLiteral("1"));
        QCOMPARE(o.screen->logic()->boxText(5), QStringLiteral("6"));
        QTRY_VERIFY(!o.screen->boxes()->isAnimating());
        Screenshots::save(o.window->window.get(), "otp_screen_filled");
    }

    // An input method's text counts once committed; its composition does not fill boxes.
    void inputMethodCommitFillsTheBoxes()
    {
        auto o = open();
        QVERIFY(o.window->exposed());
        QTRY_VERIFY(o.screen->codeField()->hasFocus());
        QInputMethodEvent composing(QStringLiteral("12"), {});
        QCoreApplication::sendEvent(o.screen->codeField(), &composing);
        QCOMPARE(o.screen->logic()->otp(), QString());
        // A default event has an empty preedit string, so sending it also ends the composition.
        // The committed "12 3" takes the place of the composed "12", which makes the code "123"
        // and not "12123".
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("12 3"));
        QCoreApplication::sendEvent(o.screen->codeField(), &commit);
        QCOMPARE(o.screen->logic()->otp(), QStringLiteral("123"));
        QCOMPARE(o.screen->logic()->activeBox(), 3);
    }

    void fiveDigitsAndEnterSendNothing()
    {
        auto o = open();
        QVERIFY(o.window->exposed());
        QTRY_VERIFY(o.screen->codeField()->hasFocus());
        QTest::keyClicks(o.screen->codeField(), "12345");
        QTest::keyClick(o.screen->codeField(), Qt::Key_Enter);
        QCOMPARE(currentMessage(), QStringLiteral("6桁の認証コードを入力してください"));
        // A request sent by mistake would need time to arrive, so the hub must stay quiet for a
        // while before a count of 0 means anything.
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("POST", "/api/auth/verify-otp"), 0);
    }

    // Only the hub's answer to a wrong code blames the code; any other refusal shows the hub's
    // own sentence, and a hub that cannot be reached (or answers too late) the network's.
    void verifyOutcomes_data()
    {
        QTest::addColumn<int>("status"); // 0: the hub cannot be reached; -1: it never answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Every refusal of the code itself blames the code, whatever the hub's own sentence.
        QTest::newRow("401") << 401 << QByteArray("{\"message\":\"invalid code\"}") << "認証コードが違います";
        QTest::newRow("400") << 400 << QByteArray(R"({"message":"The otp field is required."})")
                             << "認証コードが違います";
        QTest::newRow("403") << 403 << QByteArray(R"({"message":"Forbidden"})") << "認証コードが違います";
        QTest::newRow("422")
            << 422
            << QByteArray(
                   R"({"message":"認証コードが正しくありません。","errors":{"otp":["認証コードが正しくありません。"]}})")
            << "認証コードが違います";
        // 408 is not read as a wrong code, unlike 400, 401, 403 and 422, so the hub's sentence
        // follows the general prefix.
        QTest::newRow("408") << 408 << QByteArray(R"({"message":"Request Timeout"})") << "認証失敗: Request Timeout";
        QTest::newRow("too many tries")
            << 429 << QByteArray(R"({"message":"試行回数が上限に達しました。しばらくしてからお試しください"})")
            << "認証失敗: 試行回数が上限に達しました。しばらくしてからお試しください";
        QTest::newRow("500") << 500 << QByteArray("{}")
                             << "認証失敗: エラーが発生しました。ご不便をおかけし申し訳ございません。";
        QTest::newRow("503 with a body") << 503 << QByteArray(R"({"message":"ただいまメンテナンス中です"})")
                                         << "認証失敗: ただいまメンテナンス中です";
        QTest::newRow("no network") << 0 << QByteArray()
                                    << "認証失敗: 通信できませんでした。電波状況をご確認ください。";
        QTest::newRow("time-out") << -1 << QByteArray() << "認証失敗: 通信できませんでした。電波状況をご確認ください。";
    }
    void verifyOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        if (status == 0) {
            hub.on("POST", "/api/auth/verify-otp").drop();
        } else if (status < 0) {
            // Virtual time has to start before open(), so that the request's time limit runs on it
            // and advance() can expire it.
            Clock::useVirtualTime();
            hub.on("POST", "/api/auth/verify-otp").neverAnswer();
        } else {
            // hold() keeps the answer back until release(). Without it the answer could arrive
            // before the disabled buttons were checked.
            hub.on("POST", "/api/auth/verify-otp").reply(status, body).hold();
        }
        auto o = open();
        QVERIFY(o.window->exposed());
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        o.screen->codeField()->setText("123456");
        o.screen->loginButton()->click();
        // A dropped connection can fail at once, so with status 0 there is no dependable moment at
        // which to see the page busy.
        if (status != 0) {
            QVERIFY(hub.waitForRequests("POST", "/api/auth/verify-otp", 1));
            QVERIFY(!o.screen->loginButton()->isEnabled());
            QVERIFY(!o.screen->resendButton()->isEnabled());
            QVERIFY(o.screen->codeField()->isEnabled());
        }
        if (status > 0) {
            QVERIFY(hub.waitForHeld(1));
            hub.release();
        } else if (status < 0) {
            Clock::advance(HubRequest::defaultTimeoutMs);
        }
        QTRY_COMPARE(currentMessage(), message);
        QTRY_VERIFY(o.screen->loginButton()->isEnabled());
        // After a refusal the code stays in the field and the page on top, so a second try needs
        // only the button.
        QCOMPARE(o.screen->codeField()->text(), QStringLiteral("123456"));
        QCOMPARE(o.window->navigator()->topPage(), static_cast<QWidget *>(o.screen));
        QVERIFY(!*o.closed);
        QVERIFY(!session->session().isAuthenticated());
        // The banner faded in, for the picture.
        if (Clock::isVirtual()) {
            // The fade moves in frames, so its last frame may come a little after its length.
            Clock::advance(2 * AppMessage::animationMs);
        }
        // On virtual time the fade moves only through advance(); in real time the polling lets it
        // run. current() may be null, so it is tested first.
        QTRY_VERIFY(AppMessage::current() && AppMessage::current()->animationValue() >= 1.0);
        Screenshots::save(o.window->window.get(), QStringLiteral("otp_screen_refused_")
                                                      + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    }

    void successClosesWithTrue()
    {
        hub.on("POST", "/api/auth/verify-otp").reply(200, "{\"token\":\"T\",\"user\":{\"id\":1}}");
        auto o = open();
        QVERIFY(o.window->exposed());
        o.screen->codeField()->setText("123456");
        o.screen->loginButton()->click();
        QTRY_VERIFY(*o.closed);
        QCOMPARE(*o.result, QVariant(true));
    }

    // The hub accepted the code but the sign-in could not be kept: the screen says it failed,
    // and it did (never "failed" on screen with a sign-in standing behind it).
    void goodCodeThatCannotBeKeptFailsForReal()
    {
        hub.on("POST", "/api/auth/verify-otp").reply(200, "{\"token\":\"T\",\"user\":{\"id\":1}}");
        auto o = open();
        QVERIFY(o.window->exposed());
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        o.screen->codeField()->setText("123456");
        // Writes start to fail only after the page is open and the code typed, so the failure
        // falls on the keeping of the sign-in.
        TestEnv::preferences().setFailWrites(true);
        o.screen->loginButton()->click();
        QTRY_COMPARE(currentMessage(), QStringLiteral("認証失敗: 設定を保存できませんでした"));
        TestEnv::preferences().setFailWrites(false);
        QVERIFY(!*o.closed);
        QVERIFY(!session->session().isAuthenticated());
        // The preferences fail here but the secure store does not, so a token written there must
        // not outlast the failed sign-in.
        QVERIFY(!TestEnv::secureStore().values().count("auth_token"));
        QTRY_VERIFY(o.screen->loginButton()->isEnabled());
    }

    void resend_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Both rows get the same body. A success shows the page's own sentence and ignores the
        // hub's, while a refusal shows the hub's behind a prefix.
        QTest::newRow("sent") << 200 << "認証コードを送信しました";
        QTest::newRow("refused") << 429 << "送信失敗: 少し待ってから再送してください";
    }
    void resend()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        auto o = open();
        QVERIFY(o.window->exposed());
        QVERIFY(hub.waitForRequests("POST", "/api/auth/send-otp", 1));
        // Set only after the opening request has arrived, which still meets the 200 from init(). A
        // refused first send would close the page before the resend button could be pressed.
        hub.on("POST", "/api/auth/send-otp").reply(status, "{\"message\":\"少し待ってから再送してください\"}");
        o.screen->resendButton()->click();
        QTRY_COMPARE(currentMessage(), message);
        QCOMPARE(hub.requestCount("POST", "/api/auth/send-otp"), 2);
        QCOMPARE(o.window->navigator()->topPage(), static_cast<QWidget *>(o.screen));
    }

    void firstSendFailureClosesWithoutResult()
    {
        hub.on("POST", "/api/auth/send-otp").reply(422, "{\"errors\":{\"identifier\":[\"登録されていません\"]}}");
        auto o = open();
        QVERIFY(o.window->exposed());
        QTRY_VERIFY(*o.closed);
        QVERIFY(!o.result->isValid());
        // The sentence comes from the errors list for identifier, without a prefix, and is still
        // showing after the page has closed.
        QCOMPARE(currentMessage(), QStringLiteral("登録されていません"));
    }
};

APP_TEST(TestOtpCodeRules);
APP_TEST(TestUserOtpScreen);

#include "test_user_otp_screen.moc"
