#pragma once

#include <QString>

// True when the trimmed text is exactly one user-perceived character (one extended grapheme
// cluster) holding an Extended_Pictographic code point or a regional indicator: a message that
// the room shows as a large emoji sticker.
bool isStickerContent(const QString &text);
