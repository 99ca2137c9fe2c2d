#include "chat/services/chat_config.h"

#include "base/json_util.h"
#include "core/brand/brand.h"

#include <QJsonObject>

QString ChatConfig::host() { return Brand::hubHost(); }

QString ChatConfig::roomChannel(qint64 roomId)
{
    return QStringLiteral("private-chat.room-") + QString::number(roomId);
}

bool ChatConfig::isRoomCallEvent(const QString &eventName)
{
    return eventName == roomCallStarted || eventName == roomCallEnded;
}

bool ChatConfig::isRoomCallFailedEvent(const QString &eventName) { return eventName == roomCallFailed; }

QString ChatConfig::roomCallFailureLabel(const QJsonValue &data)
{
    QJsonValue value = data;
    if (value.isString()) {
        const auto decoded = json::parse(value.toString().toUtf8());
        if (!decoded) {
            return defaultRoomCallFailureLabel;
        }
        value = *decoded;
    }
    if (!value.isObject()) {
        return defaultRoomCallFailureLabel;
    }
    QJsonObject object = value.toObject();
    if (const QJsonValue inner = object.value(QStringLiteral("data")); inner.isObject()) {
        object = inner.toObject();
    }
    const QJsonValue label = object.value(QStringLiteral("reason_label"));
    if (label.isString() && !label.toString().trimmed().isEmpty()) {
        return label.toString().trimmed();
    }
    return defaultRoomCallFailureLabel;
}
