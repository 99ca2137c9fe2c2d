#pragma once

#include "sip/call_history_entry.h"

#include <QList>
#include <QString>

#include <optional>

// The newest call of the history (entries newest first) as a text block for a feedback; none for
// an empty history.
std::optional<QString> formatLatestCallHistoryForFeedback(const QList<CallHistoryEntry> &entries);
