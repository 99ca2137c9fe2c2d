#pragma once

#include "core/sip_text/phone_extract.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A highlighted part of a message text: a mention ("@" and a member's name, or "@all") or a
// phone number. Offsets are UTF-16 indexes; end is exclusive.
struct TextSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    bool isMention = false;
    // The number of a phone span.
    std::optional<PhoneNumberMatch> phone;

    bool operator==(const TextSpan &) const = default;
};

// Mentions and tappable phone numbers in message text. The spans are only ever drawn (with their
// own formats) and hit-tested by index: no text of a message is read as markup.
namespace MentionText {

// ASCII letters, digits and "_" (Japanese text right after "@all" still ends the word).
bool isWordChar(QChar c);

// Mentions in text order: at each "@", "@all" when "all" ends the text or is followed by a
// character that is not a word character; otherwise "@" and the longest of the names that the
// rest of the text begins with (no boundary needed after a name); empty names are ignored.
QList<TextSpan> findMentions(const QString &text, const QStringList &names);

// The spans to draw, sorted by start: the mentions, and when withPhoneNumbers the phone numbers
// that overlap no mention; a span that starts inside an earlier one is left out.
QList<TextSpan> spans(const QString &text, const QStringList &names, bool withPhoneNumbers);

// "@all" followed by white space (any Unicode blank) or by the end of the text.
bool containsMentionAll(const QString &text);

} // namespace MentionText
