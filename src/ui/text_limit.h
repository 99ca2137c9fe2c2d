#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;

// Limits of typed text counted in characters as the user sees them (grapheme clusters), not in
// UTF-16 units: an emoji or a kanji outside the basic plane counts as one.
namespace TextLimit {
int graphemeCount(const QString &text);
// The text cut after its first max characters.
QString truncated(const QString &text, int max);

// Keeps the field at no more than max characters: what is typed or pasted beyond them is dropped.
void limit(QLineEdit *edit, int max);
void limit(QPlainTextEdit *edit, int max);
} // namespace TextLimit
