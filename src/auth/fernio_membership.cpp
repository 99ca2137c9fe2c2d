#include "auth/fernio_membership.h"

#include "base/json_fields.h"
#include "base/json_util.h"

namespace {

[[noreturn]] void fail(const QString &what) { throw MembershipFormatError(QStringLiteral("membership: ") + what); }

// The members of one block of the answer ("organization", "credit", ...).
json::Fields fieldsOf(const nlohmann::ordered_json &object, const char *blockName)
{
    return json::Fields(object, [blockName](const char *key, json::Kind expected) {
        const QString where = blockName
                                  ? QStringLiteral("\"%1\".\"%2\"").arg(QLatin1String(blockName), QLatin1String(key))
                                  : QStringLiteral("\"%1\"").arg(QLatin1String(key));
        switch (expected) {
        case json::Kind::object:
            fail(where + QStringLiteral(" is not an object"));
        case json::Kind::text:
            fail(where + QStringLiteral(" is not text"));
        case json::Kind::integer:
            fail(where + QStringLiteral(" is not an integer"));
        case json::Kind::boolean:
            fail(where + QStringLiteral(" is not true or false"));
        default:
            fail(where + QStringLiteral(" is not a number or out of range"));
        }
    });
}

// The named text of a block, none when the block is absent.
std::optional<QString> text(const nlohmann::ordered_json *block, const char *blockName, const char *key)
{
    return block ? fieldsOf(*block, blockName).text(key) : std::nullopt;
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
    // "used" and "cap" are counts: a fraction is cut toward zero, a number beyond qint64 refused.
    const json::Fields fields = fieldsOf(*credit, "credit");
    result.over = fields.isTrue("over");
    result.near = fields.isTrue("near");
    result.used = fields.truncatedNumber("used").value_or(0);
    result.cap = fields.truncatedNumber("cap").value_or(0);
    return result;
}

FernioMembership FernioMembership::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object()) {
        fail(QStringLiteral("the answer is not an object"));
    }
    const json::Fields fields = fieldsOf(object, nullptr);
    FernioMembership m;
    // Whether the user belongs to an organisation is the answer's point: an answer without it
    // (or a member without its organisation) is not one, and "未所属" must never be a guess.
    const std::optional<bool> belongs = fields.boolean("belongs_to_organization");
    if (!belongs) {
        fail(QStringLiteral("\"belongs_to_organization\" is missing"));
    }
    m.belongsToOrganization = *belongs;
    const auto *organization = fields.objectMember("organization");
    if (m.belongsToOrganization && !organization) {
        fail(QStringLiteral("\"organization\" is missing for a member"));
    }
    m.organizationId = organization ? fieldsOf(*organization, "organization").integer("id") : std::nullopt;
    m.organizationName = text(organization, "organization", "name");
    m.userName = text(fields.objectMember("user"), "user", "name");
    m.userGroupName = text(fields.objectMember("user_group"), "user_group", "name");
    m.credit = Credit::fromJson(fields.objectMember("credit"));
    return m;
}
