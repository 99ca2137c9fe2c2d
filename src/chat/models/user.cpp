#include "chat/models/user.h"

using ChatJson::Json;

User User::fromJson(const Json &json)
{
    static constexpr const char *record = "User";
    ChatJson::expectObject(json, record);
    User u;
    u.id = ChatJson::requiredInteger(json, "id", record);
    u.name = ChatJson::requiredString(json, "name", record);
    u.role = ChatJson::strictString(json, "role", record).value_or(QStringLiteral("member"));
    u.avatarUrl = ChatJson::strictString(json, "avatar_url", record);
    return u;
}

OrganizationMember OrganizationMember::fromJson(const Json &json)
{
    static constexpr const char *record = "OrganizationMember";
    ChatJson::expectObject(json, record);
    OrganizationMember m;
    m.id = ChatJson::requiredInteger(json, "id", record);
    m.name = ChatJson::strictString(json, "name", record).value_or(QString());
    m.email = ChatJson::strictString(json, "email", record);
    m.phoneNumber = ChatJson::strictString(json, "phone_number", record);
    return m;
}
