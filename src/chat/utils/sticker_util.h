#pragma once

#include <QString>

// True when the trimmed text is exactly one user-perceived character (one extended grapheme
// cluster) holding an Extended_Pictographic code point or a regional indicator: a message that
// the room shows as a large emoji sticker. A text holding a character that no emoji's cluster can
// hold (a letter, a digit, a space, kana or kanji, ...) is answered without segmenting it.
bool isStickerContent(const QString &text);

// The same answer found by segmenting every text, without the quick refusal: the reference that
// isStickerContent must always agree with.
bool isStickerContentSegmented(const QString &text);
