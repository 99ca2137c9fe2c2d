#pragma once

#include <QString>

// Reading the From header value the SIP stack hands over for an incoming call. Pure functions:
// no state, no logging, never throw. Here in core because the incoming-call alert shows the
// caller's name; the SIP engine reaches them through sip/utils/sip_uri.h.

// The caller's user part: the first "sip:user@" / "sips:user@" in the text; without one the text
// with double quotes and angle brackets removed, trimmed.
QString extractNumberFromSipFrom(const QString &from);

// The caller's display name: the quoted or bare name in front of "<uri>" ("From:" in any case is
// dropped first); without a name, extractNumberFromSipFrom of the text.
QString displayNameFromSipFrom(const QString &from);
