#include "feedback/log_masker.h"

#include "core/sip_text/phone_extract.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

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

// One pass: the text between the numbers is copied once, each number becomes "***".
QString maskPhoneNumbers(const QString &text)
{
    const auto spans = phoneNumberSpans(text);
    if (spans.isEmpty()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const auto &[start, end] : spans) {
        out.append(QStringView(text).sliced(copied, start - copied)).append(u"***");
        copied = end;
    }
    out.append(QStringView(text).sliced(copied));
    return out;
}

// White space in the widest sense any pattern gives it: Unicode spaces and separators, controls
// and format characters such as the BOM.
bool blankLike(QChar c)
{
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
        return true;
    default:
        return c.isSpace();
    }
}

bool digitOrHyphen(QChar c) { return (c >= u'0' && c <= u'9') || c == u'-'; }

bool bearerTokenCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
           || QStringView(u"._~+/=-").contains(c);
}

// Whether masking the text before `at` and the text from `at` on, each as a text of its own, gives
// the masking of the whole text cut at the same place. It does at a line feed that stands alone
// between two characters that are not white space, when no pattern can match across it: a match
// holds white space only between a key word (or its closing quote) and its separator, after a
// separator, inside a phone number and after "bearer". Lookbehinds and word boundaries see the
// start of a text as they see a line feed, and the replacements put "*" next to the line feed, which
// none of the cases below looks for, so the same holds after each replacement.
bool masksApartAt(const QString &text, qsizetype at)
{
    if (at < 2 || at >= text.size() || text.at(at - 1) != u'\n') {
        return false;
    }
    const QChar before = text.at(at - 2);
    const QChar after = text.at(at);
    if (blankLike(before) || blankLike(after)) {
        return false;
    }
    if (before == u'=' || before == u':') {
        return false;
    }
    if ((after == u'=' || after == u':') && (before.isLetter() || before == u'"')) {
        return false;
    }
    if (digitOrHyphen(before) && digitOrHyphen(after)) {
        return false;
    }
    return !((before == u'r' || before == u'R') && bearerTokenCharacter(after));
}

// The nearest position at or before `position` where the text masks apart, 0 when there is none.
qsizetype maskingSplitAtOrBefore(const QString &text, qsizetype position)
{
    while (position > 0 && !masksApartAt(text, position)) {
        const qsizetype lineFeed = position >= 2 ? text.lastIndexOf(u'\n', position - 2) : -1;
        position = lineFeed + 1;
    }
    return position;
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
    out = maskPhoneNumbers(out);
    out.replace(bearerToken(), QStringLiteral("Bearer ***"));
    return out;
}

QString maskSecretsEnd(const QString &text, qsizetype minLength)
{
    // Pieces from the end backwards, each masked on its own, until they hold enough characters.
    QStringList pieces;
    qsizetype masked = 0;
    qsizetype start = text.size();
    while (start > 0 && masked <= minLength) {
        const qsizetype from = maskingSplitAtOrBefore(text, std::max<qsizetype>(0, start - (minLength - masked + 1)));
        pieces.prepend(maskSecrets(text.sliced(from, start - from)));
        masked += pieces.constFirst().size();
        start = from;
    }
    return pieces.join(QString());
}
