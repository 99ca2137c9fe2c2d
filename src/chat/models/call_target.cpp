/*
 * Reads a group call's target and participants from JSON; the list reader hands each object
 * element to the single-participant reader.
 */
#include "chat/models/call_target.h"

using ChatJson::Json;

CallTarget CallTarget::fromJson(const Json &json)
{
    const ChatJson::Record fields(json, "CallTarget");
    CallTarget t;
    t.conferenceNumber = fields.textForm("conference_number", QString());
    t.sipUri = fields.textForm("sip_uri");
    // An empty URI becomes none, so a held value always has text.
    if (t.sipUri && t.sipUri->isEmpty()) {
        t.sipUri.reset();
    }
    // Without a readable integer the limit is 0, the same as no limit.
    t.callLimitSeconds = fields.integerOrDecimalText("call_limit_seconds").value_or(0);
    return t;
}

ConferenceParticipant ConferenceParticipant::fromJson(const Json &json)
{
    const ChatJson::Record fields(json, "ConferenceParticipant");
    ConferenceParticipant p;
    p.name = fields.textForm("name", QString());
    p.avatarUrl = fields.textForm("avatar_url");
    return p;
}

QList<ConferenceParticipant> ConferenceParticipant::listFromResponse(const Json &json)
{
    QList<ConferenceParticipant> list;
    const Json *participants = json::Fields::tolerant(json).arrayMember("participants");
    if (!participants) {
        return list;
    }
    for (const auto &e : *participants) {
        // Keeps a stray text or null element away from the Record that fromJson builds.
        if (e.is_object()) {
            list << fromJson(e);
        }
    }
    return list;
}
