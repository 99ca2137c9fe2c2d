/*
 * Logs a pushed data message and passes it to the call engine according to its "type". The handler
 * looks up the routes for each message, taking the test override when one is set and the default
 * call engine operations otherwise. It awaits the chosen route, so its task ends only after that
 * work has ended.
 */
#include "chat/services/push_notification_service.h"

#include "core/log/debug_logger.h"
#include "sip/call_kit_service.h"
#include "sip/voip_push_service.h"

namespace {
// The override lives in a function-local static, created on first use, so it does not depend on
// the initialisation order of other globals.
std::optional<PushNotificationService::Routes> &routesOverride()
{
    static std::optional<PushNotificationService::Routes> routes;
    return routes;
}

// The platform push service is absent here; there is nothing to initialise.
QCoro::Task<> initPushPlatform() { co_return; }
} // namespace

QCoro::Task<std::optional<QString>> PushNotificationService::currentToken() { co_return std::nullopt; }

PushNotificationService::Routes PushNotificationService::defaultRoutes()
{
    Routes routes;
    routes.showIncoming = [](std::optional<IncomingCallPayload> payload) {
        return CallKitService::showIncomingFromBackground(std::move(payload));
    };
    routes.cancelIncoming = [](QString callId) { return CallKitService::cancelIncoming(std::move(callId)); };
    routes.pushDisabled = [] { return VoipPushService::onAppResumed(); };
    return routes;
}

void PushNotificationService::setRoutesForTests(std::optional<Routes> routes) { routesOverride() = std::move(routes); }

PushNotificationService::Routes PushNotificationService::routes()
{
    // Returns a copy, so replacing the override later does not change routes already handed out.
    return routesOverride() ? *routesOverride() : defaultRoutes();
}

void logPushReceived(const QString &route, const PushDataMessage &message)
{
    const auto type = IncomingCallPayload::textOf(message.data, QStringLiteral("type"));
    const auto roomId = IncomingCallPayload::textOf(message.data, QStringLiteral("room_id"));
    DebugLogger::instance().log(QStringLiteral("push 受信 route=") + route + QStringLiteral(" type=")
                                + type.value_or(QStringLiteral("(なし)")) + QStringLiteral(" room_id=")
                                + roomId.value_or(QStringLiteral("-")) + QStringLiteral(" notification=")
                                + (message.hasNotification ? QStringLiteral("あり") : QStringLiteral("なし"))
                                + QStringLiteral(" message_id=") + message.messageId.value_or(QStringLiteral("-")));
}

QCoro::Task<> firebaseMessagingBackgroundHandler(PushDataMessage message)
{
    co_await initPushPlatform();
    // Logged before the type is examined, so a message that no route takes still leaves a trace.
    logPushReceived(QStringLiteral("background"), message);
    // Kept in a local for the whole handler, so the chosen function stays alive while its task is
    // awaited.
    const PushNotificationService::Routes routes = PushNotificationService::routes();
    // A missing type becomes an empty text, which matches no branch, and the handler then ends
    // without routing.
    const QString type = IncomingCallPayload::textOf(message.data, QStringLiteral("type")).value_or(QString());
    if (type == QLatin1String("sip_call")) {
        co_await routes.showIncoming(IncomingCallPayload::parse(message.data));
    } else if (type == QLatin1String("sip_call_cancel")) {
        // A cancel without a "call_id" is still passed on, with an empty id.
        co_await routes.cancelIncoming(
            IncomingCallPayload::textOf(message.data, QStringLiteral("call_id")).value_or(QString()));
    } else if (type == QLatin1String("push_disabled")) {
        co_await routes.pushDisabled();
    }
}
