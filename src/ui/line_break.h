#pragma once

#include <QFont>
#include <QList>
#include <QString>

// Line breaking for Japanese text, the ui kit's rule for every wrapped text it draws: a line
// never starts with small kana, the long vowel mark, closing brackets or punctuation ("ん。"
// stays together, "っ" never opens a line), never ends with an opening bracket, and a paragraph
// never ends in a line of one or two characters ("できませ/ん。"): the line before gives some up.
// Latin words break between words as usual. PlainLabel applies it to its word-wrapped text.
namespace LineBreak {

// The lines of the text at that width (logical pixels) in that font; "\n" starts a new
// paragraph. Each line is a range of the text.
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
};
QList<Line> lines(const QString &text, const QFont &font, qreal width);
// The same, as texts (tests and tooltips).
QStringList lineTexts(const QString &text, const QFont &font, qreal width);

// How many characters all breaking so far has measured (tests: the work grows with the length of
// the text, not with its square).
qsizetype measuredCharacters();

// Whether no line may start with the character, or end with it.
bool cannotStartLine(QChar c);
bool cannotEndLine(QChar c);

} // namespace LineBreak
