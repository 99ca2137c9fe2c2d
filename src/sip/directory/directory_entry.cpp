#include "sip/directory/directory_entry.h"

#include "base/json_util.h"

#include <QRegularExpression>

using ojson = nlohmann::ordered_json;

namespace {

// The value's text form, trimmed; none when absent or null.
std::optional<QString> trimmedText(const ojson &o, const char *key)
{
    const auto *v = json::member(o, key);
    if (!v || v->is_null()) {
        return std::nullopt;
    }
    return json::textForm(*v).trimmed();
}

std::optional<QString> nonEmpty(std::optional<QString> text) { return text && !text->isEmpty() ? text : std::nullopt; }

QString typeName(DirectoryEntryType type)
{
    switch (type) {
    case DirectoryEntryType::member:
        return QStringLiteral("user");
    case DirectoryEntryType::device:
        return QStringLiteral("device");
    case DirectoryEntryType::external:
        break;
    }
    return QStringLiteral("external");
}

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
    bool ok = false;
    const qint64 n = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

ojson DirectoryEntry::toJson() const
{
    ojson o = ojson::object();
    o["id"] = json::toJson(id);
    o["type"] = json::toJson(typeName(type));
    o["name"] = json::toJson(name);
    if (kana) {
        o["kana"] = json::toJson(*kana);
    }
    if (subtitle) {
        o["subtitle"] = json::toJson(*subtitle);
    }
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
    DirectoryEntry e;
    const auto *dial = json::member(o, "dial");
    const bool dialIsObject = dial && dial->is_object();
    if (dialIsObject) {
        e.dialValue = trimmedText(*dial, "value").value_or(QString());
    }
    e.fax = nonEmpty(trimmedText(o, "fax"));
    if (e.dialValue.isEmpty() && !e.fax) {
        return std::nullopt;
    }
    e.name = trimmedText(o, "name").value_or(QString());
    if (e.name.isEmpty()) {
        return std::nullopt;
    }
    if (dialIsObject) {
        const auto *kind = json::member(*dial, "kind");
        if (kind && !kind->is_null() && json::textForm(*kind) == QLatin1String("extension")) {
            e.dialKind = DialKind::extension;
        }
    }
    const auto *id = json::member(o, "id");
    e.id = id && !id->is_null() ? json::textForm(*id) : e.dialValue;
    if (const auto *type = json::member(o, "type"); type && type->is_string()) {
        const auto name = json::textForm(*type);
        if (name == QLatin1String("user")) {
            e.type = DirectoryEntryType::member;
        } else if (name == QLatin1String("device")) {
            e.type = DirectoryEntryType::device;
        }
    }
    e.kana = nonEmpty(trimmedText(o, "kana"));
    e.subtitle = nonEmpty(trimmedText(o, "subtitle"));
    return e;
}
