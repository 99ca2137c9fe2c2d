/*
 * Formats the time of the last synchronisation, treating an invalid time like a missing one.
 */
#include "sip/ui/last_synced_subtitle.h"

QString formatLastSyncedSubtitle(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid()) {
        return QStringLiteral("未同期");
    }
    const QDateTime local = time->toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // Zero-padded: 5 March 2024, 9:07 gives "2024-03-05 09:07".
    return QStringLiteral("最終同期: ")
           + QString::asprintf("%04d-%02d-%02d %02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute());
}
