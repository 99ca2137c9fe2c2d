#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The subtitle under the synchronisation switch: "未同期" without a time, otherwise
// "最終同期: " and the time in local time as "YYYY-MM-DD HH:MM" (no seconds).
QString formatLastSyncedSubtitle(const std::optional<QDateTime> &time);
