#pragma once

#include "sip/incoming_call_payload.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One data message of a platform push service, as the handler reads it.
struct PushDataMessage {
    QVariantMap data;
    bool hasNotification = false;
    std::optional<QString> messageId;
};

// The device's push token and where pushed data messages go. This desktop has no platform push
// service: nothing delivers messages to the handler, and there is never a token. The handler is
// reachable only from code: no command line, file or socket feeds it.
class PushNotificationService {
public:
    PushNotificationService() = delete;

    // The device push token, which the hub sign-out hands to the hub: always none here, at once.
    static QCoro::Task<std::optional<QString>> currentToken();

    // Where the handler routes a message, by its "type".
    struct Routes {
        std::function<QCoro::Task<>(std::optional<IncomingCallPayload>)> showIncoming; // "sip_call"
        std::function<QCoro::Task<>(QString callId)> cancelIncoming;                   // "sip_call_cancel"
        std::function<QCoro::Task<>()> pushDisabled;                                   // "push_disabled"
    };
    // The call engine's operations: CallKitService and VoipPushService.
    static Routes defaultRoutes();
    // Test control: replaces the routes (none restores the call engine's).
    static void setRoutesForTests(std::optional<Routes> routes);
    static Routes routes();
};

// The handler the push service calls with a message received in the background: logs it, then
// routes incoming-call data to the call engine and waits for that.
QCoro::Task<> firebaseMessagingBackgroundHandler(PushDataMessage message);

// "push 受信 route=<route> type=<type or (なし)> room_id=<id or -> notification=<あり|なし>
// message_id=<id or ->".
void logPushReceived(const QString &route, const PushDataMessage &message);
