#include "platform/sip_agent/sip_agent_events.h"

#include "base/app_exception.h"
#include "platform/sip_channel.h"
#include "platform/sip_channel_contract.h"

void SipAgentEvents::emitEvent(QVariantMap map) { m_pending.push_back(std::move(map)); }

void SipAgentEvents::log(const QString &message) { emitEvent(SipEventMaps::log(message)); }

void SipAgentEvents::flush()
{
    if (m_flushing) {
        return;
    }
    m_flushing = true;
    // The channel may be destroyed by a listener; this object goes with it.
    QPointer<SipChannel> guard(m_channel);
    while (guard && !m_pending.empty()) {
        const QVariantMap next = std::move(m_pending.front());
        m_pending.pop_front();
        try {
            emit guard->event(next);
        } catch (...) {
            if (!guard) {
                return;
            }
            if (m_onError) {
                m_onError(errorText(std::current_exception()), next);
            }
        }
    }
    if (guard) {
        m_flushing = false;
    }
}
