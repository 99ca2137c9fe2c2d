#pragma once

#include "base/app_exception.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// Here: the error the SIP agent (or a fake of it) refuses a command with, code and message;
// there is no platform channel. Its text form is "NativeChannelError(" code ", "
// message ")", which the reason and diagnosis rules read.
class NativeChannelError : public AppException {
public:
    NativeChannelError(QString code, QString message) : AppException(std::move(message)), m_code(std::move(code)) {}
    const QString &code() const { return m_code; }
    QString textForm() const override
    {
        return QStringLiteral("NativeChannelError(") + m_code + QStringLiteral(", ") + message() + QStringLiteral(")");
    }

private:
    QString m_code;
};

// The boundary to the native SIP user agent: one method channel (invoke) and one event channel
// (event). Commands run strictly in order of arrival. "No arguments" (none) is not the same as
// an empty map. Events arrive on the UI thread, in order.
class SipChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SipChannel() override = default;

    // Throws NativeChannelError when the agent refuses or fails the command.
    virtual QCoro::Task<QVariant> invoke(const QString &method,
                                         std::optional<QVariantMap> arguments = std::nullopt) = 0;

    // Whether the agent has stopped for good (it ended too often in a row): "hasActiveCall" then
    // answers false and every other command fails with AGENT_STOPPED at once, and only a user's
    // action starts it again. Automatic traffic (a status query, a registration after a sync or
    // the network's return) never does.
    virtual bool agentStopped() const { return false; }
    // A user's action (placing a call, choosing an account, 「再接続」): when the agent has stopped,
    // starts it again and gives it what the last one had accepted; otherwise nothing.
    virtual void restartByUser() {}

    // The one agent of the process. Start-up installs the real agent; tests install a fake.
    static SipChannel *instance();
    static void setInstance(SipChannel *channel);

signals:
    // An event map with its "type" ("registrationState", "callState", "incomingCall",
    // "transferStatus", "log").
    void event(const QVariantMap &event);
    // The event channel failed; the stream goes on.
    void eventError(const QString &message);
    // agentStopped() changed.
    void agentStoppedChanged(bool stopped);

protected:
    // Emits the events in order. A listener that throws is the listener's fault: the event is
    // dropped for it, the other listeners and the later events go on, and the report reaches
    // the listeners as a "log" event (unless reporting itself is what failed). Stops when a
    // listener destroyed the channel.
    void deliver(const std::vector<QVariantMap> &events);
};
