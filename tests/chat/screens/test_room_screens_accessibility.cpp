#include "rich_room.h"
#include "room_fixture.h"
#include "room_screen_helpers.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/participants/chat_room_participants_screen.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/image_viewer_screen.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "chat/screens/search/message_search_page.h"
#include "chat/screens/settings/chat_room_ai_agent_screen.h"
#include "chat/screens/settings/chat_room_settings_screen.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/message_list_rows.h"
#include "chat/widgets/message_list_view.h"
#include "chat/widgets/message_time.h"
#include "chat/widgets/reaction_users_sheet.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/option_sheet.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/emoji_picker.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

using namespace RoomTest;

namespace {

QByteArray q(const char *text) { return QByteArray(text).replace('\'', '"'); }

// The rows a list reads, in order, as its model gives them.
QStringList modelRows(const QAbstractItemModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) {
        out << model->index(i, 0).data(Qt::AccessibleTextRole).toString().trimmed();
    }
    return out;
}

// The hub started and the chat variant signed in to it, for as long as session lives.
bool signedInAgainst(FakeHub &hub, std::optional<TestSession> &session)
{
    if (!hub.start()) {
        return false;
    }
    session.emplace(hub.baseUrl());
    session->signIn(QStringLiteral("tok"), 1, QStringLiteral("自分"));
    AppVariant::setCurrentForTests(AppVariantId::chat);
    return true;
}

// The routes every room management page asks for, with a few rows in each list.
void scriptRoomPages(FakeHub &hub)
{
    const QString room = QStringLiteral("/api/chat/room/7");
    const QString rooms = QStringLiteral("/api/chat/rooms/7");
    hub.on("GET", room + "/users")
        .reply(200, q("{'room':{'owner_user_id':1},'users':[{'id':1,'name':'自分','role':'owner'},"
                      "{'id':2,'name':'佐藤 花子','role':'admin'},{'id':3,'name':'鈴木 一郎','role':'member'}]}"));
    hub.on("GET", QStringLiteral("/api/me/organization/users"))
        .reply(200, q("{'members':[{'id':1,'name':'自分'},{'id':4,'name':'高橋 美咲'}]}"));
    hub.on("GET", room + "/devices")
        .reply(200, q("{'devices':[{'id':11,'label':'受付の電話','vendor':'Yealink','ring':true}]}"));
    hub.on("GET", room + "/device-candidates").reply(200, q("{'devices':[]}"));
    hub.on("GET", rooms + "/phone-number-request").reply(200, q("{'is_org_admin':true}"));
    hub.on("GET", rooms + "/telephony-mode").reply(200, q("{'has_phone_number':false}"));
    hub.on("GET", room).reply(200, q("{'room':{'id':7,'name':'営業部'}}"));
    hub.on("GET", room + "/webhooks").reply(200, q("{'webhooks':[]}"));
    hub.on("GET", room + "/files")
        .reply(200, q("{'files':[{'path':'rooms/7/b.pdf','name':'見積書.PDF','type':'file','size':1048575,"
                      "'category':'書類','user':{'name':'自分'}},{'path':'rooms/7/c.zip','name':'資料一式.zip',"
                      "'type':'file','size':10,'category':'ファイル'}]}"));
    hub.on("GET", rooms + "/ai-agent")
        .reply(200, q("{'settings':{},'provisioned':false,'default_first_message':'お電話ありがとうございます。',"
                      "'default_closing_message':'失礼いたします。','voices':[{'voice_id':'v2','name':'たろう'}],"
                      "'preset_templates':{'reception':{'label':'受付','system_prompt':'あなたは受付です。',"
                      "'first_message':'はい、受付です。','closing_message':'ありがとうございました。'}},"
                      "'capture_limits':{'fields':3,'purposes':2,'purpose_fields':2,'total':4}}"));
}

// The accessible item of a message row (a row of the MessageListModel).
QAccessibleInterface *messageItem(ChatRoomScreen *s, int row)
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(s->messageList());
    return list ? list->child(s->messageList()->rows()->listRow(row)) : nullptr;
}

QStringList childNames(QAccessibleInterface *iface)
{
    QStringList out;
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        out << iface->child(i)->text(QAccessible::Name);
    }
    return out;
}

QStringList actionsOf(QAccessibleInterface *iface)
{
    return iface && iface->actionInterface() ? iface->actionInterface()->actionNames() : QStringList();
}

// The child of the row's item with that name.
QAccessibleInterface *partNamed(ChatRoomScreen *s, int row, const QString &name)
{
    QAccessibleInterface *item = messageItem(s, row);
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(QAccessible::Name) == name) {
            return item->child(i);
        }
    }
    return nullptr;
}

