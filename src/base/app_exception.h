#pragma once

#include <QString>

#include <exception>
#include <string>

// The general error of the application. Its message is already a sentence fit for the user
// (or a technical text that userFacingError recognises as such); its text form is
// "Exception: " followed by the message, which userFacingError strips again.
class AppException : public std::exception {
public:
    explicit AppException(QString message);
    ~AppException() override = default;

    const QString &message() const { return m_message; }
    // The text form written to logs and read by the text-based rules (offline, technical).
    virtual QString textForm() const;
    const char *what() const noexcept override;

private:
    QString m_message;
    mutable std::string m_what;
};

// The text form of any caught error: AppException's own text form, what() of other standard
// exceptions, a fixed text otherwise. Never throws.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);
