#include "auth/fernio_membership.h"

#include "base/json_util.h"

#include <cmath>

namespace {

[[noreturn]] void fail(const QString &what) { throw MembershipFormatError(QStringLiteral("membership: ") + what); }

// The block under key: null when missing or null; throws when it is not an object.
const nlohmann::ordered_json *block(const nlohmann::ordered_json &object, const char *key)
{
    const auto *value = json::member(object, key);
    if (!value || value->is_null()) {
        return nullptr;
    }
    if (!value->is_object()) {
        fail(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
    }
    return value;
}

bool isTrue(const nlohmann::ordered_json *object, const char *key)
{
    if (!object) {
        return false;
    }
    const auto *value = json::member(*object, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<QString> text(const nlohmann::ordered_json *object, const char *blockName, const char *key)
{
    if (!object) {
        return std::nullopt;
    }
    const auto *value = json::member(*object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(QStringLiteral("\"%1\".\"%2\" is not text").arg(QLatin1String(blockName), QLatin1String(key)));
    }
    return json::asString(*value);
}

std::optional<qint64> integer(const nlohmann::ordered_json *object, const char *blockName, const char *key)
{
    if (!object) {
        return std::nullopt;
    }
    const auto *value = json::member(*object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    const auto number = json::asInteger(*value);
    if (!number) {
        fail(QStringLiteral("\"%1\".\"%2\" is not an integer").arg(QLatin1String(blockName), QLatin1String(key)));
    }
    return number;
}

// A JSON number with its fraction cut off toward zero; 0 when missing or null.
qint64 truncated(const nlohmann::ordered_json &object, const char *key)
{
    const auto *value = json::member(object, key);
    if (!value || value->is_null()) {
        return 0;
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d)) {
            return 0;
        }
        return static_cast<qint64>(std::trunc(d));
    }
    fail(QStringLiteral("\"credit\".\"%1\" is not a number").arg(QLatin1String(key)));
}

} // namespace

Credit Credit::fromJson(const nlohmann::ordered_json *credit)
{
    Credit result;
    if (!credit || credit->is_null()) {
        return result;
    }
    if (!credit->is_object()) {
        fail(QStringLiteral("\"credit\" is not an object"));
    }
    result.over = isTrue(credit, "over");
    result.near = isTrue(credit, "near");
    result.used = truncated(*credit, "used");
    result.cap = truncated(*credit, "cap");
    return result;
}

FernioMembership FernioMembership::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object()) {
        fail(QStringLiteral("the answer is not an object"));
    }
    FernioMembership m;
    m.belongsToOrganization = isTrue(&object, "belongs_to_organization");
    const auto *organization = block(object, "organization");
    m.organizationId = integer(organization, "organization", "id");
    m.organizationName = text(organization, "organization", "name");
    m.userName = text(block(object, "user"), "user", "name");
    m.userGroupName = text(block(object, "user_group"), "user_group", "name");
    m.credit = Credit::fromJson(block(object, "credit"));
    return m;
}
