#include "ui/accessible_choice.h"

#include "ui/layer_host.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

AccessibleChoice::AccessibleChoice(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

QComboBox *AccessibleChoice::combo() const { return static_cast<QComboBox *>(widget()); }

QString AccessibleChoice::text(QAccessible::Text t) const
{
    const QString choice = combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
    if (t == QAccessible::Value) {
        return choice;
    }
    // The widget's reading: its accessible name, else its label's text.
    const QString own = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && own.isEmpty()) {
        return choice;
    }
    return own;
}

int AccessibleChoice::childCount() const { return combo()->isEditable() ? 2 : 1; }

QAccessibleInterface *AccessibleChoice::child(int index) const
{
    if (index == 0) {
        // The popup list is read as the choices of this setting (Qt leaves it nameless).
        QAbstractItemView *view = combo()->view();
        const QString name = text(QAccessible::Name);
        if (view->accessibleName() != name) {
            view->setAccessibleName(name);
        }
        return QAccessible::queryAccessibleInterface(view);
    }
    if (index == 1 && combo()->isEditable()) {
        return QAccessible::queryAccessibleInterface(combo()->lineEdit());
    }
    return nullptr;
}

int AccessibleChoice::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child) {
        return -1;
    }
    if (child->object() == combo()->view()) {
        return 0;
    }
    if (combo()->isEditable() && child->object() == combo()->lineEdit()) {
        return 1;
    }
    return -1;
}

QAccessibleInterface *AccessibleChoice::childAt(int x, int y) const
{
    if (combo()->isEditable()) {
        QLineEdit *edit = combo()->lineEdit();
        if (QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y)) {
            return child(1);
        }
    }
    return nullptr;
}

QAccessibleInterface *AccessibleChoice::focusChild() const
{
    // An editable combo box is the focus proxy of its line edit, which is where the caret is.
    return combo()->isEditable() ? child(1) : nullptr;
}

QAccessible::State AccessibleChoice::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    // The popup list is made the first time it is needed; a combo box without one is closed.
    const auto *list = combo()->findChild<QAbstractItemView *>();
    s.expanded = list && list->isVisible();
    s.editable = combo()->isEditable();
    // Under an open dialog or sheet it is not there for the user until that closes.
    if (LayerHost::isCovered(combo())) {
        s.invisible = true;
    }
    return s;
}

QStringList AccessibleChoice::actionNames() const
{
    if (LayerHost::isCovered(combo())) {
        return {};
    }
    return {showMenuAction(), pressAction()};
}

void AccessibleChoice::doAction(const QString &actionName)
{
    if ((actionName != showMenuAction() && actionName != pressAction()) || LayerHost::isCovered(combo())) {
        return;
    }
    const auto *list = combo()->findChild<QAbstractItemView *>();
    if (list && list->isVisible()) {
        combo()->hidePopup();
    } else {
        combo()->showPopup();
    }
}

QStringList AccessibleChoice::keyBindingsForAction(const QString &) const { return {}; }

QAccessibleInterface *AccessibleChoice::factory(const QString &, QObject *object)
{
    auto *combo = qobject_cast<QComboBox *>(object);
    return combo ? new AccessibleChoice(combo) : nullptr;
}
