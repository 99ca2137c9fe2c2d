/*
 * Checks what surrounds the conversation in a chat room: the app bar with its actions and title,
 * the bands below it, the closed-now mark, the hand-offs to other screens and the calls. A test
 * sets the hub's answers on FakeRoom first, since opening the room already sends requests, then
 * opens it in a test window. It drives the room by clicks, realtime frames and application
 * lifecycle events, and reads the outcome from widgets, request counts, preferences and
 * OutgoingCallRequest. Messages, call state, the variant and the log outlive a single test, so
 * init and cleanup put them back.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/participants/chat_room_participants_screen.h"
#include "chat/screens/room/chat_room_frame.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/room_call_dialogs.h"
#include "chat/screens/room/room_call_logic.h"
#include "chat/screens/settings/chat_room_settings_screen.h"
#include "chat/widgets/room_banners.h"
#include "core/window/window_settings.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "sip/call_ui_state.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/shown_tool_tip.h"
#include "ui/top_bar.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/app_message.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace RoomTest;

namespace {
const QString telephonyPath = QStringLiteral("/api/chat/rooms/7/telephony-mode");
const QString callTargetPath = QStringLiteral("/api/chat/rooms/7/call-target");
const QString participantsPath = QStringLiteral("/api/chat/rooms/7/conference-participants");
const QString callsPath = QStringLiteral("/api/chat/rooms/7/calls");
// This path says "room" where the four above say "rooms"; both spellings matter, since requests
// are counted and answered by path.
const QString usersPath = QStringLiteral("/api/chat/room/7/users");

// Gives an empty string both when there is no message and when the last one is already being
// removed, so callers need no null check.
QString shownMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// The page is read right after the open task is started, so the push has to happen before that
// task first waits. The task itself goes on until the room closes, which is why it is not awaited.
ChatRoomScreen *openRoom(UiTestWindow &w, const ChatRoom &r)
{
    fireAndForget(QStringLiteral("test.open"), ChatRoomScreen::openWithNavigator(w.navigator(), r));
    return qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
}

// Looked up anew from the screen on each call, so a test that reopens the room gets the frame of
// the screen it passes in.
ChatRoomFrame *frameOf(ChatRoomScreen *s) { return s->findChild<ChatRoomFrame *>(); }

// Reads the bar's actions by tooltip, leaving out the back button and buttons that are hidden or
// have no tooltip. The closed-now clock has a tooltip too, so it adds one entry while it is shown.
QStringList actionTips(ChatRoomScreen *s)
{
    QStringList tips;
    for (QToolButton *b : s->topBar()->findChildren<QToolButton *>()) {
        // isHidden() asks whether the button itself was hidden, so the answer does not depend on
        // the window being on screen.
        if (b != s->topBar()->backButton() && !b->isHidden() && !b->toolTip().isEmpty()) {
            tips << b->toolTip();
        }
    }
    return tips;
}

// The bands under the bar that are shown, top to bottom.
QStringList bands(ChatRoomScreen *s)
{
    QStringList out;
    for (int i = 0; i < s->bannerArea()->count(); ++i) {
        QWidget *w = s->bannerArea()->itemAt(i)->widget();
        // A layout item need not hold a widget, a spacer for instance, so null is passed over.
        if (w && !w->isHidden()) {
            out << w->objectName();
        }
    }
    return out;
}

// Ids count from 1. The names end in a katakana letter, ア for the first, イ for the second, ウ for
// the third: stepping by two code points from 0x30A2 passes over the small forms between them and
// gives each member a letter of its own.
QJsonArray members(int n)
{
    QJsonArray out;
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"id", i + 1}, {"name", QStringLiteral("メンバー%1").arg(QChar(0x30A2 + 2 * i))}});
    }
    return out;
}

// value() returns an empty string past the end of the list, so up to seven people have a name;
// seven is also the largest count used below.
QJsonArray people(int n)
{
    QJsonArray out;
    const QStringList names{"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺"};
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"name", names.value(i)}});
    }
    return out;
}
} // namespace

class TestRoomFrame : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the class. Virtual time lets a test move the clock by hand, and the fixed font
    // keeps text widths steady for the title checks.
    void initTestCase()
    {
        Clock::useVirtualTime();
        applyAppStyle(*qApp);
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    }
    void init()
    {
        TestEnv::reset();
        resetCallUiStateForTests();
        // businessHours waits for a log line, and one left by an earlier test would satisfy it at
        // once.
        DebugLogger::instance().clearRecentForTests();
        // A message still up from the test before would be read by shownMessage as this test's
        // own.
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }
    // Also runs after a failed test, so a variant set halfway through barsByRoomKind does not
    // carry over into the next one.
    void cleanup()
    {
        resetCallUiStateForTests();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // The app bar and the bands by variant and room kind.
    void barsByRoomKind_data()
    {
        // The rows pin three rules: the phone hint belongs to the chat variant alone, and there
        // only to a group room without a number; a number adds "外線に発信"; a secret DM has neither
        // that action nor the settings, and gets its own banner.
        QTest::addColumn<bool>("chatVariant");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("shownBands");
        const QStringList all{"メッセージを検索", "みんなで通話", "外線に発信", "ファイル", "ルーム設定"};
        const QStringList noPhone{"メッセージを検索", "みんなで通話", "ファイル", "ルーム設定"};
        const QStringList secretActions{"メッセージを検索", "みんなで通話", "ファイル"};
        QTest::newRow("chat, group room without a number")
            << true << false << false << false << noPhone << QStringList{"phoneHintBanner", "participantBar"};
        // Differs from the row above only in the stored dismissal, so the missing hint can have no
        // other cause.
        QTest::newRow("chat, hint dismissed")
            << true << false << false << true << noPhone << QStringList{"participantBar"};
        QTest::newRow("chat, room with a number")
            << true << false << true << false << all << QStringList{"participantBar"};
        QTest::newRow("chat, secret DM") << true << true << false << false << secretActions
                                         << QStringList{"secretBanner", "participantBar"};
        QTest::newRow("sip, group room without a number")
            << false << false << false << false << noPhone << QStringList{"participantBar"};
        QTest::newRow("sip, room with a number")
            << false << false << true << false << all << QStringList{"participantBar"};
        QTest::newRow("sip, secret DM") << false << true << false << false << secretActions
                                        << QStringList{"secretBanner", "participantBar"};
    }
    void barsByRoomKind()
    {
        QFETCH(bool, chatVariant);
        QFETCH(bool, secret);
        QFETCH(bool, phone);
        QFETCH(bool, dismissed);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, shownBands);
        FakeRoom r;
        AppVariant::setCurrentForTests(chatVariant ? AppVariantId::chat : AppVariantId::sip);
        if (dismissed) {
            // The stored list holds room ids as strings: "7" is the room being opened, and "3"
            // another room whose entry must not matter.
            Preferences::instance().setStringList(ChatRoomFrame::phoneHintDismissedKey, {"3", "7"});
        }
        UiTestWindow w;
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(phone, secret));
        // The room has to finish loading before its bars are read, as they could still change
        // until then.
        QTRY_COMPARE(s->bodyState(), QStringLiteral("empty"));
        TestEnv::drainEvents();
        QCOMPARE(actionTips(s), actions);
        QCOMPARE(bands(s), shownBands);
        if (secret) {
            QCOMPARE(frameOf(s)->secretBanner()->textLabel()->text(),
                     QStringLiteral("シークレットDM：この会話は24時間で自動的に削除されます。"));
        }
        // Gives every chat row its own picture, for example room_bars_chat_group_dismissed or
        // room_bars_chat_secret.
        const QString name = QStringLiteral("room_bars_%1_%2%3%4")
                                 .arg(chatVariant ? "chat" : "sip")
                                 .arg(secret ? "secret" : "group")
                                 .arg(phone ? "_phone" : "")
                                 .arg(dismissed ? "_dismissed" : "");
        if (chatVariant) {
            Screenshots::save(w.window.get(), name);
        }
    }

    // At the default width, beside 戻る and all five actions, the room's name is seen: whole when
    // it fits, else cut with an ellipsis, the clock after it while the room is closed; its tooltip
    // reads the whole name as it is.
    void titleAtTheDefaultWidth_data()
    {
        // whole says whether the name is expected to fit beside the five actions; the rows pair a
        // short and a long name with an open and a closed room.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << "営業部" << false << true;
        QTest::newRow("short, closed") << "営業部" << true << true;
        QTest::newRow("long") << "東日本営業本部 第二営業部 法人チーム" << false << false;
        QTest::newRow("long, closed") << "東日本営業本部 第二営業部 法人チーム" << true << false;
        // The tags and the entity have to appear as typed: the checks compare the title and the
        // tooltip with the raw name, so a label that interpreted markup would fail them.
        QTest::newRow("looks like markup") << "<b>営業</b> &amp; 開発" << false << false;
    }
    void titleAtTheDefaultWidth()
    {
        QFETCH(QString, name);
        QFETCH(bool, closed);
        QFETCH(bool, whole);
        FakeRoom r;
        r.hub.on("GET", telephonyPath)
            .reply(200, closed ? R"({"schedule_enabled":true,"schedule_is_open_now":false})" : "{}");
        UiTestWindow w(WindowSettings::singlePaneSize);
        QVERIFY(w.exposed());
        // A room with a number, because only that one shows all five actions and leaves the title
        // the least space.
        ChatRoom withName = room(true);
        withName.name = name;
        ChatRoomScreen *s = openRoom(w, withName);
        QTRY_COMPARE(s->bodyState(), QStringLiteral("empty"));
        // The clock takes width from the title, so its state has to be settled before anything is
        // measured.
        QTRY_COMPARE(frameOf(s)->businessClosed(), closed);
        TestEnv::drainEvents();
        // The five actions, and the clock's own tooltip while closed.
        QCOMPARE(actionTips(s).size(), closed ? 6 : 5);
        PlainLabel *title = s->topBar()->titleLabel();
        QVERIFY(title->isVisible());
        // The label has to be at least as wide as its own text; otherwise the text would be
        // clipped without an ellipsis and the checks below would miss it.
        QVERIFY(title->width() >= title->fontMetrics().horizontalAdvance(title->text()));
        if (whole) {
            QCOMPARE(title->text(), name);
        } else {
            // More than two characters means that at least two of the name are left before the
            // ellipsis; an ellipsis alone does not count as showing the name.
            QVERIFY2(title->text().size() > 2 && title->text().endsWith(QChar(0x2026)), qPrintable(title->text()));
            // Dropping the ellipsis has to leave the beginning of the name: a title of "東日本…"
            // gives "東日本", which the full name starts with.
            QVERIFY(name.startsWith(title->text().chopped(1)));
        }
        // Gathers everything that could lie over the title. geometry() is relative to the parent,
        // so the comparisons below hold only while title, clock and buttons share one.
        QList<QWidget *> others{s->topBar()->backButton()};
        for (QToolButton *b : s->topBar()->findChildren<QToolButton *>()) {
            if (b->isVisible()) {
                others << b;
            }
        }
        BusinessClosedIcon *icon = frameOf(s)->businessClosedIcon();
        QCOMPARE(icon->isVisible(), closed);
        if (closed) {
            QVERIFY(icon->geometry().left() >= title->geometry().right());
            // The clock is one of the bar's visible tool buttons and so was gathered above; it
            // would otherwise be found to intersect itself.
            others.removeAll(icon);
            for (QWidget *o : others) {
                QVERIFY(!o->geometry().intersects(icon->geometry()));
            }
        }
        for (QWidget *o : others) {
            QVERIFY2(!o->geometry().intersects(title->geometry()), qPrintable(o->toolTip()));
        }
        // The tooltip gives the full name even when the title was cut.
        QCOMPARE(shownToolTip(title), name);
        Screenshots::save(w.window.get(),
                          QStringLiteral("room_title_%1%2").arg(whole ? "short" : "long").arg(closed ? "_closed" : ""));
    }

    // Closed once, closed for good: the stored list holds the id once, whatever happens.
    void phoneHintDismissal()
    {
        FakeRoom r;
        // Starts with another room's id, so the check below also shows that a dismissal adds to
        // the list and does not replace it.
        Preferences::instance().setStringList(ChatRoomFrame::phoneHintDismissedKey, {"3"});
        UiTestWindow w;
        // No variant is set here, so the test counts on the default one showing the hint, as the
        // next test does.
        ChatRoomScreen *s = openRoom(w, room());
        QTRY_COMPARE(s->bodyState(), QStringLiteral("empty"));
        PhoneHintBanner *hint = frameOf(s)->phoneHintBanner();
        QVERIFY(hint->isVisibleTo(s));
        QCOMPARE(hint->closeButton()->toolTip(), QStringLiteral("閉じる"));
        QTest::mouseClick(hint->closeButton(), Qt::LeftButton);
        // The hint goes at once, while the stored list is written later; that is why the
        // preference below is polled and this is not.
        QVERIFY(!hint->isVisibleTo(s));
        QTRY_COMPARE(
            Preferences::instance().getStringList(ChatRoomFrame::phoneHintDismissedKey).value_or(QStringList()),
            QStringList({"3", "7"}));
        // A second dismissal (another screen of the room) adds nothing.
        TestEnv::await(frameOf(s)->dismissPhoneHint());
        // Compared without a retry, since the dismissal was awaited: the id is still there once,
        // not twice.
        QCOMPARE(Preferences::instance().getStringList(ChatRoomFrame::phoneHintDismissedKey).value_or(QStringList()),
                 QStringList({"3", "7"}));
        QVERIFY(w.navigator()->pop());
        // A new screen knows of the dismissal only from the preferences, which it reads after
        // opening, hence the retry.
        ChatRoomScreen *again = openRoom(w, room());
        QTRY_VERIFY(frameOf(again)->phoneHintDismissed());
        QVERIFY(!frameOf(again)->phoneHintBanner()->isVisibleTo(again));
    }

    // "設定" in the hint opens the room settings.
    void phoneHintOpensSettings()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        QTest::mouseClick(frameOf(s)->phoneHintBanner()->settingsButton(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomSettingsScreen::routeName);
    }

    // At most five avatars are shown and the rest become a number: eight members give five avatars
    // and 8 - 5 = "+3", while exactly five give no number.
    void participantBar_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("avatars");
        QTest::addColumn<QString>("more");
        QTest::addColumn<QString>("countText");
        QTest::newRow("eight") << 8 << 5 << "+3"
                               << "8人";
        QTest::newRow("five") << 5 << 5 << ""
                              << "5人";
        QTest::newRow("one") << 1 << 1 << ""
                             << "1人";
        // With nobody in the list the count is left blank and does not read "0人".
        QTest::newRow("none") << 0 << 0 << ""
                              << "";
    }
    void participantBar()
    {
        QFETCH(int, count);
        QFETCH(int, avatars);
        QFETCH(QString, more);
        QFETCH(QString, countText);
        FakeRoom r;
        r.users = members(count);
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        // With no members the size check below could pass before any answer has come, so the
        // request itself is awaited first.
        QVERIFY(r.hub.waitForRequests("GET", usersPath, 1));
        QTRY_COMPARE(s->logic()->members()->users().size(), count);
        ParticipantBar *bar = frameOf(s)->participantBar();
        QCOMPARE(bar->avatarCount(), avatars);
        QCOMPARE(bar->moreText(), more);
        QCOMPARE(bar->countText(), countText);
        if (count == 8) {
            TestEnv::drainEvents();
            Screenshots::save(w.window.get(), QStringLiteral("room_participant_bar_eight"));
        }
    }

    // The closed-now mark: only a schedule that is on and closed now; hidden when the fetch fails;
    // asked again when the application comes back.
    void businessHours_data()
    {
        // The mark needs both flags to be present and to say so; the rows go through each way in
        // which one is missing, off or open, and the failed fetch.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("telephony");
        QTest::addColumn<bool>("closed");
        QTest::newRow("schedule off, closed flag")
            << 200 << QByteArray(R"({"schedule_enabled":false,"schedule_is_open_now":false})") << false;
        // A missing flag is not read as closed, so an incomplete answer shows no mark.
        QTest::newRow("schedule on, flag absent") << 200 << QByteArray(R"({"schedule_enabled":true})") << false;
        QTest::newRow("schedule on, open")
            << 200 << QByteArray(R"({"schedule_enabled":true,"schedule_is_open_now":true})") << false;
        QTest::newRow("schedule on, closed")
            << 200 << QByteArray(R"({"schedule_enabled":true,"schedule_is_open_now":false})") << true;
        QTest::newRow("fetch fails") << 500 << QByteArray("{}") << false;
    }
    void businessHours()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, telephony);
        QFETCH(bool, closed);
        FakeRoom r;
        r.hub.on("GET", telephonyPath).reply(status, telephony);
        UiTestWindow w(QSize(640, 480));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(r.hub.waitForRequests("GET", telephonyPath, 1));
        // After page 1 and the realtime connection.
        QVERIFY(r.hub.lastRequest("GET", telephonyPath).index > r.pageOneRequestIndex(1));
        // In most rows the expected value is false, which may hold before the answer has been
        // handled; draining first gives a wrong mark the chance to appear.
        TestEnv::drainEvents();
        QTRY_COMPARE(frameOf(s)->businessClosed(), closed);
        BusinessClosedIcon *icon = frameOf(s)->businessClosedIcon();
        QCOMPARE(icon->isVisibleTo(s->topBar()), closed);
        // No mark looks the same as an open room, so the log line is what shows that the failure
        // was noticed.
        if (status != 200) {
            QTRY_VERIFY(DebugLogger::instance().loggedForTests(QStringLiteral(
                "ChatRoomScreen._refreshBusinessHours: 営業時間の取得に失敗。アイコンは表示しない room=7")));
        }
        if (closed) {
            QCOMPARE(icon->accessibleName(), QStringLiteral("営業時間外"));
            Screenshots::save(w.window.get(), QStringLiteral("room_business_closed"));
            // The mark is also a button: a click explains it in a message.
            QTest::mouseClick(icon, Qt::LeftButton);
            QCOMPARE(shownMessage(), QStringLiteral("営業時間外です"));
            // Open again by the next resume: the mark goes.
            r.hub.on("GET", telephonyPath).reply(200, R"({"schedule_enabled":true,"schedule_is_open_now":true})");
            AppLifecycle::instance().emitResumedForTests();
            // The count is a total, so 2 means one more request after the one made on opening.
            QVERIFY(r.hub.waitForRequests("GET", telephonyPath, 2));
            QTRY_VERIFY(!frameOf(s)->businessClosed());
            QVERIFY(!icon->isVisibleTo(s->topBar()));
        }
    }

    // Hand-offs and what their results do.
    void settingsDeletedClosesTheRoom()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        QTRY_COMPARE(s->bodyState(), QStringLiteral("empty"));
        // Page 1, then the catch-up once subscribed.
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // The request count has to stop moving before it is used as a baseline: one for the
        // opening and one for the catch-up make 2.
        QTRY_COMPARE(r.pageRequests(1), 2);
        TestEnv::drainEvents();
        QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::settings), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomSettingsScreen::routeName);
        // "changed" only: the room stays, nothing is reloaded.
        const int pages = r.pageRequests(1);
        // The value given to pop() is the result the room receives from the settings screen; true
        // stands for "changed".
        QVERIFY(w.navigator()->pop(true));
        // That nothing is reloaded can only be seen by letting the hub stay quiet for a while;
        // comparing at once could miss a late request.
        QVERIFY(r.hub.quietFor());
        QCOMPARE(w.navigator()->topPage(), s);
        QCOMPARE(r.pageRequests(1), pages);
        QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::settings), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomSettingsScreen::routeName);
        // The text "deleted" makes the room close as well, so two pages go and home is on top.
        QVERIFY(w.navigator()->pop(QStringLiteral("deleted")));
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
    }

    void participantsResult()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(r.hub.waitForRequests("GET", usersPath, 1));
        TestEnv::drainEvents();
        QTest::mouseClick(frameOf(s)->participantBar(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomParticipantsScreen::routeName);
        // The participants screen asks for the members itself.
        QVERIFY(r.hub.waitForRequests("GET", usersPath, 2));
        TestEnv::drainEvents();
        // Taken after the participants screen's own request, so a later rise can only come from
        // the room.
        const int before = r.hub.requestCount("GET", usersPath);
        QVERIFY(w.navigator()->pop(false));
        QVERIFY(r.hub.quietFor());
        // False: the room does not ask again.
        QCOMPARE(r.hub.requestCount("GET", usersPath), before);
        QTest::mouseClick(frameOf(s)->participantBar(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomParticipantsScreen::routeName);
        // This rise belongs to the participants screen, which fetches on each opening. It has to
        // be waited for, or it could be mistaken for the room's reload below.
        QVERIFY(r.hub.waitForRequests("GET", usersPath, before + 1));
        TestEnv::drainEvents();
        const int opened = r.hub.requestCount("GET", usersPath);
        // Changed before the pop, so that the room's new request already finds two members; the
        // bar then shows whether the answer reached it.
        r.users = members(2);
        QVERIFY(w.navigator()->pop(true));
        QVERIFY(r.hub.waitForRequests("GET", usersPath, opened + 1));
        QTRY_COMPARE(s->logic()->members()->users().size(), 2);
        QCOMPARE(frameOf(s)->participantBar()->countText(), QStringLiteral("2人"));
    }

    void filesResult()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        QTRY_COMPARE(s->bodyState(), QStringLiteral("empty"));
        // Page 1, then the catch-up once subscribed.
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // As in the settings test, both requests of the opening have to be in before pages is
        // taken, or a late catch-up would look like a reload.
        QTRY_COMPARE(r.pageRequests(1), 2);
        TestEnv::drainEvents();
        QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::files), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), RoomFilesScreen::routeName);
        const int pages = r.pageRequests(1);
        // False means that nothing was sent to the room from the files screen, so page 1 must not
        // be requested again.
        QVERIFY(w.navigator()->pop(false));
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.pageRequests(1), pages);
        QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::files), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), RoomFilesScreen::routeName);
        // Posted while the files screen is still on top, so the reload that follows the pop has
        // something new to bring in.
        r.post(QStringLiteral("再送されたファイル"));
        QVERIFY(w.navigator()->pop(true));
        // Exactly one more request for page 1: true reloads the room once.
        QTRY_COMPARE(r.pageRequests(1), pages + 1);
        QTRY_COMPARE(s->logic()->timeline()->model()->count(), 1);
    }

    // A call placed through the hub, then its "room.call.failed" frame on the room's channel: the
    // label is shown and this screen's call is ended. Another member's failed call shows the label
    // and ends nothing.
    void hubCallFailureFrame()
    {
        // The answers below are those the call needs on its way through the hub; the telephony
        // request fails on purpose, and the call still has to go out.
        FakeRoom r;
        r.hub.on("GET", telephonyPath).reply(500, "{}");
        r.hub.on("GET", "/api/me/organization").replyJson(200, QJsonObject{{"organization", QJsonObject{{"id", 3}}}});
        r.hub.on("GET", callTargetPath).replyJson(200, QJsonObject{{"conference_number", "9001"}});
        r.hub.on("GET", participantsPath).replyJson(200, QJsonObject{{"participants", people(1)}});
        r.hub.on("POST", callsPath).reply(202, "{}");
        int hangUps = 0;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        ChatRoomFrame *frame = frameOf(s);

        // Returns once the hub has accepted the call, before anyone has answered, so the timeout
        // has to be armed at that point.
        TestEnv::await(frame->calls()->startRoomOutboundCall(QStringLiteral("0312345678")));
        QCOMPARE(r.hub.lastRequest("POST", callsPath).jsonObject(), QJsonObject({{"to", "0312345678"}}));
        QVERIFY(frame->calls()->outboundCallTimeoutArmed());
        // The phone screen dials the group call and shows the call banner.
        RoomCallUiState::hangUpAction() = [&hangUps] { ++hangUps; };
        // The hang-up action just set counts into a local variable by reference, so it must not be
        // run once this test has ended; cleanup resets the call state.
        RoomCallUiState::update(false, true, QStringLiteral("営業部"), 0);

        r.realtime->broadcast(r.channel(), QStringLiteral("room.call.failed"),
                              QJsonObject{{"room_id", 7}, {"reason_label", " 相手が応答しませんでした "}});
        // The frame's label has spaces around it, and the message shows it trimmed.
        QTRY_COMPARE(shownMessage(), QStringLiteral("相手が応答しませんでした"));
        QCOMPARE(hangUps, 1);
        // The failure has settled the call, so its timeout must not be left to fire later.
        QVERIFY(!frame->calls()->outboundCallTimeoutArmed());

        // Someone else's call fails while this user is in the room's conference.
        delete AppMessage::current();
        // The earlier message was deleted first, so what is read next is new. This frame has no
        // reason_label, which brings up the general text.
        r.realtime->broadcast(r.channel(), QStringLiteral("room.call.failed"), QJsonObject{{"room_id", 7}});
        QTRY_COMPARE(shownMessage(), QStringLiteral("相手先に接続できませんでした。"));
        // Still 1: the first frame settled this screen's own call, and a later one must not hang
        // up the conference the user is in.
        QCOMPARE(hangUps, 1);
    }

    // The calling banner in the room: participants polled at once, a tap joins the group call;
    // "room.call.started" refreshes it; paused stops the poll, resumed fetches at once.
    void callingBannerInTheRoom()
    {
        // count is captured by reference and read at each request, so changing it alters the next
        // poll's answer without setting a new handler.
        FakeRoom r;
        int count = 3;
        r.hub.on("GET", participantsPath).handle([&count](const RecordedRequest &) {
            return FakeAnswer::json(200, QJsonObject{{"participants", people(count)}});
        });
        r.hub.on("GET", callTargetPath).replyJson(200, QJsonObject{{"conference_number", "9001"}});
        r.hub.on("GET", telephonyPath).reply(200, R"({"schedule_enabled":true,"schedule_is_open_now":false})");
        UiTestWindow w(QSize(720, 560));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        ChatRoomFrame *frame = frameOf(s);
        QTRY_COMPARE(frame->callingBanner()->avatarCount(), 3);
        QVERIFY(frame->callingBanner()->isVisibleTo(s));
        // Three people fit among the five avatars, so there is no number for the rest.
        QCOMPARE(frame->callingBanner()->moreText(), QString());
        // The calling banner stands above the participant bar, and there is no phone hint since
        // the room has a number.
        QCOMPARE(bands(s), QStringList({"callingBanner", "participantBar"}));
        QTRY_VERIFY(frame->businessClosed());
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("room_calling_banner"));

        count = 7;
        // Taken just before the frame, so that the wait below asks for at least one poll beyond
        // those already made.
        const int polls = r.hub.requestCount("GET", participantsPath);
        r.realtime->broadcast(r.channel(), QStringLiteral("room.call.started"), QJsonObject{{"room_id", 7}});
        QVERIFY(r.hub.waitForRequests("GET", participantsPath, polls + 1));
        // Seven people, five avatars, so 7 - 5 = "+2".
        QTRY_COMPARE(frame->callingBanner()->moreText(), QStringLiteral("+2"));
        QCOMPARE(frame->callingBanner()->avatarCount(), 5);

        QTest::mouseClick(frame->callingBanner(), Qt::LeftButton);
        // The tap places no call itself: it leaves a request with the conference number from the
        // call-target answer, and the room stays on top.
        QTRY_VERIFY(OutgoingCallRequest::notifier().value().has_value());
        QCOMPARE(OutgoingCallRequest::notifier().value()->number, QStringLiteral("9001"));
        QCOMPARE(w.navigator()->topPage(), s);

        AppLifecycle::instance().emitPausedForTests();
        const int paused = r.hub.requestCount("GET", participantsPath);
        // Moves the virtual clock, so a poll that was still running would come due at once without
        // the test waiting for it.
        Clock::advance(40000);
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.hub.requestCount("GET", participantsPath), paused);
        // Set before the resume, so the first fetch after it finds nobody and the banner has to
        // go.
        count = 0;
        AppLifecycle::instance().emitResumedForTests();
        QVERIFY(r.hub.waitForRequests("GET", participantsPath, paused + 1));
        QTRY_VERIFY(!frame->callingBanner()->isVisibleTo(s));
    }

    // "外線に発信" from the bar: the dialog, then the queue route, and back to the shell.
    void outsideCallFromTheBar()
    {
        // The queue mode and the call target have to be answered before the click, since the route
        // is chosen from them once the number has been entered.
        FakeRoom r;
        r.hub.on("GET", "/api/me/organization").replyJson(200, QJsonObject{{"organization", QJsonObject{{"id", 3}}}});
        r.hub.on("GET", telephonyPath).replyJson(200, QJsonObject{{"incoming_mode", "queue"}});
        r.hub.on("GET", callTargetPath)
            .replyJson(200, QJsonObject{{"conference_number", "9001"}, {"sip_uri", "sip:7@pbx.example"}});
        UiTestWindow w;
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QTest::mouseClick(s->actionButton(ChatRoomScreen::RoomAction::outsideCall), Qt::LeftButton);
        OutsideNumberDialog *dialog = nullptr;
        // The dialog may appear only after some turns of the event loop; the pointer is assigned
        // inside the check and looked up anew on each retry.
        QTRY_VERIFY((dialog = w.window->findChild<OutsideNumberDialog *>()));
        QTest::keyClicks(dialog->field(), QStringLiteral("09012345678"));
        dialog->button(OutsideNumberDialog::callIndex)->click();
        // Placing the call leaves the room, so the shell's home page is on top again.
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
        QVERIFY(OutgoingCallRequest::notifier().value().has_value());
        // What is dialled has "*87#" in front of the number typed, while displayDestination keeps
        // the plain number for showing to the user.
        QCOMPARE(OutgoingCallRequest::notifier().value()->number, QStringLiteral("*87#09012345678"));
        QCOMPARE(OutgoingCallRequest::notifier().value()->displayDestination.value_or(QString()),
                 QStringLiteral("09012345678"));
    }

    // The park pickup asks with exactly the slot that will be dialled.
    void parkPickupDialog()
    {
        // The slot goes in as 12 and is checked twice, in the question and in the number
        // requested, so the two cannot drift apart.
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        // The task waits for the user's answer, so awaiting it here would block; the dialog has to
        // be up by the time it first waits, as the next line looks for it once.
        fireAndForget(QStringLiteral("test.park"), frameOf(s)->calls()->confirmParkPickup(12));
        auto *dialog = w.window->findChild<InWindowDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->accessibleName(), QStringLiteral("パーク保留を取得"));
        QCOMPARE(dialog->content()->property("text").toString(),
                 QStringLiteral("スロット 12 のパーク保留を取得します。よろしいですか？"));
        QCOMPARE(dialog->button(1)->text(), QStringLiteral("取得"));
        // Button 1 is the confirming one, as its label "取得" has just shown; the pickup is
        // requested only after this click.
        dialog->button(1)->click();
        QTRY_VERIFY(OutgoingCallRequest::notifier().value().has_value());
        QCOMPARE(OutgoingCallRequest::notifier().value()->number, QStringLiteral("12"));
        QCOMPARE(w.navigator()->topPage(), s);
    }
};

APP_TEST(TestRoomFrame);
#include "test_room_frame.moc"
