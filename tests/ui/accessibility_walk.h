#pragma once

// What a screen reader finds in a window, for the tests of every screen: walks the accessibility
// tree (QAccessible::queryAccessibleInterface) and collects every name and value it can read, in
// order, and every widget that breaks the ui kit's rules: a text, a control or a painted row
// without a name, a focusable or clickable widget without a user-facing role. Problems name the
// widget's path from its window.

#include <QAccessible>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace AccessibilityWalk {

struct Reading {
    QStringList texts;
    QStringList problems;
    // The names of the list items read, in order ("rows" of painted lists).
    QStringList rows;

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

inline void walk(QAccessibleInterface *iface, Reading &reading, QObject *owner, int depth = 0)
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
    if ((role == QAccessible::Client || role == QAccessible::NoRole) && widget) {
        const bool interactive =
            (widget->focusPolicy() & Qt::TabFocus) != 0
            || (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor)
            || !widget->accessibleName().isEmpty();
        if (interactive) {
            reading.problems << QStringLiteral("no role: %1").arg(widgetPath(widget));
        }
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        walk(iface->child(i), reading, widget ? widget : owner, depth + 1);
    }
}

// Everything a screen reader reads of the window (or of one widget and what it holds).
inline Reading read(QWidget *window)
{
    Reading reading;
    walk(QAccessible::queryAccessibleInterface(window), reading, window);
    return reading;
}

} // namespace AccessibilityWalk
