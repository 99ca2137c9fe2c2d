#include "chat/utils/sticker_util.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {
// The length of the first extended grapheme cluster of the text (ICU's segmentation follows the
// Unicode version of its data, so ZWJ sequences, flags and modifiers stay one cluster).
qsizetype firstClusterLength(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()),
                                   static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        return -1;
    }
    ubrk_first(it);
    const int32_t end = ubrk_next(it);
    ubrk_close(it);
    return end == UBRK_DONE ? -1 : end;
}

bool isStickerCodePoint(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// Whether the segmentation rules join the code point to an emoji in one cluster: a prefix, an
// extending or spacing mark, the zero-width joiner. Any other character that is not an emoji or a
// regional indicator itself (controls, Hangul jamo and syllables, and every other letter, digit,
// space or sign, ASCII among them) starts a cluster whose only base it is, so a text holding one
// is either no emoji at all or more than one cluster.
bool joinsAnEmoji(UChar32 c)
{
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK:
    case U_GCB_PREPEND:
        return true;
    default:
        return false;
    }
}

// Whether the text, trimmed and not empty, holds an emoji or a regional indicator at all.
bool holdsStickerCodePoint(const QString &trimmed)
{
    const auto *units = reinterpret_cast<const UChar *>(trimmed.utf16());
    const auto length = static_cast<int32_t>(trimmed.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (isStickerCodePoint(c)) {
            return true;
        }
    }
    return false;
}

bool isOneCluster(const QString &trimmed) { return firstClusterLength(trimmed) == trimmed.size(); }
} // namespace

bool isStickerContent(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const auto *units = reinterpret_cast<const UChar *>(trimmed.utf16());
    const auto length = static_cast<int32_t>(trimmed.size());
    bool emoji = false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (c < 0x80) { // no ASCII character is an emoji or joins one
            return false;
        }
        const bool sticker = isStickerCodePoint(c);
        if (!sticker && !joinsAnEmoji(c)) {
            return false;
        }
        emoji = emoji || sticker;
    }
    return emoji && isOneCluster(trimmed);
}

bool isStickerContentSegmented(const QString &text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && isOneCluster(trimmed) && holdsStickerCodePoint(trimmed);
}
