#include "chat/models/room_ai_agent_config.h"

using ChatJson::Json;

namespace {
QList<RoomAiAgentPurpose> purposes(const Json *list)
{
    QList<RoomAiAgentPurpose> result;
    if (!list) {
        return result;
    }
    for (const auto &e : *list) {
        if (e.is_object()) {
            result << RoomAiAgentPurpose::fromJson(e);
        }
    }
    return result;
}

// Null for an empty text.
Json nonEmptyTextOrNull(const QString &v) { return v.isEmpty() ? Json(nullptr) : ChatJson::jsonText(v); }

[[noreturn]] void wrongEntry(const char *record, const char *key, const std::string &entry)
{
    throw ChatJson::FormatError(QStringLiteral("%1: \"%2\".\"%3\" has an unexpected type")
                                    .arg(QLatin1String(record), QLatin1String(key), QString::fromStdString(entry)));
}
} // namespace

QStringList RoomAiAgentSettings::strings(const Json &json, const char *key, const char *record)
{
    QStringList result;
    if (const Json *list = ChatJson::strictArray(json, key, record)) {
        for (const auto &e : *list) {
            const QString s = e.is_null() ? QString() : ChatJson::textForm(e);
            if (!s.isEmpty()) {
                result << s;
            }
        }
    }
    return result;
}

RoomAiAgentPurpose RoomAiAgentPurpose::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentPurpose";
    ChatJson::expectObject(json, record);
    return RoomAiAgentPurpose{ChatJson::text(json, "name"), RoomAiAgentSettings::strings(json, "fields", record)};
}

Json RoomAiAgentPurpose::toJson() const
{
    Json o = Json::object();
    o["name"] = ChatJson::jsonText(name);
    o["fields"] = ChatJson::textList(fields);
    return o;
}

RoomAiAgentPresetTemplate RoomAiAgentPresetTemplate::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentPresetTemplate";
    ChatJson::expectObject(json, record);
    RoomAiAgentPresetTemplate t;
    t.label = ChatJson::text(json, "label");
    t.systemPrompt = ChatJson::text(json, "system_prompt");
    t.firstMessage = ChatJson::text(json, "first_message");
    t.closingMessage = ChatJson::text(json, "closing_message");
    t.captureFields = RoomAiAgentSettings::strings(json, "capture_fields", record);
    return t;
}

RoomAiAgentCaptureLimits RoomAiAgentCaptureLimits::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentCaptureLimits";
    ChatJson::expectObject(json, record);
    RoomAiAgentCaptureLimits l;
    l.fields = ChatJson::strictNumber(json, "fields", record).value_or(0);
    l.purposes = ChatJson::strictNumber(json, "purposes", record).value_or(0);
    l.purposeFields = ChatJson::strictNumber(json, "purpose_fields", record).value_or(0);
    l.total = ChatJson::strictNumber(json, "total", record).value_or(0);
    return l;
}

RoomAiAgentSettings RoomAiAgentSettings::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentSettings";
    ChatJson::expectObject(json, record);
    RoomAiAgentSettings s;
    s.preset = ChatJson::strictString(json, "preset", record);
    s.systemPrompt = ChatJson::text(json, "system_prompt");
    s.firstMessage = ChatJson::text(json, "first_message");
    s.closingMessage = ChatJson::text(json, "closing_message");
    s.language = ChatJson::text(json, "language", QStringLiteral("ja"));
    s.knowledgeUrl = ChatJson::text(json, "knowledge_url");
    s.captureFields = strings(json, "capture_fields", record);
    s.capturePurposes = purposes(ChatJson::strictArray(json, "capture_purposes", record));
    s.voiceId = ChatJson::text(json, "voice_id");
    s.dataSourceUrl = ChatJson::text(json, "data_source_url");
    s.dataSourceLabel = ChatJson::text(json, "data_source_label");
    if (const Json *columns = ChatJson::strictObject(json, "data_source_columns", record)) {
        s.search = strings(*columns, "search", record);
        s.display = strings(*columns, "display", record);
    }
    return s;
}

Json RoomAiAgentSettings::toRequestJson() const
{
    Json o = Json::object();
    o["preset"] = ChatJson::textOrNull(preset);
    o["system_prompt"] = ChatJson::jsonText(systemPrompt);
    o["first_message"] = ChatJson::jsonText(firstMessage);
    o["closing_message"] = ChatJson::jsonText(closingMessage);
    o["language"] = ChatJson::jsonText(language);
    o["knowledge_url"] = nonEmptyTextOrNull(knowledgeUrl);
    o["capture_fields"] = ChatJson::textList(captureFields);
    o["capture_purposes"] = ChatJson::listOf(capturePurposes, &RoomAiAgentPurpose::toJson);
    o["voice_id"] = nonEmptyTextOrNull(voiceId);
    o["data_source_url"] = nonEmptyTextOrNull(dataSourceUrl);
    o["data_source_label"] = nonEmptyTextOrNull(dataSourceLabel);
    if (!dataSourceUrl.isEmpty()) {
        Json columns = Json::object();
        columns["search"] = ChatJson::textList(search);
        columns["display"] = ChatJson::textList(display);
        o["data_source_columns"] = columns;
    }
    return o;
}

RoomAiAgentConfig RoomAiAgentConfig::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentConfig";
    ChatJson::expectObject(json, record);
    RoomAiAgentConfig c;
    if (const Json *settings = ChatJson::strictObject(json, "settings", record)) {
        c.settings = RoomAiAgentSettings::fromJson(*settings);
    } else {
        c.settings = RoomAiAgentSettings::fromJson(Json::object());
    }
    if (const Json *voices = ChatJson::strictArray(json, "voices", record)) {
        for (const auto &v : *voices) {
            if (v.is_object()) {
                c.voices << v;
            }
        }
    }
    c.defaultFirstMessage = ChatJson::text(json, "default_first_message");
    c.defaultClosingMessage = ChatJson::text(json, "default_closing_message");
    c.provisioned = ChatJson::flag(json, "provisioned");
    if (const Json *templates = ChatJson::strictObject(json, "preset_templates", record)) {
        for (auto it = templates->begin(); it != templates->end(); ++it) {
            const Json &value = it.value();
            if (!value.is_null() && !value.is_object()) {
                wrongEntry(record, "preset_templates", it.key());
            }
            c.presetTemplates.append({QString::fromStdString(it.key()),
                                      RoomAiAgentPresetTemplate::fromJson(value.is_null() ? Json::object() : value)});
        }
    }
    if (const Json *samples = ChatJson::strictObject(json, "capture_samples", record)) {
        for (auto it = samples->begin(); it != samples->end(); ++it) {
            const Json &value = it.value();
            if (!value.is_null() && !value.is_array()) {
                wrongEntry(record, "capture_samples", it.key());
            }
            c.captureSamples.append({QString::fromStdString(it.key()), purposes(value.is_null() ? nullptr : &value)});
        }
    }
    if (const Json *limits = ChatJson::strictObject(json, "capture_limits", record)) {
        c.captureLimits = RoomAiAgentCaptureLimits::fromJson(*limits);
    }
    return c;
}

std::optional<RoomAiAgentPresetTemplate> RoomAiAgentConfig::presetTemplate(const QString &key) const
{
    for (const auto &[k, v] : presetTemplates) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<QList<RoomAiAgentPurpose>> RoomAiAgentConfig::captureSample(const QString &key) const
{
    for (const auto &[k, v] : captureSamples) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}
