/*
 * Converts a dial prefix to and from one JSON shape. Reading checks the required fields first,
 * then the characters of the prefix, and only then fills the optional fields, so a rejected record
 * yields nothing instead of a half-filled value.
 */
#include "sip/caller_id_prefix/caller_id_prefix.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "sip/utils/sip_uri.h"

using ojson = nlohmann::ordered_json;

ojson CallerIdPrefix::toJson() const
{
    ojson o = ojson::object();
    o["id"] = id;
    o["prefix"] = json::toJson(prefix);
    o["name"] = json::toJson(name);
    o["group_id"] = groupId ? ojson(*groupId) : ojson(nullptr);
    o["emoji"] = emoji ? json::toJson(*emoji) : ojson(nullptr);
    o["sort_order"] = sortOrder;
    return o;
}

std::optional<CallerIdPrefix> CallerIdPrefix::fromJson(const ojson &o)
{
    if (!o.is_object()) {
        return std::nullopt;
    }
    const json::Fields fields(o);
    // The id must be a JSON integer, while sort_order and group_id below may also be decimal text:
    // "7" is accepted as a sort order but drops the record as an id.
    const auto *idValue = json::member(o, "id");
    const auto id = idValue ? json::asInteger(*idValue) : std::nullopt;
    const auto prefix = fields.trimmedTextForm("prefix", json::Fields::Empty::absent);
    const auto name = fields.trimmedTextForm("name", json::Fields::Empty::absent);
    if (!id || !prefix || !name) {
        return std::nullopt;
    }
    CallerIdPrefix p;
    p.id = *id;
    p.prefix = *prefix;
    p.name = *name;
    // The prefix goes in front of the dialled number; anything but dial characters would change
    // the address the call is sent to.
    if (!isDialString(p.prefix)) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefix.fromJson: 発信に使えない文字を含むため除外 id=")
                                    + QString::number(p.id));
        return std::nullopt;
    }
    p.emoji = fields.trimmedTextForm("emoji", json::Fields::Empty::absent);
    // A record without a usable sort order counts as 0 and so sorts ahead of those with positive
    // orders.
    p.sortOrder = fields.integerOrDecimalText("sort_order").value_or(0);
    p.groupId = fields.integerOrDecimalText("group_id");
    return p;
}
