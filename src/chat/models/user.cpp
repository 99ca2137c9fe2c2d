/*
 * Reads room members and organisation members from the hub's JSON. Both need an id, but only a
 * room member must have a name: an organisation member without one gets an empty name. A missing
 * role reads as "member".
 */
#include "chat/models/user.h"

using ChatJson::Json;

User User::fromJson(const Json &json)
{
    static constexpr const char *record = "User";
    const ChatJson::Record fields(json, record);
    User u;
    u.id = fields.requiredInteger("id");
    u.name = fields.requiredText("name");
    u.role = fields.text("role").value_or(QStringLiteral("member"));
    u.avatarUrl = fields.text("avatar_url");
    return u;
}

OrganizationMember OrganizationMember::fromJson(const Json &json)
{
    static constexpr const char *record = "OrganizationMember";
    const ChatJson::Record fields(json, record);
    OrganizationMember m;
    m.id = fields.requiredInteger("id");
    m.name = fields.text("name").value_or(QString());
    m.email = fields.text("email");
    m.phoneNumber = fields.text("phone_number");
    return m;
}
