/*
 * Opens dialogs and sheets one at a time in a test window and measures how their cards are laid
 * out. A table maps a row name to an opener function; the data function turns the table into test
 * rows, and the test body looks its opener up again by that name. An opener only starts the
 * dialog, usually as an unawaited task, so the test then polls the layer host until a modal layer
 * is on top. Whatever the screens depend on, such as session, hub, room or phone, is kept in an
 * Opened object declared before the window. Openers that need the fake hub must start it before
 * they create a screen.
 */
#include "app/account/account_wiring.h"
#include "test_env.h"
#include "test_pictures.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/layout_walk.h"
#include "ui/ui_test_window.h"

#include "chat/screens/room_fixture.h"
#include "chat/screens/room_screen_helpers.h"
#include "fake_hub/fake_hub.h"
#include "phone/phone_fixture.h"
#include "sip/sip_test_accounts.h"

#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/room_call_dialogs.h"
#include "chat/screens/room/user_profile_sheet.h"
#include "chat/screens/settings/room_settings_dialogs.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/message_action_sheet.h"
#include "chat/widgets/reaction_users_sheet.h"
#include "core/window/window_settings.h"
#include "fax/ui/fax_directory_pick.h"
#include "fax/ui/fax_resolution_notice.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/phone_dialogs.h"
#include "phone/phone_form.h"
#include "sip/account_repository.h"
#include "sip/ui/sync_deletion_dialog.h"
#include "ui/app_style.h"
#include "ui/date_time_pickers.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/modal_layer.h"
#include "ui/option_sheet.h"
#include "ui/widgets/credit_over_dialog.h"
#include "ui/widgets/emoji_picker.h"
#include "ui/widgets/progress_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>

using namespace RoomTest;

namespace {

// Serves as the body of the message and confirm rows, where two long sentences have to wrap and
// the card has to grow with them.
const QString longText = QStringLiteral("このルームの電話番号を発信者番号として外線へ発信します。"
                                        "相手にはルームの番号が表示され、応答するとこのルームの通話に参加します。");

// Gives null both when no modal is open and when the top one is not a ModalLayer, so it can be
// polled until the dialog appears.
ModalLayer *openLayer(LayerHost *host) { return qobject_cast<ModalLayer *>(host->topModal()); }

// What each row opens, on the window of the default size. Rooms are served by the fake hub.
struct Opened {
    // The session the screens are made with, over the fake hub once startHub has run.
    std::optional<TestSession> session{std::in_place};
    // Held here and not in the opener, because the opener returns while the screen that uses the
    // room is still shown.
    std::unique_ptr<FakeRoom> room;
    // The hub for the screens that ask it before their dialog opens.
    std::unique_ptr<FakeHub> hub;
    // The phone under the kiosk screen, over the fake SIP channel.
    std::unique_ptr<PhoneFixture> phone;
    // KioskScreen receives this as a raw pointer, so the controller has to stay alive until the
    // window holding the screen is gone.
    std::unique_ptr<KioskController> kiosk;
    // Wires the account of the initial session only. startHub replaces that session and has to
    // repeat this step.
    Opened() { AccountWiring::install(session->account()); }
    // The body runs before any member is destroyed, so the phone is torn down while the kiosk
    // controller and the session still exist. After that the members go in reverse order: kiosk,
    // phone, hub, room, session.
    ~Opened()
    {
        // Only the kiosk row sets up a phone; for the other rows the pointer is null.
        if (phone) {
            phone->tearDown();
        }
    }
};

// Replaces the session in o, so call it before taking o.session->account() for a screen. The
// returned hub lets the caller add its replies in the same expression.
FakeHub &startHub(Opened &o)
{
    o.hub = std::make_unique<FakeHub>();
    // QVERIFY cannot be used here, since it returns without a value and this function returns a
    // reference. A hub that does not start therefore ends the whole test program.
    if (!o.hub->start()) {
        qFatal("the fake hub did not start");
    }
    // The base URL is known only once the hub runs, which is why the session is built a second
    // time. emplace destroys the previous session first.
    o.session.emplace(o.hub->baseUrl());
    AccountWiring::install(o.session->account());
    return *o.hub;
}

using Opener = std::function<void(UiTestWindow &, Opened &)>;

// The task is not awaited: a dialog's task may end only when the dialog is answered, and the
// opener has to return while it is still open to be measured.
void start(const QString &label, QCoro::Task<> task) { fireAndForget(label, std::move(task)); }

// Adapts a task with a result to the overload above by awaiting it and dropping the result. The
// task is passed as a parameter and not captured, because a parameter lives in the coroutine's
// frame while the lambda object is gone once this statement ends. For a task without a result the
// plain overload wins.
template <typename T>
void start(const QString &label, QCoro::Task<T> task)
{
    fireAndForget(label, [](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)));
}

