#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// A room's phone and fax numbers and the state of their requests at the hub.
struct RoomPhoneNumberInfo {
    std::optional<QString> phoneNumber;
    // "pending" while the phone-number request waits for approval.
    std::optional<QString> requestStatus;
    std::optional<QString> faxNumber;
    std::optional<QString> faxRequestStatus;
    bool canRequestFax = false;
    // Only an organisation administrator can request a phone number.
    bool isOrgAdmin = false;
    // A phone number may also be billed yearly.
    bool phoneNumberYearlyEnabled = false;

    static RoomPhoneNumberInfo fromJson(const ChatJson::Json &json);

    bool isPending() const { return requestStatus == QStringLiteral("pending"); }
    bool isFaxPending() const { return faxRequestStatus == QStringLiteral("pending"); }

    bool operator==(const RoomPhoneNumberInfo &) const = default;
};
