#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The chat constants that the realtime client and the room screen share: the hub host, the name
// of a room's private channel and the room-call events it carries.
class ChatConfig {
public:
    ChatConfig() = delete;

    static inline const QString roomCallStarted = QStringLiteral("room.call.started");
    static inline const QString roomCallEnded = QStringLiteral("room.call.ended");
    static inline const QString roomCallFailed = QStringLiteral("room.call.failed");

    // The hub host of the running build.
    static QString host();
    // "private-chat.room-" followed by the room id in decimal.
    static QString roomChannel(qint64 roomId);
    // "room.call.started" or "room.call.ended".
    static bool isRoomCallEvent(const QString &eventName);
    // "room.call.failed".
    static bool isRoomCallFailedEvent(const QString &eventName);
    // The text to show for a "room.call.failed" frame, given its "data" (a JSON text or an
    // object): the trimmed "reason_label" of that object or of the object under its "data",
    // when it is a text that is not blank; otherwise a fixed sentence.
    static QString roomCallFailureLabel(const nlohmann::ordered_json &data);
    static inline const QString defaultRoomCallFailureLabel = QStringLiteral("相手先に接続できませんでした。");
};
