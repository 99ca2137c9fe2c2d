#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <qcoro/qcorotask.h>

// Sends a method call on the bus and waits for its answer on the event loop. An error answer,
// no answer within timeoutMs and a call that could not be sent at all throw AppException with
// the D-Bus error's name and message.
QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage message, int timeoutMs);
