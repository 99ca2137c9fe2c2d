#include "fake_file_picker.h"
#include "rich_room.h"
#include "room_fixture.h"
#include "room_screen_helpers.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/action_walk.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "chat/screens/search/message_search_page.h"
#include "chat/widgets/message_list_view.h"
#include "ui/app_style.h"
#include "ui/image_loader.h"
#include "ui/widgets/app_message.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

using namespace RoomTest;

// The chat screens driven through the accessibility interface alone: every action of every
// control and painted row (a room tile, a search result, a file) does what a click on it does.
class TestRoomScreensActions : public QObject {
    Q_OBJECT
    // The hub of the screen built last; every build starts a new one.
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;
    std::unique_ptr<FakeRoom> fakeRoom;
    // The realtime endpoint of a hub that has no room of its own behind it.
    std::unique_ptr<FakeRealtime> realtime;
    FakeFilePicker *picker = nullptr;

    FakeHub &freshHub()
    {
        fakeRoom.reset();
        realtime.reset();
        session.reset();
        hub.reset();
        TestEnv::reset();
        // Pictures come from the hub on every build, not from the cache of the one before.
        ImageLoader::instance().clearForTests();
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
        hub = std::make_unique<FakeHub>();
        if (!hub->start()) {
            qFatal("the fake hub did not start");
        }
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), me, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(AppVariantId::chat);
        // A file is asked for without a dialog; the walk sees that it was asked.
        picker = &FakeFilePicker::install();
        return *hub;
    }

    std::function<QStringList()> outside()
    {
        return [this] {
            QStringList lines = hub        ? ActionWalk::hubRequests(*hub)
                                : fakeRoom ? ActionWalk::hubRequests(fakeRoom->hub)
                                           : QStringList();
            // Pictures load when a row is first painted, whenever that paint comes: not an effect
            // of what was pressed.
            static const QRegularExpression picture(QStringLiteral("^hub: GET /api/(image|profile/avatar)/"));
            lines.removeIf([](const QString &line) { return picture.match(line).hasMatch(); });
            if (picker && picker->pickCount() > 0) {
                lines << QStringLiteral("files asked for: %1").arg(picker->pickCount());
            }
            return lines;
        };
    }

    // The room list with two rooms and one DM.
    std::unique_ptr<QWidget> roomList()
    {
        FakeHub &h = freshHub();
        const QJsonArray rooms{
            QJsonObject{{"id", 1}, {"name", "営業部"}, {"flavor", "chat"}, {"updated_at", "2026-01-05T09:00:00"}},
            QJsonObject{{"id", 2}, {"name", "総務"}, {"flavor", "chat"}, {"updated_at", "2026-01-04T09:00:00"}}};
        h.on("GET", "/api/chat/room").replyJson(200, QJsonObject{{"rooms", rooms}});
        h.on("GET", "/api/chat/dm")
            .replyJson(200, QJsonObject{
                                {"dms", QJsonArray{QJsonObject{{"id", 90}, {"peer", QJsonObject{{"name", "山田"}}}}}}});
        // What an opened room asks: an empty history and no members, and its realtime channel,
        // which it joins once (a hub without one would have it retry on its back-off, in some
        // builds while the walk looks and in others after).
        h.onRegex("*", QStringLiteral("/api/chat/room/\\d+/.+"))
            .replyJson(200, QJsonObject{{"messages", QJsonObject{{"data", QJsonArray{}}}}, {"users", QJsonArray{}}});
        realtime = std::make_unique<FakeRealtime>(h);
        UiTestWindow w(QSize(480, 720));
        auto *screen = new ChatRoomListScreen;
        fireAndForget(QStringLiteral("test"), w.navigator()->push(screen, QStringLiteral("chat")));
        const bool ready = w.exposed() && QTest::qWaitFor([&] { return screen->roomTiles()->rowCount() == 2; });
        return ready ? std::move(w.window) : nullptr;
    }

    // The room's search page showing two matches.
    std::unique_ptr<QWidget> searchResults()
    {
        freshHub();
        hub.reset();
        fakeRoom = std::make_unique<FakeRoom>();
        fillRichRoom(*fakeRoom);
        const auto match = [](qint64 id, const char *sender, const char *content) {
            return QJsonObject{{"id", id},         {"user_id", 2},          {"content", content},
                               {"sender", sender}, {"sender_type", "user"}, {"created_at", "2024-03-07T00:05:00Z"}};
        };
        fakeRoom->hub.on("GET", QStringLiteral("/api/chat/room/7/messages/search"))
            .replyJson(200,
                       QJsonObject{{"messages", QJsonObject{{"data", QJsonArray{match(11, "山田", "来週の会議です"),
                                                                                match(12, "佐藤", "会議室の予約")}}}}});
        UiTestWindow w(QSize(520, 760));
        if (!w.exposed()) {
            return nullptr;
        }
        fireAndForget(QStringLiteral("test"), ChatRoomScreen::openWithNavigator(w.navigator(), room()));
        auto *s = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        if (!s || !QTest::qWaitFor([&] { return s->bodyState() == QLatin1String("list"); })) {
            return nullptr;
        }
        fireAndForget(QStringLiteral("test"), MessageSearchDelegate::open(s, roomId));
        auto *page = qobject_cast<MessageSearchDelegate *>(w.navigator()->topPage());
        if (!page) {
            return nullptr;
        }
        page->searchField()->setText(QStringLiteral("会議"));
        QTest::keyClick(page->searchField(), Qt::Key_Return);
        const bool ready = QTest::qWaitFor([&] { return page->currentBody() == page->list(); });
        return ready ? std::move(w.window) : nullptr;
    }

    // A room with messages of every kind.
    std::unique_ptr<QWidget> roomScreen(int height = 760)
    {
        freshHub();
        hub.reset();
        fakeRoom = std::make_unique<FakeRoom>();
        fillRichRoom(*fakeRoom);
        UiTestWindow w(QSize(520, height));
        if (!w.exposed()) {
            return nullptr;
        }
        fireAndForget(QStringLiteral("test"), ChatRoomScreen::openWithNavigator(w.navigator(), room()));
        auto *s = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        const bool ready = s && QTest::qWaitFor([&] { return s->bodyState() == QLatin1String("list"); });
        return ready ? std::move(w.window) : nullptr;
    }

    // The room scrolled back to its first messages (the ones with pictures, files, reactions
    // and a phone number).
    std::unique_ptr<QWidget> roomAtItsStart()
    {
        // Tall enough for the first four messages, their chips included.
        std::unique_ptr<QWidget> window = roomScreen(1000);
        auto *list = window ? window->findChild<MessageListView *>() : nullptr;
        if (!list) {
            return nullptr;
        }
        // The rows above are laid out as they come into sight: the top is reached in a few steps.
        const bool top = QTest::qWaitFor([list] {
            list->verticalScrollBar()->setValue(0);
            TestEnv::drainEvents();
            return list->verticalScrollBar()->value() == 0 && list->indexAt(QPoint(1, 1)).row() == 0;
        });
        ActionWalk::detail::settle(window.get(), {});
        return top ? std::move(window) : nullptr;
    }

    // The room with what one of its controls opens (a sheet, the sticker picker, a page).
    std::unique_ptr<QWidget> roomWithOpened(const QString &control)
    {
        std::unique_ptr<QWidget> window = roomScreen();
        if (!window) {
            return nullptr;
        }
        for (const AccessibilityWalk::Item &item : AccessibilityWalk::read(window.get()).items) {
            if (item.name == control && item.actions.contains(QAccessibleActionInterface::pressAction())) {
                const QStringList before = AccessibilityWalk::read(window.get()).texts;
                ActionWalk::detail::find(window.get(), item)
                    ->actionInterface()
                    ->doAction(QAccessibleActionInterface::pressAction());
                const bool opened =
                    QTest::qWaitFor([&] { return AccessibilityWalk::read(window.get()).texts != before; });
                ActionWalk::detail::settle(window.get(), {});
                return opened ? std::move(window) : nullptr;
            }
        }
        return nullptr;
    }

    // The room's files: a PDF and an archive.
    std::unique_ptr<QWidget> roomFiles()
    {
        FakeHub &h = freshHub();
        h.on("GET", "/api/chat/room/7/files")
            .replyJson(200, QJsonObject{{"files", QJsonArray{QJsonObject{{"path", "rooms/7/b.pdf"},
                                                                         {"name", "見積書.pdf"},
                                                                         {"type", "file"},
                                                                         {"size", 2048},
                                                                         {"category", "書類"}},
                                                             QJsonObject{{"path", "rooms/7/c.zip"},
                                                                         {"name", "資料一式.zip"},
                                                                         {"type", "file"},
                                                                         {"size", 10},
                                                                         {"category", "ファイル"}}}}});
        UiTestWindow w(QSize(520, 760));
        fireAndForget(QStringLiteral("test"), RoomFilesScreen::open(w.home, roomId));
        auto *screen = qobject_cast<RoomFilesScreen *>(w.navigator()->topPage());
        const bool ready =
            screen && w.exposed() && QTest::qWaitFor([&] { return screen->listView()->model()->rowCount() == 2; });
        return ready ? std::move(w.window) : nullptr;
    }

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Tokyo");
        applyAppStyle(*qApp);
    }
    void cleanup()
    {
        TestEnv::drainEvents();
        fakeRoom.reset();
        session.reset();
        hub.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void actionsDoWhatClicksDo_data()
    {
        QTest::addColumn<ActionWalk::Screen>("screen");
        QTest::newRow("room list") << ActionWalk::Screen{
            [this] { return roomList(); }, {}, outside(), {"営業部", "DM", "並び替え"}};
        QTest::newRow("search results") << ActionWalk::Screen{
            [this] { return searchResults(); }, {}, outside(), {"来週の会議です"}};
        // The room's screens have many controls, each built three times: they are walked in parts.
        ActionWalk::addRows(QStringLiteral("room"),
                            ActionWalk::Screen{[this] { return roomScreen(); },
                                               {},
                                               outside(),
                                               {"外線通話をパーク中です", "全文を表示", "送信完了",
                                                "添付・通知オプション", "スタンプ", "ルーム設定"}},
                            3);
        ActionWalk::addRows(
            QStringLiteral("room, its first messages"),
            ActionWalk::Screen{[this] { return roomAtItsStart(); },
                               {},
                               outside(),
                               {"添付画像 現場写真.png を表示", "添付 見積書（第2版）.pdf をダウンロード",
                                "リアクション 🙏 1、押すと追加", "山田のメッセージにリアクション",
                                "山田のプロフィール"}},
            3);
        QTest::newRow("room, options") << ActionWalk::Screen{
            [this] { return roomWithOpened(QStringLiteral("添付・通知オプション")); },
            {},
            outside(),
            {"ファイルを添付", "すぐ通知", "日時を指定して通知"}};
        ActionWalk::addRows(
            QStringLiteral("room, stickers"),
            ActionWalk::Screen{[this] { return roomWithOpened(QStringLiteral("スタンプ")); }, {}, outside()}, 2);
        QTest::newRow("participants") << ActionWalk::Screen{
            [this] { return roomWithOpened(QStringLiteral("参加者")); }, {}, outside(), {}};
        // The webhook list's retry fails again against a hub that has no webhooks to give.
        QTest::newRow("room settings") << ActionWalk::Screen{
            [this] { return roomWithOpened(QStringLiteral("ルーム設定")); },
            {QStringLiteral("Webhook 一覧の取得失敗: データが見つかりません")},
            outside(),
            {}};
        QTest::newRow("room files") << ActionWalk::Screen{
            [this] { return roomFiles(); }, {}, outside(), {"見積書.pdf", "資料一式.zip"}};
    }
    void actionsDoWhatClicksDo()
    {
        QFETCH(ActionWalk::Screen, screen);
        const ActionWalk::Result result = ActionWalk::check(screen);
        if (!result.problems.isEmpty()) {
            qInfo().noquote() << result.report();
        }
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
    }

    // The composer's options sheet has no title of its own; it is read by the name of the
    // button that opens it.
    void optionsSheetIsNamedAfterItsButton()
    {
        std::unique_ptr<QWidget> window = roomWithOpened(QStringLiteral("添付・通知オプション"));
        QVERIFY(window);
        const QList<AccessibilityWalk::Item> items = AccessibilityWalk::read(window.get()).items;
        const auto sheet = std::find_if(items.cbegin(), items.cend(), [](const AccessibilityWalk::Item &item) {
            return item.role == QAccessible::Dialog;
        });
        QVERIFY(sheet != items.cend());
        QCOMPARE(sheet->name, QStringLiteral("添付・通知オプション"));
    }

    // A row whose middle is out of sight (above the list's top edge, under the room's bars, or
    // under something lying over the list) is clicked in the part of it that is seen, beside
    // the parts painted in it, as a mouse user would click it.
    void rowIsClickedWhereItIsSeen_data()
    {
        QTest::addColumn<bool>("pastTheEdge");
        QTest::newRow("past the list's top edge") << true;
        QTest::newRow("under an overlay") << false;
    }
    void rowIsClickedWhereItIsSeen()
    {
        QFETCH(bool, pastTheEdge);
        std::unique_ptr<QWidget> window = roomScreen();
        QVERIFY(window);
        auto *list = window->findChild<MessageListView *>();
        QVERIFY(list);
        int row = -1;
        for (int i = 0; i < list->model()->rowCount() && row < 0; ++i) {
            if (list->model()->index(i, 0).data(Qt::AccessibleTextRole).toString().contains("おはようございます")) {
                row = i;
            }
        }
        QVERIFY(row >= 0);
        // The row's top a quarter of it from the list's top (past the edge: three quarters of
        // it above it). The rows above are laid out as they come into sight, so their heights
        // settle over a few steps.
        QScrollBar *bar = list->verticalScrollBar();
        QRect rect;
        for (int step = 0; step < 10; ++step) {
            rect = list->visualRect(list->model()->index(row, 0));
            const int target = bar->value() + rect.top() + rect.height() * (pastTheEdge ? 3 : -1) / 4;
            if (target == bar->value()) {
                break;
            }
            bar->setValue(target);
            TestEnv::drainEvents();
        }
        QWidget *viewport = list->viewport();
        // A band over the middle of the row, the list's width across.
        QWidget overlay(window.get());
        if (pastTheEdge) {
            QVERIFY2(rect.center().y() < 0 && rect.bottom() > 0, "the row's middle is above the list's edge");
        } else {
            QVERIFY2(viewport->rect().contains(rect), "the row is seen whole");
            const QRect band(0, rect.center().y() - rect.height() / 4, viewport->width(), rect.height() / 2);
            overlay.setGeometry(QRect(window->mapFromGlobal(viewport->mapToGlobal(band.topLeft())), band.size()));
            overlay.show();
            overlay.raise();
        }

        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(row);
        QVERIFY(item && !item->state().offscreen);
        const std::optional<QPoint> point = ActionWalk::detail::clickPoint(item);
        QVERIFY(point);
        const QPoint local = viewport->mapFromGlobal(*point);
        QVERIFY2(viewport->rect().contains(local), "the click lands in what the list shows");
        QCOMPARE(window->childAt(window->mapFromGlobal(*point)), viewport);
        QCOMPARE(list->indexAt(local).row(), row);
        for (int i = 0; i < item->childCount(); ++i) {
            QVERIFY2(!item->child(i)->rect().contains(*point), "the click misses the parts painted in the row");
        }
        // What is under a point, as a magnifier or a screen reader's mouse tracking asks: the
        // row where it is seen, not the part of it past the list's edge.
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(rows->childAt(point->x(), point->y()), item);
        if (pastTheEdge) {
            const QRect now = list->visualRect(list->model()->index(row, 0));
            const QPoint hidden = viewport->mapToGlobal(QPoint(local.x(), now.top() + 1));
            QVERIFY(rows->childAt(hidden.x(), hidden.y()) != item);
        }
    }

    // A message row's "Press" is a click in its middle: the parked call's row offers its pickup
    // as a click on it does; a text message, whose middle takes no click, offers nothing.
    void messageRowPressIsAClickInItsMiddle_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("click") << true;
        QTest::newRow("Press") << false;
    }
    void messageRowPressIsAClickInItsMiddle()
    {
        QFETCH(bool, click);
        std::unique_ptr<QWidget> window = roomScreen();
        QVERIFY(window);
        auto *list = window->findChild<MessageListView *>();
        QVERIFY(list);
        const auto rowOf = [list](const QString &text) {
            for (int i = 0; i < list->model()->rowCount(); ++i) {
                if (list->model()->index(i, 0).data(Qt::AccessibleTextRole).toString().contains(text)) {
                    return i;
                }
            }
            return -1;
        };
        const int park = rowOf(QStringLiteral("外線通話をパーク中です"));
        const int text = rowOf(QStringLiteral("本日の作業予定です"));
        QVERIFY(park >= 0 && text >= 0);
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QVERIFY(
            !rows->child(text)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        list->scrollTo(list->model()->index(park, 0), QAbstractItemView::PositionAtCenter);
        TestEnv::drainEvents();
        if (click) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(park, 0)).center());
        } else {
            QVERIFY(AccessibilityWalk::pressRow(list, park));
        }
        QTRY_VERIFY(AccessibilityWalk::read(window.get()).readsAll({QStringLiteral("パーク保留を取得")}));
    }
};

APP_TEST(TestRoomScreensActions);

#include "test_room_screens_actions.moc"
