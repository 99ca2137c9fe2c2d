#pragma once

// What a screen reader finds in a window, for the tests of every screen: walks the accessibility
// tree (QAccessible::queryAccessibleInterface) and collects every name and value it can read, in
// order, and every widget that breaks the ui kit's rules: a text, a control or a painted row
// without a name, a focusable or clickable widget without a user-facing role. Problems name the
// widget's path from its window. extentProblems() and clickableProblems() add what a magnifier
// and a switch user would miss (action_walk.h runs them with every action of a screen).

#include "ui/layer_host.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <algorithm>

namespace AccessibilityWalk {

// One object of the tree as the walk met it.
struct Item {
    // Where it is: the child indexes from the root, "0/3/1" (the same screen built again has the
    // same tree, so the path finds the same object there).
    QString path;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QRect rect;
    QAccessible::State state;
    QStringList actions;
    // The widget it reads, none for a painted item (a list's row).
    QPointer<QWidget> widget;
    // The nearest widget: the widget itself, or the list that paints the item.
    QPointer<QWidget> owner;
};

struct Reading {
    QStringList texts;
    QStringList problems;
    // The names of the list items read, in order ("rows" of painted lists).
    QStringList rows;
    // Every visible object read, in order.
    QList<Item> items;

    // Whether every one of the texts was read (as a name or value of its own, or as part of a
    // painted row's reading); the missing ones are appended to missing.
    bool readsAll(const QStringList &expected, QStringList *missing = nullptr) const
    {
        bool all = true;
        for (const QString &text : expected) {
            const bool inRow =
                std::any_of(rows.cbegin(), rows.cend(), [&](const QString &row) { return row.contains(text); });
            if (!texts.contains(text) && !inRow) {
                all = false;
                if (missing) {
                    *missing << text;
                }
            }
        }
        return all;
    }
    // A failure message: the problems and what is missing, with what was read.
    QString report(const QStringList &missing = {}) const
    {
        QStringList lines = problems;
        if (!missing.isEmpty()) {
            lines << QStringLiteral("not read: ") + missing.join(QStringLiteral(" | "))
                  << QStringLiteral("read: ") + texts.join(QStringLiteral(" | "));
        }
        return lines.join(QLatin1Char('\n'));
    }
};

// The widget's path from its window: "QWidget > AppShell#appShell > QLabel \"text\"".
inline QString widgetPath(QObject *object)
{
    if (!object) {
        return QStringLiteral("<painted item>");
    }
    QStringList path;
    for (QObject *o = object; o; o = o->parent()) {
        const QString name = o->objectName();
        path.prepend(QString::fromLatin1(o->metaObject()->className()) + (name.isEmpty() ? QString() : "#" + name));
    }
    QString shown = path.join(QStringLiteral(" > "));
    if (auto *label = qobject_cast<QLabel *>(object)) {
        shown += QStringLiteral(" \"%1\"").arg(label->text());
    }
    return shown;
}

inline bool needsName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::StaticText:
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
    case QAccessible::Dialog:
    case QAccessible::AlertMessage:
    case QAccessible::ProgressBar:
    case QAccessible::ListItem:
    case QAccessible::List:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

// The viewport of a list whose rows are painted: its rows and their parts are what it shows and
// what takes the clicks (its pointing hand shows a painted part under the mouse).
inline bool isRowsCanvas(const QWidget *widget)
{
    auto *area = widget ? qobject_cast<QAbstractScrollArea *>(widget->parentWidget()) : nullptr;
    if (!area || area->viewport() != widget) {
        return false;
    }
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(area);
    return list && list->role() == QAccessible::List;
}

inline void walk(QAccessibleInterface *iface, Reading &reading, QObject *owner, const QString &path = {}, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 80) {
        return;
    }
    if (iface->state().invisible) {
        return;
    }
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name).trimmed();
    const QString value = iface->text(QAccessible::Value).trimmed();
    for (const QString &t : {name, value, iface->text(QAccessible::Description).trimmed()}) {
        if (!t.isEmpty()) {
            reading.texts << t;
        }
    }
    if (role == QAccessible::ListItem) {
        reading.rows << name;
    }
    QObject *object = iface->object();
    auto *widget = qobject_cast<QWidget *>(object);
    Item item;
    item.path = path;
    item.role = role;
    item.name = name;
    item.rect = iface->rect();
    item.state = iface->state();
    if (QAccessibleActionInterface *actions = iface->actionInterface()) {
        item.actions = actions->actionNames();
    }
    item.widget = widget;
    item.owner = widget ? widget : qobject_cast<QWidget *>(owner);
    reading.items << item;
    bool showsText = needsName(role);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // A label shows text only when it has some (a picture alone is decoration).
        showsText = !label->text().trimmed().isEmpty();
    }
    if (showsText && name.isEmpty()) {
        reading.problems << QStringLiteral("no name (role %1): %2")
                                .arg(int(role))
                                .arg(widget ? widgetPath(widget) : widgetPath(owner) + QStringLiteral(" > item"));
    }
    if ((role == QAccessible::Client || role == QAccessible::NoRole) && widget && !isRowsCanvas(widget)) {
        const bool interactive =
            (widget->focusPolicy() & Qt::TabFocus) != 0
            || (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor)
            || !widget->accessibleName().isEmpty();
        if (interactive) {
            reading.problems << QStringLiteral("no role: %1").arg(widgetPath(widget));
        }
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        walk(iface->child(i), reading, widget ? widget : owner,
             path.isEmpty() ? QString::number(i) : path + QLatin1Char('/') + QString::number(i), depth + 1);
    }
}

