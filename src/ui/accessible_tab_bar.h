#pragma once

#include <QAccessibleWidget>

class QTabBar;

// A tab bar as assistive technology reads the application's other tab bars: a list of page
// tabs, each named after its text, the one shown read as selected, each pressed (its accessible
// "Press") as a click on it does: it shows its page. Under an open dialog or sheet its tabs are
// not there, as nothing it covers is.
class AccessibleTabBar : public QAccessibleWidget {
public:
    explicit AccessibleTabBar(QTabBar *bar);
    ~AccessibleTabBar() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessible::State state() const override;

    // The accessibility factory that reads every tab bar this way (Accessibility::install).
    static QAccessibleInterface *factory(const QString &className, QObject *object);

private:
    QTabBar *bar() const;

    mutable QHash<int, QAccessible::Id> m_tabs;
};
