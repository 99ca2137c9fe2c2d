#include "core/sip_text/phone_extract.h"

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

namespace {

// Where a number starting at the candidate's start ends: the longest end at a digit that is not
// followed by a digit or a hyphen whose digits make a number, or -1. The candidate is as long as
// blanks and digits go, so that a number at the end of a line followed by a line that begins with
// a digit would otherwise take that digit and be none.
qsizetype numberEnd(QStringView raw)
{
    QString digits;
    digits.reserve(raw.size());
    // Each possible end, with the count of digits before it.
    QList<std::pair<qsizetype, qsizetype>> ends;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c < u'0' || c > u'9') {
            continue;
        }
        digits.append(c);
        const QChar next = i + 1 < raw.size() ? raw.at(i + 1) : QChar();
        if (next != u'-' && (next < u'0' || next > u'9')) {
            ends.append({i + 1, digits.size()});
        }
    }
    for (auto e = ends.crbegin(); e != ends.crend(); ++e) {
        if (isOutsideNumber(digits.first(e->second))) {
            return e->first;
        }
    }
    return -1;
}

} // namespace

QList<std::pair<qsizetype, qsizetype>> phoneNumberSpans(const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> result;
    qsizetype from = 0;
    // The text is checked as UTF-16 once, by the first search: checking it again at every search
    // would make a long text quadratic.
    auto check = QRegularExpression::NoMatchOption;
    while (from < text.size()) {
        const auto m = candidate().match(text, from, QRegularExpression::NormalMatch, check);
        check = QRegularExpression::DontCheckSubjectStringMatchOption;
        if (!m.hasMatch()) {
            break;
        }
        // A candidate holds only digits, blanks and hyphens; its digits decide.
        const qsizetype end = numberEnd(m.capturedView(0));
        if (end > 0) {
            result.append({m.capturedStart(0), m.capturedStart(0) + end});
            from = m.capturedStart(0) + end;
        } else {
            from = m.capturedStart(0) + 1;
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