// The open dialog or sheet whose scrim or card lies at the global point of the widget's window,
// unless the widget is part of it: what it covers waits until it closes.
inline QWidget *dialogOver(const QWidget *widget, const QPoint &global)
{
    QWidget *window = widget ? widget->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    // A point past the window's edge (a control scrolled out of sight) is taken at the edge.
    const QRect inWindow(QPoint(0, 0), window->size());
    QPoint at = window->mapFromGlobal(global);
    at = QPoint(std::clamp(at.x(), 0, std::max(0, inWindow.right())),
                std::clamp(at.y(), 0, std::max(0, inWindow.bottom())));
    for (QWidget *w = window->childAt(at); w && w != window; w = w->parentWidget()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (iface && iface->role() == QAccessible::Dialog) {
            // What holds the dialog (the window, the layers) is not under it.
            return w == widget || w->isAncestorOf(widget) || widget->isAncestorOf(w) ? nullptr : w;
        }
    }
    return nullptr;
}

// Everything a screen reader reads of the window (or of one widget and what it holds). What an
// open dialog or sheet covers is not there to be read or pressed: one read there is a problem.
inline Reading read(QWidget *window)
{
    Reading reading;
    walk(QAccessible::queryAccessibleInterface(window), reading, window);
    for (const Item &item : reading.items) {
        if (item.owner && !item.state.offscreen && !item.rect.isEmpty()) {
            if (QWidget *dialog = dialogOver(item.owner, item.rect.center())) {
                reading.problems << QStringLiteral("read under the open %1: %2 \"%3\"")
                                        .arg(widgetPath(dialog), widgetPath(item.owner), item.name);
            }
        }
    }
    return reading;
}

inline QString rectText(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

inline QString itemPath(const Item &item)
{
    return item.widget ? widgetPath(item.widget)
                       : widgetPath(item.owner) + QStringLiteral(" > item \"%1\"").arg(item.name);
}

inline QRect globalRect(const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Whether the widget lies in what a scroll area scrolls, one that can scroll now: its rest is
// reached by scrolling, so its extent may pass the area's edge.
inline bool inScrolledContent(const QWidget *widget)
{
    for (const QWidget *a = widget; a; a = a->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(a); area && area != widget) {
            if (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0) {
                return true;
            }
        }
        if (a->isWindow()) {
            break;
        }
    }
    return false;
}

// A check box or radio button the style draws with its text takes clicks on its indicator and
// text only, and says so; everything else takes them on all of itself.
inline bool reportsClickArea(const QWidget *widget)
{
    auto *button = qobject_cast<const QAbstractButton *>(widget);
    return button && (qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button))
           && !button->text().isEmpty() && !button->property("a11yRole").isValid();
}

