#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>

class SipChannel;

// The agent's outgoing events. Stack callbacks only queue them; flush() sends them, in order,
// outside the stack's own call stack, so that a listener may issue new commands (they queue) or
// drop the agent without re-entering the stack.
class SipAgentEvents {
public:
    explicit SipAgentEvents(SipChannel *channel) : m_channel(channel) {}

    void emitEvent(QVariantMap map);
    // A "log" event.
    void log(const QString &message);
    bool hasPending() const { return !m_pending.empty(); }
    void clear() { m_pending.clear(); }

    // Sends what is queued. A listener that throws is reported to onListenerError (the agent
    // logs it) and the remaining events still go out: an exception must never leave through the
    // agent's timer or a command, where it would end the process or fail an unrelated command.
    void flush();
    // handler(error, the event whose delivery failed).
    void setListenerErrorHandler(std::function<void(const QString &, const QVariantMap &)> handler)
    {
        m_onError = std::move(handler);
    }

private:
    QPointer<SipChannel> m_channel;
    std::deque<QVariantMap> m_pending;
    bool m_flushing = false;
    std::function<void(const QString &, const QVariantMap &)> m_onError;
};
