#pragma once

#include "chat/models/chat_json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A member rung on an incoming call of a room's number.
struct RoomRingMember {
    qint64 userId = 0;
    QString name;
    bool ring = true;
    // Place in the order in which members are rung.
    qint64 ringOrder = 0;
    // Seconds this member is rung; none when not set.
    std::optional<qint64> ringTimeout;

    static RoomRingMember fromJson(const ChatJson::Json &json);
    // "user_id", "ring", "ring_order", "ring_timeout" (null when none), always all four.
    ChatJson::Json toJson() const;
    // A given value replaces the field; one not given keeps it (a timeout cannot be cleared here).
    RoomRingMember copyWith(std::optional<bool> newRing = std::nullopt,
                            std::optional<qint64> newRingOrder = std::nullopt,
                            std::optional<qint64> newRingTimeout = std::nullopt) const;

    bool operator==(const RoomRingMember &) const = default;
};

// An outside number that is rung too.
struct RoomExternalForward {
    QString number;
    std::optional<QString> name;
    std::optional<qint64> ringTimeout;

    static RoomExternalForward fromJson(const ChatJson::Json &json);
    // "number", "name", "ring_timeout", always all three (null when none).
    ChatJson::Json toJson() const;

    bool operator==(const RoomExternalForward &) const = default;
};

// A closed day entered by hand.
struct RoomHoliday {
    // "2025-01-31".
    QString date;
    std::optional<QString> name;

    static RoomHoliday fromJson(const ChatJson::Json &json);
    // "date", and "name" only when the holiday has one.
    ChatJson::Json toJson() const;

    bool operator==(const RoomHoliday &) const = default;
};

// How a room's phone number answers incoming calls.
struct RoomTelephonyInfo {
    bool hasPhoneNumber = false;
    // "confbridge", "queue", "queue_linear", "none" or "announce".
    QString incomingMode = QStringLiteral("confbridge");
    // "voicemail", "ai_agent" or "hangup".
    QString noAnswerAction = QStringLiteral("voicemail");
    QList<RoomRingMember> ringMembers;
    QList<RoomExternalForward> externalForwards;
    bool announceSoundAvailable = false;
    bool recordingEnabled = true;
    bool transcriptionEnabled = true;
    bool recordingPostToRoomEnabled = true;
    bool transcriptionPostToRoomEnabled = true;
    bool canEditSettings = false;
    // Seconds the members ring before the no-answer action.
    qint64 ringTimeout = 30;
    bool scheduleEnabled = false;
    // "voicemail" or "hangup".
    QString scheduleClosingAction = QStringLiteral("voicemail");
    // Day codes "mon" .. "sun"; empty means every day.
    QStringList scheduleWeekdays;
    QString scheduleOpeningHourStart = QStringLiteral("09:00");
    QString scheduleOpeningHourEnd = QStringLiteral("18:00");
    bool syncJapaneseHolidays = false;
    QList<RoomHoliday> holidays;
    qint64 jpHolidayCount = 0;
    bool scheduleIsOpenNow = true;
    bool aiAgentAvailable = false;
    bool aiAgentConfigured = false;
    bool aiAgentProvisioned = false;
    std::optional<QString> aiAgentPresetLabel;

    static RoomTelephonyInfo fromJson(const ChatJson::Json &json);

    // Nobody is rung: the call goes to the announcement or the no-answer action at once.
    bool skipsRinging() const;

    bool operator==(const RoomTelephonyInfo &) const = default;
};