// The first object under root, depth first, with that role (any for NoRole) and name (none:
// nullptr).
QAccessibleInterface *findAccessible(QAccessibleInterface *root, QAccessible::Role role, const QString &name,
                                     int depth = 0)
{
    if (!root || !root->isValid() || depth > 80 || root->state().invisible) {
        return nullptr;
    }
    if ((role == QAccessible::NoRole || root->role() == role) && root->text(QAccessible::Name) == name) {
        return root;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *found = findAccessible(root->child(i), role, name, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

QAccessibleInterface *findAccessible(QWidget *window, QAccessible::Role role, const QString &name)
{
    return findAccessible(QAccessible::queryAccessibleInterface(window), role, name);
}

// What the message list reports for a row: "press <kind> <index|phone|slot>" for a click's
// target, "menu <kind> <index>" for a secondary click's, "fold" when a text folded or unfolded.
QString effectOf(const char *what, const MessageHitTarget &t)
{
    QString out = QString::fromLatin1(what) + QLatin1Char(' ') + QString::number(int(t.kind)) + QLatin1Char(' ')
                  + QString::number(t.index);
    if (!t.phone.isEmpty()) {
        out += QLatin1Char(' ') + t.phone;
    }
    if (t.slot) {
        out += QLatin1Char(' ') + QString::number(t.slot);
    }
    return out;
}

// Runs the object's accessible action, as assistive technology does; false when it has none.
bool runAction(QAccessibleInterface *iface, const QString &action)
{
    QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action)) {
        return false;
    }
    actions->doAction(action);
    return true;
}

// Opens a room management page ("settings", "participants", "files", "agent") over the
// window's home and waits for its first answer.
QWidget *openRoomPage(UiTestWindow &w, FakeHub &hub, const QString &page)
{
    QWidget *context = w.home;
    ChatRoom r = room();
    if (page == "settings") {
        fireAndForget(QStringLiteral("test"), ChatRoomSettingsScreen::open(context, r));
    } else if (page == "participants") {
        fireAndForget(QStringLiteral("test"), ChatRoomParticipantsScreen::open(context, r));
    } else if (page == "files") {
        fireAndForget(QStringLiteral("test"), RoomFilesScreen::open(context, roomId));
    } else {
        fireAndForget(QStringLiteral("test"), ChatRoomAiAgentScreen::open(context, roomId));
    }
    if (!waitFor([&] { return hub.requestCount() > 0; })) {
        return nullptr;
    }
    QWidget *top = w.navigator()->topPage();
    if (auto *participants = qobject_cast<ChatRoomParticipantsScreen *>(top)) {
        if (!waitFor([&] {
                auto *members = participants->findChild<MemberList *>();
                return members && members->rowCount() == 3;
            })) {
            return nullptr;
        }
    } else if (auto *files = qobject_cast<RoomFilesScreen *>(top)) {
        if (!waitFor([&] { return files->listView()->model()->rowCount() == 2; })) {
            return nullptr;
        }
    }
    TestEnv::drainEvents();
    return top;
}

} // namespace

