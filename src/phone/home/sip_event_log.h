#pragma once

#include <QString>

#include <optional>

class SipEvent;

// What the SIP events leave in the debug log.
namespace SipEventLog {

// A line of the SIP stack's own log as it may enter the debug log: one line, digest answers
// and media keys replaced, at most 2000 characters.
QString sanitizedLine(const QString &message);
// The debug log's line for the event; none for the stack's keep-alive (OPTIONS) lines.
std::optional<QString> lineFor(const SipEvent &event);

} // namespace SipEventLog
