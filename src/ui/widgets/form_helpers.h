#pragma once

#include <QString>

class QPlainTextEdit;
class QProgressBar;
class QWidget;

// A thin indeterminate bar: the progress indicator of buttons and pages. Hidden until shown.
QProgressBar *makeBusyBar(QWidget *parent);

// The number of user-perceived characters (grapheme clusters) of a text.
int graphemeCount(const QString &text);
// The text cut to at most limit user-perceived characters.
QString truncatedToGraphemes(const QString &text, int limit);
// Keeps a plain text field to limit user-perceived characters (call it on every change).
void limitPlainText(QPlainTextEdit *edit, int limit);
