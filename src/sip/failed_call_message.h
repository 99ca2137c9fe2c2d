#pragma once

#include "sip/call_history_entry.h"

#include <QString>

#include <optional>

// The message shown when a call fails: none without a reason; "不在着信" for an incoming call
// that was never answered; otherwise the reason in the user's words (an answered incoming call
// whose audio could not start says so instead of calling itself missed).
std::optional<QString> failedCallMessage(CallDirection direction, const QString &reason, bool answered);
