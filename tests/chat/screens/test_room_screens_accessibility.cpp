#include "rich_room.h"
#include "room_fixture.h"
#include "room_screen_helpers.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/chat_room_ai_agent_screen.h"
#include "chat/screens/chat_room_list_screen.h"
#include "chat/screens/chat_room_participants_screen.h"
#include "chat/screens/chat_room_screen.h"
#include "chat/screens/chat_room_settings_screen.h"
#include "chat/screens/image_viewer_screen.h"
#include "chat/screens/message_search_page.h"
#include "chat/screens/room_files_screen.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/message_list_view.h"
#include "chat/widgets/message_time.h"
#include "chat/widgets/reaction_users_sheet.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/emoji_picker.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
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
        AuthService::resetForTests();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // The room list: each tile a row with its name, its unread count and its last message.
    void roomList()
    {
        FakeHub hub;
        QVERIFY(hub.start());
        Brand::setHubBaseUrlForTests(hub.baseUrl());
        AuthService::setStateForTests(QStringLiteral("tok"), 1, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(AppVariantId::chat);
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
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list") && s->logic()->model()->count() > 0; }));
        TestEnv::drainEvents();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        const QStringList rows = modelRows(s->messageList()->model());
        QVERIFY(rows.size() >= 5);
        QVERIFY2(reading.rows.join('|').contains(rows.join('|')),
                 qPrintable(reading.rows.join(" | ") + "\nmodel: " + rows.join(" | ")));
        // An own message reads its time and its sent mark, as its row shows them.
        const Message own = s->logic()->model()->at(2);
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
        QTest::keyClick(w.window.get(), Qt::Key_Escape);
        TestEnv::drainEvents();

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
        QTest::newRow("sticker panel") << "stickers" << QStringList{"絵文字を検索", "boy", "woman: red hair"};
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
        QVERIFY(hub.start());
        Brand::setHubBaseUrlForTests(hub.baseUrl());
        AuthService::setStateForTests(QStringLiteral("tok"), 1, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(AppVariantId::chat);
        scriptRoomPages(hub);
        UiTestWindow w(QSize(520, 960));
        QVERIFY(w.exposed());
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
        // Every answer in, then the page settled.
        QVERIFY(waitFor([&] { return hub.requestCount() > 0; }));
        QWidget *top = w.navigator()->topPage();
        QVERIFY(top);
        if (auto *participants = qobject_cast<ChatRoomParticipantsScreen *>(top)) {
            QVERIFY(waitFor([&] {
                auto *members = participants->findChild<MemberList *>();
                return members && members->rowCount() == 3;
            }));
        } else if (auto *files = qobject_cast<RoomFilesScreen *>(top)) {
            QVERIFY(waitFor([&] { return files->listView()->model()->rowCount() == 2; }));
        }
        TestEnv::drainEvents();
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
};

APP_TEST(TestRoomScreensAccessibility);

#include "test_room_screens_accessibility.moc"
