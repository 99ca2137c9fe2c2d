#pragma once

#include "chat/models/chat_json.h"

#include <QList>
#include <QString>

#include <optional>

// Where a group call of a room goes.
struct CallTarget {
    // The number the phone dials for the room's group call; empty when the room has none.
    QString conferenceNumber;
    // A SIP URI whose host names the hub's SIP host for the call; none when absent or empty.
    std::optional<QString> sipUri;
    // The call's time limit in seconds; 0 for none.
    qint64 callLimitSeconds = 0;

    static CallTarget fromJson(const ChatJson::Json &json);

    bool operator==(const CallTarget &) const = default;
};

// A participant of a room's conference call.
struct ConferenceParticipant {
    QString name;
    std::optional<QString> avatarUrl;

    static ConferenceParticipant fromJson(const ChatJson::Json &json);
    // The object elements of the answer's "participants" list, in order; other elements are
    // skipped; an empty list when "participants" is absent or not a list.
    static QList<ConferenceParticipant> listFromResponse(const ChatJson::Json &json);

    bool operator==(const ConferenceParticipant &) const = default;
};
