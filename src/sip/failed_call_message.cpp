/*
 * Picks the text for a failed call; the empty reason is tested first, so even a missed call
 * without one gives no message.
 */
#include "sip/failed_call_message.h"

#include "sip/utils/sip_reason.h"

std::optional<QString> failedCallMessage(CallDirection direction, const QString &reason, bool answered)
{
    if (reason.isEmpty()) {
        return std::nullopt;
    }
    if (direction == CallDirection::incoming && !answered) {
        return QStringLiteral("不在着信");
    }
    return humanizeSipReason(reason);
}
