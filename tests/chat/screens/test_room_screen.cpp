/*
 * Drives a whole chat room screen inside a test window against a fake server and checks what the
 * user would see and what requests go out. A test fills a FakeRoom with messages, opens the screen
 * through openRoom or the navigator, waits on the screen's logic or list with waitFor, and then
 * acts through real mouse, key and wheel events. Answers can be held at the hub and released
 * later, which makes passing states such as loading observable. Live messages arrive through the
 * fake realtime channel, so tests that post one wait for the subscription first. Some tests also
 * save screenshots along the way.
 */
#include "rich_room.h"
#include "room_fixture.h"
#include "room_screen_helpers.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/user_profile_sheet.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/jump_to_latest_button.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_view.h"
#include "core/theme/app_theme.h"
#include "fake_file_picker.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/app_message.h"

#include <QAccessibleActionInterface>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace RoomTest;

namespace {
// Asks for more than the "list" state: maxExtent is the end value of the scroll bar, so it is
// above 0 once the rows overflow the view. A room with a single short message may never get there,
// which is why tests with one post also accept a model count of 1.
bool listReady(ChatRoomScreen *s)
{
    return s->bodyState() == QLatin1String("list") && s->messageList()->maxExtent() > 0;
}

// Clicks at a point of a row of the list.
void clickRow(ChatRoomScreen *s, int row, const QPoint &inRow, Qt::MouseButton button = Qt::LeftButton)
{
    // inRow is relative to the row's top left, the same space as the rects of the row's layout.
    // The row has to be scrolled into view beforehand, because the click lands at a viewport
    // position.
    const QRect rect = s->messageList()->rowRect(row);
    QTest::mouseClick(s->messageList()->viewport(), button, {}, rect.topLeft() + inRow);
}

// Scrolls the list as the user does (a wheel turn, which ends any settling at the end), then to
// the offset.
void userScrollTo(MessageListView *list, int value)
{
    const QPoint at = list->viewport()->rect().center();
    // An angle delta of 120 is one wheel notch upwards. How far that notch moves the list does not
    // matter, since setValue below fixes the final offset; it is sent first because a list that is
    // still settling would move back to its end.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);
    list->verticalScrollBar()->setValue(value);
}

// The room open in an active window with its members, and the text typed into the focused
// composer (null when any of it did not come).
ChatRoomScreen *openTyping(UiTestWindow &w, const QString &typed)
{
    // Focus is real only in an active window, and the tests compare QApplication::focusWidget()
    // with the text field, so exposure and activation come before setFocus.
    if (!w.exposed()) {
        return nullptr;
    }
    w.window->activateWindow();
    if (!QTest::qWaitForWindowActive(w.window.get())) {
        return nullptr;
    }
    ChatRoomScreen *s = openRoom(w, room());
    // The mention candidates are drawn from the members, so text typed before all 3 are loaded
    // could show an incomplete list.
    if (!waitFor([&] { return s->logic()->members()->users().size() == 3; })) {
        return nullptr;
    }
    s->composer()->textEdit()->setFocus();
    s->composer()->textEdit()->insertPlainText(typed);
    return s;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, so a test that leaves global
// state changed has to stay at the end. A slot with the suffix _data supplies the rows for the
// slot of the same name.
class TestRoomScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    }
    // Runs before each test function and again before each data row. It clears what is shared by
    // the whole process: the log that openingContract searches, the image cache whose size
    // richRoom waits on, and a message still showing from an earlier test.
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
        ImageLoader::instance().clearForTests();
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }

    // The one way in: the room on top is not opened again; below the top it is.
    void openingContract()
    {
        // Locals are destroyed in reverse order, so with the room declared before the window the
        // screen is gone before the fake server it talks to. The other tests keep the same order.
        FakeRoom r;
        UiTestWindow w;
        QVERIFY(w.exposed());
        bool closed = false;
        // The starting text is a valid QVariant, so finding it invalid later proves that the
        // opener really assigned an empty result and did not just leave the variable alone.
        QVariant result = QStringLiteral("untouched");
        // The coroutine writes through its reference parameters after it resumes, so the flags and
        // results passed in must outlive the open. It captures nothing and takes the navigator as
        // a parameter, which keeps it independent of the lambda object.
        auto opener = [](Navigator *n, bool &done, QVariant &value) -> QCoro::Task<> {
            value = co_await ChatRoomScreen::openWithNavigator(n, room());
            done = true;
        };
        // A QCoro task starts running at the call and goes on until it first has to wait. The push
        // has therefore happened when the depth is compared on the next line, without an event
        // loop turn.
        auto first = opener(w.navigator(), closed, result);
        QCOMPARE(w.navigator()->depth(), 2);
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("chat-room/7"));
        QCOMPARE(ChatRoomScreen::routeNameFor(7), QStringLiteral("chat-room/7"));

        bool again = false;
        QVariant againResult = QStringLiteral("untouched");
        auto second = opener(w.navigator(), again, againResult);
        QVERIFY(again); // complete at once, nothing pushed
        QVERIFY(!againResult.isValid());
        QCOMPARE(w.navigator()->depth(), 2);
        // The depth alone would not tell why nothing was pushed; the log line shows that the open
        // was turned down because the same room was on top.
        QVERIFY(DebugLogger::instance().recentForTests().contains(
            QStringLiteral("ChatRoomScreen.open: 既に同じルームを開いているため二重に開かない roomId=7")));

        // Another page (the room's settings) on top: a second screen of the room is pushed.
        auto *settings = new QWidget;
        // The lambda here is a temporary that dies at the end of the statement while its coroutine
        // is still suspended in push. Navigator and page are passed as arguments, which live in
        // the coroutine's frame; captures would dangle.
        fireAndForget(QStringLiteral("test.push"), [](Navigator *n, QWidget *p) -> QCoro::Task<> {
            co_await n->push(p, QStringLiteral("room-settings"));
        }(w.navigator(), settings));
        bool third = false;
        QVariant thirdResult;
        auto third_ = opener(w.navigator(), third, thirdResult);
        // The count is the first page, the room, the settings page and the second screen of the
        // room: 1 + 1 + 1 + 1 = 4.
        QCOMPARE(w.navigator()->depth(), 4);
        QVERIFY(!third);

        // A caller awaiting the open resumes when the screen is left, with nothing.
        QVERIFY(w.navigator()->pop());
        QVERIFY(third);
        QVERIFY(!thirdResult.isValid());
        // This pop takes away the settings page and the next one the first room screen, going from
        // 3 to 2 to 1. Only the latter lets the first opener finish.
        QVERIFY(w.navigator()->pop());
        QVERIFY(w.navigator()->pop());
        QVERIFY(closed);
        QVERIFY(!result.isValid());
    }

    void actionsByRoomKind_data()
    {
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QStringList>("actions");
        // The columns are secret, phone and the expected tooltips in their order on the bar. A
        // number adds 外線に発信 between the call and the files, and a secret room loses ルーム設定.
        QTest::newRow("group room with a number")
            << false << true << QStringList{"メッセージを検索", "みんなで通話", "外線に発信", "ファイル", "ルーム設定"};
        QTest::newRow("group room without a number")
            << false << false << QStringList{"メッセージを検索", "みんなで通話", "ファイル", "ルーム設定"};
        QTest::newRow("secret direct message")
            << true << false << QStringList{"メッセージを検索", "みんなで通話", "ファイル"};
    }
    void actionsByRoomKind()
    {
        QFETCH(bool, secret);
        QFETCH(bool, phone);
        QFETCH(QStringList, actions);
        FakeRoom r;
        UiTestWindow w;
        // room() takes the phone flag first and the secret flag second, the reverse of the column
        // order. Both are bool, so a swap would compile without a word.
        ChatRoomScreen *s = openRoom(w, room(phone, secret));
        QStringList tips;
        for (QToolButton *b : s->topBar()->findChildren<QToolButton *>()) {
            // isHidden() tells whether the button itself was hidden, not whether it is on screen
            // at this moment, so the check does not depend on the window being exposed.
            if (b != s->topBar()->backButton() && !b->isHidden() && !b->toolTip().isEmpty()) {
                tips << b->toolTip();
            }
        }
        QCOMPARE(tips, actions);
        // An action that the room does not offer has no button at all, so null is the expected
        // answer here and not a hidden widget.
        QCOMPARE(s->actionButton(ChatRoomScreen::RoomAction::settings) != nullptr, !secret);
        QCOMPARE(s->actionButton(ChatRoomScreen::RoomAction::outsideCall) != nullptr, phone);
        QCOMPARE(s->topBar()->title(), QStringLiteral("営業部"));
    }

    void bodyStates()
    {
        FakeRoom r;
        // The held answer keeps the screen in its loading state for as long as the test needs. An
        // immediate 500 could turn it into the error state before the first comparison.
        auto &pages = r.hub.on("GET", r.messagesPath()).reply(500, "{}").hold();
        Q_UNUSED(pages);
        UiTestWindow w;
        ChatRoomScreen *s = openRoom(w, room());
        QCOMPARE(s->bodyState(), QStringLiteral("loading"));
        // The request has to have reached the hub before the release, otherwise there would be
        // nothing to let go.
        QVERIFY(r.hub.waitForHeld(1));
        r.hub.release();
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("error"); }));
        QCOMPARE(s->errorLabel()->text(), QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。"));
        QCOMPARE(s->retryButton()->text(), QStringLiteral("再読み込み"));
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_load_error"));
        // The retry shows the spinner, then the empty room.
        r.hub.on("GET", r.messagesPath()).handle(r.pages()).hold();
        // The handler for the message pages was replaced just before this click, so the retry
        // meets the working answer and not the 500 again.
        s->retryButton()->click();
        QCOMPARE(s->bodyState(), QStringLiteral("loading"));
        QVERIFY(r.hub.waitForHeld(1));
        r.hub.release();
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("empty"); }));
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_empty"));
        // From here on pages are answered without holding. The screen asks for the first page
        // again after subscribing, and that request would otherwise stay held.
        r.hub.on("GET", r.messagesPath()).handle(r.pages());
        // The live message needs a listener: posted before the subscription exists, it would not
        // reach the screen through the channel.
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        r.postLive(QStringLiteral("最初のメッセージ"));
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
    }

    // The send shortcuts of the text field.
    void sendShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
        QTest::newRow("Meta+Enter") << int(Qt::Key_Return) << int(Qt::MetaModifier) << true;
        // The keypad's key is Key_Enter, not Key_Return, and it comes with KeypadModifier. The
        // screen must accept both keys and disregard that modifier, or sending would fail from the
        // keypad.
        QTest::newRow("Ctrl+keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << true;
        QTest::newRow("Meta+keypad Enter") << int(Qt::Key_Enter) << int(Qt::MetaModifier | Qt::KeypadModifier) << true;
        // Ctrl together with Shift, and in the row after next with Alt, must not send: testing
        // merely that Ctrl is among the modifiers would be too loose.
        QTest::newRow("Shift+Ctrl+Enter")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
        QTest::newRow("Alt+Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::AltModifier | Qt::ControlModifier) << false;
        QTest::newRow("Enter alone") << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << false;
    }
    void sendShortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        FakeRoom r;
        UiTestWindow w;
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        // The first load is finished before the keys are pressed, so its own request does not
        // disturb the quiet period that the non-sending rows wait for.
        QVERIFY(waitFor([&] { return !s->logic()->timeline()->isLoading(); }));
        ComposerTextEdit *edit = s->composer()->textEdit();
        edit->setFocus();
        edit->insertPlainText(QStringLiteral("こんにちは"));
        QTest::keyClick(edit, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        if (sends) {
            QVERIFY(r.hub.waitForRequests("POST", "/api/chat/send", 1));
            QCOMPARE(r.hub.lastRequest("POST", "/api/chat/send").jsonObject().value("message").toString(),
                     QStringLiteral("こんにちは"));
            // The request is seen at the hub before its answer is handled on the screen. The field
            // is compared after sending has ended, when the text has been cleared.
            QVERIFY(waitFor([&] { return !s->logic()->composer()->isSending(); }));
            QCOMPARE(edit->toPlainText(), QString());
        } else {
            // That nothing is sent can be shown only by letting some time pass; counting requests
            // right after the key press could miss one still on its way.
            QVERIFY(r.hub.quietFor());
            QCOMPARE(r.hub.requestCount("POST", "/api/chat/send"), 0);
            // The modifiers must be 0 as well, because the Shift+Ctrl and Alt+Ctrl rows also use
            // Key_Return. Enter alone is the one case whose text is checked: it adds a line break
            // at the cursor.
            if (key == Qt::Key_Return && modifiers == 0) {
                QCOMPARE(edit->toPlainText(), QStringLiteral("こんにちは\n"));
            }
        }
    }

    void shortcutWhileEditingSaves()
    {
        FakeRoom r;
        // Posted as the user's own message, which is then the one that gets edited. It is the
        // first of the room and has id 1, hence the path ending in /1 below.
        r.post(QStringLiteral("元の文"), me);
        UiTestWindow w;
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->logic()->timeline()->model()->count() == 1; }));
        QVERIFY(s->logic()->composer()->startEdit(s->logic()->timeline()->model()->at(0)));
        ComposerTextEdit *edit = s->composer()->textEdit();
        QCOMPARE(edit->toPlainText(), QStringLiteral("元の文"));
        QVERIFY(s->composer()->cancelEditButton()->isVisible());
        QVERIFY(!s->composer()->optionsButton()->isEnabled());
        edit->setFocus();
        // Inserting replaces the selection. Without selecting the old text first, the new one
        // would be added to it and the saved content would not match.
        edit->selectAll();
        edit->insertPlainText(QStringLiteral("直した文"));
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(r.hub.waitForRequests("PUT", "/api/chat/messages/1", 1));
        QCOMPARE(r.hub.lastRequest("PUT", "/api/chat/messages/1").jsonObject().value("content").toString(),
                 QStringLiteral("直した文"));
        // The edit mode ends when the answer has been handled, and the row is compared after that.
        // The last check makes sure the shortcut did not also send the text as a new message.
        QVERIFY(waitFor([&] { return !s->logic()->composer()->draft().editingMessage(); }));
        QCOMPARE(s->logic()->timeline()->model()->at(0).content, QStringLiteral("直した文"));
        QCOMPARE(r.hub.requestCount("POST", "/api/chat/send"), 0);
    }

    // Picking a member in the composer's candidate list.
    void mentionPicking()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openTyping(w, QStringLiteral("hello @山"));
        QVERIFY(s);
        ComposerTextEdit *edit = s->composer()->textEdit();
        QListWidget *list = s->composer()->mentionList();
        QVERIFY(list->isVisible());
        // Two of the three members have names starting with 山, so the text after the "@" filters
        // the list.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("山田"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("山田太郎"));
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_mention_candidates"));
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the list widget around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田 "));
        // The cursor stands behind the inserted space: "hello " is 6 characters, "@" makes 7, the
        // two of the name 9 and the space 10.
        QCOMPARE(edit->textCursor().position(), 10);
        QVERIFY(!list->isVisible());
        // The keys typed next go into the composer, after the name.
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("san"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田 san"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(r.hub.waitForRequests("POST", "/api/chat/send", 1));
        const QJsonObject body = r.hub.lastRequest("POST", "/api/chat/send").jsonObject();
        // The body names the picked member by id, here 2 for 山田, while the message text keeps the
        // written name.
        QCOMPARE(body.value("mentions").toArray(), QJsonArray{2});
        QVERIFY(!body.contains("mention_all"));

        // "@" alone offers everyone and the members.
        edit->insertPlainText(QStringLiteral("@"));
        QVERIFY(list->isVisible());
        QCOMPARE(list->item(0)->text(), QStringLiteral("@all（全員に通知）"));
        // The entry for everyone plus the 3 members makes 4. Picking the first one inserts the
        // short "@all " and not its longer label.
        QCOMPARE(list->count(), 4);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(edit->toPlainText(), QStringLiteral("@all "));
        QCOMPARE(QApplication::focusWidget(), edit);
    }

    // The candidates without a mouse, as in any completer: Up and Down in the text choose a row
    // (the focused one for assistive technology), Enter picks it, Escape closes the list, and a
    // row's accessible "Press" picks its member.
    void mentionPickingWithoutAMouse()
    {
        FakeRoom r;
        UiTestWindow w;
        ChatRoomScreen *s = openTyping(w, QStringLiteral("hello @山"));
        QVERIFY(s);
        ComposerTextEdit *edit = s->composer()->textEdit();
        QListWidget *list = s->composer()->mentionList();
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QVERIFY(rows);
        // Reads the choice the way assistive technology does, through the list's focused child. It
        // gives an empty string unless that child is a list item that also reports itself as
        // focused, so a mere highlight would not pass.
        auto chosen = [&] {
            QAccessibleInterface *focused = rows->focusChild();
            const bool row = focused && focused->role() == QAccessible::ListItem && focused->state().focused;
            return row ? focused->text(QAccessible::Name) : QString();
        };
        QCOMPARE(chosen(), QString());
        // With two rows the keys run round both ends: the third Down goes from the last row to the
        // first, and the Up after it from the first to the last.
        const QList<std::pair<Qt::Key, QString>> keys{
            {Qt::Key_Down, "山田"}, {Qt::Key_Down, "山田太郎"}, {Qt::Key_Down, "山田"}, {Qt::Key_Up, "山田太郎"}};
        for (const auto &[key, name] : keys) {
            QTest::keyClick(edit, key);
            QCOMPARE(chosen(), name);
            // While the candidates are open the arrows must not move into the text or take the
            // focus away; otherwise the next typed key would land elsewhere.
            QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山"));
            QCOMPARE(QApplication::focusWidget(), edit);
        }
        // The chosen row's icon stays visible on its highlight: drawn in the highlight's text
        // colour, not in the highlight's own.
        const QImage chosenIcon = list->currentItem()->icon().pixmap(QSize(18, 18), QIcon::Selected).toImage();
        int ink = 0;
        for (int y = 0; y < chosenIcon.height(); ++y) {
            for (int x = 0; x < chosenIcon.width(); ++x) {
                const QColor c = chosenIcon.pixelColor(x, y);
                // Counts the nearly opaque pixels. The soft edges of the drawing, with an alpha of
                // 200 or less, are left out of the colour comparison. rgb() drops the alpha, so
                // just the colours are compared.
                ink += c.alpha() > 200 ? 1 : 0;
                QVERIFY(c.alpha() <= 200 || c.rgb() == list->palette().color(QPalette::HighlightedText).rgb());
            }
        }
        // A fully transparent icon would pass the loop above without one comparison, so some drawn
        // pixels are required.
        QVERIFY(ink > 0);
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_mention_chosen"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田太郎 "));
        QVERIFY(!list->isVisible());
        QCOMPARE(QApplication::focusWidget(), edit);
        // Without the list Enter is a new line again.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田太郎 \n"));

        QTest::keyClicks(edit, QStringLiteral("@"));
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 4);
        // Escape closes the candidates and nothing else: the text stays and so does the room.
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!list->isVisible());
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田太郎 \n@"));
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("chat-room/7"));
        QCOMPARE(QApplication::focusWidget(), edit);
        // The list stays closed for the "@" that Escape dismissed. Deleting it and typing a new
        // one brings the candidates back.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QStringLiteral("@"));
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 4);
        // Index 0 is the entry for everyone, so 山田 at index 2 is the second of the members.
        QAccessibleInterface *row = rows->child(2);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("山田"));
        QVERIFY(row->actionInterface());
        QCOMPARE(row->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello @山田太郎 \n@山田 "));
        QVERIFY(!list->isVisible());
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(r.hub.waitForRequests("POST", "/api/chat/send", 1));
        // The ids follow the order of the names in the text: 山田太郎 (3) was picked first, 山田 (2)
        // second. The extra parentheses keep the macro from splitting its arguments at the comma
        // inside the braces.
        QCOMPARE(r.hub.lastRequest("POST", "/api/chat/send").jsonObject().value("mentions").toArray(),
                 (QJsonArray{3, 2}));
    }

    // Every kind of row, with pictures from the hub; the screenshots are looked at.
    void richRoom()
    {
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        UiTestWindow w(QSize(560, 1400));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(waitFor([&] { return listReady(s); }));
        // Members are loaded separately from the messages, so the list being ready says nothing
        // about them.
        QVERIFY(waitFor([&] { return s->logic()->members()->users().size() == 3; }));
        const MessageListModel *model = s->logic()->timeline()->model();
        QCOMPARE(model->count(), 10);

        // The image proxy request carries the token; the avatar requests do not.
        QVERIFY(r.hub.waitForRequests("GET", QStringLiteral("/api/image/rooms/7/photo.png"), 1));
        QCOMPARE(r.hub.lastRequest("GET", QStringLiteral("/api/image/rooms/7/photo.png")).header("Authorization"),
                 QByteArray("Bearer tok-room"));
        QVERIFY(r.hub.waitForRequests("GET", QStringLiteral("/api/profile/avatar/1"), 1));
        QVERIFY(!r.hub.lastRequest("GET", QStringLiteral("/api/profile/avatar/1")).hasHeader("Authorization"));
        QVERIFY(waitFor([&] {
            return layoutOf(s, 4).attachmentTexts() == QStringList{QStringLiteral("画像を読み込めませんでした")};
        }));
        // value(0) gives an empty string while the row has no attachment text yet, so the wait
        // keeps polling where an index access would fail.
        QVERIFY(waitFor([&] { return layoutOf(s, 3).attachmentTexts().value(0) == QLatin1String("[image]"); }));
        QVERIFY(waitFor([&] { return ImageLoader::instance().cachedBytes() > 0; }));
        TestEnv::drainEvents();
        s->messageList()->verticalScrollBar()->setValue(0);
        // The scroll to the top asks for page 2, which is empty.
        QVERIFY(
            waitFor([&] { return !s->logic()->timeline()->hasMore() && !s->logic()->timeline()->isLoadingMore(); }));
        QCoreApplication::processEvents();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_rich_top"));
        s->messageList()->verticalScrollBar()->setValue(s->messageList()->maxExtent());
        QCoreApplication::processEvents();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_rich_bottom"));

        // The folded text unfolds on its toggle.
        showRow(s, 7);
        // The toggle's place is taken from the folded layout, and after the click the layout is
        // fetched again: the text goes from 6 shown lines to all 9, and the label changes to
        // folding it back.
        const MessageRowLayout &folded = layoutOf(s, 7);
        QCOMPARE(folded.foldToggleText(), QStringLiteral("全文を表示"));
        QCOMPARE(folded.shownTextLines(), 6);
        clickRow(s, 7, folded.foldToggleRect().center());
        QVERIFY(model->isExpanded(7));
        QCOMPARE(layoutOf(s, 7).foldToggleText(), QStringLiteral("折りたたむ"));
        QCOMPARE(layoutOf(s, 7).shownTextLines(), 9);

        // A phone number in the text is a target of its own (the chat variant, a room with a number).
        showRow(s, 1);
        const MessageRowLayout &withPhone = layoutOf(s, 1);
        // Starts at -1 so that a text in which no number was recognised fails the check after the
        // loop before the index is used.
        int phoneSpan = -1;
        for (int i = 0; i < withPhone.spans().size(); ++i) {
            if (withPhone.spans()[i].phone) {
                phoneSpan = i;
            }
        }
        QVERIFY(phoneSpan >= 0);
        // A tapped number asks before it is called from the room's number.
        QSignalSpy activated(s, &ChatRoomScreen::callTargetActivated);
        clickRow(s, 1, withPhone.spanRect(phoneSpan).center());
        QCOMPARE(activated.count(), 1);
        // The second argument of the signal is the hit target; its number must be the one the
        // dialog shows, so the user confirms what was actually tapped.
        QCOMPARE(activated.at(0).at(1).value<MessageHitTarget>().phone, QStringLiteral("0312345678"));
        auto *confirm = w.window->findChild<InWindowDialog *>(QStringLiteral("tappedNumberDialog"));
        QVERIFY(confirm);
        QCOMPARE(confirm->findChild<PlainLabel *>(QStringLiteral("tappedNumber"))->text(),
                 QStringLiteral("0312345678"));
        confirm->done(0);
        TestEnv::drainEvents();

        // The sender's avatar opens the profile sheet.
        r.hub.on("GET", QStringLiteral("/api/chat/room/7/users/2"))
            .replyJson(200, QJsonObject{{"id", 2},
                                        {"name", "山田"},
                                        {"role", "admin"},
                                        {"avatar_url", r.hub.baseUrl() + "/api/profile/avatar/2"}});
        // The answer for this user is registered before the click, because the sheet starts
        // loading when it opens. Its role "admin" must come out as the label 管理者.
        clickRow(s, 1, withPhone.avatarRect().center());
        auto *sheet = w.window->findChild<UserProfileSheet *>();
        QVERIFY(sheet);
        QVERIFY(waitFor([&] { return !sheet->isLoading(); }));
        QCOMPARE(sheet->roleText()->text(), QStringLiteral("管理者"));
        QVERIFY(r.hub.waitForRequests("GET", QStringLiteral("/api/profile/avatar/2"), 1));
        TestEnv::drainEvents();
        QCoreApplication::processEvents();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_profile_sheet"));
        sheet->cancel();
    }

    void composerStatesScreenshot()
    {
        FakeRoom r;
        r.post(QStringLiteral("返信先のメッセージ"));
        UiTestWindow w(QSize(560, 700));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        // One short post need not overflow the view, so listReady alone might never become true
        // here.
        QVERIFY(waitFor([&] { return listReady(s) || s->logic()->timeline()->model()->count() == 1; }));
        QVERIFY(s->logic()->composer()->startReply(s->logic()->timeline()->model()->at(0)));
        s->logic()->composer()->setNotifyNow(true);
        // The folder and the file in it are removed when this object goes out of scope, so it has
        // to live until the end of the test, past the picking and the screenshot.
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("見積書（最終版）.pdf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 fake");
        f.close();
        auto &picker = FakeFilePicker::install();
        // The answer is set before pickFiles is started, since the fake gives it in place of a
        // dialog that a user would close.
        picker.setAnswer(QStringList{f.fileName()});
        TestEnv::await(s->logic()->composer()->pickFiles());
        QCOMPARE(picker.lastOptions().multiple, true);
        QCOMPARE(s->logic()->composer()->draft().pendingFiles().size(), 1);
        QVERIFY(s->composer()->cancelReplyButton()->isVisible());
        QVERIFY(s->composer()->notifyNowChip()->isChecked());
        // The options button carries the chosen state as a property of its own, checked separately
        // from the chip.
        QCOMPARE(s->composer()->optionsButton()->property("notifyDot").toBool(), true);
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_composer"));
    }

    // The "notify now" chip is tinted in the primary colour while chosen and plain again after.
    void notifyNowChipTintFollowsTheChoice()
    {
        FakeRoom r;
        r.post(QStringLiteral("こんにちは"));
        UiTestWindow w(QSize(560, 700));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return listReady(s) || s->logic()->timeline()->model()->count() == 1; }));
        QToolButton *chip = s->composer()->notifyNowChip();
        // Reads the palette afresh at each call; a colour stored once would not show the change.
        const auto colour = [chip] { return chip->palette().color(QPalette::ButtonText); };
        s->logic()->composer()->setNotifyNow(true);
        // The check state is polled, so the test does not rely on the chip following the logic
        // within the same call.
        QTRY_VERIFY(chip->isChecked());
        QCOMPARE(colour(), QColor::fromRgba(ThemeColors::primary));
        s->logic()->composer()->setNotifyNow(false);
        QTRY_VERIFY(!chip->isChecked());
        QCOMPARE(colour(), QColor(0x33, 0x33, 0x33));
    }

    // Reading above the end: a live message shows the button with its count.
    void jumpButtonWithCount()
    {
        FakeRoom r;
        r.postMany(40);
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return listReady(s); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        // The catch-up after subscribing has been answered without the message below.
        QVERIFY(waitFor([&] { return r.pageRequests(1) == 2; }));
        // The list must have come to rest at its end first, or the offset taken from maxExtent on
        // the next line could be based on a layout still changing.
        QVERIFY(waitFor([&] { return s->messageList()->distanceToEnd() == 0; }));
        userScrollTo(s->messageList(), s->messageList()->maxExtent() - 500);
        QVERIFY(waitFor([&] { return s->jumpButton()->isVisible(); }));
        QCOMPARE(s->jumpButton()->accessibleName(), QStringLiteral("最新のメッセージへ移動"));
        r.postLive(QStringLiteral("新しいメッセージ"));
        // The 40 posted messages and the live one make 41. The model and the count of new messages
        // are waited for separately, as one may follow the other.
        QVERIFY(waitFor([&] { return s->logic()->timeline()->model()->count() == 41; }));
        QVERIFY(waitFor([&] { return s->logic()->timeline()->newMessageCount() == 1; }));
        QCOMPARE(s->jumpButton()->accessibleName(), QStringLiteral("新着 1 件。最新のメッセージへ移動"));
        // The reader was 500 above the end and the message is added below, so the distance must
        // stay large: a new message may not pull the view down.
        QVERIFY(s->messageList()->distanceToEnd() > 300);
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_jump_button"));
        s->jumpButton()->click();
        // The button goes away with the click itself, while the way to the end may take time and
        // is waited for with a limit of its own.
        QVERIFY(!s->jumpButton()->isVisible());
        QVERIFY(waitFor([&] { return s->messageList()->distanceToEnd() == 0; }, 3000));
        QCOMPARE(s->logic()->timeline()->newMessageCount(), 0);
    }

    // While an older page loads, its spinner is a row of its own above the first message.
    void olderPageSpinnerHasItsOwnRow()
    {
        FakeRoom r;
        r.postMany(60);
        r.hub.on("GET", r.messagesPath()).handle([&r](const RecordedRequest &req) {
            FakeAnswer answer = r.pageAnswer(req);
            // Holds back page 2 alone. Page 1 is answered normally, so the room opens and the
            // spinner appears when scrolling to the top asks for older messages.
            if (req.queryValue("page") == QLatin1String("2")) {
                answer.held();
            }
            return answer;
        });
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return listReady(s); }));
        QVERIFY(waitFor([&] { return s->messageList()->distanceToEnd() == 0; }));
        userScrollTo(s->messageList(), 0);
        QVERIFY(r.hub.waitForHeld(1));
        QVERIFY(waitFor([&] { return s->logic()->timeline()->isLoadingMore(); }));
        TestEnv::drainEvents();
        const QAbstractItemModel *rows = s->messageList()->model();
        // The first page brings 50 of the 60 messages, and the spinner adds one row: 51. Once page
        // 2 is in, the spinner is gone and 60 rows remain.
        QCOMPARE(rows->rowCount(), 51);
        QCOMPARE(rows->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("以前のメッセージを読み込み中"));
        const QRect spinner = s->messageList()->visualRect(rows->index(0, 0));
        // rowRect counts messages while the model's index counts rows. During loading, message 0
        // is therefore row 1 of the model, and the two rects must be different.
        const QRect first = s->messageList()->rowRect(0);
        QVERIFY(spinner.height() > 0);
        // QRect's bottom() is the last line inside the rect, so rows that touch still pass: a
        // spinner covering 0 to 39 with the first message starting at 40, for example.
        QVERIFY2(!first.intersects(spinner) && first.top() > spinner.bottom(),
                 qPrintable(QStringLiteral("spinner %1..%2, first row %3..%4")
                                .arg(spinner.top())
                                .arg(spinner.bottom())
                                .arg(first.top())
                                .arg(first.bottom())));
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_loading_older"));
        r.hub.release();
        QVERIFY(waitFor([&] { return !s->logic()->timeline()->isLoadingMore(); }));
        QCOMPARE(s->logic()->timeline()->model()->count(), 60);
        QCOMPARE(rows->rowCount(), 60);
        // Without the spinner both ways of counting meet again, so message 0 and row 0 have the
        // same rect.
        QCOMPARE(s->messageList()->rowRect(0), s->messageList()->visualRect(rows->index(0, 0)));
    }

    // A live message while at the end: appended, and the list stays at its end.
    void liveMessageAtTheEndSettles()
    {
        FakeRoom r;
        r.postMany(40);
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return listReady(s); }));
        QVERIFY(r.realtime->waitForSubscriptions(r.channel()));
        QVERIFY(waitFor([&] { return s->messageList()->distanceToEnd() == 0; }));
        const int extent = s->messageList()->maxExtent();
        // The 200 extra characters make the text wrap over several lines, so the list has to make
        // up for a tall new row and not a single line.
        r.postLive(QStringLiteral("とても長いメッセージ。") + QString(200, QChar(0x3042)));
        // Both conditions are needed together: the distance is already 0 before the message
        // arrives, and the grown extent alone would not show that the list followed.
        QVERIFY(
            waitFor([&] { return s->messageList()->maxExtent() > extent && s->messageList()->distanceToEnd() == 0; }));
        QVERIFY(!s->jumpButton()->isVisible());
    }

    // A room left open past midnight: the time of a message of the day before names its day.
    // (Last here: the clock stays virtual after it.)
    void bubbleTimesFollowTheClockPastMidnight()
    {
        // The clock is shared by the process, so it is switched just once if something else has
        // done so already.
        if (!Clock::isVirtual()) {
            Clock::useVirtualTime();
        }
        // Set before the screen is opened, so that the first layout already takes 5 January as
        // today and shows the times without a day.
        Clock::setVirtualNow(QDateTime(QDate(2026, 1, 5), QTime(23, 50)));
        FakeRoom r;
        r.post(QStringLiteral("遅くまでお疲れさまです")); // 2026-01-05 09:01
        r.post(QStringLiteral("お先に失礼します"), me);   // 09:02
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        TestEnv::drainEvents();
        QCOMPARE(layoutOf(s, 0).timeLineText(), QStringLiteral("09:01"));
        QCOMPARE(layoutOf(s, 1).timeLineText(), QStringLiteral("09:02 送信完了"));
        // 20 * 60 * 1000 ms are 20 minutes, taking the clock from 23:50 to 00:10 on 6 January.
        // Nothing else touches the room, so the new text must come from the screen noticing the
        // time.
        Clock::advance(20 * 60 * 1000);
        QVERIFY(waitFor([&] { return layoutOf(s, 0).timeLineText() == QLatin1String("1/5 09:01"); }));
        QCOMPARE(layoutOf(s, 1).timeLineText(), QStringLiteral("1/5 09:02 送信完了"));
    }
};

// Registers the class with the test runner. The .moc include has to follow the class, because a
// Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
APP_TEST(TestRoomScreen);
#include "test_room_screen.moc"
