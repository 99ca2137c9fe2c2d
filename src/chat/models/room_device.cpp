#include "chat/models/room_device.h"

using ChatJson::Json;

RoomDevice RoomDevice::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomDevice";
    ChatJson::expectObject(json, record);
    RoomDevice d;
    d.id = ChatJson::requiredInteger(json, "id", record);
    d.label = ChatJson::strictString(json, "label", record).value_or(QString());
    d.vendor = ChatJson::strictString(json, "vendor", record).value_or(QString());
    d.identifier = ChatJson::strictString(json, "identifier", record);
    d.ring = ChatJson::strictBool(json, "ring", record).value_or(true);
    return d;
}

QString RoomDevice::displayName() const
{
    if (!label.isEmpty()) {
        return label;
    }
    if (identifier && !identifier->isEmpty()) {
        return *identifier;
    }
    return vendor;
}

RoomDevice RoomDevice::copyWith(bool newRing) const
{
    RoomDevice copy = *this;
    copy.ring = newRing;
    return copy;
}
