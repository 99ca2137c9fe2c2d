#pragma once

#include <QString>

// What the user reads for a SIP reason phrase or an error text of the SIP stack, and the two
// classifications of such texts. Pure functions: no state, no logging, never throw.

// The Japanese text for a reason; never empty. Whole reason phrases are matched exactly (case
// and outer spaces ignored), error names of the stack as parts of the text; a reason already
// written in Japanese passes unchanged.
QString humanizeSipReason(const QString &text);

// True when the text reports that the microphone or the audio device could not be used.
bool isMicrophoneError(const QString &text);

// True when the text, trimmed and in lower case, is "unauthorized" or
// "proxy authentication required".
bool isSipAuthFailure(const QString &text);
