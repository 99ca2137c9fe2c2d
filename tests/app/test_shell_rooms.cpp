/*
 * Starts a direct message from the directory inside the shell and follows it to the room screen,
 * with a fake hub answering over its base URL. The hub starts once for the whole run, while the
 * session is rebuilt around its address for each test. Replies are registered before the shell is
 * built, so they are in place for whatever it requests.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "app/app_shell.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "core/brand/app_variant.h"
#include "core/window/window_settings.h"
#include "fake_hub/fake_hub.h"
#include "phone/directory/directory_screen.h"
#include "phone/home/sip_home_logic.h"
#include "sip/account_repository.h"
#include "sip/call_ui_state.h"
#include "ui/app_style.h"
#include "ui/navigator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// The shell's wiring of rooms: a room the directory opens is the room screen.
class TestShellRooms : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional because it is built from the hub's address, which init() reads only after
    // initTestCase() has started the hub.
    std::optional<TestSession> session;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
    }
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        WindowSettings::resetForTests();
        resetCallUiStateForTests();
        SipHomeLogic::resetSharedForTests();
        session.emplace(hub.baseUrl());
        AppVariant::setCurrentForTests(AppVariantId::chat);
    }
    void cleanup()
    {
        // Events are drained while the session still exists, so work left queued by the detached
        // tasks does not run after it is gone.
        TestEnv::drainEvents();
        SipHomeLogic::resetSharedForTests();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void directoryOpensTheRoomScreen()
    {
        session->signIn(QStringLiteral("T1"), 1, QStringLiteral("山田"));
        session->session().authRevision().raise();
        hub.on("POST", "/api/chat/dm")
            .replyJson(200, QJsonObject{{"room", QJsonObject{{"id", 42}, {"peer", QJsonObject{{"name", "佐藤"}}}}}});
        // The room has its (empty) history: a room whose messages are not found counts as deleted
        // and closes, which could happen between two looks at the top route.
        hub.on("GET", "/api/chat/room/42/messages")
            .replyJson(200, QJsonObject{{"messages", QJsonObject{{"data", QJsonArray{}}}}});
        UiTestWindow w(QSize(480, 800));
        QVERIFY(w.exposed());
        auto *shell = new AppShell(session->account());
        fireAndForget(QStringLiteral("test"), w.navigator()->push(shell, QStringLiteral("shell")));
        DirectoryScreen *directory = nullptr;
        // The assignment is the condition: it is retried until the shell has a directory child,
        // and the pointer is then kept.
        QTRY_VERIFY((directory = shell->findChild<DirectoryScreen *>()));
        DirectoryEntry member;
        member.id = QStringLiteral("member-5");
        member.type = DirectoryEntryType::member;
        member.name = QStringLiteral("佐藤");
        fireAndForget(QStringLiteral("test.dm"), directory->logic()->startDm(member));
        // The task is not awaited, so the route is polled; 42 is the room id in the hub's reply.
        QTRY_COMPARE(w.navigator()->topRouteName(), ChatRoomScreen::routeNameFor(42));
        auto *room = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        QVERIFY(room);
        // The reply has no secrecy field, so the flag must come from the app's side.
        QVERIFY(room->logic()->room().isSecret);
        // The entry id "member-5" goes out as the number 5.
        QCOMPARE(hub.lastRequest("POST", "/api/chat/dm").jsonObject().value("user_id").toInt(), 5);
        QVERIFY(w.navigator()->pop());
    }
};

APP_TEST(TestShellRooms);
#include "test_shell_rooms.moc"
