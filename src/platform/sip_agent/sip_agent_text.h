#pragma once

#include <QString>

// Small text rules of the SIP agent, kept apart so that they can be tested without a stack.
namespace SipAgentText {

// The reason text for a transport failure that a line of the SIP stack's log reports, in the
// words the reason and diagnosis rules read ("Connection refused", "Connection timed out",
// "TLS certificate verification failed", "TLS handshake failed", "host not found", "EOF"),
// or "" when the line reports none.
QString transportCause(const QString &logLine);

// Error lines of the stack that carry nothing for the user (missing sound card in file audio,
// the optional database of chat messages).
bool isNoise(const QString &logLine);

} // namespace SipAgentText
