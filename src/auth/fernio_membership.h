#pragma once

#include "base/json_util.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// A membership answer with a member of the wrong JSON kind (a block that is not an object, an
// "id" that is not an integer, a "name" that is not text, a "used" or "cap" that is not a number).
class MembershipFormatError : public json::FormatError {
public:
    using json::FormatError::FormatError;
};

// The organisation's call credit. Immutable.
struct Credit {
    // The credit limit is reached: outside calls are refused.
    bool over = false;
    // The limit is close; nothing acts on it.
    bool near = false;
    qint64 used = 0;
    qint64 cap = 0;

    // The "credit" block; none or null gives the empty credit. Throws MembershipFormatError.
    static Credit fromJson(const nlohmann::ordered_json *block);

    bool operator==(const Credit &) const = default;
};

// The answer of "/api/me/organization": whether the user belongs to an organisation, which one,
// the user's group and name there, and the organisation's credit. Immutable.
struct FernioMembership {
    bool belongsToOrganization = false;
    std::optional<qint64> organizationId;
    std::optional<QString> organizationName;
    std::optional<QString> userName;
    std::optional<QString> userGroupName;
    Credit credit;

    // Throws MembershipFormatError on a member of the wrong kind (also when object is no object).
    static FernioMembership fromJson(const nlohmann::ordered_json &object);

    bool operator==(const FernioMembership &) const = default;
};
