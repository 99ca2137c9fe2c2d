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

// A character of a bearer token as its pattern takes it: ignoring case in the Unicode sense, the
// Kelvin sign is a "k" and the long s an "s".
bool bearerTokenCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
           || QStringView(u"._~+/=-\u212A\u017F").contains(c);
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

// The first position at or after `position` where the text masks apart, the text's size when there
// is none.
qsizetype maskingSplitAtOrAfter(const QString &text, qsizetype position)
{
    for (qsizetype lineFeed = text.indexOf(u'\n', std::max<qsizetype>(position, 1) - 1); lineFeed >= 0;
         lineFeed = text.indexOf(u'\n', lineFeed + 1)) {
        if (masksApartAt(text, lineFeed + 1)) {
            return lineFeed + 1;
        }
    }
    return text.size();
}

// A long text is masked in blocks of about this many characters, cut where it masks apart: each
// pattern's pass then reads and writes a block that stays in the processor's cache, and the masked
// text is written once.
constexpr qsizetype blockLength = 32 * 1024;

// One pattern over the text: the text between the matches copied once and each match replaced, all
// appended to out. False, with out untouched, when nothing matches. The text has been checked as
// UTF-16 already.
template <typename Replacement>
bool replaceMatches(const QRegularExpression &re, QStringView text, QString &out, Replacement replacement)
{
    auto it =
        re.globalMatch(text, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!it.hasNext()) {
        return false;
    }
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(text.sliced(copied, m.capturedStart() - copied));
        replacement(m, out);
        copied = m.capturedEnd();
    }
    out.append(text.sliced(copied));
    return true;
}

// The replacement that keeps the match's first groups (in order) and masks the rest, with a quote
// written after the first one for the JSON forms.
template <int keptGroups, bool quoteAfterKey = false>
void keepGroupsAndMask(const QRegularExpressionMatch &m, QString &out)
{
    for (int group = 1; group <= keptGroups; ++group) {
        out.append(m.capturedView(group));
        if (quoteAfterKey && group == 1) {
            out.append(u'"');
        }
    }
    out.append(u"***");
}

void bearerMask(const QRegularExpressionMatch &, QString &out) { out.append(u"Bearer ***"); }

// The passes of the patterns, in their order, over one piece of a text at a time: each pass reads
// what the one before it wrote, and the last appends to the masked text. Two buffers, kept from
// piece to piece, hold what lies between the passes.
class PieceMasker {
public:
    void maskInto(QStringView piece, QString &out)
    {
        m_current = piece;
        pass(keyValue(), keepGroupsAndMask<3>);
        pass(authorizationLine(), keepGroupsAndMask<2>);
        pass(digitRun(), keepGroupsAndMask<0>);
        pass(quotedKeyValue(), keepGroupsAndMask<3, true>);
        pass(quotedAuthorization(), keepGroupsAndMask<3, true>);
        // Phone numbers before bearer tokens: masking digits written right before "bearer" makes it
        // a word of its own, and its token must not stay.
        maskPhoneNumbers();
        if (!replaceMatches(bearerToken(), m_current, out, bearerMask)) {
            out.append(m_current);
        }
    }

private:
    // The buffer the current text is not in.
    QString &spare() { return m_current.data() == m_buffers[0].constData() ? m_buffers[1] : m_buffers[0]; }

    template <typename Replacement>
    void pass(const QRegularExpression &re, Replacement replacement)
    {
        QString &to = spare();
        to.resize(0);
        if (replaceMatches(re, m_current, to, replacement)) {
            m_current = to;
        }
    }

    void maskPhoneNumbers()
    {
        // The spans are searched in the current text where it lies, without a copy of it.
        const auto spans = phoneNumberSpans(QString::fromRawData(m_current.data(), m_current.size()));
        if (spans.isEmpty()) {
            return;
        }
        QString &to = spare();
        to.resize(0);
        qsizetype copied = 0;
        for (const auto &[start, end] : spans) {
            to.append(m_current.sliced(copied, start - copied)).append(u"***");
            copied = end;
        }
        to.append(m_current.sliced(copied));
        m_current = to;
    }

    QString m_buffers[2];
    QStringView m_current;
};
} // namespace

QString maskSecrets(const QString &text)
{
    // Every pattern refuses a text that is not valid UTF-16 (a lone surrogate), so such a text comes
    // back as it is. The debug log never is one: it is decoded from UTF-8.
    if (text.isEmpty() || !QStringView(text).isValidUtf16()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    PieceMasker masker;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype to =
            text.size() - from <= blockLength ? text.size() : maskingSplitAtOrAfter(text, from + blockLength);
        masker.maskInto(QStringView(text).sliced(from, to - from), out);
        from = to;
    }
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
