#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QPlainTextEdit;

// Limits of typed text counted in characters as the user sees them (grapheme clusters), not in
// UTF-16 units: an emoji or a kanji outside the basic plane counts as one.
namespace TextLimit {
int graphemeCount(const QString &text);
// The text cut after its first max characters.
QString truncated(const QString &text, int max);

// What a field holds after an edit that went beyond the limit.
struct Fitted {
    QString text;
    // Where the cursor goes: right after what was kept of the insertion.
    int cursor = 0;
    // The characters of the insertion that were not taken.
    int leftOut = 0;
};
// The edit that turned `before` into `after` (the cursor standing after it, as typing and pasting
// leave it), kept only as far as it fits into max characters: the insertion is cut to what
// fits, and nothing of what the field held before is lost. When `after` fits, it is taken
// whole; when `before` is itself beyond the limit, only removals are taken.
Fitted fitEdit(const QString &before, const QString &after, int cursor, int max);

// Tells the user a sentence about their input (the screens show it as an app message).
using Notice = std::function<void(const QString &text)>;
// "入力できるのは max 文字までです。leftOut 文字は入りませんでした。"
QString leftOutText(int max, int leftOut);

// Keeps the field at no more than max characters: an insertion or a paste that would go beyond
// them is cut to what fits (as a browser's maxlength does); what was there before stays, and the
// user is told how much was not taken (notice, from the event loop, while the field lives). A
// text the field already holds beyond the limit when this is called is kept; only removals are
// taken from it then. Slots connected after this one see the fitted text (for QLineEdit also as
// the signal's argument).
void limit(QLineEdit *edit, int max, Notice notice);
void limit(QPlainTextEdit *edit, int max, Notice notice);
} // namespace TextLimit
