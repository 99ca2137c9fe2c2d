/*
 * Maps a directory entry to and from JSON and draws the hub user id out of a member's id. Reading
 * tolerates gaps: a name and either a dial value or a fax number are required, while a missing id,
 * type or dial kind falls back to another value. Optional texts that are absent are left out of
 * the written object instead of being null.
 */
#include "sip/directory/directory_entry.h"

#include "base/enum_names.h"
#include "base/json_fields.h"
#include "base/json_util.h"

#include <QRegularExpression>

using ojson = nlohmann::ordered_json;

namespace {

// Both directions use these names, and a member is called "user" here although its id starts with
// "member-". Changing a name would make entries cached under the old one read back as external.
const EnumNames<DirectoryEntryType> typeNames("DirectoryEntryType", {{DirectoryEntryType::external, "external"},
                                                                     {DirectoryEntryType::member, "user"},
                                                                     {DirectoryEntryType::device, "device"}});

} // namespace

std::optional<qint64> DirectoryEntry::memberUserId() const
{
    if (type != DirectoryEntryType::member) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("^member-(\\d+)$"));
    const auto m = pattern.match(id);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // "member-42" gives 42. A run of digits too large for qint64 matches the pattern but fails the
    // conversion, which ends as no id.
    bool ok = false;
    const qint64 n = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

ojson DirectoryEntry::toJson() const
{
    ojson o = ojson::object();
    o["id"] = json::toJson(id);
    o["type"] = json::toJson(typeNames.nameOf(type));
    o["name"] = json::toJson(name);
    if (kana) {
        o["kana"] = json::toJson(*kana);
    }
    if (subtitle) {
        o["subtitle"] = json::toJson(*subtitle);
    }
    // Written even when the dial value is empty; an entry with only a fax number is still accepted
    // on reading because of its fax.
    ojson dial = ojson::object();
    dial["value"] = json::toJson(dialValue);
    dial["kind"] = dialKind == DialKind::extension ? "extension" : "external";
    o["dial"] = std::move(dial);
    if (fax) {
        o["fax"] = json::toJson(*fax);
    }
    return o;
}

std::optional<DirectoryEntry> DirectoryEntry::fromJson(const ojson &o)
{
    if (!o.is_object()) {
        return std::nullopt;
    }
    const json::Fields fields(o);
    DirectoryEntry e;
    const auto *dial = json::member(o, "dial");
    // A "dial" that is not an object counts as no dial value instead of rejecting the entry
    // outright.
    const bool dialIsObject = dial && dial->is_object();
    if (dialIsObject) {
        e.dialValue = json::Fields(*dial).trimmedTextForm("value", json::Fields::Empty::keep).value_or(QString());
    }
    e.fax = fields.trimmedTextForm("fax", json::Fields::Empty::absent);
    if (e.dialValue.isEmpty() && !e.fax) {
        return std::nullopt;
    }
    e.name = fields.trimmedTextForm("name", json::Fields::Empty::keep).value_or(QString());
    if (e.name.isEmpty()) {
        return std::nullopt;
    }
    if (dialIsObject) {
        const auto *kind = json::member(*dial, "kind");
        // Any other kind, or none, leaves the default of external.
        if (kind && !kind->is_null() && json::textForm(*kind) == QLatin1String("extension")) {
            e.dialKind = DialKind::extension;
        }
    }
    const auto *id = json::member(o, "id");
    e.id = id && !id->is_null() ? json::textForm(*id) : e.dialValue;
    // A type that is missing or not a string also stays external, the default of the struct.
    if (const auto *type = json::member(o, "type"); type && type->is_string()) {
        e.type = typeNames.fromName(json::textForm(*type), DirectoryEntryType::external);
    }
    e.kana = fields.trimmedTextForm("kana", json::Fields::Empty::absent);
    e.subtitle = fields.trimmedTextForm("subtitle", json::Fields::Empty::absent);
    return e;
}
