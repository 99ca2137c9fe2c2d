#pragma once

#include <QString>

class QWidget;

// Qt shows a tool tip as rich text when its text looks like markup. A name or a message of another
// user goes into a tool tip through these, so it shows as written: "<b>x</b>" reads "<b>x</b>",
// and an "<img src=...>" in a name loads nothing.
QString plainToolTip(const QString &text);
// The widget's tool tip shows the text as written; assistive technology, which would read the
// tool tip's markup as its description, is given the text itself.
void setPlainToolTip(QWidget *widget, const QString &text);
