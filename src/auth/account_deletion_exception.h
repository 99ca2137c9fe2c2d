#pragma once

#include "base/app_exception.h"

#include <QString>

#include <optional>

// The hub's explained refusal to delete the account: its sentence for the user and, optionally,
// a machine-readable reason such as "sole_org_admin".
class AccountDeletionException : public AppException {
public:
    AccountDeletionException(QString message, std::optional<QString> code)
        : AppException(std::move(message)), m_code(std::move(code))
    {}

    const std::optional<QString> &code() const { return m_code; }

private:
    std::optional<QString> m_code;
};
