#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// A desk phone that can ring for a room's calls.
struct RoomDevice {
    qint64 id = 0;
    QString label;
    QString vendor;
    std::optional<QString> identifier;
    // The device rings for the room.
    bool ring = true;

    static RoomDevice fromJson(const ChatJson::Json &json);

    // The label, else a non-empty identifier, else the vendor (which may be empty).
    QString displayName() const;
    RoomDevice copyWith(bool newRing) const;

    bool operator==(const RoomDevice &) const = default;
};
