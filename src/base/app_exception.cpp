/*
 * Gives errors their text: an AppException answers through its virtual text form, other standard
 * exceptions through what(), and a thrown QString is used as it is.
 */
#include "base/app_exception.h"

AppException::AppException(QString message) : m_message(std::move(message)) {}

QString AppException::textForm() const { return QStringLiteral("Exception: ") + m_message; }

const char *AppException::what() const noexcept
{
    // Filled on the first call and kept in the object, because the returned pointer must stay
    // valid after this call.
    if (m_what.empty()) {
        m_what = textForm().toStdString();
    }
    return m_what.c_str();
}

QString errorText(const std::exception &error)
{
    if (auto app = dynamic_cast<const AppException *>(&error)) {
        return app->textForm();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    if (!error) {
        return QStringLiteral("null");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (const QString &s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
