#include "chat/utils/sticker_util.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

bool isStickerContent(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    if (finder.toNextBoundary() != trimmed.size()) {
        return false;
    }
    static const QRegularExpression pictographic(QStringLiteral("[\\p{Extended_Pictographic}\\x{1F1E6}-\\x{1F1FF}]"));
    return pictographic.match(trimmed).hasMatch();
}
