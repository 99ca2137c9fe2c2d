#pragma once

#include <QString>

class QAbstractButton;
class QApplication;
class QPushButton;
class QWidget;

// How a push button looks. Filled is the default look of every QPushButton; the others are
// chosen with setButtonKind.
enum class ButtonKind { Filled, Text, Outlined, SheetOption };

// The theme's text styles, for labels.
enum class TextStyle { Default, TitleLarge, BodyLarge, BodyMedium };

// Applies the theme to the whole application: the Fusion style (the same look on every
// desktop), the palette, the font and the generated style sheet. Called once by start-up.
void applyAppStyle(QApplication &app);

void setButtonKind(QAbstractButton *button, ButtonKind kind);
// Marks a button as destructive (its text in the theme's red).
void setDestructive(QAbstractButton *button, bool destructive);
void setTextStyle(QWidget *label, TextStyle style);

// A push button of that kind, with a pointing-hand cursor.
QPushButton *makeButton(const QString &text, ButtonKind kind = ButtonKind::Filled, QWidget *parent = nullptr);

// Re-applies the style sheet after a dynamic property that it matches has changed.
void repolish(QWidget *widget);
