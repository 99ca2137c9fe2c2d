#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

// The agent's outgoing events, on the SIP thread. Stack callbacks only queue them; flush() hands
// what is queued, in order, to the delivery (which sends them on the UI thread), outside the
// stack's own call stack.
class SipAgentEvents {
public:
    using Delivery = std::function<void(std::vector<QVariantMap>)>;
    explicit SipAgentEvents(Delivery deliver) : m_deliver(std::move(deliver)) {}

    void emitEvent(QVariantMap map);
    // A "log" event.
    void log(const QString &message);
    void clear() { m_pending.clear(); }
    void flush();

private:
    Delivery m_deliver;
    std::vector<QVariantMap> m_pending;
};
