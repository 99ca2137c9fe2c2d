/*
 * Builds the app's screens, dialogs and call layers in real windows against a fake hub, then
 * checks what the accessibility tree reads, what its actions do and where the keyboard focus goes.
 * Qt Test runs init() before each case or data row, and init() calls freshState(), which resets
 * the app-wide state and builds a new signed-out session. The builders signedInShell(),
 * diagnosisOverThePhone() and callBannerOverAPage() run freshState() again, so routes, sign-in,
 * variant or call state that a case set before calling them are lost. The builders return null
 * when the screen does not show in time, and callers must check for it. Hub requests, the recorded
 * call actions and the file picker's count are the outside effects handed to the action walk.
 */
#include "app/account/account_wiring.h"
#include "fake_file_picker.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/accessibility_walk.h"
#include "ui/action_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"
#include "sip/sip_test_accounts.h"

#include "app/app_shell.h"
#include "app/my_app.h"
#include "app/room_call_banner.h"
#include "auth/ui/fernio_account_logic.h"
#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "auth/ui/user_otp_screen.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/window/window_settings.h"
#include "onboarding/sip_onboarding_card.h"
#include "phone/home/sip_home_logic.h"
#include "phone/home/sip_home_screen.h"
#include "phone/phone_dialogs.h"
#include "platform/platform_info.h"
#include "sip/account_repository.h"
#include "sip/call_ui_state.h"
#include "sip/sip_registration_status.h"
#include "sip/ui/sync_deletion_dialog.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/credit_over_dialog.h"
#include "update/app_install_id.h"
#include "update/app_version_service.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

using AccessibilityWalk::read;
using AccessibilityWalk::Reading;

