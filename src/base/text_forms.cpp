/*
 * Spells flags and durations as text; minutes do not roll into hours, so 3725 seconds gives
 * "62:05".
 */
#include "base/text_forms.h"

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString minutesSecondsText(int seconds)
{
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
