#pragma once

#include <QString>

// Whether the text is a dialable outside number: a 0 and then nine or ten more ASCII digits, and
// nothing else (no blank, no line break, no full-width digit). The dial pad, the directory, the
// room's outside call, the fax destination and the phone numbers found in messages all ask this.
bool isOutsideNumber(const QString &text);