// Signed in, the account screen opened and one of its buttons pressed.
void clickOnTheAccountScreen(UiTestWindow &w, Opened &o, const QString &button, const QString &confirm = {})
{
    // Signing in comes before the screen is made, so the screen starts with an account that has a
    // user.
    o.session->signIn(QStringLiteral("tok"), 7, QStringLiteral("山田"), QStringLiteral("yamada@example.jp"));
    auto *account = new FernioAccountScreen(o.session->account());
    start("account", w.navigator()->push(account, FernioAccountScreen::routeName));
    // Runs the event loop until the button exists. On timeout this returns from the helper alone,
    // so the test body has to ask whether the test has failed.
    QTRY_VERIFY(account->findChild<QPushButton *>(button));
    account->findChild<QPushButton *>(button)->click();
    if (!confirm.isEmpty()) {
        // The first dialog answered with the button of that text, for the one that follows.
        InWindowDialog *first = nullptr;
        // The assignment sits inside the polled condition, so first is read again on each try and
        // holds the dialog once the wait succeeds.
        QTRY_VERIFY((first = qobject_cast<InWindowDialog *>(w.host->topModal())));
        // Buttons are matched by their visible text. If none matches, nothing is clicked and the
        // wait below times out, so a changed label shows up as a failed row.
        for (auto *b : first->findChildren<QPushButton *>()) {
            if (b->text() == confirm) {
                b->click();
            }
        }
        // A modal on top is not enough, as the first dialog may still be there. The old pointer is
        // only compared here, never dereferenced, so it does not matter if that dialog has been
        // deleted.
        QTRY_VERIFY(w.host->topModal() && w.host->topModal() != first);
    }
}

// Returns null when the screen did not open or its timeline was still loading when the wait ran
// out. Callers check for null before they touch the screen.
ChatRoomScreen *openRoomScreen(UiTestWindow &w, Opened &o, bool hasPhone)
{
    // The fake room is in place before the screen opens and begins to load its timeline.
    o.room = std::make_unique<FakeRoom>();
    ChatRoomScreen *s = openRoom(w, room(hasPhone));
    return s && QTest::qWaitFor([s] { return !s->logic()->timeline()->isLoading(); }) ? s : nullptr;
}