// Every chat screen read the way a screen reader reads it: every visible text, control and
// painted row named, with a role, and each painted list's rows in order.
class TestRoomScreensAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Tokyo");
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    void init()
    {
        TestEnv::reset();
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }
    void cleanup()
    {
        TestEnv::drainEvents();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // The room list: each tile a row with its name, its unread count and its last message.
    void roomList()
    {
        FakeHub hub;
        std::optional<TestSession> session;
        QVERIFY(signedInAgainst(hub, session));
        const QJsonArray rooms{QJsonObject{{"id", 1},
                                           {"name", "営業部"},
                                           {"flavor", "chat"},
                                           {"unread_count", 3},
                                           {"updated_at", "2026-01-05T09:00:00"},
                                           {"messages", QJsonArray{QJsonObject{{"content", "明日の件です"}}}}},
                               QJsonObject{{"id", 2},
                                           {"name", "総務"},
                                           {"flavor", "chat"},
                                           {"unread_count", 0},
                                           {"updated_at", "2026-01-04T09:00:00"}}};
        hub.on("GET", "/api/chat/room").replyJson(200, QJsonObject{{"rooms", rooms}});
        hub.on("GET", "/api/chat/dm").replyJson(200, QJsonObject{{"dms", QJsonArray{}}});
        UiTestWindow w(QSize(480, 720));
        auto *screen = new ChatRoomListScreen;
        fireAndForget(QStringLiteral("test"), w.navigator()->push(screen, QStringLiteral("chat")));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->roomTiles()->rowCount(), 2);
        TestEnv::drainEvents();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        const QStringList rows = modelRows(screen->roomTiles());
        QCOMPARE(reading.rows.mid(0, 2), rows);
        QVERIFY2(rows.value(0).contains(QStringLiteral("営業部")) && rows.value(0).contains(QStringLiteral("3"))
                     && rows.value(0).contains(QStringLiteral("明日の件です")),
                 qPrintable(rows.value(0)));
        QVERIFY(reading.texts.contains(QStringLiteral("ルーム")));
    }

    // The room screen: every message a row, in the list's order, with sender and text; the top
    // bar's and the composer's controls named.
    void roomScreen()
    {
        FakeRoom r;
        fillRichRoom(r);
        UiTestWindow w(QSize(560, 1400));
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test"), ChatRoomScreen::openWithNavigator(w.navigator(), room(true)));
        auto *s = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        QVERIFY(s);
        QVERIFY(waitFor(
            [&] { return s->bodyState() == QLatin1String("list") && s->logic()->timeline()->model()->count() > 0; }));
        TestEnv::drainEvents();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        const QStringList rows = modelRows(s->messageList()->model());
        QVERIFY(rows.size() >= 5);
        QVERIFY2(reading.rows.join('|').contains(rows.join('|')),
                 qPrintable(reading.rows.join(" | ") + "\nmodel: " + rows.join(" | ")));
        // An own message reads its time and its sent mark, as its row shows them.
        const Message own = s->logic()->timeline()->model()->at(2);
        QCOMPARE(own.content, QStringLiteral("了解です！資料を準備しておきます。"));
        const QString time = formatMessageTime(own.createdAt, Clock::now()).value_or(QString());
        QVERIFY(!time.isEmpty());
        const auto ownRow = std::find_if(reading.rows.cbegin(), reading.rows.cend(),
                                         [&](const QString &row) { return row.contains(own.content); });
        QVERIFY(ownRow != reading.rows.cend());
        QVERIFY2(ownRow->contains(time + QStringLiteral(" 送信完了")), qPrintable(*ownRow));
        QVERIFY(reading.texts.contains(QStringLiteral("メッセージ")));
        QVERIFY(reading.texts.contains(QStringLiteral("営業部")));
    }

    // Every control painted in a message row is a child of the row's item, named with what it
    // is and whose it is; "Press" does what a click on it does and "ShowMenu" what a secondary
    // click does, target for target. A row does as a whole what a click and a secondary click
    // on its bubble do: only a parked call's system row acts on a click, and every confirmed
    // message opens its sheet.
    void messagePartsActAsClicks()
    {
        FakeRoom r;
        fillRichRoom(r);
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(waitFor(
            [&] { return s->bodyState() == QLatin1String("list") && s->logic()->timeline()->model()->count() == 10; }));
        MessageListView *list = s->messageList();
        // Only the list's reports: nothing opens over it.
        QObject::disconnect(list, &MessageListView::targetActivated, s, nullptr);
        QObject::disconnect(list, &MessageListView::contextRequested, s, nullptr);
        QStringList heard;
        connect(list, &MessageListView::targetActivated, this,
                [&](int row, const MessageHitTarget &t) { heard << QString::number(row) + effectOf(" press", t); });
        connect(list, &MessageListView::contextRequested, this,
                [&](int row, const MessageHitTarget &t) { heard << QString::number(row) + effectOf(" menu", t); });
        connect(s->logic()->timeline()->model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &i) { heard << QString::number(i.row()) + QStringLiteral(" fold"); });
        QWidget *viewport = list->viewport();
        auto mouse = [&](QAccessibleInterface *part, bool secondary) {
            heard.clear();
            const QPoint at = viewport->mapFromGlobal(part->rect().center());
            if (secondary) {
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
                QCoreApplication::sendEvent(viewport, &menu);
            } else {
                QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            }
            return heard;
        };
        auto act = [&](QAccessibleInterface *iface, const QString &action) {
            heard.clear();
            iface->actionInterface()->doAction(action);
            return heard;
        };

        const QHash<int, QStringList> names{
            {0, {}},
            {1, {"山田のプロフィール", "山田", "03-1234-5678 に発信", "山田のメッセージにリアクション"}},
            {3,
             {"山田太郎のプロフィール", "山田太郎", "添付画像 現場写真.png を表示",
              "添付 見積書（第2版）.pdf をダウンロード", "リアクション 👍 3、押すと取り消し",
              "リアクション 🙏 1、押すと追加", "リアクション 🙇‍♂️ 2、押すと追加",
              "山田太郎のメッセージにリアクション"}},
            {5, {"監視ボットのメッセージにリアクション"}},
            {6, {"タップして取得、スロット 12 のパーク保留"}},
            {7, {"山田太郎のプロフィール", "山田太郎", "全文を表示", "山田太郎のメッセージにリアクション"}},
        };
        int parts = 0;
        for (int row = 0; row < s->logic()->timeline()->model()->count(); ++row) {
            showRow(s, row);
            TestEnv::drainEvents();
            QAccessibleInterface *item = messageItem(s, row);
            QVERIFY(item);
            if (names.contains(row)) {
                QCOMPARE(childNames(item), names.value(row));
            }
            for (int i = 0; i < item->childCount(); ++i) {
                QAccessibleInterface *part = item->child(i);
                const QString name = part->text(QAccessible::Name);
                QVERIFY2(part->role() == QAccessible::Button || part->role() == QAccessible::Link, qPrintable(name));
                QCOMPARE(part->parent(), item);
                QCOMPARE(item->indexOfChild(part), i);
                QCOMPARE(item->childAt(part->rect().center().x(), part->rect().center().y()), part);
                QVERIFY2(!part->state().offscreen, qPrintable(name));
                QVERIFY(actionsOf(part).contains(QAccessibleActionInterface::pressAction()));
                const QStringList clicked = mouse(part, false);
                QVERIFY2(!clicked.isEmpty(), qPrintable(name));
                // A fold toggle folds back what the click unfolded; its reading follows.
                QCOMPARE(act(part, QAccessibleActionInterface::pressAction()), clicked);
                if (actionsOf(part).contains(QAccessibleActionInterface::showMenuAction())) {
                    const QStringList menu = mouse(part, true);
                    QVERIFY2(!menu.isEmpty(), qPrintable(name));
                    QCOMPARE(act(part, QAccessibleActionInterface::showMenuAction()), menu);
                }
                ++parts;
            }
            const Message &message = s->logic()->timeline()->model()->at(row);
            const QRect bubble = layoutOf(s, row).bubbleRect().translated(list->rowRect(row).topLeft());
            const QStringList rowActions = actionsOf(item);
            // The row's "Press" is a click in its bubble's empty corner.
            if (message.pickableParkSlot()) {
                QCOMPARE(rowActions, QStringList{QAccessibleActionInterface::pressAction()});
                heard.clear();
                QTest::mouseClick(viewport, Qt::LeftButton, {}, bubble.topLeft() + QPoint(3, 3));
                const QStringList clicked = heard;
                QCOMPARE(
                    clicked,
                    QStringList{
                        QStringLiteral("%1 press %2 -1 12").arg(row).arg(int(MessageHitTarget::Kind::parkPickup))});
                QCOMPARE(act(item, QAccessibleActionInterface::pressAction()), clicked);
            } else if (message.isSystem()) {
                QVERIFY2(rowActions.isEmpty(), qPrintable(rowActions.join(',')));
            } else {
                QCOMPARE(rowActions, QStringList{QAccessibleActionInterface::showMenuAction()});
                QCOMPARE(
                    act(item, QAccessibleActionInterface::showMenuAction()),
                    QStringList{QStringLiteral("%1 menu %2 -1").arg(row).arg(int(MessageHitTarget::Kind::bubble))});
            }
        }
        QVERIFY(parts >= 20);

        // A row reads what it paints: the bot's tag, the quote it answers, the time and the sent
        // mark of an own message; a text that ends its sentence takes no pause after it.
        const QString bot = messageItem(s, 5)->text(QAccessible::Name);
        QVERIFY2(bot.startsWith(QStringLiteral("監視ボット、BOT、サーバーの負荷が高くなっています（CPU 92%）。"))
                     && !bot.contains(QStringLiteral("。、")),
                 qPrintable(bot));
        QVERIFY2(messageItem(s, 2)->text(QAccessible::Name).contains(QStringLiteral("返信 山田 おはようございます。")),
                 qPrintable(messageItem(s, 2)->text(QAccessible::Name)));
        QVERIFY2(messageItem(s, 8)->text(QAccessible::Name).contains(QStringLiteral("返信 メッセージは削除されました")),
                 qPrintable(messageItem(s, 8)->text(QAccessible::Name)));
    }

    // Through the screen, as a screen reader user works: the react button opens the reactions,
    // a chip takes the reaction back, the file is downloaded, the avatar shows the profile and
    // the pickup asks to pick up the parked call.
    void messagePartsOnTheScreen_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("shown");   // a text read over the room afterwards
        QTest::addColumn<QString>("request"); // or a request the hub received
        QTest::newRow("react button") << 1 << "山田のメッセージにリアクション"
                                      << "その他のリアクション"
                                      << "";
        QTest::newRow("chip") << 3 << "リアクション 👍 3、押すと取り消し"
                              << ""
                              << "POST /api/messages/4/reactions/toggle";
        QTest::newRow("download") << 3 << "添付 見積書（第2版）.pdf をダウンロード"
                                  << ""
                                  << "GET /api/files/download/rooms/7/見積書.pdf";
        // What only the profile sheet shows (the sender's name is also read in the row it covers).
        QTest::newRow("avatar") << 1 << "山田のプロフィール"
                                << "シークレットDMを送る"
                                << "";
        QTest::newRow("pickup") << 6 << "タップして取得、スロット 12 のパーク保留"
                                << "パーク保留を取得"
                                << "";
    }
    void messagePartsOnTheScreen()
    {
        QFETCH(int, row);
        QFETCH(QString, part);
        QFETCH(QString, shown);
        QFETCH(QString, request);
        FakeRoom r;
        fillRichRoom(r);
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(waitFor(
            [&] { return s->bodyState() == QLatin1String("list") && s->logic()->timeline()->model()->count() == 10; }));
        showRow(s, row);
        TestEnv::drainEvents();
        const int before = AccessibilityWalk::read(w.window.get()).texts.count(shown);
        QAccessibleInterface *iface = partNamed(s, row, part);
        QVERIFY2(iface, qPrintable(childNames(messageItem(s, row)).join(" | ")));
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        if (!shown.isEmpty()) {
            QVERIFY2(waitFor([&] { return AccessibilityWalk::read(w.window.get()).texts.count(shown) > before; }),
                     qPrintable(AccessibilityWalk::read(w.window.get()).texts.join(" | ")));
        } else {
            const QStringList method = request.split(QLatin1Char(' '));
            QVERIFY(waitFor([&] { return r.hub.requestCount(method.at(0).toLatin1(), method.at(1)) == 1; }));
        }
    }

    // The room's search page (each match a row: sender, content, time) and the sheet of a
    // message (quick reactions and the message's actions, each named).
    void searchAndMessageSheet()
    {
        FakeRoom r;
        fillRichRoom(r);
        r.hub.on("GET", QStringLiteral("/api/chat/room/7/messages/search"))
            .replyJson(
                200,
                QJsonObject{{"messages",
                             QJsonObject{{"data", QJsonArray{QJsonObject{{"id", 11},
                                                                         {"user_id", 2},
                                                                         {"content", "来週の会議です"},
                                                                         {"sender", "山田"},
                                                                         {"sender_type", "user"},
                                                                         {"created_at", "2024-03-07T00:05:00Z"}}}}}}});
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test"), ChatRoomScreen::openWithNavigator(w.navigator(), room(true)));
        auto *s = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        QVERIFY(s);
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));

        // The sheet of a message, opened as a secondary click does.
        const QRect row = s->messageList()->rowRect(2);
        s->messageList()->scrollToRow(2, QAbstractItemView::PositionAtCenter);
        TestEnv::drainEvents();
        QWidget *viewport = s->messageList()->viewport();
        const QPoint at = s->messageList()->rowRect(2).center();
        Q_UNUSED(row);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &menu);
        const bool sheetOpen = waitFor(
            [&] { return AccessibilityWalk::read(w.window.get()).readsAll({QStringLiteral("メッセージの操作")}); });
        AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(sheetOpen && reading.problems.isEmpty(), qPrintable(reading.report({"メッセージの操作"})));
        QVERIFY2(reading.readsAll({QStringLiteral("返信"), QStringLiteral("その他のリアクション")}),
                 qPrintable(reading.report({"返信", "その他のリアクション"})));
        // Escape, where the keyboard is (inside the sheet), closes it and gives the room back.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : w.window.get(), Qt::Key_Escape);
        QVERIFY(waitFor(
            [&] { return !AccessibilityWalk::read(w.window.get()).readsAll({QStringLiteral("メッセージの操作")}); }));

        fireAndForget(QStringLiteral("test"), MessageSearchDelegate::open(s, roomId));
        auto *page = qobject_cast<MessageSearchDelegate *>(w.navigator()->topPage());
        QVERIFY(page);
        page->searchField()->setText(QStringLiteral("会議"));
        QTest::keyClick(page->searchField(), Qt::Key_Return);
        QTRY_COMPARE(page->currentBody(), page->list());
        TestEnv::drainEvents();
        reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        QVERIFY2(reading.rows.contains(QStringLiteral("山田、来週の会議です、03/07 09:05")),
                 qPrintable(reading.rows.join(" | ")));
    }

    // The layers of the room screen that open from a message or the composer: who reacted, the
    // sticker panel and the image viewer.
    void roomLayers_data()
    {
        QTest::addColumn<QString>("layer");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("reaction users")
            << "users"
            << QStringList{"リアクションしたユーザー", "👍", "3 件のリアクション", "自分", "山田", "佐藤 花子"};
        QTest::newRow("sticker panel") << "stickers" << QStringList{"絵文字を検索", "男の子", "女性: 赤毛"};
        QTest::newRow("image viewer") << "viewer" << QStringList{"戻る", "画像 photo.png"};
        QTest::newRow("image viewer, failed") << "failed" << QStringList{"戻る", "画像を表示できません"};
    }
    void roomLayers()
    {
        QFETCH(QString, layer);
        QFETCH(QStringList, texts);
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        if (layer == "users") {
            MessageReaction reaction;
            reaction.emoji = QStringLiteral("👍");
            reaction.count = 3;
            reaction.users = QStringList{"自分", "山田", "佐藤 花子"};
            QVERIFY(ReactionUsersSheet::showOver(s, reaction));
        } else if (layer == "stickers") {
            s->composer()->stickerButton()->click();
            auto *picker = s->composer()->stickerPanelSlot()->findChild<EmojiPicker *>();
            QVERIFY(picker);
            QVERIFY(waitFor([&] { return picker->isVisible(); }));
            picker->showCategory(1);
        } else {
            const int row = layer == "viewer" ? 3 : 4;
            showRow(s, row);
            const QPoint at =
                s->messageList()->rowRect(row).topLeft() + layoutOf(s, row).attachmentRects().value(0).center();
            QTest::mouseClick(s->messageList()->viewport(), Qt::LeftButton, {}, at);
            auto *viewer = qobject_cast<ImageViewerScreen *>(w.navigator()->topPage());
            QVERIFY(viewer);
            QVERIFY(waitFor([&] { return viewer->state() == QLatin1String(layer == "viewer" ? "shown" : "failed"); }));
        }
        TestEnv::drainEvents();
        const bool read = waitFor([&] { return AccessibilityWalk::read(w.window.get()).readsAll(texts); });
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QStringList missing;
        QVERIFY2(read && reading.problems.isEmpty() && reading.readsAll(texts, &missing),
                 qPrintable(reading.report(missing)));
    }

    // The room management pages: settings, participants (each member a row), files (each file a
    // row) and the AI agent.
    void roomPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("settings") << "settings" << QStringList{"営業部"};
        QTest::newRow("participants") << "participants" << QStringList{"参加者", "メンバー", "受付の電話"};
        QTest::newRow("files") << "files" << QStringList{"ファイル"};
        QTest::newRow("ai agent") << "agent" << QStringList{"AIへの指示（プロンプト）", "用途プリセット"};
    }
    void roomPages()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, texts);
        FakeHub hub;
        std::optional<TestSession> session;
        QVERIFY(signedInAgainst(hub, session));
        scriptRoomPages(hub);
        UiTestWindow w(QSize(520, 960));
        QVERIFY(w.exposed());
        // Every answer in, then the page settled.
        QVERIFY(openRoomPage(w, hub, page));
        QVERIFY(waitFor([&] {
            const auto reading = AccessibilityWalk::read(w.window.get());
            return reading.readsAll(texts);
        }));
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QStringList missing;
        QVERIFY2(reading.problems.isEmpty() && reading.readsAll(texts, &missing), qPrintable(reading.report(missing)));
        if (page == "participants") {
            const QStringList expected{QStringLiteral("自分、owner"), QStringLiteral("佐藤 花子、admin"),
                                       QStringLiteral("鈴木 一郎、member")};
            QVERIFY2(reading.rows.join('|').contains(expected.join('|')), qPrintable(reading.rows.join(" | ")));
        } else if (page == "files") {
            QCOMPARE(reading.rows.size(), 2);
            QVERIFY2(reading.rows.value(0).contains(QStringLiteral("見積書.PDF")), qPrintable(reading.rows.value(0)));
        }
    }

    // The menu button painted at the end of a member's or a file's row is a button of the row,
    // named after what the row shows; the menu key on the current row and the button's "Press"
    // open the menu a click opens, whose options are read and run through the same interface.
    void rowMenus_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("member") << "participants"
                                << "メンバー" << 1 << "佐藤 花子のメニュー"
                                << QStringList{"管理者権限を解除", "ユーザーを削除"} << "ユーザーを削除";
        QTest::newRow("file") << "files"
                              << "ファイル" << 0 << "見積書.PDFのメニュー"
                              << QStringList{"ダウンロード", "ルームに送信（再送）", "削除"} << "削除";
    }
    void rowMenus()
    {
        QFETCH(QString, page);
        QFETCH(QString, list);
        QFETCH(int, row);
        QFETCH(QString, menu);
        QFETCH(QStringList, options);
        QFETCH(QString, chosen);
        FakeHub hub;
        std::optional<TestSession> session;
        QVERIFY(signedInAgainst(hub, session));
        scriptRoomPages(hub);
        hub.on("DELETE", QStringLiteral("/api/chat/room/7/users/2")).reply(200, "{}");
        UiTestWindow w(QSize(520, 960));
        QVERIFY(w.exposed());
        QWidget *top = openRoomPage(w, hub, page);
        QVERIFY(top);
        QWidget *rowsWidget = page == "files" ? static_cast<QWidget *>(qobject_cast<RoomFilesScreen *>(top)->listView())
                                              : top->findChild<MemberList *>();
        QVERIFY(rowsWidget);
        const auto sheetShown = [&]() -> OptionSheet * {
            for (OptionSheet *sheet : w.window->findChildren<OptionSheet *>()) {
                if (sheet->isVisible() && !sheet->isFinished()) {
                    return sheet;
                }
            }
            return nullptr;
        };

        // The button: a child of its row, where the glyph is painted.
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(rowsWidget);
        QVERIFY(rows);
        QCOMPARE(rows->text(QAccessible::Name), list);
        QAccessibleInterface *item = rows->child(row);
        QVERIFY(item);
        QCOMPARE(item->childCount(), 1);
        QAccessibleInterface *button = item->child(0);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), menu);
        QVERIFY(item->rect().contains(button->rect()));
        QVERIFY(button->rect().width() < item->rect().width() / 2);
        QVERIFY(button->rect().right() >= item->rect().right() - 4);
        QCOMPARE(button->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{QKeySequence(Qt::SHIFT | Qt::Key_F10).toString()});

        // The keyboard: the list takes the focus with Tab, the arrows move to the row, the menu
        // key opens the row's menu.
        rowsWidget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rowsWidget->hasFocus());
        QTest::keyClick(rowsWidget, Qt::Key_Home);
        for (int i = 0; i < row; ++i) {
            QTest::keyClick(rowsWidget, Qt::Key_Down);
        }
        Screenshots::save(w.window.get(), QStringLiteral("room_%1_row_focus").arg(page));
        QTest::keyClick(rowsWidget, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(waitFor([&] { return sheetShown() != nullptr; }));
        QCOMPARE(sheetShown()->accessibleName(), item->text(QAccessible::Name).section(QStringLiteral("、"), 0, 0));
        // Escape, where the keyboard is, closes it.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : sheetShown(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return sheetShown() == nullptr; }));

        // Assistive technology: "Press" on the button opens the same menu, read as a dialog of
        // buttons, one of which runs as a click on it does.
        QVERIFY(runAction(button, QAccessibleActionInterface::pressAction()));
        QVERIFY(waitFor([&] { return sheetShown() != nullptr; }));
        QVERIFY(findAccessible(w.window.get(), QAccessible::Dialog, sheetShown()->accessibleName()));
        for (const QString &option : options) {
            QVERIFY2(findAccessible(w.window.get(), QAccessible::Button, option), qPrintable(option));
        }
        Screenshots::save(w.window.get(), QStringLiteral("room_%1_row_menu").arg(page));
        QVERIFY(runAction(findAccessible(w.window.get(), QAccessible::Button, chosen),
                          QAccessibleActionInterface::pressAction()));
        if (page == "files") {
            // Deleting asks first.
            QVERIFY(waitFor([&] {
                return findAccessible(w.window.get(), QAccessible::Dialog, QStringLiteral("ファイルを削除")) != nullptr;
            }));
        } else {
            QVERIFY(hub.waitForRequests("DELETE", QStringLiteral("/api/chat/room/7/users/2"), 1));
        }
    }

    // A choice of one among a few (the files' category chips, the room's notification level):
    // assistive technology's "Toggle" picks it as a click does, so the state it shows and the
    // effect it has never part.
    void choicesToggle_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("sent");
        // A filter chip is read as a check box; one of the choices of a segmented row as a radio
        // button.
        QTest::addColumn<int>("role");
        QTest::newRow("file category") << "files"
                                       << "書類"
                                       << "すべて" << QByteArray("GET") << "/api/chat/room/7/files"
                                       << QByteArray("category=%E6%9B%B8%E9%A1%9E") << int(QAccessible::CheckBox);
        QTest::newRow("notification level") << "settings"
                                            << "メンション"
                                            << "全て" << QByteArray("POST") << "/api/chat/room/7/notification-level"
                                            << QByteArray("mentions") << int(QAccessible::RadioButton);
    }
    void choicesToggle()
    {
        QFETCH(QString, page);
        QFETCH(QString, choice);
        QFETCH(QString, before);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, sent);
        QFETCH(int, role);
        const auto kind = QAccessible::Role(role);
        FakeHub hub;
        std::optional<TestSession> session;
        QVERIFY(signedInAgainst(hub, session));
        scriptRoomPages(hub);
        hub.on("POST", QStringLiteral("/api/chat/room/7/notification-level")).reply(200, "{}");
        UiTestWindow w(QSize(520, 960));
        QVERIFY(w.exposed());
        QVERIFY(openRoomPage(w, hub, page));
        QVERIFY(waitFor([&] { return findAccessible(w.window.get(), kind, choice) != nullptr; }));
        QAccessibleInterface *chosen = findAccessible(w.window.get(), kind, choice);
        QVERIFY(findAccessible(w.window.get(), kind, before)->state().checked);
        QVERIFY(!chosen->state().checked);
        const int sentBefore = hub.requestCount(method, path);

        QVERIFY(runAction(chosen, QAccessibleActionInterface::toggleAction()));
        QVERIFY(hub.waitForRequests(method, path, sentBefore + 1));
        const RecordedRequest request = hub.lastRequest(method, path);
        QVERIFY2(request.rawQuery.contains(sent) || request.body.contains(sent),
                 qPrintable(request.rawQuery + " " + request.body));
        // The new choice is the one checked, read anew from the page it rebuilt.
        QVERIFY(waitFor([&] {
            QAccessibleInterface *now = findAccessible(w.window.get(), kind, choice);
            QAccessibleInterface *old = findAccessible(w.window.get(), kind, before);
            return now && now->state().checked && old && !old->state().checked;
        }));
    }

    // The room list's 並び替え: its action opens the sort menu on the accessibility bus, the
    // current order marked, and choosing an order there sorts the rooms as a click does.
    void roomListSortMenu()
    {
        FakeHub hub;
        std::optional<TestSession> session;
        QVERIFY(signedInAgainst(hub, session));
        hub.on("GET", "/api/chat/room")
            .replyJson(200, QJsonObject{{"rooms", QJsonArray{QJsonObject{{"id", 1}, {"name", "営業部"}}}}});
        hub.on("GET", "/api/chat/dm").replyJson(200, QJsonObject{{"dms", QJsonArray{}}});
        UiTestWindow w(QSize(480, 720));
        auto *screen = new ChatRoomListScreen;
        fireAndForget(QStringLiteral("test"), w.navigator()->push(screen, QStringLiteral("chat")));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->roomTiles()->rowCount(), 1);
        QCOMPARE(screen->logic()->sortMode(), RoomSortMode::recency);

        QAccessibleInterface *sort = findAccessible(w.window.get(), QAccessible::NoRole, QStringLiteral("並び替え"));
        QVERIFY(sort);
        QVERIFY(sort->actionInterface());
        const QStringList actions = sort->actionInterface()->actionNames();
        QVERIFY(!actions.isEmpty());
        sort->actionInterface()->doAction(actions.first());
        QVERIFY2(waitFor([&] {
                     return findAccessible(w.window.get(), QAccessible::Dialog, QStringLiteral("並び替え")) != nullptr;
                 }),
                 qPrintable(actions.join(", ")));
        QAccessibleInterface *recency =
            findAccessible(w.window.get(), QAccessible::Button, QStringLiteral("最終メッセージが新しい順"));
        QAccessibleInterface *byName = findAccessible(w.window.get(), QAccessible::Button, QStringLiteral("名前順"));
        QVERIFY(recency && byName);
        QCOMPARE(recency->text(QAccessible::Description), QStringLiteral("選択中"));
        QCOMPARE(byName->text(QAccessible::Description), QString());
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_list_sort_menu"));
        QVERIFY(runAction(byName, QAccessibleActionInterface::pressAction()));
        QTRY_COMPARE(screen->logic()->sortMode(), RoomSortMode::name);
        QVERIFY(waitFor([&] {
            return findAccessible(w.window.get(), QAccessible::Dialog, QStringLiteral("並び替え")) == nullptr;
        }));
    }
};

APP_TEST(TestRoomScreensAccessibility);

#include "test_room_screens_accessibility.moc"
