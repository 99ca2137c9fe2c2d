#pragma once

#include <QAccessibleWidget>

class QComboBox;

// A combo box as assistive technology reads it: named after what it chooses (its accessible
// name, else the text of the label it is the buddy of), with the current choice as its value.
// Qt's own reading on Linux names a combo box by its current choice and leaves the caption to
// the label relation, so a form of several of them ("UDP", "オート（自動選択）") reads as a list of
// values with nothing to tell which setting each one is; a combo box without a name of its own
// keeps that reading. Everything else is as Qt reads it: the popup list as its child, the line
// edit of an editable one, "ShowMenu" and "Press" opening or closing the popup.
class AccessibleChoice : public QAccessibleWidget {
public:
    explicit AccessibleChoice(QComboBox *combo);

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

    // The accessibility factory that reads every combo box this way (Accessibility::install).
    static QAccessibleInterface *factory(const QString &className, QObject *object);

private:
    QComboBox *combo() const;
};
