/*
 * Feeds push messages to the background handler and checks what it logs and where it sends them.
 * The table-driven test replaces the routes with recorders and compares one log line and at most
 * one route call per push; another test leaves the routes alone and reads the call engine's own
 * log lines. Routes, recent log lines and call state are shared by the process, so they are reset
 * around the tests. The last test checks that reading the token finishes without waiting.
 */
#include "test_env.h"
#include "test_registry.h"

#include "chat/services/push_notification_service.h"
#include "core/log/debug_logger.h"
#include "sip/call_kit_service.h"

#include <QTest>

// Needed for the message to be a column of a test table and to be read back with QFETCH.
Q_DECLARE_METATYPE(PushDataMessage)

namespace {
// The defaults describe a push with data only and no id, logged as notification=なし and
// message_id=-.
PushDataMessage message(QVariantMap data, bool notification = false, std::optional<QString> id = std::nullopt)
{
    return PushDataMessage{std::move(data), notification, std::move(id)};
}
} // namespace

class TestPushNotificationService : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        CallKitService::resetForTests();
    }
    // Runs after every row, a failed one too. The injected routes hold references to locals of
    // routesByType, so they must not outlive it.
    void cleanup() { PushNotificationService::setRoutesForTests(std::nullopt); }

    void routesByType_data()
    {
        QTest::addColumn<PushDataMessage>("push");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("routed");
        const QString prefix = QStringLiteral("push 受信 route=background ");
        // An empty last column means that no route may be called.
        QTest::newRow("no type") << message({}) << prefix + "type=(なし) room_id=- notification=なし message_id=-"
                                 << "";
        QTest::newRow("incoming call") << message(
            {{"type", "sip_call"}, {"caller_number", "0312345678"}, {"call_id", "c1"}}, false, "m-1")
                                       << prefix + "type=sip_call room_id=- notification=なし message_id=m-1"
                                       << "show:0312345678/c1";
        // A caller name alone gives no payload, yet the route is still called, with nullopt, and
        // records show:none.
        QTest::newRow("incoming call without number or id")
            << message({{"type", "sip_call"}, {"caller_name", "山田"}})
            << prefix + "type=sip_call room_id=- notification=なし message_id=-"
            << "show:none";
        // The id is a number in the data but reaches the route as the text 55.
        QTest::newRow("cancel") << message({{"type", "sip_call_cancel"}, {"call_id", 55}})
                                << prefix + "type=sip_call_cancel room_id=- notification=なし message_id=-"
                                << "cancel:55";
        // A missing id does not stop the cancel; the route gets an empty text.
        QTest::newRow("cancel without call id")
            << message({{"type", "sip_call_cancel"}})
            << prefix + "type=sip_call_cancel room_id=- notification=なし message_id=-"
            << "cancel:";
        QTest::newRow("push disabled") << message({{"type", "push_disabled"}})
                                       << prefix + "type=push_disabled room_id=- notification=なし message_id=-"
                                       << "resumed";
        QTest::newRow("chat message") << message({{"type", "chat_message"}, {"room_id", 9}}, true, "m-2")
                                      << prefix + "type=chat_message room_id=9 notification=あり message_id=m-2"
                                      << "";
    }
    void routesByType()
    {
        QFETCH(PushDataMessage, push);
        QFETCH(QString, line);
        QFETCH(QString, routed);
        QStringList calls;
        PushNotificationService::Routes routes;
        // The co_return makes this a coroutine; with nothing to wait for, it records its call and
        // finishes at once.
        routes.showIncoming = [&](std::optional<IncomingCallPayload> payload) -> QCoro::Task<> {
            calls << (payload ? QStringLiteral("show:") + payload->callerNumber + QLatin1Char('/') + payload->callId
                              : QStringLiteral("show:none"));
            co_return;
        };
        routes.cancelIncoming = [&](QString callId) -> QCoro::Task<> {
            calls << QStringLiteral("cancel:") + callId;
            co_return;
        };
        routes.pushDisabled = [&]() -> QCoro::Task<> {
            calls << QStringLiteral("resumed");
            co_return;
        };
        PushNotificationService::setRoutesForTests(routes);
        // Cleared just before the push, because the whole list of recent lines is compared below.
        DebugLogger::instance().clearRecentForTests();
        TestEnv::await(firebaseMessagingBackgroundHandler(push));
        QCOMPARE(DebugLogger::instance().recentForTests(), QStringList{line});
        // Comparing the whole list also catches a second call or a call to the wrong route.
        QCOMPARE(calls, routed.isEmpty() ? QStringList() : QStringList{routed});
    }

    // Without injected routes the data reaches the call engine's own operations.
    void theCallEngineReceivesPushedCallData()
    {
        DebugLogger::instance().clearRecentForTests();
        TestEnv::await(firebaseMessagingBackgroundHandler(message({{"type", "sip_call_cancel"}})));
        TestEnv::await(firebaseMessagingBackgroundHandler(message({{"type", "sip_call"}})));
        const QStringList lines = DebugLogger::instance().recentForTests();
        // The lines are picked by position, so one more or one fewer log line on either path
        // breaks this test. The cancel has no id to match a call, and the incoming call has no
        // caller data, hence payload=null.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[2], QStringLiteral("[CallKit] cancelIncoming: 畳む対象が無い（uuid 不明・既に終話済み）"));
        QCOMPARE(lines[4], QStringLiteral("[CallKit] nativeIncoming: ignored (supported=false payload=null)"));
    }

    void currentTokenIsNoneAtOnce()
    {
        bool done = false;
        // Starts with a value so that nullopt at the end proves the coroutine assigned it.
        std::optional<QString> token = QStringLiteral("unset");
        // The locals are passed as reference parameters and outlive the task, which is declared
        // after them.
        auto read = [](bool &d, std::optional<QString> &t) -> QCoro::Task<> {
            t = co_await PushNotificationService::currentToken();
            d = true;
        };
        // Deliberately not awaited: awaiting could run the event loop and hide a suspension.
        auto task = read(done, token);
        // Done before the event loop ran at all.
        QVERIFY(done);
        QCOMPARE(token, std::nullopt);
    }
};

APP_TEST(TestPushNotificationService);

#include "test_push_notification_service.moc"