inline bool isTable(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface && iface->role() == QAccessible::Table;
}

// Extents a magnifier or click-by-voice would use wrongly: every visible object reports where
// its picture is (a widget its own rectangle, a painted item a part of its list), inside its
// window (what a scroll area can scroll to aside).
inline QStringList extentProblems(const Reading &reading)
{
    QStringList found;
    for (const Item &item : reading.items) {
        if (!item.owner || item.state.offscreen || item.state.invisible) {
            continue;
        }
        const QWidget *window = item.owner->window();
        // A combo box's open list is Qt's own popup, sized and placed by the style.
        if (window->inherits("QComboBoxPrivateContainer")) {
            continue;
        }
        const QRect windowRect = globalRect(window);
        if (item.widget) {
            const QRect own = globalRect(item.widget);
            const bool matches = reportsClickArea(item.widget) ? own.contains(item.rect) : item.rect == own;
            if (!matches) {
                found << QStringLiteral("reports %1 but is %2: %3")
                             .arg(rectText(item.rect), rectText(own), itemPath(item));
                continue;
            }
        } else if (item.rect.isEmpty() && item.name.isEmpty() && isTable(item.owner)) {
            // A cell of a row or column a table hides (a calendar's week numbers).
            continue;
        } else if (!item.rect.isValid() || !globalRect(item.owner).intersects(item.rect)) {
            found << QStringLiteral("reports %1 outside its list %2: %3")
                         .arg(rectText(item.rect), rectText(globalRect(item.owner)), itemPath(item));
            continue;
        }
        // A painted item of a list that scrolls may pass the list's edge, as a widget in a
        // scroll area does.
        const auto *list = qobject_cast<const QAbstractScrollArea *>(item.owner.data());
        const bool scrolls =
            !item.widget && list
            && (list->verticalScrollBar()->maximum() > 0 || list->horizontalScrollBar()->maximum() > 0);
        if (!windowRect.contains(item.rect) && !scrolls && !inScrolledContent(item.owner)) {
            found << QStringLiteral("reports %1 beyond its window %2: %3")
                         .arg(rectText(item.rect), rectText(windowRect), itemPath(item));
        }
    }
    return found;
}

inline bool isClickAction(const QString &action)
{
    return action == QAccessibleActionInterface::pressAction() || action == QAccessibleActionInterface::toggleAction()
           || action == QAccessibleActionInterface::showMenuAction();
}

// What a mouse user can click: a button, or a widget that says so with a pointing hand (a
// painted control handling the mouse itself). A click on a widget that lets clicks through
// lands on what is under it.
inline bool isClickable(const QWidget *widget)
{
    if (widget->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        return false;
    }
    return qobject_cast<const QAbstractButton *>(widget)
           || (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor);
}

// Visible things a mouse user can click that a screen-reader user cannot: missing from the tree,
// without a name, or without an action that does the click. The widgets inside one read as a
// single element (Accessibility::setLeaf) are its picture.
inline QStringList clickableProblems(QWidget *window, const Reading &reading)
{
    QHash<const QWidget *, const Item *> read;
    // Lists whose painted rows are what is clicked (a pointing hand over the whole list).
    QSet<const QWidget *> pressableRows;
    for (const Item &item : reading.items) {
        if (item.widget) {
            read.insert(item.widget, &item);
        } else if (item.owner && std::any_of(item.actions.cbegin(), item.actions.cend(), isClickAction)) {
            pressableRows.insert(item.owner);
        }
    }
    QStringList found;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->isWindow() || !isClickable(widget) || isRowsCanvas(widget)) {
            continue;
        }
        // Under an open dialog it is out of reach of the mouse and the screen reader alike.
        if (dialogOver(widget, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).center())
            || LayerHost::isCovered(widget)) {
            continue;
        }
        bool picture = false;
        for (const QWidget *a = widget->parentWidget(); a && a != window && !picture; a = a->parentWidget()) {
            picture = a->property("a11yLeaf").toBool() && read.contains(a);
        }
        if (picture) {
            continue;
        }
        const Item *item = read.value(widget);
        if (!item) {
            found << QStringLiteral("clickable but not read: ") + widgetPath(widget);
        } else if (item->state.disabled) {
            continue;
        } else if (item->name.isEmpty()) {
            found << QStringLiteral("clickable without a name: ") + widgetPath(widget);
        } else if (std::none_of(item->actions.cbegin(), item->actions.cend(), isClickAction)
                   && !pressableRows.contains(widget)) {
            found << QStringLiteral("clickable without an action (role %1): ").arg(int(item->role))
                         + widgetPath(widget);
        }
    }
    return found;
}

