#include "sip/caller_id_prefix/caller_id_prefix.h"

#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "sip/utils/sip_uri.h"

using ojson = nlohmann::ordered_json;

namespace {

std::optional<QString> trimmedText(const ojson &o, const char *key)
{
    const auto *v = json::member(o, key);
    if (!v || v->is_null()) {
        return std::nullopt;
    }
    const auto text = json::textForm(*v).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// An integer as it is, else the text form read as a decimal integer.
std::optional<qint64> integerOrDecimalText(const ojson &o, const char *key)
{
    const auto *v = json::member(o, key);
    if (!v) {
        return std::nullopt;
    }
    if (const auto n = json::asInteger(*v)) {
        return n;
    }
    bool ok = false;
    const qint64 n = json::textForm(*v).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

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
    const auto *idValue = json::member(o, "id");
    const auto id = idValue ? json::asInteger(*idValue) : std::nullopt;
    const auto prefix = trimmedText(o, "prefix");
    const auto name = trimmedText(o, "name");
    if (!id || !prefix || !name) {
        return std::nullopt;
    }
    // The prefix goes in front of the dialled number; anything but dial characters would change
    // the address the call is sent to.
    if (!isDialString(*prefix)) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefix.fromJson: 発信に使えない文字を含むため除外 id=")
                                    + QString::number(*id));
        return std::nullopt;
    }
    CallerIdPrefix p;
    p.id = *id;
    p.prefix = *prefix;
    p.name = *name;
    p.emoji = trimmedText(o, "emoji");
    p.sortOrder = integerOrDecimalText(o, "sort_order").value_or(0);
    p.groupId = integerOrDecimalText(o, "group_id");
    return p;
}
