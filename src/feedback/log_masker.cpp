#include "feedback/log_masker.h"

#include "chat/utils/phone_extract.h"

#include <QRegularExpression>

namespace {
// More masking is harmless here, so white space and digits are taken in their Unicode sense.
constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &keyValue()
{
    static const QRegularExpression re(
        QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)(\s*[=:]\s*)("?)([^"\s]+))re"), options);
    return re;
}
const QRegularExpression &authorizationLine()
{
    static const QRegularExpression re(
        QStringLiteral(R"re((proxy-authorization|authorization)(\s*[:=]\s*)([^\r\n]+))re"), options);
    return re;
}
const QRegularExpression &digitRun()
{
    static const QRegularExpression re(QStringLiteral(R"re(\d{7,})re"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
// The JSON forms, where a quote stands between the key and the separator.
const QRegularExpression &quotedKeyValue()
{
    static const QRegularExpression re(
        QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)"(\s*[=:]\s*)("?)([^"\s,}]+))re"),
        options);
    return re;
}
const QRegularExpression &quotedAuthorization()
{
    static const QRegularExpression re(
        QStringLiteral(R"re((proxy-authorization|authorization)"(\s*[:=]\s*)("?)([^"\r\n]+))re"), options);
    return re;
}
const QRegularExpression &bearerToken()
{
    static const QRegularExpression re(QStringLiteral(R"re(\bbearer\s+[A-Za-z0-9._~+/=-]+)re"), options);
    return re;
}

void maskPhoneNumbers(QString &text)
{
    const auto matches = extractPhoneNumbers(text);
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        text.replace(it->start, it->end - it->start, QStringLiteral("***"));
    }
}
} // namespace

QString maskSecrets(const QString &text)
{
    if (text.isEmpty()) {
        return text;
    }
    QString out = text;
    out.replace(keyValue(), QStringLiteral("\\1\\2\\3***"));
    out.replace(authorizationLine(), QStringLiteral("\\1\\2***"));
    out.replace(digitRun(), QStringLiteral("***"));
    out.replace(quotedKeyValue(), QStringLiteral("\\1\"\\2\\3***"));
    out.replace(quotedAuthorization(), QStringLiteral("\\1\"\\2\\3***"));
    // Phone numbers before bearer tokens: masking digits written right before "bearer" makes it a
    // word of its own, and its token must not stay.
    maskPhoneNumbers(out);
    out.replace(bearerToken(), QStringLiteral("Bearer ***"));
    return out;
}
