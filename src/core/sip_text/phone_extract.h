#pragma once

#include <QList>
#include <QString>

#include <utility>

// A Japanese phone number found in a text. Offsets count UTF-16 code units; end is exclusive.
struct PhoneNumberMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    // The matched text as written, with its spaces and hyphens.
    QString raw;
    // The digits alone.
    QString normalized;

    bool operator==(const PhoneNumberMatch &) const = default;
};

// Every phone number of the text in order of appearance: a "0" not preceded by a digit or a
// hyphen, 8 to 13 digits, blanks or hyphens, and a last digit not followed by a digit or a hyphen,
// whose digits are a 0 followed by 9 or 10 digits.
QList<PhoneNumberMatch> extractPhoneNumbers(const QString &text);

// Where the phone numbers of extractPhoneNumbers stand, without their texts: start and exclusive end.
QList<std::pair<qsizetype, qsizetype>> phoneNumberSpans(const QString &text);
