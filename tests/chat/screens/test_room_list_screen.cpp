/*
 * Drives the chat room list screen and its text, colour and sorting helpers against a fake hub
 * whose answers are set test by test. The helpers are called directly; the screen tests go through
 * ListFixture, where a test registers the hub's answers, then calls open(), which pushes the
 * screen and sets off the first room and DM fetches. From there a test waits for a state, takes
 * request counts as a baseline, acts, and compares. Polling runs on a virtual clock, so ticks come
 * when a test advances it, while answers from the hub arrive through the event loop and have to be
 * waited for. The image loader, the debug log and the current app message are process-wide, so
 * init() clears them before each test.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "chat/widgets/message_avatar.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "fake_hub/fake_hub.h"
#include "onboarding/chat_onboarding_card.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "ui/app_style.h"
#include "ui/image_loader.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/app_message.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

namespace {
// Serves both the GET of the list and the POST that creates a room, so request counts on it are
// taken per method.
const QString roomsPath = QStringLiteral("/api/chat/room");
const QString dmsPath = QStringLiteral("/api/chat/dm");

// The "messages" key is left out when `last` is empty, which gives a room that has no last message
// at all rather than one with an empty text.
QJsonObject roomJson(qint64 id, const QString &name, const QString &flavor = QStringLiteral("chat"), int unread = 0,
                     const QString &last = QString())
{
    QJsonObject o{{"id", id},
                  {"name", name},
                  {"flavor", flavor},
                  {"unread_count", unread},
                  {"updated_at", "2026-01-05T09:00:00"}};
    if (!last.isEmpty()) {
        o.insert("messages", QJsonArray{QJsonObject{{"content", last}}});
    }
    return o;
}

QJsonObject roomsAnswer(const QJsonArray &rooms) { return QJsonObject{{"rooms", rooms}}; }

// Keeps the order, so comparing the result checks the sorting as well as the content.
QStringList names(const QList<ChatRoom> &rooms)
{
    QStringList out;
    for (const ChatRoom &r : rooms) {
        out << r.name;
    }
    return out;
}

// Ids run from 1 in input order and the other fields keep their defaults, so a sort can only go by
// name or by position.
QList<ChatRoom> roomsNamed(const QStringList &list)
{
    QList<ChatRoom> out;
    qint64 id = 1;
    for (const QString &n : list) {
        ChatRoom r;
        r.id = id++;
        r.name = n;
        out << r;
    }
    return out;
}

// The option sheet open over the window, if any.
OptionSheet *shownSheet(QWidget *window)
{
    for (OptionSheet *sheet : window->findChildren<OptionSheet *>()) {
        // A sheet that has finished can still be a child of the window. Skipping it lets a test
        // wait for null as the sign that the sheet has closed.
        if (sheet->isVisible() && !sheet->isFinished()) {
            return sheet;
        }
    }
    return nullptr;
}

// Empty both when there is no message and when the current one has been removed, so comparing with
// an empty string means that nothing is shown.
QString shownMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// The fake hub with a signed-in user, the chat variant, and the list screen on a shown window.
struct ListFixture {
    // Declared first and therefore destroyed last: the hub outlives the window and the session
    // that talk to it.
    FakeHub hub;
    std::optional<TestSession> session;
    std::unique_ptr<UiTestWindow> window;
    // Null until open() has run, so logic(), settled() and the screen's own accessors may be used
    // only after it. The fixture does not delete it.
    ChatRoomListScreen *screen = nullptr;

    // Sets up everything except an answer for the rooms path; a test registers that one itself
    // before open(). The variant is set here, before any screen is built.
    explicit ListFixture(AppVariantId variant = AppVariantId::chat)
    {
        if (!hub.start()) {
            // Ends the run at once, because the session below needs the base URL of a running hub.
            qFatal("the fake hub did not start");
        }
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("tok-list"), 1, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(variant);
        // A default for tests that don't care about DMs, since opening the screen fetches them
        // too. A test that does care registers the path again and its answers take over.
        hub.on("GET", dmsPath).replyJson(200, QJsonObject{{"dms", QJsonArray{}}});
        // What an opened room screen asks: an empty history and no members.
        hub.onRegex("*", QStringLiteral("/api/chat/room/\\d+/.+"))
            .replyJson(200, QJsonObject{{"messages", QJsonObject{{"data", QJsonArray{}}}}, {"users", QJsonArray{}}});
    }
    ~ListFixture()
    {
        // Taken down before the session, so the window and what it holds are gone by the time the
        // user's session ends.
        window.reset();
        session.reset();
        // The variant is a process-wide override; left in place it would leak into the tests that
        // run after this one.
        AppVariant::setCurrentForTests(std::nullopt);
    }
    // Call it after the hub's answers are registered: the pushed screen starts fetching on its
    // own.
    void open(QSize size = QSize(480, 720))
    {
        window = std::make_unique<UiTestWindow>(size);
        screen = new ChatRoomListScreen;
        // The push is not awaited, so open() returns while the screen is on top. The name "chat"
        // is what topRouteName() gives when no room is open over the list.
        fireAndForget(QStringLiteral("test.push"), window->navigator()->push(screen, QStringLiteral("chat")));
        QVERIFY(window->exposed());
    }
    int roomFetches() const { return hub.requestCount("GET", roomsPath); }
    int dmFetches() const { return hub.requestCount("GET", dmsPath); }
    ChatRoomListLogic *logic() const { return screen->logic(); }
    // True for "list", "empty" and "error" alike, so it only says that the first answer has been
    // dealt with; a test that needs a certain outcome checks the state as well.
    bool settled() const { return logic()->roomsState() != QLatin1String("loading"); }
};

// Takes the last match when there are several. It is null when there is none, which lets a caller
// poll it until the dialog appears.
TextInputDialog *openDialog(QWidget *window)
{
    const auto dialogs = window->findChildren<TextInputDialog *>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}
} // namespace

// QtTest runs the private slots as tests, apart from initTestCase(), which runs once at the start,
// init(), which runs before each test, and the `_data` slots, which fill the table for the test of
// the same name.
class TestRoomListScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        // Set for the whole application, so that Japanese texts are laid out and drawn in one
        // family and size across the tests and their screenshots.
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    }
    void init()
    {
        // From here the poll timer moves only through Clock::advance(), so a slow test run cannot
        // cause a stray tick and upset the request counts.
        Clock::useVirtualTime();
        TestEnv::reset();
        ImageLoader::instance().clearForTests();
        DebugLogger::instance().clearRecentForTests();
        // A message left by the previous test would otherwise be returned by shownMessage() in
        // this one.
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }

    void sortForDisplay_data()
    {
        QTest::addColumn<QStringList>("rooms");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        // The table carries the mode as an int; the test casts it back to the enum.
        const int byName = static_cast<int>(RoomSortMode::name);
        const int byRecency = static_cast<int>(RoomSortMode::recency);
        // "Banana" and "banana" both sort as "banana", so they tie and must stay in input order.
        // The next row feeds them the other way round, which a sort that is not stable, or that
        // breaks ties by case, could not satisfy in both.
        QTest::newRow("equal lower-cased names keep the hub's order")
            << QStringList{"apple", "Banana", "banana"} << byName << QStringList{"apple", "Banana", "banana"};
        QTest::newRow("the other way round")
            << QStringList{"banana", "Banana", "apple"} << byName << QStringList{"apple", "banana", "Banana"};
        QTest::newRow("case is ignored") << QStringList{"b", "A", "c"} << byName << QStringList{"A", "b", "c"};
        // Lower-cased, the first characters are z (U+007A), あ (U+3042) and 営 (U+55B6), which gives
        // this order whatever the machine's locale. "zeta" is written in lower case here because
        // the test lowers the first result for this row.
        QTest::newRow("code-unit order, not the locale's")
            << QStringList{"営業部", "Zeta", "あ"} << byName << QStringList{"zeta", "あ", "営業部"};
        QTest::newRow("recency is the hub's order")
            << QStringList{"b", "A", "c"} << byRecency << QStringList{"b", "A", "c"};
    }
    void sortForDisplay()
    {
        QFETCH(QStringList, rooms);
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        QStringList got = names(sortRoomsForDisplay(roomsNamed(rooms), static_cast<RoomSortMode>(mode)));
        // Tied to the row by its tag: if the tag is changed in the table, it must change here too,
        // or "Zeta" is compared with "zeta" and the row fails.
        if (QTest::currentDataTag() == QByteArrayLiteral("code-unit order, not the locale's")) {
            got[0] = got[0].toLower();
        }
        QCOMPARE(got, expected);
    }

    // Only the exact text "name" selects sorting by name. Anything else, a different case
    // included, falls back to recency, so an unknown stored value still gives a usable mode.
    void sortModeNames_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("name") << std::optional<QString>(QStringLiteral("name")) << static_cast<int>(RoomSortMode::name);
        QTest::newRow("recency") << std::optional<QString>(QStringLiteral("recency"))
                                 << static_cast<int>(RoomSortMode::recency);
        QTest::newRow("Name") << std::optional<QString>(QStringLiteral("Name"))
                              << static_cast<int>(RoomSortMode::recency);
        // An optional that holds an empty string, unlike the next row, where the optional holds
        // nothing; both must give the default.
        QTest::newRow("empty") << std::optional<QString>(QString()) << static_cast<int>(RoomSortMode::recency);
        QTest::newRow("absent") << std::optional<QString>() << static_cast<int>(RoomSortMode::recency);
    }
    void sortModeNames()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(int, expected);
        QCOMPARE(static_cast<int>(RoomSortModes::fromName(stored)), expected);
    }

    void tileTexts()
    {
        // Unread badge.
        QCOMPARE(unreadBadgeText(0), std::optional<QString>());
        // A negative count is treated like zero: no badge, rather than a minus sign on the tile.
        QCOMPARE(unreadBadgeText(-3), std::optional<QString>());
        QCOMPARE(unreadBadgeText(1), std::optional<QString>(QStringLiteral("1")));
        // The edge of the cap: 99 is still shown as it is, and from 100 on the text stays "99+".
        QCOMPARE(unreadBadgeText(99), std::optional<QString>(QStringLiteral("99")));
        QCOMPARE(unreadBadgeText(100), std::optional<QString>(QStringLiteral("99+")));
        QCOMPARE(unreadBadgeText(1000), std::optional<QString>(QStringLiteral("99+")));
        // Avatars.
        QCOMPARE(roomAvatarColor(7).rgba(), 0xFFFFD6A5u);
        // A negative id must give a colour too. The values are AARRGGBB, so the leading FF means
        // fully opaque.
        QCOMPARE(roomAvatarColor(-1).rgba(), 0xFFBDB2FFu);
        QCOMPARE(roomAvatarColor(6).rgba(), 0xFFFFADADu);
        QCOMPARE(roomAvatarInitial(QString()), QStringLiteral("R"));
        // Room initials are upper-cased, while the DM initial further down keeps its case: "sales"
        // gives "S" but "yamada" gives "y".
        QCOMPARE(roomAvatarInitial(QStringLiteral("sales")), QStringLiteral("S"));
        QCOMPARE(roomAvatarInitial(QStringLiteral("営業部")), QStringLiteral("営"));
        // A character outside the BMP is kept whole (a lone surrogate paints as a broken glyph).
        QCOMPARE(roomAvatarInitial(QStringLiteral("𠮷野家")), QStringLiteral("𠮷"));
        QCOMPARE(dmAvatarInitial(QString()), QStringLiteral("?"));
        QCOMPARE(dmAvatarInitial(QStringLiteral("yamada")), QStringLiteral("y"));
        // Flavor and phone marks.
        QVERIFY(roomVisibleInFlavor(QStringLiteral("chat"), AppVariantId::chat));
        QVERIFY(!roomVisibleInFlavor(QStringLiteral("sip"), AppVariantId::chat));
        QVERIFY(roomVisibleInFlavor(QStringLiteral("sip"), AppVariantId::sip));
        // The flavor is matched with regard to case, so "Chat" is not the chat variant's "chat".
        QVERIFY(!roomVisibleInFlavor(QStringLiteral("Chat"), AppVariantId::chat));
        // The mark needs both a phone number and the chat variant; the two checks below take away
        // one condition each.
        QVERIFY(roomShowsPhoneBadge(true, AppVariantId::chat));
        QVERIFY(!roomShowsPhoneBadge(true, AppVariantId::sip));
        QVERIFY(!roomShowsPhoneBadge(false, AppVariantId::chat));
        // Tiles: the last message, or the stand-in texts.
        ChatRoom room;
        room.id = 7;
        room.name = QString();
        QCOMPARE(RoomTile::forRoom(room, AppVariantId::chat).subtitle, QStringLiteral("メッセージなし"));
        QCOMPARE(RoomTile::forRoom(room, AppVariantId::chat).initial, QStringLiteral("R"));
        DmRoom dm;
        dm.name = QString();
        QCOMPARE(RoomTile::forDm(dm).subtitle, QStringLiteral("揮発・24時間で自動削除されます"));
        QCOMPARE(RoomTile::forDm(dm).initial, QStringLiteral("?"));
    }

    // Only the running variant's rooms are listed; the onboarding card counts every room.
    void variantFilter()
    {
        {
            // Each fixture has its own block, so its destructor has reset the session and the
            // variant before the next one sets them up.
            ListFixture f;
            f.hub.on("GET", roomsPath)
                .replyJson(200, roomsAnswer({roomJson(1, "営業部", "chat"), roomJson(2, "内線グループ", "sip")}));
            f.open();
            QTRY_VERIFY(f.settled());
            QCOMPARE(names(f.logic()->shownRooms()), QStringList{QStringLiteral("営業部")});
            QCOMPARE(f.screen->roomTiles()->rowCount(), 1);
            // Both rooms count here although one is shown: roomCount() is taken before the variant
            // filter, shownRooms() after it.
            QCOMPARE(f.logic()->roomCount(), 2);
            QVERIFY(f.screen->onboardingCard());
            QVERIFY(f.screen->onboardingCard()->hasRoom());
        }
        {
            ListFixture f;
            f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(2, "内線グループ", "sip")}));
            f.open();
            QTRY_VERIFY(f.settled());
            // The hub did send a room, but of the other variant, so the list reads "empty" while
            // the card below still knows that a room exists.
            QCOMPARE(f.logic()->roomsState(), QStringLiteral("empty"));
            QVERIFY(f.screen->onboardingCard()->hasRoom());
        }
        {
            // The sip variant shows no onboarding card.
            ListFixture f(AppVariantId::sip);
            f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(2, "内線グループ", "sip")}));
            f.open();
            QTRY_VERIFY(f.settled());
            QCOMPARE(f.logic()->roomsState(), QStringLiteral("list"));
            QVERIFY(!f.screen->onboardingCard());
        }
    }

    // The quiet refresh: only on the rooms tab, only once a first list arrived, silent failures.
    void quietRefresh()
    {
        ListFixture f;
        // The answers are given out in order, one per request: the opening fetch gets the 500 and
        // the retry gets the list.
        f.hub.on("GET", roomsPath).reply(500, R"({"message":"boom"})").replyJson(200, roomsAnswer({roomJson(1, "A")}));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("error"));
        QVERIFY(!f.screen->errorText(ChatRoomListLogic::roomsTab)->text().isEmpty());
        QCOMPARE(f.roomFetches(), 1);
        // Two full periods pass, so that a tick which merely came late would be noticed too.
        Clock::advance(ChatRoomListLogic::pollIntervalMs);
        Clock::advance(ChatRoomListLogic::pollIntervalMs);
        // Checked before the count is read, so that a request still on its way has time to reach
        // the hub.
        QVERIFY(f.hub.quietFor());
        QCOMPARE(f.roomFetches(), 1); // no first list: ticks wait for the retry

        QTest::mouseClick(f.screen->retryButton(ChatRoomListLogic::roomsTab), Qt::LeftButton);
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        QCOMPARE(f.roomFetches(), 2);

        Clock::advance(ChatRoomListLogic::pollIntervalMs);
        QVERIFY(f.hub.waitForRequests("GET", roomsPath, 3));

        // A failing tick keeps the list, with no banner.
        f.hub.on("GET", roomsPath).reply(500, R"({"message":"boom"})");
        // The fourth request: opening, retry, one good tick and now the failing one.
        Clock::advance(ChatRoomListLogic::pollIntervalMs);
        QVERIFY(f.hub.waitForRequests("GET", roomsPath, 4));
        // waitForRequests() only shows that the request reached the hub. The events are drained so
        // that the screen can deal with the answer before the list and the message are checked.
        TestEnv::drainEvents();
        QCOMPARE(names(f.logic()->shownRooms()), QStringList{"A"});
        QCOMPARE(shownMessage(), QString());

        // On the DM tab a tick does nothing; switching there fetches the DMs, back fetches nothing.
        const int dmsBefore = f.dmFetches();
        // The baseline above is needed because opening the screen has already fetched the DMs
        // once.
        f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::dmsTab);
        QVERIFY(f.hub.waitForRequests("GET", dmsPath, dmsBefore + 1));
        QVERIFY(!f.screen->addButton()->isVisible());
        QVERIFY(!f.screen->sortButton()->isVisible());
        Clock::advance(ChatRoomListLogic::pollIntervalMs);
        QVERIFY(f.hub.quietFor());
        // Still four: the tick that fell on the DM tab asked for no rooms.
        QCOMPARE(f.roomFetches(), 4);
        f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::roomsTab);
        QVERIFY(f.hub.quietFor());
        QCOMPARE(f.roomFetches(), 4);
        QCOMPARE(f.dmFetches(), dmsBefore + 1);
        QVERIFY(f.screen->addButton()->isVisible());
    }

    // Resume: rooms quietly, DMs, and the 15-second period starts over.
    void resume()
    {
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(1, "A")}));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        // Both first fetches have to be over before the baselines are taken, or a late one would
        // pass for the fetch that the resume should cause.
        QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("empty"));
        Clock::advance(10000);
        const int rooms = f.roomFetches();
        const int dms = f.dmFetches();
        AppLifecycle::instance().emitResumedForTests();
        QVERIFY(f.hub.waitForRequests("GET", roomsPath, rooms + 1));
        QVERIFY(f.hub.waitForRequests("GET", dmsPath, dms + 1));
        // Without a restart 5 of the 15 seconds would be left at this point; the full interval
        // shows that the timer began again.
        QCOMPARE(f.logic()->pollTimer()->remainingMs(), qint64(ChatRoomListLogic::pollIntervalMs));
        Clock::advance(10000); // 20 s after open, 10 s after the resume: no tick yet
        QVERIFY(f.hub.quietFor());
        QCOMPARE(f.roomFetches(), rooms + 1);
    }

    // An answer to an older fetch never replaces a newer list.
    void olderAnswerIsDropped()
    {
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(1, "first")}));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        // Sets up the overtaking: the tick sends the earlier request and gets "old", which the hub
        // holds back, while the reload sends the later one and gets "new" straight away.
        f.hub.on("GET", roomsPath)
            .reply(FakeAnswer::json(200, roomsAnswer({roomJson(1, "old")})).held())
            .replyJson(200, roomsAnswer({roomJson(1, "new")}));
        Clock::advance(ChatRoomListLogic::pollIntervalMs); // the quiet refresh, held at the hub
        // The tick's request must have taken the held answer before the reload starts; otherwise
        // the reload could be given "old" and the await would not end.
        QVERIFY(f.hub.waitForHeld(1));
        TestEnv::await(f.logic()->reloadRooms());
        QCOMPARE(names(f.logic()->shownRooms()), QStringList{"new"});
        QCOMPARE(f.hub.release(), 1);
        // The list looks the same before and after the old answer is dropped, so the log line is
        // the sign that it has arrived. Checking the names without this wait would pass too early.
        // The text has to match the logged one exactly.
        QTRY_VERIFY(DebugLogger::instance().recentForTests().contains(
            QStringLiteral("ChatRoomList: 新しい一覧の後に届いた古い一覧を破棄")));
        QCOMPARE(names(f.logic()->shownRooms()), QStringList{"new"});
    }

    void sortModeIsStored()
    {
        // Stored before the screen exists, to show that a new screen starts in the saved mode.
        Preferences::instance().setString(ChatRoomListLogic::sortModeKey, QStringLiteral("name"));
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(1, "b"), roomJson(2, "A"), roomJson(3, "c")}));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        QCOMPARE(f.logic()->sortMode(), RoomSortMode::name);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(names(f.logic()->shownRooms()), (QStringList{"A", "b", "c"}));
        // The sort button's menu: the two modes, the current one marked.
        const auto openMenu = [&] {
            QTest::mouseClick(f.screen->sortButton(), Qt::LeftButton);
            // A plain wait instead of QTRY_VERIFY, whose bare return does not fit a lambda that
            // returns a pointer. After 5 seconds the caller gets null and checks for it.
            const bool shown = QTest::qWaitFor([&] { return shownSheet(f.window->window.get()) != nullptr; }, 5000);
            return shown ? shownSheet(f.window->window.get()) : nullptr;
        };
        OptionSheet *menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->accessibleName(), QStringLiteral("並び替え"));
        QCOMPARE(menu->optionCount(), 2);
        QCOMPARE(menu->optionButton(0)->text(), QStringLiteral("最終メッセージが新しい順"));
        QCOMPARE(menu->optionButton(1)->text(), QStringLiteral("名前順"));
        QCOMPARE(menu->optionButton(0)->property("selected").toString(), QStringLiteral("false"));
        QCOMPARE(menu->optionButton(1)->property("selected").toString(), QStringLiteral("true"));
        menu->optionButton(0)->click();
        QTRY_COMPARE(f.logic()->sortMode(), RoomSortMode::recency);
        // Recency brings back the hub's order, ids 1, 2, 3, with no sorting by name left over.
        QCOMPARE(names(f.logic()->shownRooms()), (QStringList{"b", "A", "c"}));
        QCOMPARE(Preferences::instance().getString(ChatRoomListLogic::sortModeKey),
                 std::optional<QString>(QStringLiteral("recency")));
        // Choosing the current mode writes nothing.
        Preferences::instance().remove(ChatRoomListLogic::sortModeKey);
        // The first sheet must be gone before the menu is opened again, or openMenu() could return
        // the old one.
        QTRY_VERIFY(!shownSheet(f.window->window.get()));
        menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->optionButton(0)->property("selected").toString(), QStringLiteral("true"));
        menu->optionButton(0)->click();
        QTRY_VERIFY(!shownSheet(f.window->window.get()));
        QCOMPARE(f.logic()->sortMode(), RoomSortMode::recency);
        // The key was removed before the second choice, so its absence shows that picking the mode
        // already in use did not write it again.
        QVERIFY(!Preferences::instance().contains(ChatRoomListLogic::sortModeKey));
    }

    // Creating a room: blanks create nothing; a name is posted with the variant, the list
    // reloads, the room opens; a refusal shows the hub's text.
    void createRoom()
    {
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({}));
        // Id 42 appears only in this answer, as the list stays empty throughout. The room that
        // opens must therefore come from the POST's answer and not from the reloaded list.
        f.hub.on("POST", roomsPath).replyJson(201, roomJson(42, "営業部"));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("empty"));

        // Returns nothing because the QtTest macros inside leave with a bare return.
        auto create = [&](const QString &typed) {
            QTest::mouseClick(f.screen->addButton(), Qt::LeftButton);
            TextInputDialog *d = nullptr;
            // The inner parentheses mark the assignment as intended. The macro evaluates it again
            // on each try, so d ends up as the dialog that was found.
            QTRY_VERIFY((d = openDialog(f.window->window.get())));
            QCOMPARE(d->lineEdit()->placeholderText(), QStringLiteral("ルーム名を入力"));
            d->lineEdit()->setText(typed);
            QTest::keyClick(d->lineEdit(), Qt::Key_Return);
        };
        create(QStringLiteral("   "));
        // Gives a wrongly sent POST time to arrive before the count of zero is checked.
        QVERIFY(f.hub.quietFor());
        QCOMPARE(f.hub.requestCount("POST", roomsPath), 0);

        const int fetches = f.roomFetches();
        create(QStringLiteral("  営業部 "));
        QVERIFY(f.hub.waitForRequests("POST", roomsPath, 1));
        // The typed "  営業部 " arrives without its outer spaces, together with the flavor of the
        // running variant.
        QCOMPARE(f.hub.lastRequest("POST", roomsPath).jsonObject(),
                 (QJsonObject{{"name", "営業部"}, {"flavor", "chat"}}));
        QTRY_COMPARE(f.window->navigator()->topRouteName(), ChatRoomScreen::routeNameFor(42));
        // Compared without waiting: the reload has already been requested by the time the room is
        // on top.
        QCOMPARE(f.roomFetches(), fetches + 1);
        QCOMPARE(shownMessage(), QStringLiteral("ルームを作成しました"));

        // Closing the room reloads the list.
        QVERIFY(f.window->navigator()->pop());
        QVERIFY(f.hub.waitForRequests("GET", roomsPath, fetches + 2));

        f.hub.on("POST", roomsPath)
            .replyJson(422, QJsonObject{{"errors", QJsonObject{{"name", QJsonArray{"名前が長すぎます"}}}}});
        create(QStringLiteral("長い名前"));
        // Polled because the earlier success message may still be the current one when the refusal
        // comes in.
        QTRY_VERIFY(shownMessage().startsWith(QStringLiteral("作成失敗: ")));
        QVERIFY(shownMessage().contains(QStringLiteral("名前が長すぎます")));
        // After a refusal no room is opened; the list is still the top page.
        QCOMPARE(f.window->navigator()->topRouteName(), QStringLiteral("chat"));
    }

    // A created room is reported created and opened even when the reload after it fails.
    void createdRoomOpensWhenTheReloadFails()
    {
        ListFixture f;
        // The opening fetch gets the list and the reload after the creation gets the 500.
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(1, "A")})).reply(500, "{}");
        f.hub.on("POST", roomsPath).replyJson(201, roomJson(43, "新規"));
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        QTest::mouseClick(f.screen->addButton(), Qt::LeftButton);
        TextInputDialog *d = nullptr;
        QTRY_VERIFY((d = openDialog(f.window->window.get())));
        d->lineEdit()->setText(QStringLiteral("新規"));
        QTest::keyClick(d->lineEdit(), Qt::Key_Return);
        QTRY_COMPARE(f.window->navigator()->topRouteName(), ChatRoomScreen::routeNameFor(43));
        // The failed reload must not replace the success message with an error.
        QCOMPARE(shownMessage(), QStringLiteral("ルームを作成しました"));
        QCOMPARE(names(f.logic()->shownRooms()), QStringList{"A"}); // the list kept
    }

    // A tap opens the room (or the DM as a room); its close reloads that tab.
    void openingRoomsAndDms()
    {
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(7, "営業部")}));
        f.hub.on("GET", dmsPath)
            .replyJson(200, QJsonObject{
                                {"dms", QJsonArray{QJsonObject{{"id", 90}, {"peer", QJsonObject{{"name", "山田"}}}}}}});
        f.open();
        QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
        const QRect tile = f.screen->roomList()->visualRect(f.screen->roomTiles()->index(0));
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list view itself.
        QTest::mouseClick(f.screen->roomList()->viewport(), Qt::LeftButton, {}, tile.center());
        QTRY_COMPARE(f.window->navigator()->topRouteName(), QStringLiteral("chat-room/7"));
        const int rooms = f.roomFetches();
        QVERIFY(f.window->navigator()->pop());
        QVERIFY(f.hub.waitForRequests("GET", roomsPath, rooms + 1));

        f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::dmsTab);
        QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("list"));
        // Takes the activation path directly, without a mouse click; the click itself is covered
        // by the rooms tab above.
        f.screen->activateRow(ChatRoomListLogic::dmsTab, 0);
        QTRY_COMPARE(f.window->navigator()->topRouteName(), QStringLiteral("chat-room/90"));
        auto *room = qobject_cast<ChatRoomScreen *>(f.window->navigator()->topPage());
        // A DM uses the same screen as a room and is told apart by isSecret. The cast gives null
        // if the top page is some other kind.
        QVERIFY(room && room->logic()->room().isSecret);
        const int dms = f.dmFetches();
        QVERIFY(f.window->navigator()->pop());
        QVERIFY(f.hub.waitForRequests("GET", dmsPath, dms + 1));
        // Closing the DM reloads the DMs alone; the rooms count has not moved since the room was
        // closed.
        QCOMPARE(f.roomFetches(), rooms + 1);
    }

    // A failed DM fetch shows the error view on the DM tab, and its retry fetches again.
    void dmErrorAndRetry()
    {
        ListFixture f;
        f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({roomJson(1, "A")}));
        // One answer for each step: the fetch on opening, the fetch on switching to the tab, and
        // the retry.
        f.hub.on("GET", dmsPath)
            .reply(500, R"({"message":"boom"})")
            .reply(500, R"({"message":"boom"})")
            .replyJson(200, QJsonObject{{"dms", QJsonArray{}}});
        f.open();
        QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("error"));
        f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::dmsTab);
        // The state is already "error" from the first fetch, so the second request is waited for
        // by count; the state alone could not show that it was made.
        QVERIFY(f.hub.waitForRequests("GET", dmsPath, 2));
        QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("error"));
        QVERIFY(f.screen->retryButton(ChatRoomListLogic::dmsTab)->isVisible());
        QTest::mouseClick(f.screen->retryButton(ChatRoomListLogic::dmsTab), Qt::LeftButton);
        QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("empty"));
    }

    // Both tabs with every kind of tile, and the empty and error views; the screenshots are looked at.
    void screenshots()
    {
        {
            ListFixture f;
            QJsonObject withIcon = roomJson(3, "経理チーム", "chat", 0, "請求書の確認をお願いします");
            withIcon.insert("icon_url", f.hub.baseUrl() + QStringLiteral("/storage/icons/3.png"));
            // 100 unread messages take the badge over the cap, so the tile shows "99+"; the room
            // with 99 below shows the highest exact number.
            QJsonObject phone = roomJson(7, "代表電話", "chat", 100, "03-1234-5678 から着信がありました");
            phone.insert("has_phone_number", true);
            QJsonObject group = roomJson(8, "全社連絡", "chat", 3,
                                         "明日は全社会議です。資料は共有フォルダにあります。長い文は省略されます");
            group.insert("is_group_room", true);
            // No answer is registered for this icon's path, which gives a tile whose image cannot
            // be loaded.
            QJsonObject broken = roomJson(9, "icon failing", "chat", 99, "画像が読み込めないルーム");
            broken.insert("icon_url", f.hub.baseUrl() + QStringLiteral("/storage/icons/missing.png"));
            QImage icon(96, 96, QImage::Format_ARGB32);
            icon.fill(QColor(0x3A, 0x7B, 0xD5));
            QByteArray png;
            QBuffer buffer(&png);
            // The image is encoded into `png` in memory, and the buffer has to be open for writing
            // before save() is called.
            buffer.open(QIODevice::WriteOnly);
            icon.save(&buffer, "PNG");
            f.hub.onPrefix("GET", QStringLiteral("/storage/icons/3.png"))
                .reply(200, png, {{"Content-Type", "image/png"}});
            f.hub.on("GET", roomsPath)
                .replyJson(200, roomsAnswer({phone, group, withIcon, broken, roomJson(10, "", "chat"),
                                             roomJson(11, "sip の部屋", "sip")}));
            f.hub.on("GET", dmsPath)
                .replyJson(200, QJsonObject{
                                    {"dms", QJsonArray{QJsonObject{{"id", 90},
                                                                   {"peer", QJsonObject{{"name", "山田 太郎"}}},
                                                                   {"last_message", "了解です"}},
                                                       QJsonObject{{"id", 91}, {"peer", QJsonObject{{"name", ""}}}}}}});
            f.open();
            QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("list"));
            // Six rooms are sent and the sip one is filtered out. The rest keep the hub's order,
            // so tiles 0, 1 and 2 below are the phone, group and icon rooms.
            QCOMPARE(f.screen->roomTiles()->rowCount(), 5);
            QCOMPARE(f.screen->roomTiles()->tiles()[0].badge, std::optional<QString>(QStringLiteral("99+")));
            QVERIFY(f.screen->roomTiles()->tiles()[0].phoneMark);
            QVERIFY(f.screen->roomTiles()->tiles()[1].groupMark);
            // repaint() paints at once instead of on a later pass of the event loop, so the tiles
            // have been drawn before the image fetches are waited for.
            f.screen->roomList()->viewport()->repaint();
            // Two of the listed rooms have an icon URL, the good one and the missing one, and a
            // fetch for both must have started.
            QTRY_VERIFY(ImageLoader::instance().fetchCount() >= 2);
            QTRY_VERIFY(f.hub.requestCount("GET", QStringLiteral("/storage/icons/missing.png")) == 1);
            // The request has to be the same as the one the tile makes, in URL, size and device
            // pixel ratio; a different one would ask about another image and might not become
            // ready.
            QTRY_COMPARE(
                ImageLoader::instance().state(avatarImageRequest(QUrl(f.screen->roomTiles()->tiles()[2].iconUrl), 56,
                                                                 f.screen->roomList()->devicePixelRatioF())),
                ImageLoader::State::ready);
            // Painted again now that the icon is loaded, so that the screenshot shows it.
            f.screen->roomList()->viewport()->repaint();
            Screenshots::save(f.window->window.get(), QStringLiteral("chat_room_list_rooms"));
            f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::dmsTab);
            QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("list"));
            Screenshots::save(f.window->window.get(), QStringLiteral("chat_room_list_dms"));
        }
        {
            ListFixture f;
            f.hub.on("GET", roomsPath).replyJson(200, roomsAnswer({}));
            f.hub.on("GET", dmsPath).reply(500, R"({"message":"サーバーエラー"})");
            f.open();
            QTRY_COMPARE(f.logic()->roomsState(), QStringLiteral("empty"));
            Screenshots::save(f.window->window.get(), QStringLiteral("chat_room_list_empty"));
            f.screen->tabBar()->setCurrentIndex(ChatRoomListLogic::dmsTab);
            QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("error"));
            Screenshots::save(f.window->window.get(), QStringLiteral("chat_room_list_dm_error"));
            // Replaces the failing answer before the retry is clicked, so the same fixture goes
            // from the error view to the empty one.
            f.hub.on("GET", dmsPath).replyJson(200, QJsonObject{{"dms", QJsonArray{}}});
            QTest::mouseClick(f.screen->retryButton(ChatRoomListLogic::dmsTab), Qt::LeftButton);
            QTRY_COMPARE(f.logic()->dmsState(), QStringLiteral("empty"));
            Screenshots::save(f.window->window.get(), QStringLiteral("chat_room_list_dm_empty"));
        }
    }
};

// The .moc include after this line supplies the meta-object code that Q_OBJECT needs when the
// class is defined in a .cpp file; without it the test does not link.
APP_TEST(TestRoomListScreen);
#include "test_room_list_screen.moc"
