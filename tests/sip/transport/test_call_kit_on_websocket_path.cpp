/*
 * Follows one outgoing call on the WebSocket path from dialling to the far end hanging up and
 * checks what CallKitService logs about it. The service is attached to the transport's WebSocket
 * events, while TransportEventLog records the transport's own events, which pace the steps. The
 * final comparison covers each CallKit line in order.
 */
#include "test_registry.h"
#include "transport_fixture.h"

#include "core/log/abnormal_exit_marker.h"
#include "sip/call_kit_service.h"

#include <QTest>

namespace {
// The logger is shared with other components, so only lines with this prefix are kept, in their
// logged order.
QStringList callKitLines()
{
    QStringList out;
    for (const QString &line : DebugLogger::instance().recentForTests()) {
        if (line.startsWith(QLatin1String("[CallKit] "))) {
            out << line;
        }
    }
    return out;
}
} // namespace

// The OS call service stand-in following a whole call of the hub's WebSocket call path, as the
// phone screen wires it: CallKitService on CallTransport::webSocketEvents().
class TestCallKitOnWebSocketPath : public QObject {
    Q_OBJECT
private:
    TransportFixture f;

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        CallKitService::resetForTests();
        AbnormalExitMarker::instance().resetForTests();
        QVERIFY(f.useWebSocketPath());
    }
    void cleanup()
    {
        CallKitService::resetForTests();
        f.tearDown();
    }

    void aCallOfTheWebSocketPathIsFollowed()
    {
        auto transport = f.makeTransport();
        TransportEventLog events(*transport);
        CallKitService::attachWebSocketEvents(&transport->webSocketEvents(), &WebSocketCallCoordinator::event);
        transport->start();
        // Cleared after the start, so that the exact list below begins with the call itself.
        DebugLogger::instance().clearRecentForTests();

        f.calls->autoReadyCalls(true);
        TestEnv::await(transport->call(QStringLiteral("0312345678")));
        QTRY_COMPARE(events.entries, (QStringList{"calling", "ringing"}));
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        // Each state is awaited before the next step is triggered, which keeps the order of the
        // log lines fixed.
        QTRY_COMPARE(events.entries, (QStringList{"calling", "ringing", "confirmed"}));
        f.calls->media().hangUp(f.calls->lastOutgoingMediaId());
        QTRY_COMPARE(events.entries, (QStringList{"calling", "ringing", "confirmed", "ended"}));

        QCOMPARE(callKitLines(),
                 (QStringList{
                     "[CallKit] websocket event: call state=calling", "[CallKit] websocket event: call state=ringing",
                     "[CallKit] websocket event: call state=confirmed",
                     "[CallKit] sip event: call confirmed（通話確立） answered=false answering=false uuid=-",
                     "[CallKit] websocket event: call state=ended",
                     "[CallKit] sip event: call ended via=- answered=false rangForMs=- uuid=- → CallKit を畳む",
                     "[CallKit] endCall: skipped (uuid なし・既に終話済み)"}));
        QTRY_COMPARE(AbnormalExitMarker::instance().breadcrumb(), QStringLiteral("終話（通話なし）"));

        // Detached before the disposal, because the service was given a pointer to events that
        // belong to the transport.
        CallKitService::detachWebSocketEvents();
        TestEnv::await(transport->dispose());
    }
};

APP_TEST(TestCallKitOnWebSocketPath);

#include "test_call_kit_on_websocket_path.moc"
