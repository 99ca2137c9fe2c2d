/*
 * Reads a room's AI agent configuration and writes its settings back as the body of a save
 * request. RoomAiAgentConfig::fromJson heads the read path and delegates to the smaller records,
 * each of which checks its own object through ChatJson::Record. The shared list helpers are
 * lenient about elements: strings drops empty texts and purposes drops entries that are not
 * objects. Presets are kept as key and value pairs in the hub's order, so a lookup scans them from
 * the front.
 */
#include "chat/models/room_ai_agent_config.h"

using ChatJson::Json;

namespace {
// A null pointer means no list and gives an empty result. A non-null one must point to an array,
// which the callers check, since iterating an object would walk its values.
QList<RoomAiAgentPurpose> purposes(const Json *list)
{
    QList<RoomAiAgentPurpose> result;
    if (!list) {
        return result;
    }
    for (const auto &e : *list) {
        // RoomAiAgentPurpose::fromJson throws for anything but an object, so without this test one
        // stray entry would fail the whole configuration.
        if (e.is_object()) {
            result << RoomAiAgentPurpose::fromJson(e);
        }
    }
    return result;
}

// Null for an empty text.
Json nonEmptyTextOrNull(const QString &v) { return v.isEmpty() ? Json(nullptr) : ChatJson::jsonText(v); }

// Names the entry as well as the member, which the Record's own error cannot do. An entry "sales"
// gives: RoomAiAgentConfig: "preset_templates"."sales" has an unexpected type.
[[noreturn]] void wrongEntry(const char *record, const char *key, const std::string &entry)
{
    throw ChatJson::FormatError(QStringLiteral("%1: \"%2\".\"%3\" has an unexpected type")
                                    .arg(QLatin1String(record), QLatin1String(key), QString::fromStdString(entry)));
}
} // namespace

