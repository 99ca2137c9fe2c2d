/*
 * Derives the hub host and room channel names, recognises room-call events and extracts the text
 * shown for a failed call.
 */
#include "chat/services/chat_config.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "hub/hub_request.h"

QString ChatConfig::host() { return QUrl(HubRequest::baseUrl()).host(); }

QString ChatConfig::roomChannel(qint64 roomId)
{
    return QStringLiteral("private-chat.room-") + QString::number(roomId);
}

bool ChatConfig::isRoomCallEvent(const QString &eventName)
{
    return eventName == roomCallStarted || eventName == roomCallEnded;
}

bool ChatConfig::isRoomCallFailedEvent(const QString &eventName) { return eventName == roomCallFailed; }

QString ChatConfig::roomCallFailureLabel(const nlohmann::ordered_json &data)
{
    const auto value = json::unwrapJsonText(data);
    if (!value || !value->is_object()) {
        return defaultRoomCallFailureLabel;
    }
    const nlohmann::ordered_json *object = &*value;
    // Steps down one level at most. Both {"reason_label":"X"} and {"data":{"reason_label":"X"}}
    // give "X", but once an inner object exists, a label beside it is ignored.
    if (const auto *inner = json::Fields::tolerant(*object).objectMember("data")) {
        object = inner;
    }
    const QString label = json::Fields::tolerant(*object).text("reason_label").value_or(QString()).trimmed();
    return label.isEmpty() ? defaultRoomCallFailureLabel : label;
}
