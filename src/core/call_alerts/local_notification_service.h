#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class DesktopNotifier;

// The desktop notification of an incoming call. The phone home screen shows it while a call waits
// to be answered and removes it when the call is answered, declined, connected or ends. Nothing is
// reported to the caller: failures go to the developer console only.
class LocalNotificationService {
public:
    LocalNotificationService() = delete;

    // The one notification id: the application shows no other notification.
    static constexpr quint32 incomingCallId = 1001;
    // The longest caller name the notification shows; a longer one is cut and ends with "…".
    static constexpr int maxBodyLength = 64;

    // Connects to the desktop's notification service once (tried again on the next call while
    // it keeps failing).
    static QCoro::Task<> init();
    // Initialises when needed and yields whether notifications can be shown. Nothing is asked of
    // the user on this platform.
    static QCoro::Task<bool> requestPermission();
    // Shows "着信" with the caller's display name, replacing a notification already shown.
    static QCoro::Task<> showIncomingCall(QString from);
    // Removes the notification. A show still under way when this is called shows nothing.
    static QCoro::Task<> cancelIncomingCall();
    // A click on the notification: brings the main window to the front (it answers nothing).
    static void handleNotificationTap();

    static bool isInitialized();

    // The notification's second line for a SIP From value: the caller's display name (else the
    // number of the URI) as one line of plain text, without control characters, capped in length.
    static QString toastBody(const QString &from);

    // Test control: the backend to use from now on (none: the desktop's own on next use), with
    // the service back in its initial state.
    static void setBackendForTests(std::unique_ptr<DesktopNotifier> backend);
    static void resetForTests();
};
