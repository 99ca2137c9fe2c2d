/*
 * Queues event maps in the order they are emitted until flush() hands them over as one batch;
 * dialog reports share that queue, so they keep their place among the other events.
 */
#include "platform/sip_agent/sip_agent_events.h"

#include "platform/sip_channel_contract.h"

namespace {
// Not an event type of SipChannel: these maps never reach its listeners.
const QString dialogReportType = QStringLiteral("agent.dialog");
const QString keyKey = QStringLiteral("key");
const QString recordKey = QStringLiteral("record");
} // namespace

void SipAgentEvents::emitEvent(QVariantMap map) { m_pending.push_back(std::move(map)); }

void SipAgentEvents::log(const QString &message) { emitEvent(SipEventMaps::log(message)); }

void SipAgentEvents::dialog(const SipDialogRecord &record)
{
    emitEvent({{SipEventKey::type, dialogReportType}, {keyKey, record.key()}, {recordKey, record.toMap()}});
}

void SipAgentEvents::dialogOver(const QString &key)
{
    // Leaving out the record entry is what marks the dialog as over: reportRecord() then returns
    // nullopt.
    emitEvent({{SipEventKey::type, dialogReportType}, {keyKey, key}});
}

bool SipAgentEvents::isDialogReport(const QVariantMap &map)
{
    return map.value(SipEventKey::type).toString() == dialogReportType;
}

QString SipAgentEvents::reportKey(const QVariantMap &map) { return map.value(keyKey).toString(); }

std::optional<QVariantMap> SipAgentEvents::reportRecord(const QVariantMap &map)
{
    if (!map.contains(recordKey)) {
        return std::nullopt;
    }
    return map.value(recordKey).toMap();
}

void SipAgentEvents::flush()
{
    if (m_pending.empty()) {
        return;
    }
    // Emptying the queue before delivering means an event emitted during the delivery waits for
    // the next flush instead of changing this batch.
    std::vector<QVariantMap> batch;
    batch.swap(m_pending);
    m_deliver(std::move(batch));
}
