#pragma once

#include "base/app_exception.h"

#include <QString>

// The error of a failed answer of the hub's chat interface: the HTTP status and a sentence fit
// for the user. Its text form is "Exception: " followed by the message, like every AppException.
// Header-only, so that code below the chat client (userFacingError) can recognise it.
class ApiException : public AppException {
public:
    ApiException(int statusCode, QString message) : AppException(std::move(message)), m_statusCode(statusCode) {}

    int statusCode() const { return m_statusCode; }

private:
    int m_statusCode;
};