// Gives the first dialog under the window that is both unfinished and visible, or null. A dialog
// that has been answered can still be a child of the window until it is deleted, so being found is
// not enough. Cases use the pointer directly as the condition of QTRY_VERIFY.
InWindowDialog *openDialog(QWidget *window)
{
    for (auto *d : window->findChildren<InWindowDialog *>()) {
        if (!d->isFinished() && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

// Brings the window to rest. Objects passed to deleteLater() are not destroyed by plain event
// processing at this loop level, so their deletion is sent explicitly; the second drain handles
// what those destructions posted. Widget pointers fetched before this call may be gone after it.
void settle()
{
    TestEnv::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TestEnv::drainEvents();
}

// Starts from an empty route table, so a case that needs other answers adds them after this has
// run. The values are tied to the expected texts: two unread give 「お問い合わせ履歴、未読 2」, and version
// 2.4.0 equals the package version set in freshState(), which gives 「最新」.
void prepareHub(FakeHub &hub)
{
    hub.clearRoutes();
    hub.clearRequests();
    hub.on("GET", "/api/me/organization")
        .reply(200, "{\"belongs_to_organization\":true,\"organization\":{\"id\":1,\"name\":\"株式会社サンプル\"},"
                    "\"user_group\":{\"name\":\"営業部\"}}");
    hub.on("GET", "/api/user").reply(200, "{\"name\":\"山田 太郎\",\"email\":\"yamada@example.com\"}");
    hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":2}");
    hub.on("GET", "/api/app/version-status").reply(200, "{\"latest_version\":\"2.4.0\"}");
}

void signIn(TestSession &session)
{
    // Name and email equal the /api/user answer in prepareHub(), and id 42 fits the directory
    // entry member-42 in signedInShell(). Change them together, or the texts expected of the
    // account screen no longer match.
    session.signIn(QStringLiteral("T"), 42, QStringLiteral("山田 太郎"), QStringLiteral("yamada@example.com"));
}

// Sends a key to the widget that has the keyboard focus, as the keyboard would.
void press(QWidget *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The focus is looked up anew for each key, so a sequence of presses follows the focus as it
    // moves. With no focused widget the key goes to the window itself.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

// The names read in the window (see AccessibilityWalk::read) of objects whose widget lies in the
// part given, and the problems of the reading.
QStringList namesReadIn(QWidget *window, const QWidget *part)
{
    // Reads the whole window afresh on each call and keeps the reading order, so two results can
    // be compared to show that a part came back unchanged. The part itself is tested apart because
    // isAncestorOf() is false for the widget itself.
    QStringList names;
    for (const AccessibilityWalk::Item &item : read(window).items) {
        if (item.owner && (item.owner == part || part->isAncestorOf(item.owner)) && !item.name.isEmpty()) {
            names << item.name;
        }
    }
    return names;
}

// Where Tab takes the focus in presses presses, in order.
QList<QWidget *> tabbedThrough(QWidget *window, int presses)
{
    // The list has one entry per press and may hold nulls, since a press can leave nothing
    // focused. Those who go through it must test for null first.
    QList<QWidget *> reached;
    for (int i = 0; i < presses; ++i) {
        press(window, Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    return reached;
}

bool anyIn(const QList<QWidget *> &widgets, const QWidget *part)
{
    // Null entries from tabbedThrough() are skipped, and the part itself counts as being in the
    // part.
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [part](const QWidget *w) { return w && (w == part || part->isAncestorOf(w)); });
}

// Tabs through the window until the widget has the focus; false when it never gets it.
bool tabTo(QWidget *window, QWidget *target, int limit = 60)
{
    // Sends no key at all when the target already has the focus, so a case that must prove Tab got
    // there has to move the focus away first. The check after the loop counts the last press too:
    // with a limit of 4, a target reached on the fourth Tab still gives true.
    for (int i = 0; i < limit && QApplication::focusWidget() != target; ++i) {
        press(window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

} // namespace

// One fake hub serves all cases, while the session, the picker and the app-wide state are renewed
// by freshState(). The helpers that build a screen hand the window's ownership to the caller, so
// the window closes when the case ends, before cleanup() runs.
class TestAccessibility : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional so that freshState() can replace it in place, and so that it is first built after
    // the hub has started and has an address to give.
    std::optional<TestSession> session;

    // What the call layers' buttons ran (the stored hang-up action).
    QStringList callActions;
    // Not owned here. It is null until the first freshState(), and each freshState() points it at
    // the fake just installed.
    FakeFilePicker *picker = nullptr;

    // Returns a function, not a list: the data rows are made before their screens are built, so
    // the hub's requests, the call actions and the picker have to be looked up when the walk asks.
    std::function<QStringList()> outside()
    {
        return [this] {
            QStringList lines = ActionWalk::hubRequests(hub) + callActions;
            // A file is asked for without a dialog; the walk sees that it was asked.
            if (picker && picker->pickCount() > 0) {
                // The count is part of the line, so a second request for a file changes the text
                // from "files asked for: 1" to "files asked for: 2". With no request there is no
                // line.
                lines << QStringLiteral("files asked for: %1").arg(picker->pickCount());
            }
            return lines;
        };
    }

    // The signed-in phone with the connection diagnosis sheet open over it.
    std::unique_ptr<QWidget> diagnosisOverThePhone()
    {
        // A null from signedInShell() is passed on instead of being used. The cast to MyApp holds
        // because signedInShell() builds exactly that type behind its QWidget pointer.
        std::unique_ptr<QWidget> root = signedInShell(AppVariantId::sip);
        SIPHomeScreen *phone = root ? static_cast<MyApp *>(root.get())->shell()->phoneScreen() : nullptr;
        if (!phone) {
            return nullptr;
        }
        const RegistrationDiagnosis diagnosis = diagnoseRegistration(
            QStringLiteral("pbx.example"), 401, 5060, QStringLiteral("Unauthorized"), 401, QStringLiteral("UDP"));
        auto *sheet = new ConnectionDiagnosisSheet(diagnosis);
        // The task is started and not awaited, because the case goes on while the sheet is open;
        // the wait below tells whether it has shown.
        fireAndForget("test", sheet->showIn(phone));
        // If the sheet does not show in time, null is returned and the window is destroyed with
        // the local pointer.
        return QTest::qWaitFor([sheet] { return sheet->isVisible(); }) ? std::move(root) : nullptr;
    }

    // A room call's banner over the account screen opened from the chat tab.
    std::unique_ptr<QWidget> callBannerOverAPage()
    {
        // The shell has to be built first: its freshState() clears the call state and the hang-up
        // action, which are set further down.
        std::unique_ptr<QWidget> root = signedInShell(AppVariantId::chat);
        if (!root) {
            return nullptr;
        }
        // Tab 2 and the pushed page give the banner something to leave: opening the call screen
        // has to change the tab as well as close the page.
        static_cast<MyApp *>(root.get())->shell()->controller()->selectTab(2);
        Navigator *navigator = root->findChild<LayerHost *>()->navigator();
        auto *account = new FernioAccountScreen(session->account());
        fireAndForget("test", navigator->push(account, FernioAccountScreen::routeName));
        // The last argument is the call's length in seconds: 75 is 1 minute 15, which the banner
        // reads as "01:15".
        RoomCallUiState::update(true, false, QStringLiteral("営業部 代表"), 75);
        // The stored action is app-wide and holds a pointer to this test object, so freshState()
        // sets it back to null.
        RoomCallUiState::hangUpAction() = [this] { callActions << QStringLiteral("hang up"); };
        // Waits for both the unread badge, which needs the hub's answer, and the banner's text in
        // the tree. Returning earlier would let late loading look like the effect of a press.
        const bool ready = QTest::qWaitFor([&] {
            return account->findChild<QWidget *>("accountUnreadPill")
                   && read(root.get()).readsAll({QStringLiteral("通話中 ・ 営業部 代表")});
        });
        return ready ? std::move(root) : nullptr;
    }

private slots:
    void initTestCase()
    {
        // This runs before the first init(). The hub must be listening by then, because
        // freshState() builds the session from its address.
        applyAppStyle(*qApp);
        Accessibility::install();
        QVERIFY(hub.start());
    }
    void cleanupTestCase()
    {
        // The variant override is app-wide and would outlast this class, so it is removed rather
        // than left at the last case's value.
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }
    void init() { freshState(); }

    // What every case starts from, and every build of a screen the action walk makes.
    void freshState()
    {
        // The order matters in the second half: the session is replaced before AccountWiring is
        // installed on its account, and the hub's routes are set last. A case's own sign-in,
        // variant and routes belong after this call.
        TestEnv::reset();
        callActions.clear();
        picker = &FakeFilePicker::install();
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        AppVersionService::resetForTests();
        WindowSettings::resetForTests();
        resetCallUiStateForTests();
        // The action from callBannerOverAPage() would otherwise go on adding to callActions in a
        // later case.
        RoomCallUiState::hangUpAction() = nullptr;
        SipHomeLogic::resetSharedForTests();
        SipOnboardingCard::resetDismissedForTests();
        AppInstallId::resetForTests();
        // emplace() destroys the previous session before building the next one, so
        // session->account() must be taken again after this line and not kept from an earlier
        // build.
        session.emplace(hub.baseUrl());
        AccountWiring::install(session->account());
        Brand::setCurrentForTests(BrandId::fernio);
        // Chat is the starting variant; cases about the phone set sip afterwards, and before they
        // build the shell.
        AppVariant::setCurrentForTests(AppVariantId::chat);
        // Equal to the hub's latest_version, so the account screen shows 「Fernio Chat  2.4.0」 with
        // 「最新」. Raising only one of the two changes what the version badge has to say.
        PlatformInfo::setPackageInfoForTests(PackageInfo{QStringLiteral("2.4.0"), QStringLiteral("77")});
        prepareHub(hub);
        // Deleted at once instead of with deleteLater(), so that a message left by the previous
        // case cannot be read in the next one. current() is null when no message is up.
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }

    // The signed-in shell in its own window, narrow, showing its first tab.
    std::unique_ptr<QWidget> signedInShell(AppVariantId variant)
    {
        // Comes first because it sets the variant to chat and signs nobody in; the requested
        // variant, the routes and the sign-in follow and must all be in place before MyApp is
        // built.
        freshState();
        AppVariant::setCurrentForTests(variant);
        hub.on("GET", "/api/chat/room").reply(200, "{\"rooms\":[]}");
        hub.on("GET", "/api/chat/dm").reply(200, "{\"dms\":[]}");
        // The signed-in user 42 is given extension 201 here, the same number as in the SIP
        // addresses used by the other cases.
        hub.on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"}]})");
        signIn(*session);
        auto root = std::make_unique<MyApp>();
        root->resize(430, 780);
        root->showHome(session->account(), {});
        root->show();
        // The phone tab shows first in the phone variant, the contacts tab in the chat variant.
        const QStringList shown = variant == AppVariantId::sip
                                      ? QStringList{QStringLiteral("電話番号"), QStringLiteral("SIP 設定を確認")}
                                      : QStringList{QStringLiteral("ルーム")};
        // Waits for the window first, then for the first tab's texts in the tree. Reading the tree
        // rather than the widgets means the caller starts from a screen that is already readable.
        const bool ready = QTest::qWaitForWindowExposed(root.get())
                           && QTest::qWaitFor([&] { return read(root.get()).readsAll(shown); });
        // On a timeout the window is destroyed here and the caller gets null.
        return ready ? std::move(root) : nullptr;
    }

    // A screen pushed in a window of its own, once it shows what it should.
    std::unique_ptr<QWidget> pushed(QWidget *page, const QString &route, const char *shownChild = nullptr)
    {
        // Does not reset anything itself, unlike signedInShell(): the caller runs freshState() and
        // signs in before it constructs the page.
        UiTestWindow w(QSize(430, 780));
        fireAndForget("test", w.navigator()->push(page, route));
        // Without shownChild only the window's exposure is waited for. With it, the page must also
        // have created a child of that object name, which suits content that arrives with a hub
        // answer.
        const bool ready = w.exposed() && (!shownChild || QTest::qWaitFor([&] {
                               return page->findChild<QWidget *>(QLatin1String(shownChild)) != nullptr;
                           }));
        // The window is moved out of the local UiTestWindow so that it outlives this function; on
        // failure it stays there and is destroyed.
        return ready ? std::move(w.window) : nullptr;
    }

    void cleanup()
    {
        // Widgets awaiting deletion go first, while the shared phone logic is still there, and the
        // logic is dropped after them.
        settle();
        SipHomeLogic::resetSharedForTests();
    }

    // Every screen built so far and each in-window dialog, read the way a screen reader reads
    // the window: all visible texts are there, nothing nameless or roleless is left.
    void screensReadEveryText_data()
    {
        // The screen column is a key into the if-chain of screensReadEveryText(); a new row needs
        // a branch there. The texts are a required subset, so a screen may read more than its row
        // lists.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("signed-out shell, chat")
            << "shellChat"
            << QStringList{"ログイン", "Fernio Chat", "メールアドレスでログイン", "メールアドレス", "次へ"};
        // The phone's sign-in prompt and its getting-started card each have a close button: each
        // says what it closes.
        QTest::newRow("signed-out shell, sip")
            << "shellSip" << QStringList{"ログイン", "閉じる: ログインの案内", "閉じる: はじめに — 次の操作"};
        QTest::newRow("sign-in screen with kiosk set-up")
            << "login" << QStringList{"ログイン", "戻る", "メールアドレス", "次へ", "据え置き設定"};
        // "123" is what the case types into the code field, so this row also proves that a field's
        // content is read and not just its label.
        QTest::newRow("code screen") << "otp" << QStringList{"OTP認証",
                                                             "戻る",
                                                             "認証コードを入力してください",
                                                             "送信先: taro@example.jp",
                                                             "認証コード",
                                                             "123",
                                                             "ログイン",
                                                             "コードを再送する"};
        QTest::newRow("account, signed in") << "accountIn"
                                            << QStringList{"Fernio ユーザー",
                                                           "戻る",
                                                           "アバターを変更",
                                                           "山田 太郎",
                                                           "名前を編集",
                                                           "ログイン済み",
                                                           "yamada@example.com",
                                                           "201",
                                                           "未登録",
                                                           "ログアウト",
                                                           "組織",
                                                           "株式会社サンプル",
                                                           "ユーザーグループ",
                                                           "営業部",
                                                           "使い方",
                                                           "お問い合わせ",
                                                           "お問い合わせ履歴、未読 2",
                                                           "常に最前面に表示",
                                                           "2ペイン表示",
                                                           "ウィンドウを他のアプリより前面に固定します",
                                                           "Fernio Chat  2.4.0",
                                                           "最新",
                                                           "アカウント削除"};
        QTest::newRow("account, signed out")
            << "accountOut"
            << QStringList{"ログインしていません", "ログイン", "アバター", "使い方", "常に最前面に表示"};
        QTest::newRow("logout dialog") << "logoutDialog"
                                       << QStringList{"ログアウト", "Fernio ユーザーからログアウトしますか？",
                                                      "キャンセル"};
        QTest::newRow("name dialog") << "nameDialog" << QStringList{"名前を編集", "名前", "キャンセル", "保存"};
        QTest::newRow("sign-up dialog") << "signUpDialog"
                                        << QStringList{"アカウントが見つかりません", "閉じる", "新規登録"};
        QTest::newRow("credit dialog") << "creditDialog" << QStringList{"与信枠の上限に達しています", "閉じる"};
        QTest::newRow("text input dialog") << "textDialog" << QStringList{"PIN", "PIN を入力", "OK"};
        QTest::newRow("option sheet") << "sheet" << QStringList{"並べ替え", "新しい順", "古い順"};
        QTest::newRow("sync deletion dialog")
            << "syncDialog"
            << QStringList{"hub から削除されたアカウント", "個人回線", "対象外で残す", "削除する", "あとで", "決定"};
        QTest::newRow("app message") << "message" << QStringList{"名前を更新しました"};
    }
    void screensReadEveryText()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, texts);
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        QWidget *context = w.home;
        std::unique_ptr<AppShell> shell;

        if (screen == "shellChat" || screen == "shellSip") {
            // The variant is chosen before the shell is constructed. Nobody is signed in, as
            // init() has just made a new session, so the shell is expected to settle on its
            // signed-out content.
            AppVariant::setCurrentForTests(screen == "shellChat" ? AppVariantId::chat : AppVariantId::sip);
            auto *s = new AppShell(session->account());
            fireAndForget("test", w.navigator()->push(s, "shell"));
            QTRY_COMPARE(s->controller()->content(), AppShellContent::signedOut);
        } else if (screen == "login") {
            // The callback is the kiosk set-up, which this row expects as 「据え置き設定」; the sign-up
            // branch below builds the screen without one.
            fireAndForget("test", w.navigator()->push(new UserLoginScreen(session->account(), [] {}),
                                                      UserLoginScreen::routeName));
        } else if (screen == "otp") {
            hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
            auto *otp = new UserOtpScreen(QStringLiteral("taro@example.jp"), session->account());
            fireAndForget("test", w.navigator()->push(otp, UserOtpScreen::routeName));
            // The field takes the focus by itself once the page is up, so the focus is the sign
            // that typing can start.
            QTRY_VERIFY(otp->codeField()->hasFocus());
            QTest::keyClicks(otp->codeField(), "123");
        } else if (screen == "accountIn" || screen == "logoutDialog" || screen == "nameDialog") {
            // The sign-in and the saved account come before the screen is built, and the save is
            // awaited, so the screen finds both when it loads.
            signIn(*session);
            TestEnv::await(AccountRepository::saveAll(
                {TestAccounts::make("ext", "pbx.example", "sip:201@pbx.example", "UDP", AccountOrigin::org, true)}));
            auto *account = new FernioAccountScreen(session->account());
            fireAndForget("test", w.navigator()->push(account, FernioAccountScreen::routeName));
            // Organization, unread count and version come from separate hub answers that may
            // arrive in any order. Each is waited for, or the reading could catch a half-filled
            // screen.
            QTRY_VERIFY(account->findChild<QWidget *>("accountOrganization"));
            QTRY_VERIFY(account->findChild<QWidget *>("accountUnreadPill"));
            QTRY_VERIFY(account->findChild<QWidget *>("accountVersionBadge"));
            if (screen == "logoutDialog") {
                account->findChild<QPushButton *>("accountLogout")->click();
                QTRY_VERIFY(openDialog(w.window.get()));
            } else if (screen == "nameDialog") {
                account->findChild<QPushButton *>("accountEditName")->click();
                QTRY_VERIFY(openDialog(w.window.get()));
            }
        } else if (screen == "accountOut") {
            auto *account = new FernioAccountScreen(session->account());
            fireAndForget("test", w.navigator()->push(account, FernioAccountScreen::routeName));
            QTRY_VERIFY(account->findChild<QWidget *>("accountVersion"));
        } else if (screen == "signUpDialog") {
            // An unknown address is what leads to the sign-up dialog; keyboardSignsInAndOut()
            // answers true here and gets the code screen instead.
            hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":false}");
            auto *login = new UserLoginScreen(session->account());
            fireAndForget("test", w.navigator()->push(login, UserLoginScreen::routeName));
            login->emailField()->setText(QStringLiteral("new@example.jp"));
            login->nextButton()->click();
            QTRY_VERIFY(openDialog(w.window.get()));
        } else if (screen == "creditDialog") {
            fireAndForget("test", showCreditOverDialog(context));
        } else if (screen == "textDialog") {
            TextInputOptions options;
            options.title = QStringLiteral("PIN");
            options.hint = QStringLiteral("PIN を入力");
            fireAndForget("test", TextInputDialog::ask(context, options));
        } else if (screen == "sheet") {
            fireAndForget("test", OptionSheet::pick(context, QStringLiteral("並べ替え"),
                                                    {SheetOption(QStringLiteral("新しい順"), false, true),
                                                     SheetOption(QStringLiteral("古い順"))}));
        } else if (screen == "syncDialog") {
            auto account = TestAccounts::withFields(TestAccounts::make("p1", "sip.example", "sip:300@sip.example"),
                                                    [](SipAccountFields &f) {
                                                        f.label = QStringLiteral("個人回線");
                                                        f.syncId = QStringLiteral("s1");
                                                    });
            fireAndForget("test", SyncDeletionDialog::show(context, {account}));
        } else if (screen == "message") {
            showAppMessage(context, QStringLiteral("名前を更新しました"));
        }
        // The branches without a wait of their own, such as the sheet and the credit dialog, rely
        // on this to be shown before the window is read.
        settle();

        Reading reading = read(w.window.get());
        // Two controls of one name on one screen leave a listener guessing which is which.
        reading.problems << AccessibilityWalk::sharedNameProblems(reading);
        // Problems are checked before the texts and listed one per line, so a nameless control is
        // reported even when a text is missing too.
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.problems.join(QStringLiteral("\n"))));
        for (const QString &text : texts) {
            // The list must contain the whole text as one entry; a part of a longer entry does not
            // count. 「Fernio Chat  2.4.0」 therefore needs both of its spaces.
            QVERIFY2(reading.texts.contains(text),
                     qPrintable(QStringLiteral("not read: ") + text + QStringLiteral("\nread: ")
                                + reading.texts.join(QStringLiteral(" | "))));
        }
    }

    // The signed-in shell of both variants (tab bar, phone home screen, room list), narrow and
    // wide, and the call layers over it (the call banner, the incoming call).
    void signedInShellAndCallLayers_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("layer");
        QTest::addColumn<QStringList>("texts");
        // The variant travels through the data table as an int and is cast back in the case.
        const int chat = int(AppVariantId::chat);
        const int sip = int(AppVariantId::sip);
        const QSize narrow(430, 780);
        const QSize wide(1040, 720);
        QTest::newRow("chat, narrow") << chat << narrow << "" << QStringList{"ルーム", "営業部"};
        // At 1040 wide the chat variant must read the phone's 「電話番号」 together with the rooms; the
        // narrow row at 430 asks only for the room list.
        QTest::newRow("chat, wide") << chat << wide << "" << QStringList{"ルーム", "営業部", "電話番号"};
        QTest::newRow("sip, narrow") << sip << narrow << "" << QStringList{"電話番号"};
        QTest::newRow("call banner") << chat << narrow << "banner"
                                     << QStringList{"通話中 ・ 営業部 代表", "01:15", "終了"};
        QTest::newRow("incoming call") << sip << narrow << "incoming" << QStringList{"山田 太郎"};
    }
    void signedInShellAndCallLayers()
    {
        QFETCH(int, variant);
        QFETCH(QSize, size);
        QFETCH(QString, layer);
        QFETCH(QStringList, texts);
        // Builds the shell itself rather than through signedInShell(), which has a fixed size and
        // an empty room list and would reset the routes set here.
        AppVariant::setCurrentForTests(AppVariantId(variant));
        hub.on("GET", "/api/chat/room")
            .reply(200, "{\"rooms\":[{\"id\":1,\"name\":\"営業部\",\"flavor\":\"chat\",\"unread_count\":2,"
                        "\"updated_at\":\"2026-01-05T09:00:00\"}]}");
        hub.on("GET", "/api/chat/dm").reply(200, "{\"dms\":[]}");
        signIn(*session);
        MyApp root;
        root.resize(size);
        root.showHome(session->account(), {});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        if (layer == "banner") {
            RoomCallUiState::update(true, false, QStringLiteral("営業部 代表"), 75);
        } else if (layer == "incoming") {
            // The caller is given as a SIP address with a display name, and the row expects the
            // bare name 「山田 太郎」 to be read.
            IncomingCallUiState::show(
                QStringLiteral("\"山田 太郎\" <sip:201@pbx.example.jp>"), [] {}, [] {});
        }
        settle();
        QStringList missing;
        // Only gives the texts up to 3 seconds to appear. The verdict comes from the fresh reading
        // below, so that a timeout is reported with details.
        const bool allRead = QTest::qWaitFor([&] { return read(&root).readsAll(texts); }, 3000);
        Q_UNUSED(allRead); // the report below says what is missing
        const Reading reading = read(&root);
        // When there are problems, the && stops before readsAll(), so missing stays empty and the
        // failure is about the problems alone.
        QVERIFY2(reading.problems.isEmpty() && reading.readsAll(texts, &missing), qPrintable(reading.report(missing)));
        // The call state is app-wide; it is cleared while the window still exists so that the
        // layers can react and go before the window does.
        resetCallUiStateForTests();
        settle();
    }

    // Every accessible action of the shell, its tabs and the account screen does what a click on
    // the control does: a tab shows its page, a switch applies its setting; nothing a mouse can
    // click is missing from the tree, and what the tree reports lies where it is drawn.
    void actionsDoWhatClicksDo_data()
    {
        // Each row carries functions that build its screen, not a built screen, so the walk can
        // make a new one as often as it needs.
        QTest::addColumn<ActionWalk::Screen>("screen");
        // The shell's background syncs report on the virtual clock, which the walk moves past
        // their status lines' going: a line's moving dots are no press's doing.
        ActionWalk::addRows(QStringLiteral("signed-in shell, phone"),
                            ActionWalk::Screen{[this] {
                                                   // Virtual time has to be on before the shell exists,
                                                   // so that its background work is timed by that clock
                                                   // from the start. actionsDoWhatClicksDo() switches
                                                   // back to real time.
                                                   Clock::useVirtualTime();
                                                   return signedInShell(AppVariantId::sip);
                                               },
                                               {},
                                               outside(),
                                               {},
                                               SyncStatusBar::removalMs + 2000},
                            3);
        QTest::newRow("sign-in screen") << ActionWalk::Screen{
            [this] {
                // pushed() does not reset, so each build does it here; otherwise the effects of
                // one press would still be there in the next build.
                freshState();
                return pushed(
                    new UserLoginScreen(session->account(), [this] { callActions << QStringLiteral("kiosk set-up"); }),
                    UserLoginScreen::routeName);
            },
            {},
            outside()};
        QTest::newRow("account, signed in")
            << ActionWalk::Screen{[this] {
                                      // freshState() replaces the session, so signing in before it
                                      // would have no effect on the screen.
                                      freshState();
                                      signIn(*session);
                                      return pushed(new FernioAccountScreen(session->account()),
                                                    FernioAccountScreen::routeName, "accountUnreadPill");
                                  },
                                  {},
                                  outside()};
        // What the sheet covers is not in the tree: only the sheet's own controls are pressed.
        QTest::newRow("diagnosis sheet over the phone")
            << ActionWalk::Screen{[this] { return diagnosisOverThePhone(); }, {}, outside()};
        // The two names are the banner's buttons, the same pair that
        // callBannerHoldsTwoButtonsSideBySide() expects.
        ActionWalk::addRows(
            QStringLiteral("call banner"),
            ActionWalk::Screen{[this] { return callBannerOverAPage(); }, {}, outside(), {"通話画面を開く", "終了"}}, 2);
    }
    void actionsDoWhatClicksDo()
    {
        QFETCH(ActionWalk::Screen, screen);
        FakeFilePicker::install();
        const ActionWalk::Result result = ActionWalk::check(screen);
        // Put back before the check below, because a failing QVERIFY2 returns at once and would
        // leave virtual time on for the cases that follow.
        Clock::useRealTime();
        if (!result.problems.isEmpty()) {
            // noquote() keeps the report's line breaks and Japanese text readable in the log.
            qInfo().noquote() << result.report();
        }
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
    }

    // An open sheet hides what it covers from a screen reader and from Tab: with the connection
    // diagnosis over the phone screen, no dial key, 「SIP 設定」 nor the call key is read, pressed
    // or reached, while the call banner above stays; a dialog over the sheet hides the sheet in
    // turn; each comes back with its focus when the layer over it closes.
    void modalLayerHidesWhatItCovers()
    {
        std::unique_ptr<QWidget> root = signedInShell(AppVariantId::sip);
        QVERIFY(root);
        // The focus checks need an active window: without one QApplication::focusWidget() can be
        // null whatever Tab does.
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        auto *app = static_cast<MyApp *>(root.get());
        SIPHomeScreen *phone = app->shell()->phoneScreen();
        QVERIFY(phone);
        RoomCallUiState::update(true, false, QStringLiteral("営業部 代表"), 75);
        settle();
        QWidget *banner = app->findChild<QWidget *>(QStringLiteral("roomCallBanner"));
        QVERIFY(banner && banner->isVisible());
        // The list taken now is the measure for the end of the case, where the phone must read
        // exactly the same names in the same order.
        const QStringList phoneNames = namesReadIn(root.get(), phone);
        // Makes sure the list is a real one. Otherwise the later check that nothing of the phone
        // is read could pass on a screen that never read anything.
        for (const QString &name : {QStringLiteral("1"), QStringLiteral("#"), QStringLiteral("SIP 設定を確認")}) {
            QVERIFY2(phoneNames.contains(name), qPrintable(phoneNames.join(QStringLiteral(" | "))));
        }
        QPushButton *key = phone->dialKey(QStringLiteral("5"));
        QPushButton *call = phone->callButton();
        // The focus on a control of the phone that Tab reaches (the dial keys are not Tab stops).
        settle();
        QWidget *focused = nullptr;
        // Takes the first control strictly inside the phone screen. The screen itself is left out,
        // since the focus must come back to a particular control.
        for (QWidget *w : tabbedThrough(root.get(), 30)) {
            if (w && w != phone && phone->isAncestorOf(w)) {
                focused = w;
                break;
            }
        }
        QVERIFY(focused);
        // The 30 presses moved the focus on past the control found, so it is set back. This is the
        // widget that must have the focus again once the sheet has closed.
        focused->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), focused);

        const RegistrationDiagnosis diagnosis = diagnoseRegistration(
            QStringLiteral("pbx.example"), 401, 5060, QStringLiteral("Unauthorized"), 401, QStringLiteral("UDP"));
        auto *sheet = new ConnectionDiagnosisSheet(diagnosis);
        fireAndForget("test", sheet->showIn(phone));
        QTRY_VERIFY(sheet->isVisible());
        settle();
        Screenshots::save(root.get(), QStringLiteral("a11y_diagnosis_over_phone"));
        // The phone's widgets still exist under the sheet; it is their absence from the reading
        // that is checked.
        QVERIFY2(namesReadIn(root.get(), phone).isEmpty(),
                 qPrintable(namesReadIn(root.get(), phone).join(QStringLiteral(" | "))));
        QVERIFY(!namesReadIn(root.get(), sheet).isEmpty());
        QVERIFY(namesReadIn(root.get(), banner).contains(QStringLiteral("終了")));
        // Asks the covered controls directly, as a screen reader that kept an old reference would.
        // They must report themselves invisible and offer no action.
        for (QWidget *covered : {static_cast<QWidget *>(key), static_cast<QWidget *>(call)}) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(covered);
            QVERIFY(iface->state().invisible);
            QVERIFY(!iface->actionInterface() || iface->actionInterface()->actionNames().isEmpty());
        }
        // Goes one step further than the empty action list: even a press sent straight to the
        // covered call key must not produce a click.
        QSignalSpy calls(call, &QPushButton::clicked);
        QAccessible::queryAccessibleInterface(call)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(calls.count(), 0);
        // 30 presses should be enough to go round what is left. The sheet and the banner must both
        // turn up, which shows that Tab was moving and not stuck on one widget.
        const QList<QWidget *> reached = tabbedThrough(root.get(), 30);
        QVERIFY(!anyIn(reached, phone));
        QVERIFY(anyIn(reached, sheet));
        QVERIFY(anyIn(reached, banner));

        // A dialog over the sheet: the sheet is covered now, and comes back as it was.
        QWidget *sheetFocus = nullptr;
        // The assignment is part of the condition so that the focus is read again on each retry.
        // It may be on the sheet itself or on something in it.
        QTRY_VERIFY((sheetFocus = QApplication::focusWidget())
                    && (sheetFocus == sheet || sheet->isAncestorOf(sheetFocus)));
        const QStringList sheetNames = namesReadIn(root.get(), sheet);
        TextInputOptions options;
        options.title = QStringLiteral("PIN");
        // Created by hand rather than through the static ask(), because the case needs the pointer
        // to check the dialog and cancel it.
        auto *question = new TextInputDialog(options);
        // The coroutine gets the pointers as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda, which is gone once this statement ends while the
        // coroutine is still waiting.
        fireAndForget(
            "test", [](TextInputDialog *d, QWidget *over) -> QCoro::Task<> { co_await d->ask(over); }(question, sheet));
        QTRY_VERIFY(question->isVisible());
        settle();
        // Both lower layers must be hidden now, not only the one directly under the dialog.
        QVERIFY(namesReadIn(root.get(), sheet).isEmpty());
        QVERIFY(namesReadIn(root.get(), phone).isEmpty());
        QVERIFY(namesReadIn(root.get(), question).contains(QStringLiteral("PIN")));
        QVERIFY(!anyIn(tabbedThrough(root.get(), 12), sheet));
        question->cancel();
        settle();
        // Closing the dialog uncovers one layer only: the sheet has to read the same names and
        // take back the same focused widget, while the phone stays covered until the sheet closes.
        QCOMPARE(namesReadIn(root.get(), sheet), sheetNames);
        QCOMPARE(QApplication::focusWidget(), sheetFocus);

        sheet->cancel();
        settle();
        QCOMPARE(namesReadIn(root.get(), phone), phoneNames);
        QVERIFY(!QAccessible::queryAccessibleInterface(call)->state().invisible);
        QCOMPARE(QApplication::focusWidget(), focused);
        resetCallUiStateForTests();
        settle();
    }

    // During a room call the banner opens the call screen from the keyboard (Tab, then Enter or
    // Space) and through its accessible "Press", as a click on it does: the phone tab shows and
    // the pages above the first close.
    void callBannerOpensTheCallScreenWithoutAMouse_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Space") << "space";
        QTest::newRow("screen reader") << "action";
    }
    void callBannerOpensTheCallScreenWithoutAMouse()
    {
        QFETCH(QString, way);
        std::unique_ptr<QWidget> root = signedInShell(AppVariantId::chat);
        QVERIFY(root);
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        auto *app = static_cast<MyApp *>(root.get());
        // The start is tab 2 with a page on top, depth 2. The call screen counts as opened when
        // the depth is 1 and the tab index is 1, so both have to change.
        app->shell()->controller()->selectTab(2);
        Navigator *navigator = root->findChild<LayerHost *>()->navigator();
        fireAndForget("test",
                      navigator->push(new FernioAccountScreen(session->account()), FernioAccountScreen::routeName));
        QTRY_COMPARE(navigator->depth(), 2);
        RoomCallUiState::update(true, false, QStringLiteral("営業部 代表"), 75);
        settle();
        auto *banner = app->findChild<RoomCallBanner *>(QStringLiteral("roomCallBanner"));
        QVERIFY(banner && banner->isVisible());
        QAbstractButton *open = banner->openButton();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(open);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("通話画面を開く"));
        QVERIFY(read(root.get()).texts.contains(QStringLiteral("通話中 ・ 営業部 代表")));
        // Presses through the accessible interface need no focus, so this way skips the Tab step
        // that the two keys depend on.
        if (way == "action") {
            QVERIFY(iface->actionInterface());
            QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QVERIFY(tabTo(root.get(), open));
            Screenshots::save(root.get(), QStringLiteral("a11y_focus_call_banner"));
            press(root.get(), way == "enter" ? Qt::Key_Return : Qt::Key_Space);
        }
        QTRY_COMPARE(navigator->depth(), 1);
        QTRY_COMPARE(app->shell()->controller()->index(), 1);
        resetCallUiStateForTests();
        settle();
    }

    // The room call banner holds its two buttons side by side, so that a screen reader that reads
    // a button as one element reaches both: 「通話画面を開く」 (the call's texts read inside it)
    // and 「終了」, each pressed by its action and reached with Tab one after the other.
    void callBannerHoldsTwoButtonsSideBySide()
    {
        std::unique_ptr<QWidget> root = callBannerOverAPage();
        QVERIFY(root);
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        auto *banner = root->findChild<RoomCallBanner *>(QStringLiteral("roomCallBanner"));
        QVERIFY(banner);
        // The banner must be a plain group. Were it a button itself, a reader that takes a button
        // as one element would not get to the two inside.
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(banner);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QStringList buttons;
        // Any child that is not a pressable button fails here, and the comparison below fixes the
        // number, names and order of the buttons.
        for (int i = 0; i < group->childCount(); ++i) {
            QAccessibleInterface *child = group->child(i);
            QCOMPARE(child->role(), QAccessible::Button);
            QVERIFY(child->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            buttons << child->text(QAccessible::Name);
        }
        QCOMPARE(buttons, (QStringList{"通話画面を開く", "終了"}));
        QAccessibleInterface *end = QAccessible::queryAccessibleInterface(banner->endButton());
        QCOMPARE(end->parent(), group);
        // The caller and the time are read as part of the open button, after its own name.
        QCOMPARE(namesReadIn(root.get(), banner->openButton()),
                 (QStringList{"通話画面を開く", "通話中 ・ 営業部 代表", "01:15"}));
        end->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Exactly one entry is expected: callActions was emptied while the screen was built, and
        // the press runs the stored hang-up action once.
        QCOMPARE(callActions, QStringList{"hang up"});

        QVERIFY(tabTo(root.get(), banner->openButton()));
        // A single Tab from the open button must land on the end button, so nothing focusable may
        // sit between them.
        press(root.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), banner->endButton());
        Screenshots::save(root.get(), QStringLiteral("a11y_focus_call_banner_end"));
        resetCallUiStateForTests();
        settle();
    }

    // The signed-out phone screen: its sign-in prompt is reached with Tab and shows the focus.
    void sipSignInPromptReachedWithTab()
    {
        AppVariant::setCurrentForTests(AppVariantId::sip);
        UiTestWindow w(QSize(430, 780));
        QVERIFY(w.exposed());
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        auto *shell = new AppShell(session->account());
        fireAndForget("test", w.navigator()->push(shell, "shell"));
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedOut);
        QPushButton *login = nullptr;
        // The prompt may not exist yet when the shell reports its signed-out content, so the
        // lookup is repeated until it finds the button.
        QTRY_VERIFY((login = shell->findChild<QPushButton *>(QStringLiteral("loginPromptLogin"))));
        QTRY_VERIFY(login->isVisible());
        settle();
        // Looked up again because settle() carries out pending deletions, and the button found
        // before may have been replaced.
        login = shell->findChild<QPushButton *>(QStringLiteral("loginPromptLogin"));
        QVERIFY(tabTo(w.window.get(), login));
        Screenshots::save(w.window.get(), QStringLiteral("a11y_focus_sip_login_prompt"));
        QSignalSpy clicks(login, &QPushButton::clicked);
        press(w.window.get(), Qt::Key_Return);
        // The click comes within the key press and is checked at once; the page it opens is waited
        // for.
        QCOMPARE(clicks.count(), 1);
        QTRY_COMPARE(w.navigator()->topRouteName(), UserLoginScreen::routeName);
    }

    // In-window dialogs are read as dialogs named after their title; the app message banner as
    // an alert, announced when it appears.
    void dialogsAndAlerts()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *dialog = new InWindowDialog;
        // The title is the only name given to the dialog, and the accessible name below must come
        // from it.
        dialog->setTitle(QStringLiteral("ログアウト"));
        dialog->addButton(QStringLiteral("閉じる"));
        fireAndForget("test", dialog->showIn(w.home));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(dialog);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("ログアウト"));
        dialog->cancel();
        settle();

        QList<QWidget *> announced;
        // The observer refers to a local list, so it must be removed before this function can
        // return.
        Accessibility::setAnnouncementObserverForTests([&](QWidget *widget) { announced << widget; });
        showAppMessage(w.home, QStringLiteral("送信しました"));
        // Removed right after the call and before the next check that could leave the function
        // early. This also means the announcement has to be made during showAppMessage() itself; a
        // later one would not be recorded.
        Accessibility::setAnnouncementObserverForTests(nullptr);
        AppMessage *banner = AppMessage::current();
        QVERIFY(banner);
        iface = QAccessible::queryAccessibleInterface(banner);
        QCOMPARE(iface->role(), QAccessible::AlertMessage);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("送信しました"));
        // The list must hold the banner once and nothing else, so a second announcement fails too.
        QCOMPARE(announced, QList<QWidget *>{banner});
    }

    // Enter runs the button the user reached with Tab; a button that took the focus by itself
    // (the answer button of a call that just came in) ignores a stray Enter.
    void enterRunsTheButtonReachedWithTab()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        auto *first = new QPushButton(QStringLiteral("前"), w.home);
        auto *button = new QPushButton(QStringLiteral("実行"), w.home);
        first->show();
        button->show();
        QSignalSpy clicks(button, &QPushButton::clicked);
        // Stands for a focus that nobody asked for: the reason is not Tab, so Enter must leave the
        // click count at 0.
        button->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(clicks.count(), 0);
        // The focus has to leave the button first, as tabTo() sends no key to a widget that
        // already has it, and the reason would stay the same. After a real Tab the same Enter
        // brings the count to 1.
        first->setFocus(Qt::OtherFocusReason);
        QVERIFY(tabTo(w.window.get(), button, 8));
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);
    }

    // A switch says whether it is on; a badge is part of its owner's name.
    void switchesAndBadges()
    {
        signIn(*session);
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *account = new FernioAccountScreen(session->account());
        fireAndForget("test", w.navigator()->push(account, FernioAccountScreen::routeName));
        QTRY_VERIFY(account->findChild<QWidget *>("accountUnreadPill"));
        auto *twoPane = account->findChild<QAbstractButton *>("accountTwoPane");
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(twoPane);
        QCOMPARE(iface->role(), QAccessible::CheckBox);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("2ペイン表示"));
        QVERIFY(iface->state().checkable);
        // A switch that started on would be turned off by the key below, so the starting state is
        // checked first.
        QVERIFY(!iface->state().checked);
        QTest::keyClick(twoPane, Qt::Key_Space);
        // The switch is looked up on each retry, since applying the setting may rebuild the row
        // and leave twoPane pointing at an old widget.
        QTRY_VERIFY(QAccessible::queryAccessibleInterface(account->findChild<QAbstractButton *>("accountTwoPane"))
                        ->state()
                        .checked);
        QCOMPARE(QAccessible::queryAccessibleInterface(account->findChild<QWidget *>("accountLinkFeedbackHistory"))
                     ->text(QAccessible::Name),
                 QStringLiteral("お問い合わせ履歴、未読 2"));
    }

    // A keyboard alone signs in (address, code) and out again (account button, sign-out,
    // the dialog's confirmation), then Escape goes back to the signed-out shell.
    void keyboardSignsInAndOut()
    {
        hub.on("GET", "/api/users/exists").reply(200, "{\"exists\":true}");
        hub.on("POST", "/api/auth/send-otp").reply(200, "{}");
        hub.on("POST", "/api/auth/verify-otp")
            .reply(200, "{\"token\":\"T1\",\"user\":{\"id\":8,\"name\":\"山田\",\"email\":\"taro@example.jp\"}}");
        // Sign-out waits for the hub's answer to this request, for up to the 10 seconds that
        // TestLogoutTimeLimits describes. An immediate answer keeps the case within the usual
        // waits.
        hub.on("POST", "/api/logout").reply(200, "{}");
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        auto *shell = new AppShell(session->account());
        fireAndForget("test", w.navigator()->push(shell, "shell"));
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedOut);
        // The cast also checks that the signed-out content is the sign-in screen itself and not
        // another page.
        auto *login = qobject_cast<UserLoginScreen *>(shell->signedOutScreen());
        QVERIFY(login);

        QVERIFY(tabTo(w.window.get(), login->emailField()));
        QTest::keyClicks(QApplication::focusWidget(), "taro@example.jp");
        press(w.window.get(), Qt::Key_Return);
        QTRY_COMPARE(w.navigator()->topRouteName(), UserOtpScreen::routeName);
        auto *otp = qobject_cast<UserOtpScreen *>(w.navigator()->topPage());
        // The code field must take the focus without a Tab, because the digits go to whatever
        // widget has it.
        QTRY_COMPARE(QApplication::focusWidget(), otp->codeField());
        QTest::keyClicks(QApplication::focusWidget(), "123456");
        press(w.window.get(), Qt::Key_Return);
        // At a width of 480 the narrow layout is expected, and the code page must have closed by
        // itself to leave the shell on top.
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedInNarrow);
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("shell"));
        QVERIFY(session->session().isAuthenticated());

        settle();
        auto *avatar = shell->findChild<QToolButton *>(QStringLiteral("accountAvatarButton"));
        QVERIFY(avatar);
        QVERIFY(tabTo(w.window.get(), avatar));
        // Space is used here and Return on the other buttons, so both keys are tried along the
        // way.
        press(w.window.get(), Qt::Key_Space);
        QTRY_COMPARE(w.navigator()->topRouteName(), FernioAccountScreen::routeName);
        auto *account = qobject_cast<FernioAccountScreen *>(w.navigator()->topPage());
        QTRY_VERIFY(account->findChild<QPushButton *>("accountLogout"));
        QVERIFY(tabTo(w.window.get(), account->findChild<QPushButton *>("accountLogout")));
        Screenshots::save(w.window.get(), QStringLiteral("a11y_focus_account_logout"));
        press(w.window.get(), Qt::Key_Return);
        QTRY_VERIFY(openDialog(w.window.get()));
        InWindowDialog *dialog = openDialog(w.window.get());
        // Index 1 is the button that confirms. Four Tabs must be enough to reach it, which holds
        // only while the focus stays among the dialog's few controls.
        QVERIFY(tabTo(w.window.get(), dialog->button(1), 4));
        press(w.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!session->session().isAuthenticated());
        // The account page stays open after sign-out and changes to its signed-out form, so the
        // return to the shell is left to Escape.
        QTRY_VERIFY(account->findChild<QPushButton *>("accountLogin"));

        press(w.window.get(), Qt::Key_Escape);
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("shell"));
        QTRY_COMPARE(shell->controller()->content(), AppShellContent::signedOut);
    }
};

APP_TEST(TestAccessibility);

#include "test_accessibility.moc"
