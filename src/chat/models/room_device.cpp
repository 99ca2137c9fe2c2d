/*
 * Parses a desk phone's record, picks the name to show for it and makes copies with another ring
 * state.
 */
#include "chat/models/room_device.h"

using ChatJson::Json;

RoomDevice RoomDevice::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomDevice";
    const ChatJson::Record fields(json, record);
    RoomDevice d;
    d.id = fields.requiredInteger("id");
    d.label = fields.text("label").value_or(QString());
    d.vendor = fields.text("vendor").value_or(QString());
    d.identifier = fields.text("identifier");
    // A device without a ring value counts as ringing; it takes an explicit false to turn it off.
    d.ring = fields.boolean("ring").value_or(true);
    return d;
}

QString RoomDevice::displayName() const
{
    if (!label.isEmpty()) {
        return label;
    }
    // An identifier can be present but empty, so both tests are needed before falling back to the
    // vendor.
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
