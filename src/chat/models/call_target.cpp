#include "chat/models/call_target.h"

using ChatJson::Json;

CallTarget CallTarget::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "CallTarget");
    CallTarget t;
    t.conferenceNumber = ChatJson::text(json, "conference_number");
    t.sipUri = ChatJson::optionalText(json, "sip_uri");
    if (t.sipUri && t.sipUri->isEmpty()) {
        t.sipUri.reset();
    }
    if (const Json *limit = ChatJson::find(json, "call_limit_seconds")) {
        t.callLimitSeconds = ChatJson::integerOrNumericText(*limit).value_or(0);
    }
    return t;
}

ConferenceParticipant ConferenceParticipant::fromJson(const Json &json)
{
    ChatJson::expectObject(json, "ConferenceParticipant");
    ConferenceParticipant p;
    p.name = ChatJson::text(json, "name");
    p.avatarUrl = ChatJson::optionalText(json, "avatar_url");
    return p;
}

QList<ConferenceParticipant> ConferenceParticipant::listFromResponse(const Json &json)
{
    QList<ConferenceParticipant> list;
    const Json *participants = ChatJson::find(json, "participants");
    if (!participants || !participants->is_array()) {
        return list;
    }
    for (const auto &e : *participants) {
        if (e.is_object()) {
            list << fromJson(e);
        }
    }
    return list;
}
