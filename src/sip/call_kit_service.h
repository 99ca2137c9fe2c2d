#pragma once

#include "sip/incoming_call_payload.h"
#include "sip/sip_event.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// On this desktop it announces nothing to the system: it logs call states and leaves breadcrumbs.
// The glue between the call engine and an operating-system incoming-call service (a system call
// screen listing the calls an application announced, each by a UUID). This desktop has no such
// service: nothing is ever announced, so what remains is following the WebSocket path's call
// states in the log, the exit-marker breadcrumb when a call ends, logging the system's call
// entries on a resume during a call, and the two targets of pushed call data, which only log or
// end an entry by UUID. Nothing here throws to its callers; failures are logged.
class CallKitService {
public:
    CallKitService() = delete;

    // One entry of the system's call list.
    struct OsCallEntry {
        bool accepted = false;
    };
    // Lists the system's active call entries; throws where there is no system service.
    using ActiveCallsReader = std::function<QCoro::Task<QList<OsCallEntry>>()>;
    // Ends the system's entry with that UUID; throws where there is no system service.
    using EndCall = std::function<QCoro::Task<>(QString uuid)>;

    // The readers of the system service; the defaults are this platform's (none: they throw).
    static ActiveCallsReader &activeCallsReader();
    static EndCall &endCallRequest();

    // Follows the WebSocket call path's events: a QObject with a signal carrying SipEventPtr
    // (CallTransport::webSocketEvents() and &WebSocketCallCoordinator::event), and optionally one
    // carrying the stream's error text. Replaces an earlier subscription.
    template <typename Source, typename EventSignal>
    static void attachWebSocketEvents(const Source *source, EventSignal eventSignal)
    {
        detachWebSocketEvents();
        QObject::connect(source, eventSignal, subscriptionContext(),
                         [](const SipEventPtr &event) { onWebSocketEvent(event); });
    }
    template <typename Source, typename EventSignal, typename ErrorSignal>
    static void attachWebSocketEvents(const Source *source, EventSignal eventSignal, ErrorSignal errorSignal)
    {
        attachWebSocketEvents(source, eventSignal);
        QObject::connect(source, errorSignal, subscriptionContext(),
                         [](const QString &error) { onWebSocketStreamError(error); });
    }
    static void detachWebSocketEvents();

    // One event of the WebSocket path (what a subscription delivers).
    static void onWebSocketEvent(const SipEventPtr &event);
    static void onWebSocketStreamError(const QString &error);

    // Logs how many calls the system's call screen holds, or that it cannot be read. Called when
    // the phone screen comes back to the foreground during a call.
    static QCoro::Task<> logOsCallPresence();
    // A pushed incoming call while in the background: only logged (the call reaches the user
    // through the call path itself).
    static QCoro::Task<> showIncomingFromBackground(std::optional<IncomingCallPayload> payload);
    // A pushed cancellation: ends the system entry of that call, when there is one to end.
    static QCoro::Task<> cancelIncoming(QString callId);

    // The system entry's UUID of a hub call id: the name-based UUID (version 5, SHA-1) of the
    // call id in the URL namespace, lower case 8-4-4-4-12.
    static QString callUuid(const QString &callId);

    // Test support: forgets the subscription and the call state, restores the default readers.
    static void resetForTests();

private:
    static QObject *subscriptionContext();
    static QCoro::Task<> endCurrentCall();
};
