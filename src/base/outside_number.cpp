/*
 * Tests length and leading zero before the digits; the length check also keeps front() from an
 * empty text.
 */
#include "base/outside_number.h"

bool isOutsideNumber(const QString &text)
{
    if (text.size() != 10 && text.size() != 11) {
        return false;
    }
    if (text.front() != QLatin1Char('0')) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}