// The table is built once, on first use. As a std::map it yields its rows sorted by name and not
// in the order written here, and a second entry with the same name would be dropped silently.
// Openers return void, so QVERIFY works inside them but leaves only the opener.
const std::map<QString, Opener> &openers()
{
    static const std::map<QString, Opener> table{
        {"message",
         [](UiTestWindow &w, Opened &) {
             start("message", InWindowDialog::showMessage(w.home, QStringLiteral("保存しますか"), longText,
                                                          {QStringLiteral("キャンセル"), QStringLiteral("保存")}));
         }},
        {"confirm",
         [](UiTestWindow &w, Opened &) {
             start("confirm", InWindowDialog::confirm(w.home, QStringLiteral("ファイルを削除"), longText,
                                                      QStringLiteral("削除"), QStringLiteral("キャンセル"), true));
         }},
        {"text input",
         [](UiTestWindow &w, Opened &) {
             TextInputOptions options;
             options.title = QStringLiteral("新しいルームを作成");
             options.hint = QStringLiteral("ルーム名");
             start("text", TextInputDialog::ask(w.home, options));
         }},
        {"option sheet",
         [](UiTestWindow &w, Opened &) {
             // Only this option has a subtitle, and the sheet's title has a line break, so rows
             // and headings of different heights are measured together.
             SheetOption now(QStringLiteral("すぐ通知"), false, false);
             now.subtitle = QStringLiteral("通知時間外でもすぐに通知します");
             start("sheet", OptionSheet::pick(
                                w.home, QStringLiteral("一緒に送る書類を選ぶ\n送付状の後ろにつなげて 1 通で送ります。"),
                                {SheetOption(QStringLiteral("ファイルを添付")), now,
                                 SheetOption(QStringLiteral("日時を指定して通知"))}));
         }},
        {"progress",
         [](UiTestWindow &w, Opened &) { ProgressDialog::showOver(w.home, QStringLiteral("FAX 用の PDF を作成中…")); }},
        {"credit over", [](UiTestWindow &w, Opened &) { start("credit", showCreditOverDialog(w.home)); }},
        {"date picker",
         [](UiTestWindow &w, Opened &) {
             start("date", pickDate(w.home, QDate(2026, 1, 5), QDate(2026, 1, 1), QDate(2026, 12, 31)));
         }},
        {"time picker", [](UiTestWindow &w, Opened &) { start("time", pickTimeOfDay(w.home, QTime(9, 30))); }},
        {"emoji picker", [](UiTestWindow &w, Opened &) { start("emoji", EmojiPickerSheet::pick(w.home)); }},
        {"outside call",
         [](UiTestWindow &w, Opened &o) {
             ChatRoomScreen *s = openRoomScreen(w, o, true);
             // A failure here leaves only the lambda; the test body notices it through
             // currentTestFailed.
             QVERIFY(s);
             QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::outsideCall), Qt::LeftButton);
         }},
        {"tapped number",
         [](UiTestWindow &w, Opened &) { start("number", confirmTappedNumber(w.home, QStringLiteral("0312345678"))); }},
        {"composer options",
         [](UiTestWindow &w, Opened &o) {
             ChatRoomScreen *s = openRoomScreen(w, o, false);
             QVERIFY(s);
             s->composer()->optionsButton()->click();
         }},
        {"message actions",
         [](UiTestWindow &w, Opened &) {
             auto *sheet = new MessageActionSheet(
                 {SheetOption(QStringLiteral("返信")), SheetOption(QStringLiteral("コピー")),
                  SheetOption(QStringLiteral("編集")), SheetOption(QStringLiteral("削除"), true)});
             start("actions", sheet->showIn(w.home));
         }},
        {"reaction users",
         [](UiTestWindow &w, Opened &) {
             MessageReaction reaction;
             reaction.emoji = QStringLiteral("👍");
             // Kept equal to the number of names below, three, so that the sheet shows consistent
             // data.
             reaction.count = 3;
             reaction.users = {QStringLiteral("山田 太郎"), QStringLiteral("佐藤 花子"), QStringLiteral("鈴木 一郎")};
             ReactionUsersSheet::showOver(w.home, reaction);
         }},
        {"member profile",
         [](UiTestWindow &w, Opened &o) {
             o.room = std::make_unique<FakeRoom>();
             start("profile", showUserProfileSheet(w.home, std::nullopt, QStringLiteral("山田 太郎"), roomId, 2));
         }},
        {"room name",
         [](UiTestWindow &w, Opened &) {
             start("name", RoomSettingsDialogs::askRoomName(w.home, QStringLiteral("営業部")));
         }},
        {"phone number request",
         [](UiTestWindow &w, Opened &) {
             // The same dialog serves the fax row below, with the two flags the other way round.
             start("number", RoomSettingsDialogs::askNumberRequest(w.home, false, true));
         }},
        {"fax number request",
         [](UiTestWindow &w, Opened &) { start("fax", RoomSettingsDialogs::askNumberRequest(w.home, true, false)); }},
        {"schedule",
         [](UiTestWindow &w, Opened &) {
             RoomSettingsRules::ScheduleDraft draft;
             draft.enabled = true;
             draft.weekdays = {QStringLiteral("mon"), QStringLiteral("tue")};
             draft.openingStart = QStringLiteral("09:00");
             draft.openingEnd = QStringLiteral("18:00");
             start("schedule", RoomSettingsDialogs::editSchedule(w.home, draft));
         }},
        {"incoming mode",
         [](UiTestWindow &w, Opened &) {
             start("mode", RoomSettingsDialogs::chooseIncomingMode(
                               w.home, RoomSettingsRules::offeredIncomingModes(true), QStringLiteral("confbridge")));
         }},
        {"announce sound",
         [](UiTestWindow &w, Opened &) { start("announce", RoomSettingsDialogs::askAnnounceSound(w.home)); }},
        {"no answer",
         [](UiTestWindow &w, Opened &) {
             start("noAnswer",
                   RoomSettingsDialogs::chooseNoAnswer(w.home, RoomSettingsRules::offeredNoAnswerActions(true, true),
                                                       NoAnswerChoice(), QStringLiteral("confbridge")));
         }},
        {"call targets",
         [](UiTestWindow &w, Opened &) {
             // The draft combines a room member with a row from addRow(), so the editor is
             // measured with content and not empty.
             RoomSettingsRules::CallTargetsDraft draft;
             RoomRingMember member;
             member.userId = 2;
             member.name = QStringLiteral("山田 太郎");
             draft.members = {member};
             draft.addRow();
             start("targets", RoomSettingsDialogs::editCallTargets(w.home, draft, true));
         }},
        {"connection diagnosis",
         [](UiTestWindow &w, Opened &) {
             // The diagnosis comes from the program's own function, so the sheet is measured with
             // the text really produced for a 401 answer on port 5060 over UDP.
             const RegistrationDiagnosis diagnosis = diagnoseRegistration(
                 QStringLiteral("pbx.example"), 401, 5060, QStringLiteral("Unauthorized"), 401, QStringLiteral("UDP"));
             auto *sheet = new ConnectionDiagnosisSheet(diagnosis);
             start("diagnosis", sheet->showIn(w.home));
         }},
        {"microphone", [](UiTestWindow &w, Opened &) { start("mic", showMicrophoneDialog(w.home)); }},
        {"login question",
         [](UiTestWindow &w, Opened &) {
             start("login", askLoginDialog(w.home, QStringLiteral("ログインが必要です"),
                                           QStringLiteral("同期を使うには Fernio にログインしてください。")));
         }},
        {"delete account",
         [](UiTestWindow &w, Opened &) {
             start("delete", confirmDeleteDialog(w.home, QStringLiteral("アカウントを削除"),
                                                 QStringLiteral("「個人回線」を削除します。よろしいですか？")));
         }},
        {"sync deletion",
         [](UiTestWindow &w, Opened &) {
             auto account = TestAccounts::withFields(TestAccounts::make("p1", "sip.example", "sip:300@sip.example"),
                                                     [](SipAccountFields &f) {
                                                         f.label = QStringLiteral("個人回線");
                                                         f.syncId = QStringLiteral("s1");
                                                     });
             start("sync", SyncDeletionDialog::show(w.home, {account}));
         }},
        {"low resolution fax",
         [](UiTestWindow &w, Opened &) { start("fax", confirmLowResolutionFax(w.home, plainPng(200, 120))); }},
        {"fax directory",
         [](UiTestWindow &w, Opened &) {
             DirectoryEntry entry;
             entry.id = QStringLiteral("c1");
             entry.name = QStringLiteral("株式会社サンプル 総務部");
             entry.fax = QStringLiteral("0312345678");
             start("faxPick", pickFaxEntry(w.home, QStringLiteral("送信先を選ぶ"), {entry}));
         }},
        {"logout", [](UiTestWindow &w, Opened &o) { clickOnTheAccountScreen(w, o, QStringLiteral("accountLogout")); }},
        {"account name",
         [](UiTestWindow &w, Opened &o) { clickOnTheAccountScreen(w, o, QStringLiteral("accountEditName")); }},
        {"account deletion",
         [](UiTestWindow &w, Opened &o) { clickOnTheAccountScreen(w, o, QStringLiteral("accountDeleteButton")); }},
        {"billing cancel",
         [](UiTestWindow &w, Opened &o) {
             // The refusal has to be registered before the click. Confirming the first dialog
             // sends the DELETE, and the 403 with its code leads to the second dialog, which is
             // the one measured.
             startHub(o)
                 .on("DELETE", "/api/me")
                 .reply(403, "{\"message\":\"組織の唯一の管理者は退会できません。先に有料プランを解約し、"
                             "別の管理者を指名してください。\",\"code\":\"sole_org_admin\"}");
             clickOnTheAccountScreen(w, o, QStringLiteral("accountDeleteButton"), QStringLiteral("退会を予約する"));
         }},
        {"web sign-up",
         [](UiTestWindow &w, Opened &o) {
             // The address is answered as unknown, so pressing the next button leads to the
             // sign-up question and not to a login.
             startHub(o).on("GET", "/api/users/exists").reply(200, "{\"exists\":false}");
             auto *login = new UserLoginScreen(o.session->account());
             start("login", w.navigator()->push(login, UserLoginScreen::routeName));
             login->emailField()->setText(QStringLiteral("new@example.jp"));
             login->nextButton()->click();
         }},
        {"kiosk PIN",
         [](UiTestWindow &w, Opened &o) {
             // The phone is set up before the controller and the kiosk screen are created.
             o.phone = std::make_unique<PhoneFixture>();
             o.phone->setUp();
             o.kiosk = std::make_unique<KioskController>();
             // The device id is stored before activate() runs.
             TestEnv::secureStore().setValueDirect("kiosk_device_uid", "uid-7");
             TestEnv::await(o.kiosk->activate(QStringLiteral("受付"), QStringLiteral("1234")));
             auto *screen = new KioskScreen(o.kiosk.get(), [] {});
             start("kiosk", w.navigator()->push(screen, QStringLiteral("kiosk")));
             PhoneFixture::settle();
             // The hidden corner's long press asks for the PIN.
             const QPoint inScreen = screen->corner()->area().center();
             // childAt gives null where no child covers the point; the screen itself then takes
             // the press. Otherwise the event goes to the child, as a real press would.
             QWidget *target = screen->childAt(inScreen) ? screen->childAt(inScreen) : screen;
             // Mouse events are sent in the receiver's own coordinates, so the point is converted
             // from those of the screen.
             const QPoint at = target->mapFrom(screen, inScreen);
             QTest::mousePress(target, Qt::LeftButton, {}, at);
             // The test clock moves on by the long press time between press and release, so the
             // press counts as long without real waiting.
             Clock::advance(LongPressCorner::longPressMs);
             QTest::mouseRelease(target, Qt::LeftButton, {}, at);
         }},
    };
    return table;
}

} // namespace

