/*
 * Runs the room settings screen in a test window against a fake hub, and checks which cards it
 * shows, what its dialogs send and which result it closes with. Each test first scripts the hub's
 * replies, then opens the screen, waits until its loads have ended, and works the widgets, which
 * it finds by object name. What was sent is read back from the hub as the last request body of a
 * route. The hub fixture is shared by the tests and reset before each one, so a test has to script
 * what it needs itself. Replies arrive through the event loop, so checks that depend on them are
 * polled with waitUntil.
 */
#include "room_settings_fixture.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/settings/chat_room_settings_screen.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

using namespace RoomSettingsTest;

namespace {
// A room with a number in "queue_linear" with call targets, a schedule and two webhooks.
void scriptFullRoom(FakeHub &hub, qint64 owner)
{
    // The basic replies come first and the richer ones are registered after them. `owner` decides
    // which side the screen shows: the tests pass `me` for the owner's view and user 2 for a plain
    // member's.
    scriptRoom(hub, owner);
    hub.on("GET", roomsPath(QStringLiteral("/phone-number-request")))
        .reply(200, q("{'phone_number':'05012345678','is_org_admin':true,'can_request_fax':true,"
                      "'phone_number_yearly_enabled':true}"));
    // The reply mixes the cases that the call target lines and the editors must tell apart: a
    // member with his own timeout, one who does not ring and has none, an outside number, and
    // holidays with and without a name.
    hub.on("GET", roomsPath(QStringLiteral("/telephony-mode")))
        .reply(200,
               telephony(QStringLiteral("queue_linear"),
                         QStringLiteral(
                             ",'announce_sound_available':true,'ring_members':[{'user_id':1,'name':'山田 太郎',"
                             "'ring':true,'ring_timeout':20},{'user_id':2,'name':'佐藤 花子','ring':false}],"
                             "'external_forwards':[{'number':'0312345678','name':'本社','ring_timeout':15}],"
                             "'schedule_enabled':true,'schedule_weekdays':['mon','tue','wed','thu','fri'],"
                             "'sync_japanese_holidays':true,'jp_holiday_count':16,'holidays':[{'date':'2025-12-29',"
                             "'name':'年末休業'},{'date':'2025-12-30'}],'ai_agent':{'available':true,'configured':true,"
                             "'provisioned':false,'preset_label':'予約受付'},'no_answer_action':'ai_agent'")));
    hub.on("GET", roomPath(QStringLiteral("/webhooks")))
        .reply(200, q("{'webhooks':[{'id':1,'name':'着信通知','url':'https://hub.example/hooks/abcdef0123456789',"
                      "'last_used_at':'2025-06-01 10:15'},{'id':2,'name':'監視','url':'https://hub.example/hooks/****',"
                      "'masked':true}]}"));
}

QStringList cardNames(ChatRoomSettingsScreen *screen)
{
    // The section names keep the order of sectionCards(), so comparing the list checks the order
    // of the cards as well as which ones exist.
    QStringList names;
    for (QFrame *card : screen->sectionCards()) {
        names << card->property("roomSection").toString();
    }
    return names;
}

InWindowDialog *openDialog(const UiTestWindow &w, const QString &name)
{
    // A finished dialog can still be a child of the window, so it is passed over; otherwise a
    // second dialog of the same name could be mistaken for the first. A null name sets no limit in
    // findChildren, which the deletion test uses. With no open dialog the result is null, so
    // callers can poll this from waitUntil.
    for (auto *d : w.window->findChildren<InWindowDialog *>(name)) {
        if (!d->isFinished()) {
            return d;
        }
    }
    return nullptr;
}

void click(QAbstractButton *button)
{
    // QAbstractButton::click() does nothing on a disabled button. The two checks turn that silent
    // case, and a missing button, into a recorded failure, and return before the click.
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    button->click();
}
} // namespace

class TestRoomSettingsScreen : public QObject {
    Q_OBJECT
    HubFixture f;

    // The page owns its window, but only watches the screen: the QPointer turns null once the
    // screen is destroyed, which happens after it closes.
    struct Page {
        std::unique_ptr<UiTestWindow> window;
        QPointer<ChatRoomSettingsScreen> screen;
        // Empty until the screen has closed, so "still open" differs from "closed with an invalid
        // QVariant". It is shared because the coroutine that fills it keeps its own copy and may
        // outlive the Page. Reading the value takes two stars, one for the pointer and one for the
        // optional, and only after has_value().
        std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    };

