#pragma once

#include <QString>

class QAbstractButton;
class QApplication;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// Every look of the application lives in the theme's one generated style sheet
// (core/theme/app_theme.cpp). Screens never call setStyleSheet: they pick a look through the
// properties below (button kind, text style and tone, card, divider, count badge, page scroll),
// or give a widget of their own an object name and add its rule to the theme.

// How a push button looks. Filled is the default look of every QPushButton; the others are
// chosen with setButtonKind. Row: a flat button holding its own row of widgets. Icon: a small
// round icon-only button (give it an accessible name). Compact: a filled button of the small
// size. Link: an underlined web address. DialogText and DialogFilled: the buttons of a dialog
// (InWindowDialog::addButton picks them).
enum class ButtonKind { Filled, Text, Outlined, SheetOption, Row, Icon, Compact, Link, DialogText, DialogFilled };

// The theme's text styles (size and weight, with a default colour), for labels and painted text.
enum class TextStyle {
    Default,
    TitleLarge,
    BodyLarge,
    BodyMedium,
    Display,      // 28 bold: the application name on the sign-in screen
    Heading,      // 17 bold: a name at the head of a card
    Label,        // 15: list rows and switch titles
    Body,         // 14: text in cards
    BodyStrong,   // 14 bold: values in cards
    Small,        // 13: secondary lines
    Caption,      // 12: subtitles, counters
    CaptionStrong // 12 bold: small marks
};

// The colour of a text whatever its style.
enum class TextTone { Default, Strong, Soft, Primary, Danger, Success, Muted };

// Applies the whole theme to the application at once: applyAppBaseStyle, then
// installAppStyleSheet. For a program that shows its screens right away (the screen tests).
void applyAppStyle(QApplication &app);
// What the window's first frame needs of the theme: the Fusion style (the same look on every
// desktop), the palette and the font. Start-up applies it before the root window is built.
void applyAppBaseStyle(QApplication &app);
// Installs the theme's generated style sheet on the application (nothing when it is in already).
// Qt parses the whole sheet the first time a widget asks the style about itself, which is most of
// what building the root window costs; start-up installs it right after the window's first frame,
// whose empty shell the palette alone paints.
void installAppStyleSheet(QApplication &app);

void setButtonKind(QAbstractButton *button, ButtonKind kind);
// Marks a button as destructive (its text in the theme's red).
void setDestructive(QAbstractButton *button, bool destructive);
void setTextStyle(QWidget *label, TextStyle style);
void setTextTone(QWidget *label, TextTone tone);

// A white card with rounded corners on the page background.
void markCard(QFrame *frame);
// A thin line between the rows of a card (horizontal) or between two panes (vertical).
QWidget *makeDivider(QWidget *parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);
// A small red pill with a count in white.
void markCountBadge(QLabel *label);
// A page's scrolling area: no frame, transparent over the page background, resizing its content.
void preparePageScroll(QScrollArea *scroll, QWidget *content);

// A push button of that kind, with a pointing-hand cursor.
QPushButton *makeButton(const QString &text, ButtonKind kind = ButtonKind::Filled, QWidget *parent = nullptr);

// Re-applies the style sheet after a dynamic property that it matches has changed.
void repolish(QWidget *widget);