QStringList RoomAiAgentSettings::strings(const ChatJson::Record &fields, const char *key)
{
    QStringList result;
    if (const Json *list = fields.arrayMember(key)) {
        for (const auto &e : *list) {
            // A null element becomes an empty text and is dropped with the other empty ones: ["a",
            // null, "", "b"] gives "a" and "b".
            const QString s = e.is_null() ? QString() : json::textForm(e);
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
    const ChatJson::Record fields(json, record);
    // Aggregate initialization, so the values must stay in the order in which the struct declares
    // its members.
    return RoomAiAgentPurpose{fields.textForm("name", QString()), RoomAiAgentSettings::strings(fields, "fields")};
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
    const ChatJson::Record fields(json, record);
    RoomAiAgentPresetTemplate t;
    t.label = fields.textForm("label", QString());
    t.systemPrompt = fields.textForm("system_prompt", QString());
    t.firstMessage = fields.textForm("first_message", QString());
    t.closingMessage = fields.textForm("closing_message", QString());
    t.captureFields = RoomAiAgentSettings::strings(fields, "capture_fields");
    return t;
}

RoomAiAgentCaptureLimits RoomAiAgentCaptureLimits::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentCaptureLimits";
    const ChatJson::Record fields(json, record);
    RoomAiAgentCaptureLimits l;
    // A limit that gives no number becomes 0, so after parsing it cannot be told from a limit sent
    // as 0.
    l.fields = fields.truncatedNumber("fields").value_or(0);
    l.purposes = fields.truncatedNumber("purposes").value_or(0);
    l.purposeFields = fields.truncatedNumber("purpose_fields").value_or(0);
    l.total = fields.truncatedNumber("total").value_or(0);
    return l;
}

RoomAiAgentSettings RoomAiAgentSettings::fromJson(const Json &json)
{
    static constexpr const char *record = "RoomAiAgentSettings";
    const ChatJson::Record fields(json, record);
    RoomAiAgentSettings s;
    // Kept optional so that no preset and an empty one stay distinct: toRequestJson sends null for
    // the first and "" for the second.
    s.preset = fields.text("preset");
    s.systemPrompt = fields.textForm("system_prompt", QString());
    s.firstMessage = fields.textForm("first_message", QString());
    s.closingMessage = fields.textForm("closing_message", QString());
    s.language = fields.textForm("language", QStringLiteral("ja"));
    s.knowledgeUrl = fields.textForm("knowledge_url", QString());
    s.captureFields = strings(fields, "capture_fields");
    s.capturePurposes = purposes(fields.arrayMember("capture_purposes"));
    s.voiceId = fields.textForm("voice_id", QString());
    s.dataSourceUrl = fields.textForm("data_source_url", QString());
    s.dataSourceLabel = fields.textForm("data_source_label", QString());
    if (const Json *columns = fields.objectMember("data_source_columns")) {
        // Reuses the settings' record name, so an error in a column list is reported under
        // RoomAiAgentSettings with the key "search" or "display".
        const ChatJson::Record columnFields(*columns, record);
        s.search = strings(columnFields, "search");
        s.display = strings(columnFields, "display");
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
    // The URLs, the voice and the source label are sent as null when empty, whereas the prompt and
    // the messages above are sent as empty texts.
    o["knowledge_url"] = nonEmptyTextOrNull(knowledgeUrl);
    o["capture_fields"] = ChatJson::textList(captureFields);
    o["capture_purposes"] = ChatJson::listOf(capturePurposes, &RoomAiAgentPurpose::toJson);
    o["voice_id"] = nonEmptyTextOrNull(voiceId);
    o["data_source_url"] = nonEmptyTextOrNull(dataSourceUrl);
    o["data_source_label"] = nonEmptyTextOrNull(dataSourceLabel);
    // The columns go out only together with a data source URL. Without one the key is left out,
    // not set to null, even if search or display still hold entries.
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
    const ChatJson::Record fields(json, record);
    RoomAiAgentConfig c;
    if (const Json *settings = fields.objectMember("settings")) {
        c.settings = RoomAiAgentSettings::fromJson(*settings);
    } else {
        // Parsing an empty object gives the same defaults as an answer with empty settings, for
        // example the language "ja".
        c.settings = RoomAiAgentSettings::fromJson(Json::object());
    }
    if (const Json *voices = fields.arrayMember("voices")) {
        for (const auto &v : *voices) {
            // Voices are stored as raw JSON, so this test is what lets readers of the list count
            // on objects.
            if (v.is_object()) {
                c.voices << v;
            }
        }
    }
    c.defaultFirstMessage = fields.textForm("default_first_message", QString());
    c.defaultClosingMessage = fields.textForm("default_closing_message", QString());
    c.provisioned = fields.isTrue("provisioned");
    if (const Json *templates = fields.objectMember("preset_templates")) {
        // Explicit iterators are used because a range-for over a JSON object gives the values
        // without their keys.
        for (auto it = templates->begin(); it != templates->end(); ++it) {
            const Json &value = it.value();
            // Null is accepted as an empty template and another kind throws: {"a": null, "b": 5}
            // adds "a" and then fails at "b", so no configuration is returned.
            if (!value.is_null() && !value.is_object()) {
                wrongEntry(record, "preset_templates", it.key());
            }
            // The conditional yields a temporary, a copy of value when that is an object. It lives
            // until the end of the statement, and the template keeps its own texts.
            c.presetTemplates.append({QString::fromStdString(it.key()),
                                      RoomAiAgentPresetTemplate::fromJson(value.is_null() ? Json::object() : value)});
        }
    }
    if (const Json *samples = fields.objectMember("capture_samples")) {
        for (auto it = samples->begin(); it != samples->end(); ++it) {
            const Json &value = it.value();
            if (!value.is_null() && !value.is_array()) {
                wrongEntry(record, "capture_samples", it.key());
            }
            // A null entry keeps its key with an empty list, so captureSample returns an empty
            // list for that key and none for an unknown one.
            c.captureSamples.append({QString::fromStdString(it.key()), purposes(value.is_null() ? nullptr : &value)});
        }
    }
    if (const Json *limits = fields.objectMember("capture_limits")) {
        c.captureLimits = RoomAiAgentCaptureLimits::fromJson(*limits);
    }
    return c;
}

// Returns a copy of the first match, so changing the result leaves the configuration as it was.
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
