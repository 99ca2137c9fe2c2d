/*
 * Copies the base font, overrides its size, weight and slant, and puts three emoji families before
 * its own.
 */
#include "ui/widgets/emoji_font.h"

#include <QStringList>

QFont emojiFont(const QFont &base, int pixels)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    QStringList families{QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                         QStringLiteral("Apple Color Emoji")};
    families << base.families();
    // Keeps a base family already listed from being added twice.
    if (!families.contains(base.family())) {
        families << base.family();
    }
    f.setFamilies(families);
    return f;
}
