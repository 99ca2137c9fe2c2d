/*
 * Finds the parts of a message to be marked as mentions or phone numbers, as spans in text order
 * that never overlap. spans starts from the result of findMentions and adds only those numbers
 * that touch no mention. containsMentionAll is a separate test with a stricter idea of where
 * "@all" ends.
 */
#include "chat/widgets/mention_text.h"

#include <QRegularExpression>

#include <algorithm>

namespace MentionText {

// ASCII only, so "@all" directly followed by Japanese text still counts as a mention.
bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

QList<TextSpan> findMentions(const QString &text, const QStringList &names)
{
    QStringList sorted;
    for (const QString &n : names) {
        if (!n.isEmpty()) {
            sorted << n;
        }
    }
    // Longest first, so that "@Annabel" is not matched as "Ann" when both are names.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });

    QList<TextSpan> out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) != QLatin1Char('@')) {
            ++i;
            continue;
        }
        const QStringView rest = QStringView(text).mid(i + 1);
        qsizetype length = 0;
        if (rest.startsWith(QLatin1String("all")) && (rest.size() == 3 || !isWordChar(rest.at(3)))) {
            length = 3;
        } else {
            for (const QString &name : sorted) {
                if (rest.startsWith(name)) {
                    length = name.size();
                    break;
                }
            }
        }
        if (length == 0) {
            ++i;
            continue;
        }
        // The end is exclusive and includes the "@": "@all" at 0 gives 0 to 4.
        out.append({i, i + 1 + length, true, std::nullopt});
        i += 1 + length;
    }
    return out;
}

QList<TextSpan> spans(const QString &text, const QStringList &names, bool withPhoneNumbers)
{
    QList<TextSpan> all = findMentions(text, names);
    if (withPhoneNumbers) {
        const QList<TextSpan> mentions = all;
        for (const PhoneNumberMatch &p : extractPhoneNumbers(text)) {
            const bool overlaps = std::any_of(mentions.begin(), mentions.end(),
                                              [&](const TextSpan &m) { return p.start < m.end && m.start < p.end; });
            if (!overlaps) {
                all.append({p.start, p.end, false, p});
            }
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const TextSpan &a, const TextSpan &b) { return a.start < b.start; });
    QList<TextSpan> out;
    qsizetype cursor = 0;
    for (const TextSpan &s : all) {
        // Skips a span that begins inside the one kept before it.
        if (s.start < cursor) {
            continue;
        }
        out << s;
        cursor = s.end;
    }
    return out;
}

bool containsMentionAll(const QString &text)
{
    // Needs white space or the end of the text, so "@all!" is a span above but no match here.
    static const QRegularExpression re(
        QStringLiteral("@all(?:[\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                       "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]|\\z)"));
    return re.match(text).hasMatch();
}

} // namespace MentionText