// Every dialog and sheet of the application, opened in a window of the default size: its card
// lies in the window, everything it shows lies inside the part of the card that is seen (nothing
// needs scrolling), and every text is as tall as its lines.
class TestDialogLayout : public QObject {
    Q_OBJECT
private slots:
    // The style is applied once, before any row, because fonts and margins decide the sizes that
    // are measured.
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        // Qt Test calls init before each data row, so no row sees settings or accounts left by
        // another.
        TestEnv::reset();
        AccountRepository::resetForTests();
    }

    void everyDialogFitsTheDefaultWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        // Rows come straight from the table, so a new entry there is tested without further
        // changes.
        for (const auto &[name, opener] : openers()) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }
    void everyDialogFitsTheDefaultWindow()
    {
        QFETCH(QString, dialog);
        // What the row opened outlives the window that shows it.
        Opened opened;
        UiTestWindow w(WindowSettings::singlePaneSize);
        QVERIFY(w.exposed());
        // at() finds the name, since the rows were made from the same table.
        openers().at(dialog)(w, opened);
        // A failed check in an opener has returned only from that opener. Without this test the
        // body would go on and wait for a dialog that may never open.
        if (QTest::currentTestFailed()) {
            return;
        }
        ModalLayer *layer = nullptr;
        QTRY_VERIFY((layer = openLayer(w.host)));
        // Lets pending layout and show events run, so the final geometry is measured.
        TestEnv::drainEvents();
        // The name is copied because replace() changes the string in place; "web sign-up" becomes
        // "dialog_web_sign-up". The picture is saved before the checks, so a failing row has one
        // too.
        Screenshots::save(w.window.get(), QStringLiteral("dialog_") + QString(dialog).replace(' ', '_'));

        // geometry() is relative to the card's parent, so this relies on that parent starting at
        // the window's top left corner. A card that touches the edges still passes.
        QVERIFY(QRect(QPoint(0, 0), w.window->size()).contains(layer->card()->geometry()));
        LayoutWalk::Options options;
        // The emoji grid is a list that scrolls by design.
        options.scrollsByDesign = [](const QWidget *w) { return w->objectName() == QLatin1String("emojiGrid"); };
        const QStringList problems = LayoutWalk::problems(layer->card(), options);
        // The problems are joined one per line, so a single failure lists them together.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        // The dialog is cancelled and the events drained while the window and the opened objects
        // still exist, so that a waiting task can finish before they are destroyed.
        layer->cancel();
        TestEnv::drainEvents();
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
APP_TEST(TestDialogLayout);
#include "test_dialog_layout.moc"
