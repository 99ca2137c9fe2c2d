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
} // namespace

bool isStickerContent(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || firstClusterLength(trimmed) != trimmed.size()) {
        return false;
    }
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