    Page open(QSize size = QSize(520, 900))
    {
        Page p;
        p.window = std::make_unique<UiTestWindow>(size);
        auto result = p.result;
        // The lambda captures nothing and gets its state as parameters. Parameters are copied into
        // the coroutine frame, while captures would stay in the lambda object, which is gone when
        // open() returns and the coroutine is still waiting for the screen to close.
        auto run = [](QWidget *context, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await ChatRoomSettingsScreen::open(context, room());
        };
        fireAndForget(QStringLiteral("test"), run(p.window->home, result));
        // This counts on the task having pushed the screen before it first suspended. The cast
        // gives null if some other page is on top.
        p.screen = qobject_cast<ChatRoomSettingsScreen *>(p.window->navigator()->topPage());
        return p;
    }

    static bool settled(const Page &p)
    {
        // Webhooks that could not be loaded count as settled too, or the test with the failing
        // member list would wait in vain. Telephony is not part of this, so tests that need its
        // cards also wait for logic()->telephony(). The screen must still exist, as the pointer is
        // used without a check.
        RoomSettingsLogic *l = p.screen->logic();
        return !l->loadingPhoneInfo() && (l->webhooksLoaded() || l->webhooksUnavailable())
               && l->notifyStart().has_value();
    }

    // Saves the window with the dialogs that lie over the page, whereas shoot() saves the page's
    // column alone.
    static void shootWindow(const Page &p, const QString &name)
    {
        // Widgets made a moment ago are shown from the event loop.
        TestEnv::drainEvents();
        Screenshots::save(p.window->window.get(), name);
    }

    void shoot(const Page &p, const QString &name)
    {
        // Without screenshots the column is not looked up or rendered at all.
        if (!Screenshots::enabled()) {
            return;
        }
        // The whole column, not only what the window shows.
        QWidget *content = p.screen->findChild<QWidget *>(QStringLiteral("roomAdminContent"));
        saveWholeColumn(content, name);
    }

private slots:
    void initTestCase()
    {
        // The style is set before the first window is made, so all widgets of the tests are built
        // with it. If the hub does not start, the failed check here makes QtTest skip the test
        // functions.
        applyAppStyle(*qApp);
        QVERIFY(f.start());
    }
    void cleanupTestCase() { f.finish(); }
    // QtTest calls this before each test function and again before each data row, so the owner and
    // member rows below both start from a reset hub.
    void init() { f.reset(); }

    void sectionsInOrderByRole_data()
    {
        // QFETCH finds a column by name and type, so these three must match the fetches in
        // sectionsInOrderByRole(). The values of a row are streamed in the same order.
        QTest::addColumn<qint64>("owner");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("shot");
        QTest::newRow("owner") << me << QStringList{"header",       "notificationLevel", "phoneNumber", "faxNumber",
                                                    "incomingMode", "recording",         "callTargets", "aiAgent",
                                                    "noAnswer",     "schedule",          "webhooks",    "deleteRoom"}
                               << "room_settings_owner";
        // The member's list is the owner's without "aiAgent" and "deleteRoom", in the same order.
        // The id is written as qint64(2) because a plain int would not match the column's type.
        QTest::newRow("member") << qint64(2)
                                << QStringList{"header",       "notificationLevel", "phoneNumber", "faxNumber",
                                               "incomingMode", "recording",         "callTargets", "noAnswer",
                                               "schedule",     "webhooks"}
                                << "room_settings_member";
    }
    void sectionsInOrderByRole()
    {
        QFETCH(qint64, owner);
        QFETCH(QStringList, cards);
        QFETCH(QString, shot);
        scriptFullRoom(f.hub, owner);
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p) && p.screen->logic()->telephony(); }));
        QCOMPARE(cardNames(p.screen), cards);
        QCOMPARE(p.window->navigator()->topRouteName(), ChatRoomSettingsScreen::routeName);
        auto *title = p.screen->findChild<PlainLabel *>(QStringLiteral("roomName"));
        QCOMPARE(title->text(), QStringLiteral("営業部"));
        const bool isOwner = owner == me;
        // The edit buttons must not exist at all for a member; a hidden or disabled one would fail
        // here.
        QCOMPARE(p.screen->findChild<QPushButton *>(QStringLiteral("editSchedule")) != nullptr, isOwner);
        QCOMPARE(p.screen->findChild<QPushButton *>(QStringLiteral("editAnnounceSound")) != nullptr, isOwner);
        // The name field is judged less strictly than the buttons: for a member it may be missing
        // or hidden. isVisibleTo() asks about the field in relation to the screen, so scrolling it
        // out of view does not matter.
        auto *nameField = p.screen->findChild<QLineEdit *>(QStringLiteral("webhookName"));
        QCOMPARE(nameField && nameField->isVisibleTo(p.screen), isOwner);
        // Only the unmasked webhook of the owner has actions; its URL is shown shortened.
        QCOMPARE(p.screen->findChildren<QToolButton *>(QStringLiteral("webhookCopy")).size(), isOwner ? 1 : 0);
        QStringList urls;
        for (auto *l : p.screen->findChildren<PlainLabel *>(QStringLiteral("webhookUrl"))) {
            urls << l->text();
        }
        // Both roles see the same texts. The full URL is cut down to its host and an ellipsis, so
        // its last part does not appear on the page, while the URL the hub already masked is shown
        // as it came.
        QCOMPARE(urls, (QStringList{QStringLiteral("https://hub.example/…"),
                                    QStringLiteral("https://hub.example/hooks/****")}));
        // Recording switches work for whoever the hub lets change them.
        QVERIFY(p.screen->findChild<ToggleSwitch *>(QStringLiteral("recordingEnabled"))->isEnabled());
        QStringList lines;
        for (auto *l : p.screen->findChildren<PlainLabel *>(QStringLiteral("callTargetLine"))) {
            lines << l->text();
        }
        // Members come first and outside numbers carry on the count, so the one forward is number
        // 3. A member who does not ring gets a note in place of seconds.
        QCOMPARE(lines, (QStringList{QStringLiteral("1. 山田 太郎 20秒"), QStringLiteral("2. 佐藤 花子（鳴らさない）"),
                                     QStringLiteral("3. 0312345678（本社） 15秒")}));
        shoot(p, shot);
        shootWindow(p, shot + QStringLiteral("_window"));
    }

    void roomWithoutNumberShowsTheNotifyWindow()
    {
        scriptRoom(f.hub);
        // The reply has no phone_number, so the fax, incoming mode, recording, call target,
        // no-answer and schedule cards are absent and the "notifyWindow" card takes its place
        // above the phone card.
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, q("{'is_org_admin':false}"));
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p) && p.screen->logic()->telephony(); }));
        QCOMPARE(cardNames(p.screen),
                 (QStringList{"header", "notificationLevel", "notifyWindow", "phoneNumber", "webhooks", "deleteRoom"}));
        QCOMPARE(p.screen->findChild<QPushButton *>(QStringLiteral("notifyStart"))->text(), QStringLiteral("09:00"));
        QVERIFY(p.screen->findChild<QPushButton *>(QStringLiteral("notifyClear")));
        // The phone card is there, but without a request button, since the reply says the user is
        // no organisation admin. numberRequestDialogWithBilling() covers the opposite case.
        QVERIFY(!p.screen->findChild<QPushButton *>(QStringLiteral("requestPhoneNumber")));
        QCOMPARE(p.screen->findChild<PlainLabel *>(QStringLiteral("webhooksEmpty"))->text(),
                 QStringLiteral("まだ Webhook はありません"));
        shoot(p, QStringLiteral("room_settings_no_number"));
    }

    void failedMemberListShownInTheWebhookCard()
    {
        scriptRoom(f.hub);
        // The failure is set on the member route, yet it is the webhook card that has to report
        // it. It must say that the list could not be fetched, not that there are no webhooks, and
        // must not offer to create one.
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).reply(500, "{}");
        Page p = open();
        QVERIFY(waitUntil([&] { return settled(p); }));
        QCOMPARE(p.screen->findChild<PlainLabel *>(QStringLiteral("webhooksEmpty"))->text(),
                 QStringLiteral("Webhook 一覧を取得できませんでした"));
        QVERIFY(!p.screen->findChild<QPushButton *>(QStringLiteral("createWebhook")));
    }

    void backClosesWithChanged()
    {
        scriptRoom(f.hub);
        f.hub.on("POST", roomPath(QStringLiteral("/notification-level"))).reply(200, "{}");
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p); }));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("level_mentions")));
        // Both conditions are needed before Escape: the change has to be noted, because it becomes
        // the result, and the save has to be over. The QPointer is tested first in case the screen
        // has gone.
        QVERIFY(
            waitUntil([&] { return p.screen && p.screen->logic()->changed() && !p.screen->logic()->savingLevel(); }));
        QCOMPARE(p.screen->findChild<PlainLabel *>(QStringLiteral("levelDescription"))->text(),
                 QStringLiteral("自分がメンションされたときだけ通知します。"));
        QTest::keyClick(p.window->navigator(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return p.result->has_value(); }));
        // The screen reports true because the level was changed before it closed.
        QCOMPARE(**p.result, QVariant(true));
    }

    // The room is deleted while another page has come over the settings: the deletion still
    // ends, every page over the room goes, and the settings close with "deleted" (on which the
    // room screen under them closes too).
    void deletionEndsUnderAnotherPage()
    {
        scriptRoom(f.hub);
        // hold() keeps the reply back until release(), which leaves the deletion under way while
        // the test puts another page on top.
        f.hub.on("DELETE", roomPath()).reply(200, "{}").hold();
        UiTestWindow w(QSize(520, 900));
        // open() is not used here because the settings need a page under them that stands for the
        // room. That page must still be there, and on top, when all is over.
        auto *roomPage = new QWidget;
        fireAndForget(QStringLiteral("test.room"), w.navigator()->push(roomPage, QStringLiteral("chat-room/7")));
        auto result = std::make_shared<std::optional<QVariant>>();
        auto run = [](QWidget *context, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await ChatRoomSettingsScreen::open(context, room());
        };
        fireAndForget(QStringLiteral("test"), run(roomPage, result));
        QPointer<ChatRoomSettingsScreen> screen = qobject_cast<ChatRoomSettingsScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QVERIFY(w.exposed());
        QVERIFY(waitUntil([&] {
            return !screen->logic()->loadingPhoneInfo()
                   && screen->findChild<QPushButton *>(QStringLiteral("deleteRoom"));
        }));
        click(screen->findChild<QPushButton *>(QStringLiteral("deleteRoom")));
        // This dialog is looked up without a name. Button 1 is the one that carries out the
        // action, as in the other dialogs of these tests.
        InWindowDialog *confirm = openDialog(w, QString());
        QVERIFY(confirm);
        click(confirm->button(1));
        // Once the hub holds the request, the deletion is known to have been sent and not yet
        // answered, so deleting() must be true.
        QVERIFY(f.hub.waitForHeld(1));
        QVERIFY(screen->logic()->deleting());

        // A QPointer, so that the end of the test can see that this page was really destroyed and
        // not merely covered or taken off the stack.
        QPointer<QWidget> over = new QWidget;
        fireAndForget(QStringLiteral("test.over"), w.navigator()->push(over, QStringLiteral("over")));
        QCOMPARE(w.navigator()->topPage(), over.data());
        QCOMPARE(f.hub.release(), 1);
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        QCOMPARE(**result, QVariant(QStringLiteral("deleted")));
        // The result can arrive before the widgets are deleted, so their end is waited for
        // separately.
        QVERIFY(waitUntil([&] { return !over && !screen; }));
        QCOMPARE(w.navigator()->topPage(), roomPage);
    }

    void webhookNameSurvivesRebuilds()
    {
        scriptRoom(f.hub);
        f.hub.on("POST", roomPath(QStringLiteral("/webhooks")))
            .reply(201, q("{'webhook':{'id':9,'name':'通知','url':'https://h/x'}}"));
        f.hub.on("POST", roomPath(QStringLiteral("/notification-level"))).reply(200, "{}");
        Page p = open();
        QVERIFY(waitUntil([&] { return settled(p); }));
        auto *name = p.screen->findChild<QLineEdit *>(QStringLiteral("webhookName"));
        // 81 characters cannot be typed; emoji count as one.
        name->insert(QString(79, QLatin1Char('a')) + QStringLiteral("👍👍👍"));
        // 79 letters and three emoji make 82 characters, of which 80 fit, so one emoji stays. The
        // kept text is 81 UTF-16 units long, because an emoji takes two; a limit counted with
        // QString::size() would fail here.
        QCOMPARE(name->text(), QString(79, QLatin1Char('a')) + QStringLiteral("👍"));
        name->setText(QStringLiteral(" 通知 "));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("level_none")));
        QVERIFY(waitUntil([&] { return !p.screen->logic()->savingLevel(); }));
        // The field is looked up again because the old pointer may belong to a card that was
        // replaced. The draft must come back with its spaces; they are trimmed only in the
        // request, as the body below shows.
        QCOMPARE(p.screen->findChild<QLineEdit *>(QStringLiteral("webhookName"))->text(), QStringLiteral(" 通知 "));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("createWebhook")));
        QVERIFY(waitUntil([&] { return p.screen->logic()->webhooks().size() == 1; }));
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/webhooks"))), q("{'name':'通知'}"));
        // After a successful creation the draft is dropped, so the same name is not offered a
        // second time.
        QCOMPARE(p.screen->findChild<QLineEdit *>(QStringLiteral("webhookName"))->text(), QString());
        QCOMPARE(currentMessage(), QStringLiteral("Webhook を発行しました"));
    }

    // A change of state builds again only the sections whose content changed; the other cards stay
    // the same widgets.
    void changesRebuildOnlyTheirSections()
    {
        scriptFullRoom(f.hub, me);
        f.hub.on("POST", roomPath(QStringLiteral("/notification-level"))).reply(200, "{}");
        Page p = open(QSize(520, 1000));
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p) && p.screen->logic()->telephony(); }));
        TestEnv::drainEvents();
        // The QPointers matter: when a card is deleted its entry turns null, so a new card that
        // happens to get the same address is not taken for the old one.
        QMap<QString, QPointer<QFrame>> before;
        for (QFrame *card : p.screen->sectionCards()) {
            before.insert(card->property("roomSection").toString(), card);
        }
        const QStringList names = cardNames(p.screen);
        // The map would swallow a repeated name, so equal sizes prove that the section names are
        // unique and can serve as keys.
        QCOMPARE(before.size(), names.size());
        // The sections built again since `before`.
        const auto rebuilt = [&] {
            QStringList out;
            for (QFrame *card : p.screen->sectionCards()) {
                const QString name = card->property("roomSection").toString();
                if (before.value(name) != card) {
                    out << name;
                }
            }
            return out;
        };

        // The signal is sent with nothing changed behind it, so no card may be replaced. The
        // events are drained first so that a rebuild put off to the event loop would show up too.
        emit p.screen->logic()->stateChanged();
        TestEnv::drainEvents();
        QCOMPARE(rebuilt(), QStringList());
        QCOMPARE(cardNames(p.screen), names);

        click(p.screen->findChild<QPushButton *>(QStringLiteral("level_none")));
        QVERIFY(waitUntil([&] { return !p.screen->logic()->savingLevel(); }));
        TestEnv::drainEvents();
        QCOMPARE(rebuilt(), QStringList{QStringLiteral("notificationLevel")});
        QCOMPARE(cardNames(p.screen), names);
        // A child made after its parent was shown starts out hidden, so this catches a rebuilt
        // card that was put in place but not shown.
        for (QFrame *card : p.screen->sectionCards()) {
            QVERIFY(card->isVisibleTo(p.screen));
        }
    }

    void renameDialogLimitsAndSends()
    {
        scriptRoom(f.hub);
        f.hub.on("POST", roomPath(QStringLiteral("/name"))).reply(200, "{}");
        Page p = open();
        QVERIFY(waitUntil([&] { return settled(p); }));
        click(p.screen->findChild<QToolButton *>(QStringLiteral("editRoomName")));
        InWindowDialog *dialog = openDialog(*p.window, QStringLiteral("roomNameDialog"));
        QVERIFY(dialog);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("roomNameEdit"));
        // The present name is selected so that the insertion replaces it and the limit applies to
        // the new text alone. 51 characters go in and 50 stay; each is one UTF-16 unit, so size()
        // counts characters here.
        edit->selectAll();
        edit->insert(QString(51, QChar(0x55B6)));
        QCOMPARE(edit->text().size(), 50);
        QCOMPARE(dialog->findChild<PlainLabel *>(QStringLiteral("roomNameCounter"))->text(), QStringLiteral("50/50"));
        edit->setText(QStringLiteral("  第二営業部  "));
        shootWindow(p, QStringLiteral("room_settings_rename_dialog"));
        click(dialog->button(1));
        QVERIFY(waitUntil([&] { return f.hub.requestCount("POST", roomPath(QStringLiteral("/name"))) == 1; }));
        // The spaces around the name are removed before it is sent.
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/name"))), q("{'name':'第二営業部'}"));
        QVERIFY(waitUntil([&] { return p.screen->logic()->roomName() == QStringLiteral("第二営業部"); }));
    }

    void scheduleEditorSendsWhatWasChosen()
    {
        scriptRoom(f.hub);
        f.hub.on("GET", roomsPath(QStringLiteral("/telephony-mode"))).reply(200, telephony());
        f.hub.on("PUT", roomsPath(QStringLiteral("/telephony-schedule"))).reply(200, "{}");
        Page p = open(QSize(520, 1000));
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p) && p.screen->logic()->telephony(); }));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("editSchedule")));
        InWindowDialog *dialog = openDialog(*p.window, QStringLiteral("scheduleDialog"));
        QVERIFY(dialog);
        // Off at first: only the switch.
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("day_mon")));
        click(dialog->findChild<ToggleSwitch *>(QStringLiteral("scheduleEnabled")));
        // The rest of the editor is built only after the switch is turned on, so its widgets have
        // to be waited for.
        QVERIFY(waitUntil([&] { return dialog->findChild<QPushButton *>(QStringLiteral("day_mon")) != nullptr; }));
        // Wednesday is clicked before Monday, and the body below has 'wed' before 'mon': the days
        // are sent in the order chosen, not in the order of the week.
        click(dialog->findChild<QPushButton *>(QStringLiteral("day_wed")));
        click(dialog->findChild<QPushButton *>(QStringLiteral("day_mon")));
        auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("scheduleClosingAction"));
        // The entry is found by its stored value, so the test does not depend on its label or
        // position.
        combo->setCurrentIndex(combo->findData(QStringLiteral("hangup")));
        // A holiday from the date picker.
        click(dialog->findChild<QPushButton *>(QStringLiteral("scheduleAddHoliday")));
        InWindowDialog *picker = nullptr;
        QVERIFY(
            waitUntil([&] { return (picker = openDialog(*p.window, QStringLiteral("datePickerDialog"))) != nullptr; }));
        picker->findChild<QCalendarWidget *>()->setSelectedDate(QDate(2025, 3, 7));
        click(picker->button(1));
        QVERIFY(waitUntil([&] { return dialog->findChild<QLineEdit *>(QStringLiteral("holidayName")) != nullptr; }));
        auto *holidayName = dialog->findChild<QLineEdit *>(QStringLiteral("holidayName"));
        holidayName->insert(QStringLiteral("創立記念日"));
        // The opening time from the time picker.
        click(dialog->findChild<QPushButton *>(QStringLiteral("scheduleStart")));
        InWindowDialog *timePicker = nullptr;
        QVERIFY(waitUntil(
            [&] { return (timePicker = openDialog(*p.window, QStringLiteral("timePickerDialog"))) != nullptr; }));
        timePicker->findChild<QTimeEdit *>()->setTime(QTime(8, 45));
        click(timePicker->button(1));
        // The button is looked up on every try, since the one that was clicked may have been
        // replaced when the new time was taken over.
        QVERIFY(waitUntil([&] {
            auto *b = dialog->findChild<QPushButton *>(QStringLiteral("scheduleStart"));
            return b && b->text() == QStringLiteral("開始 08:45");
        }));
        shootWindow(p, QStringLiteral("room_settings_schedule_editor"));
        click(dialog->button(1));
        QVERIFY(waitUntil(
            [&] { return f.hub.requestCount("PUT", roomsPath(QStringLiteral("/telephony-schedule"))) == 1; }));
        // The whole schedule is sent, not only what was edited: the closing time and the holiday
        // switch were not touched and are in the body all the same.
        QCOMPARE(lastBody(f.hub, "PUT", roomsPath(QStringLiteral("/telephony-schedule"))),
                 q("{'enabled':true,'weekdays':['wed','mon'],'opening_hour_start':'08:45','opening_hour_end':'18:00',"
                   "'closing_action':'hangup','sync_japanese_holidays':false,'holidays':[{'date':'2025-03-07',"
                   "'name':'創立記念日'}]}"));
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("営業時間スケジュールを更新しました"); }));
    }

    void telephonyDialogs()
    {
        scriptFullRoom(f.hub, me);
        f.hub.on("PUT", roomsPath(QStringLiteral("/telephony-settings"))).reply(200, "{}");
        Page p = open(QSize(520, 1000));
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p) && p.screen->logic()->telephony(); }));

        // Incoming mode: the description follows the choice; "音声再生" is offered with a sound.
        click(p.screen->findChild<QPushButton *>(QStringLiteral("editIncomingMode")));
        InWindowDialog *mode = openDialog(*p.window, QStringLiteral("incomingModeDialog"));
        QVERIFY(mode);
        auto *modes = mode->findChild<QComboBox *>(QStringLiteral("incomingModeCombo"));
        QCOMPARE(modes->count(), 5);
        modes->setCurrentIndex(modes->findData(QStringLiteral("announce")));
        QCOMPARE(
            mode->findChild<PlainLabel *>(QStringLiteral("incomingModeDescription"))->text(),
            QStringLiteral("案内を再生してから、下の「応答が無かったときの動作」に進みます。参加者は鳴りません。"));
        shootWindow(p, QStringLiteral("room_settings_incoming_mode_dialog"));
        // Closed as cancelled, so the no-answer save below can be expected to be the first PUT to
        // /telephony-settings.
        mode->done(InWindowDialog::Cancelled);

        // No-answer: the slider appears only where the members ring first.
        click(p.screen->findChild<QPushButton *>(QStringLiteral("editNoAnswer")));
        InWindowDialog *noAnswer = nullptr;
        QVERIFY(
            waitUntil([&] { return (noAnswer = openDialog(*p.window, QStringLiteral("noAnswerDialog"))) != nullptr; }));
        auto *actions = noAnswer->findChild<QComboBox *>(QStringLiteral("noAnswerCombo"));
        QCOMPARE(actions->count(), 3);
        auto *box = noAnswer->findChild<QWidget *>(QStringLiteral("ringTimeoutBox"));
        QVERIFY(box->isVisibleTo(noAnswer));
        auto *slider = noAnswer->findChild<QSlider *>(QStringLiteral("ringTimeoutSlider"));
        // Position 9 reads as 45 seconds, so the slider counts in steps and not in seconds. The
        // request carries the 45.
        slider->setValue(9);
        QCOMPARE(noAnswer->findChild<PlainLabel *>(QStringLiteral("ringTimeoutLine"))->text(),
                 QStringLiteral("無応答でここへ切り替わるまで: 45 秒"));
        shootWindow(p, QStringLiteral("room_settings_no_answer_dialog"));
        actions->setCurrentIndex(actions->findData(QStringLiteral("hangup")));
        QVERIFY(!box->isVisibleTo(noAnswer));
        click(noAnswer->button(1));
        QVERIFY(waitUntil(
            [&] { return f.hub.requestCount("PUT", roomsPath(QStringLiteral("/telephony-settings"))) == 1; }));
        // The time is sent although its slider is hidden for "hangup", so a value set before the
        // action was changed is not lost.
        QCOMPARE(lastBody(f.hub, "PUT", roomsPath(QStringLiteral("/telephony-settings"))),
                 q("{'no_answer_action':'hangup','ring_timeout':45}"));

        // Announcement: 500 characters at most, with a counter.
        QVERIFY(waitUntil([&] { return p.screen->findChild<QPushButton *>(QStringLiteral("editAnnounceSound")); }));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("editAnnounceSound")));
        InWindowDialog *announce = nullptr;
        QVERIFY(
            waitUntil([&] { return (announce = openDialog(*p.window, QStringLiteral("announceDialog"))) != nullptr; }));
        auto *text = announce->findChild<QPlainTextEdit *>(QStringLiteral("announceText"));
        // The limit also holds for text set from code: 501 characters go in and 500 stay.
        text->setPlainText(QString(501, QChar(0x3042)));
        QCOMPARE(text->toPlainText().size(), 500);
        text->setPlainText(QStringLiteral("お電話ありがとうございます。ただいま営業時間外です。"));
        QCOMPARE(announce->findChild<PlainLabel *>(QStringLiteral("announceCounter"))->text(),
                 QStringLiteral("26/500"));
        shootWindow(p, QStringLiteral("room_settings_announce_dialog"));
        announce->done(InWindowDialog::Cancelled);

        // Call targets: members with seconds and ring switches, forward rows, added and removed.
        click(p.screen->findChild<QPushButton *>(QStringLiteral("editCallTargets")));
        InWindowDialog *targets = nullptr;
        QVERIFY(waitUntil(
            [&] { return (targets = openDialog(*p.window, QStringLiteral("callTargetsDialog"))) != nullptr; }));
        click(targets->findChild<QPushButton *>(QStringLiteral("addForward")));
        // Rows are numbered from 0. The scripted forward is "forward_0", so the added one becomes
        // "forward_1".
        QVERIFY(waitUntil([&] { return targets->findChild<QWidget *>(QStringLiteral("forward_1")) != nullptr; }));
        auto *row = targets->findChild<QWidget *>(QStringLiteral("forward_1"));
        QTest::keyClicks(row->findChild<QLineEdit *>(QStringLiteral("number")), QStringLiteral(" 09011112222 "));
        QTest::keyClicks(row->findChild<QLineEdit *>(QStringLiteral("seconds")), QStringLiteral("25"));
        auto *member = targets->findChild<QWidget *>(QStringLiteral("member_0"));
        // The first member's 20 seconds are removed and a letter is typed instead. No number
        // results, and the body must carry null and neither the old 20 nor a zero.
        member->findChild<QLineEdit *>(QStringLiteral("seconds"))->clear();
        QTest::keyClicks(member->findChild<QLineEdit *>(QStringLiteral("seconds")), QStringLiteral("x"));
        shootWindow(p, QStringLiteral("room_settings_call_targets_dialog"));
        click(targets->button(1));
        // The count runs on from the no-answer save, so 2 means that this dialog sent exactly one
        // request and the cancelled announcement none to this route.
        QVERIFY(waitUntil(
            [&] { return f.hub.requestCount("PUT", roomsPath(QStringLiteral("/telephony-settings"))) == 2; }));
        // Both lists are sent whole, with the untouched forward and the member who does not ring.
        // ring_order is the member's place in the list, from 0. The typed number loses its spaces,
        // and the name left empty becomes null.
        QCOMPARE(
            lastBody(f.hub, "PUT", roomsPath(QStringLiteral("/telephony-settings"))),
            q("{'external_forwards':[{'number':'0312345678','name':'本社','ring_timeout':15},{'number':'09011112222',"
              "'name':null,'ring_timeout':25}],'ring_members':[{'user_id':1,'ring':true,'ring_order':0,'ring_timeout':"
              "null},"
              "{'user_id':2,'ring':false,'ring_order':1,'ring_timeout':null}]}"));
    }

    void numberRequestDialogWithBilling()
    {
        scriptRoom(f.hub);
        // No number has been assigned yet, and the user is an admin who may ask for a fax number;
        // this is what puts the request button on the page. The yearly flag goes with the billing
        // choice in the dialog.
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request")))
            .reply(200, q("{'is_org_admin':true,'can_request_fax':true,'phone_number_yearly_enabled':true}"));
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}");
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return settled(p); }));
        shoot(p, QStringLiteral("room_settings_number_requests"));
        click(p.screen->findChild<QPushButton *>(QStringLiteral("requestFaxNumber")));
        InWindowDialog *dialog = openDialog(*p.window, QStringLiteral("numberRequestDialog"));
        QVERIFY(dialog);
        click(dialog->findChild<QPushButton *>(QStringLiteral("billing_yearly")));
        shootWindow(p, QStringLiteral("room_settings_fax_request_dialog"));
        click(dialog->button(1));
        QVERIFY(waitUntil(
            [&] { return f.hub.requestCount("POST", roomsPath(QStringLiteral("/phone-number-request"))) == 1; }));
        // The kind comes from the button that opened the dialog, and the interval from the choice
        // made inside it.
        QCOMPARE(lastBody(f.hub, "POST", roomsPath(QStringLiteral("/phone-number-request"))),
                 q("{'kind':'fax','billing_interval':'yearly'}"));
    }
};
// The class uses Q_OBJECT in a .cpp file, so its moc output has to be included here, after the
// class is defined.
APP_TEST(TestRoomSettingsScreen);

#include "test_room_settings_screen.moc"
