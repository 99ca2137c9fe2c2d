#include "platform/dbus_call.h"

#include "base/app_exception.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <qcoro/qcorosignal.h>

QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage message, int timeoutMs)
{
    const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    // A call that could not be sent is finished already, with its error. Without a connection
    // the call has nothing behind it, and a watcher of it would never report.
    if (!pending.isFinished()) {
        // The bus library's own time-out ends the call, with an error answer, when nothing
        // comes back: the watcher reports it like any answer.
        QDBusPendingCallWatcher watcher(pending);
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw AppException(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    }
    co_return reply;
}
