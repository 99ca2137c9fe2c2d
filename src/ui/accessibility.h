#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QAbstractScrollArea;
class QIcon;
class QLineEdit;
class QPainter;
class QRectF;
class QWidget;

// How every screen is read by assistive technology (screen readers, voice control, magnifiers,
// through Qt's accessibility layer: AT-SPI on Linux). The rules of the ui kit:
//
// - A QLabel, PlainLabel, button, line edit or check box exposes its own text: give an icon-only
//   button an accessible name (its tooltip or its action, "戻る", "名前を編集").
// - A widget that paints text or a picture that means something says what it paints:
//   Accessibility::describe(widget, role, name) in its constructor and whenever the text changes.
// - A badge is part of its owner's name ("お問い合わせ履歴、未読 1"): withCount().
// - Something the user can press is a button: a QAbstractButton (or ActionArea for a custom
//   drawn one), reachable with Tab, run with Enter or Space, with a visible focus ring
//   (paintFocusRing for custom drawing; the theme draws it for styled controls).
// - An accessible action is the click it stands for: every button's "Press" or "Toggle" runs
//   QAbstractButton::click() (install() sees to it), so a screen acts on clicked() alone and
//   hears the mouse, Space, Enter and assistive technology alike; it never acts on a state it
//   did not set itself. A button whose click shows a page is a page tab (describe it with
//   QAccessible::PageTab and its row with QAccessible::PageTabList): read as selected, pressed.
// - A painted list's row does on "Press" what a click on it does (accessible_rows.h).
// - In-window dialogs and sheets are dialogs named after their title (ModalLayer does it); the
//   app message banner is an alert that is announced (AppMessage does it).
// - Escape closes the top dialog, then pops the top page (LayerHost and Navigator do it).
namespace Accessibility {

// Installs the ui kit's part of the accessibility layer (the roles of described widgets, the
// reading and actions of buttons). Safe to call more than once; start-up and the tests call it
// before the first window.
void install();

// What a widget that paints its own content stands for: its role, its name (the text it paints,
// in full even when it is drawn cut) and optionally a value. A button-like widget keeps its
// checkable and checked state from QAbstractButton.
void describe(QWidget *widget, QAccessible::Role role, const QString &name, const QString &value = {});
// What a click on a described widget that handles the mouse itself does (a help icon that
// opens its guide, a row that runs its step): its accessible "Press" runs it. The widget's
// mouse and key handlers call the same function, so every way of pressing it does one thing.
// An empty function takes the action away.
void setPress(QWidget *widget, std::function<void()> press);
// Only the name changes (the painted text changed); assistive technology is told.
void setName(QWidget *widget, const QString &name);
// The described widget is read as one element: its child widgets are its picture only (a row
// button holding an icon, texts and a badge).
void setLeaf(QWidget *widget, bool leaf = true);

// "label、未読 n" for a badge of n that belongs to label; the label alone when n is below 1.
QString withCount(const QString &label, int count, const QString &what = QStringLiteral("未読"));

// Tells assistive technology that the widget (an alert) has appeared, so its name is read out.
void announce(QWidget *widget);
// Test support: sees every announcement (the platform's accessibility bridge is off in tests).
void setAnnouncementObserverForTests(std::function<void(QWidget *)> observer);

// A field's leading icon: a picture that says nothing more than the field's own name, with
// nothing to press (a click on it goes to the field).
void addFieldIcon(QLineEdit *field, const QIcon &icon);
// The field's clear button, named "入力を消去".
void enableClearButton(QLineEdit *field);

// The scroll bars of the area are read as what they scroll ("詳細設定"), not as nameless bars.
void nameScrollBars(QAbstractScrollArea *area, const QString &name);

// The keyboard focus ring of custom-drawn controls, the same mark the theme draws.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius);

} // namespace Accessibility
