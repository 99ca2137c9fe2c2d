#include "chat/utils/phone_extract.h"

#include "base/outside_number.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
// The blanks a phone number may be written with: ASCII white space, the no-break and other Unicode
// spaces, the line and paragraph separators, the ideographic space and the BOM. Digits are the
// ASCII digits only (full-width digits do not make a number).
#define PHONE_BLANKS                                                                                                   \
    "\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

const QRegularExpression &candidate()
{
    static const QRegularExpression re(QStringLiteral("(?<![0-9-])0[0-9" PHONE_BLANKS "-]{8,13}[0-9](?![0-9-])"));
    return re;
}

#undef PHONE_BLANKS
} // namespace

QList<std::pair<qsizetype, qsizetype>> phoneNumberSpans(const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> result;
    if (text.isEmpty()) {
        return result;
    }
    auto it = candidate().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // A candidate holds only digits, blanks and hyphens; its digits decide.
        const QStringView raw = m.capturedView(0);
        QString digits;
        digits.reserve(raw.size());
        for (const QChar c : raw) {
            if (c >= u'0' && c <= u'9') {
                digits.append(c);
            }
        }
        if (isOutsideNumber(digits)) {
            result.append({m.capturedStart(0), m.capturedEnd(0)});
        }
    }
    return result;
}

QList<PhoneNumberMatch> extractPhoneNumbers(const QString &text)
{
    QList<PhoneNumberMatch> result;
    for (const auto &[start, end] : phoneNumberSpans(text)) {
        const QString raw = text.sliced(start, end - start);
        QString normalized;
        normalized.reserve(raw.size());
        for (const QChar c : raw) {
            if (c >= u'0' && c <= u'9') {
                normalized.append(c);
            }
        }
        result.append({start, end, raw, normalized});
    }
    return result;
}