// Where Tab takes the keyboard focus while a dialog or sheet is open: never to what it covers.
// Tabs round the window (and back) from the focus it has, and puts the focus back.
inline QStringList tabProblems(QWidget *window, int presses = 40)
{
    QStringList found;
    const auto focused = [window] {
        return QApplication::focusWidget() ? QApplication::focusWidget() : window->focusWidget();
    };
    QPointer<QWidget> start = focused();
    for (int i = 0; i < presses; ++i) {
        QWidget *target = focused() ? focused() : window;
        QTest::keyClick(target, Qt::Key_Tab, i < presses / 2 ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget *now = focused();
        if (!now || now->window() != window) {
            continue;
        }
        const QRect r(now->mapToGlobal(QPoint(0, 0)), now->size());
        if (QWidget *dialog = dialogOver(now, r.center())) {
            found << QStringLiteral("Tab reaches under the open %1: %2").arg(widgetPath(dialog), widgetPath(now));
        }
    }
    if (start) {
        start->setFocus(Qt::OtherFocusReason);
    }
    found.removeDuplicates();
    return found;
}

// Controls of one screen that share one name: a listener who hears "閉じる" twice cannot tell
// which closes what. Each needs the context that tells it apart ("編集: 検証用 内線").
inline QStringList sharedNameProblems(const Reading &reading)
{
    QHash<QString, QStringList> byName;
    QStringList order;
    for (const Item &item : reading.items) {
        const bool control = item.role == QAccessible::Button || item.role == QAccessible::CheckBox
                             || item.role == QAccessible::RadioButton || item.role == QAccessible::Link
                             || item.role == QAccessible::ComboBox;
        if (!control || item.name.isEmpty() || item.state.offscreen) {
            continue;
        }
        if (!byName.contains(item.name)) {
            order << item.name;
        }
        byName[item.name] << itemPath(item);
    }
    QStringList found;
    for (const QString &name : std::as_const(order)) {
        const QStringList &places = byName.value(name);
        if (places.size() > 1) {
            found << QStringLiteral("%1 controls named \"%2\": %3")
                         .arg(places.size())
                         .arg(name, places.join(QStringLiteral(" | ")));
        }
    }
    return found;
}

// Scroll bars shown without a name: a listener hears "scroll bar" and not what it scrolls.
inline QStringList namelessScrollBars(const Reading &reading)
{
    QStringList found;
    for (const Item &item : reading.items) {
        if (item.role == QAccessible::ScrollBar && item.name.isEmpty()) {
            found << QStringLiteral("a scroll bar without a name: ") + itemPath(item);
        }
    }
    return found;
}

// Everything the walk finds wrong in the window: the reading's problems, the extents and the
// clickable things a screen reader misses.
inline QStringList allProblems(QWidget *window)
{
    const Reading reading = read(window);
    return reading.problems + extentProblems(reading) + clickableProblems(window, reading);
}

// Runs the accessible "Press" of row of a painted list (an item view described with
// Accessibility::describeRows), as a screen reader does; false when the row has no such action.
inline bool pressRow(QWidget *list, int row)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QAccessibleInterface *item = iface && row < iface->childCount() ? iface->child(row) : nullptr;
    QAccessibleActionInterface *actions = item ? item->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
        return false;
    }
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace AccessibilityWalk
