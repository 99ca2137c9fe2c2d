#include "platform/sip_agent/sip_agent_events.h"

#include "platform/sip_channel_contract.h"

void SipAgentEvents::emitEvent(QVariantMap map) { m_pending.push_back(std::move(map)); }

void SipAgentEvents::log(const QString &message) { emitEvent(SipEventMaps::log(message)); }

void SipAgentEvents::flush()
{
    if (m_pending.empty()) {
        return;
    }
    std::vector<QVariantMap> batch;
    batch.swap(m_pending);
    m_deliver(std::move(batch));
}
