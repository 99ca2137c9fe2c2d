/*
 * Wraps the accessible interface Qt makes for a text field or spin box, so that the field reads as
 * invisible and ignores changes while a modal layer lies over it. The factory gets Qt's interface
 * through a nested query and hands it to the wrapper, which keeps it until its own destruction.
 * Reads pass straight on to that interface, while a changing call first asks whether the field is
 * covered and does nothing if it is. Clients reach the action, text, editing and value parts
 * through interface_cast, which offers a part only when Qt's interface has it.
 */
#include "ui/accessible_field.h"

#include "ui/layer_host.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
// Set while Qt's factories are asked for the field's own interface.
bool askingQt = false;
} // namespace

// qts must not be null: the methods here use it without a check, and the factory makes no wrapper
// without one. Its id is kept because the accessibility cache deletes an interface by id.
AccessibleField::AccessibleField(QAccessibleInterface *qts) : m_qts(qts), m_qtsId(QAccessible::uniqueId(qts)) {}

// Deleting through the cache removes the entry along with the object; a plain delete would leave
// the cache holding a dangling pointer.
AccessibleField::~AccessibleField() { QAccessible::deleteAccessibleInterface(m_qtsId); }

bool AccessibleField::covered() const
{
    // Worked out anew on each call, so the answer follows layers as they open and close. The
    // widget test must come before the cast, which does no checking of its own.
    const QObject *field = m_qts->object();
    return field && field->isWidgetType() && LayerHost::isCovered(static_cast<const QWidget *>(field));
}

bool AccessibleField::isValid() const { return m_qts->isValid(); }
QObject *AccessibleField::object() const { return m_qts->object(); }
QWindow *AccessibleField::window() const { return m_qts->window(); }
QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
AccessibleField::relations(QAccessible::Relation match) const
{
    return m_qts->relations(match);
}
QAccessibleInterface *AccessibleField::focusChild() const { return m_qts->focusChild(); }
QAccessibleInterface *AccessibleField::childAt(int x, int y) const { return m_qts->childAt(x, y); }
QAccessibleInterface *AccessibleField::parent() const { return m_qts->parent(); }
QAccessibleInterface *AccessibleField::child(int index) const { return m_qts->child(index); }
int AccessibleField::childCount() const { return m_qts->childCount(); }
int AccessibleField::indexOfChild(const QAccessibleInterface *child) const { return m_qts->indexOfChild(child); }
QString AccessibleField::text(QAccessible::Text t) const { return m_qts->text(t); }
void AccessibleField::setText(QAccessible::Text t, const QString &text)
{
    // A refused change is dropped silently, here and in the other setters: the caller gets no
    // error and the field keeps its content.
    if (!covered()) {
        m_qts->setText(t, text);
    }
}
QRect AccessibleField::rect() const { return m_qts->rect(); }
QAccessible::Role AccessibleField::role() const { return m_qts->role(); }
QAccessible::State AccessibleField::state() const
{
    // Qt's state is copied and only the invisible flag is added, so flags such as focused or
    // read-only stay as Qt reports them even under a layer.
    QAccessible::State s = m_qts->state();
    if (covered()) {
        s.invisible = true;
    }
    return s;
}
QColor AccessibleField::foregroundColor() const { return m_qts->foregroundColor(); }
QColor AccessibleField::backgroundColor() const { return m_qts->backgroundColor(); }

void *AccessibleField::interface_cast(QAccessible::InterfaceType type)
{
    // The parts Qt's interface has, each through this one.
    switch (type) {
    // The cast to the exact base matters: with several base classes each part sits at its own
    // address inside this object, and a bare this turned into void * would point at the wrong one.
    case QAccessible::ActionInterface:
        return qtsActions() ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    case QAccessible::TextInterface:
        return qtsText() ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
    case QAccessible::EditableTextInterface:
        return qtsEditing() ? static_cast<QAccessibleEditableTextInterface *>(this) : nullptr;
    case QAccessible::ValueInterface:
        return qtsValue() ? static_cast<QAccessibleValueInterface *>(this) : nullptr;
    // Other interface types come from Qt's object itself, so calls on them do not pass through
    // this class. A type that can change the field needs a case of its own above.
    default:
        return m_qts->interface_cast(type);
    }
}

QStringList AccessibleField::actionNames() const
{
    // A covered field offers no actions at all, the same answer as for a field whose Qt interface
    // has no action part.
    return covered() || !qtsActions() ? QStringList() : qtsActions()->actionNames();
}
QString AccessibleField::localizedActionName(const QString &name) const
{
    return qtsActions() ? qtsActions()->localizedActionName(name) : QString();
}
QString AccessibleField::localizedActionDescription(const QString &name) const
{
    return qtsActions() ? qtsActions()->localizedActionDescription(name) : QString();
}
void AccessibleField::doAction(const QString &name)
{
    // Checked again here although actionNames is already empty under a layer, since a client may
    // use a name it read before the layer opened.
    if (!covered() && qtsActions()) {
        qtsActions()->doAction(name);
    }
}
QStringList AccessibleField::keyBindingsForAction(const QString &name) const
{
    return qtsActions() ? qtsActions()->keyBindingsForAction(name) : QStringList();
}

void AccessibleField::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    // The text methods use qtsText() without a null check. They rely on interface_cast having
    // handed out the text part only when Qt's interface has one, so code calling them directly
    // must check that first.
    qtsText()->selection(selectionIndex, startOffset, endOffset);
}
int AccessibleField::selectionCount() const { return qtsText()->selectionCount(); }
void AccessibleField::addSelection(int startOffset, int endOffset)
{
    if (!covered()) {
        qtsText()->addSelection(startOffset, endOffset);
    }
}
void AccessibleField::removeSelection(int selectionIndex)
{
    if (!covered()) {
        qtsText()->removeSelection(selectionIndex);
    }
}
void AccessibleField::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (!covered()) {
        qtsText()->setSelection(selectionIndex, startOffset, endOffset);
    }
}
int AccessibleField::cursorPosition() const { return qtsText()->cursorPosition(); }
void AccessibleField::setCursorPosition(int position)
{
    if (!covered()) {
        qtsText()->setCursorPosition(position);
    }
}
QString AccessibleField::text(int startOffset, int endOffset) const { return qtsText()->text(startOffset, endOffset); }
QString AccessibleField::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                          int *endOffset) const
{
    return qtsText()->textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}
QString AccessibleField::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                         int *endOffset) const
{
    return qtsText()->textAfterOffset(offset, boundaryType, startOffset, endOffset);
}
QString AccessibleField::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                      int *endOffset) const
{
    return qtsText()->textAtOffset(offset, boundaryType, startOffset, endOffset);
}
int AccessibleField::characterCount() const { return qtsText()->characterCount(); }
QRect AccessibleField::characterRect(int offset) const { return qtsText()->characterRect(offset); }
int AccessibleField::offsetAtPoint(const QPoint &point) const { return qtsText()->offsetAtPoint(point); }
void AccessibleField::scrollToSubstring(int startIndex, int endIndex)
{
    // Scrolling alters no text but does move what the field shows, so it is held back like the
    // caret and the selection.
    if (!covered()) {
        qtsText()->scrollToSubstring(startIndex, endIndex);
    }
}
QString AccessibleField::attributes(int offset, int *startOffset, int *endOffset) const
{
    return qtsText()->attributes(offset, startOffset, endOffset);
}

void AccessibleField::deleteText(int startOffset, int endOffset)
{
    if (!covered()) {
        // The editing part has the same precondition as the text part: it is reached only through
        // interface_cast, which has already seen that qtsEditing() is not null.
        qtsEditing()->deleteText(startOffset, endOffset);
    }
}
void AccessibleField::insertText(int offset, const QString &text)
{
    if (!covered()) {
        qtsEditing()->insertText(offset, text);
    }
}
void AccessibleField::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (!covered()) {
        qtsEditing()->replaceText(startOffset, endOffset, text);
    }
}

QVariant AccessibleField::currentValue() const { return qtsValue()->currentValue(); }
void AccessibleField::setCurrentValue(const QVariant &value)
{
    // Only the setter is held back; the current value, its limits and its step can still be read
    // under a layer.
    if (!covered()) {
        qtsValue()->setCurrentValue(value);
    }
}
QVariant AccessibleField::maximumValue() const { return qtsValue()->maximumValue(); }
QVariant AccessibleField::minimumValue() const { return qtsValue()->minimumValue(); }
QVariant AccessibleField::minimumStepSize() const { return qtsValue()->minimumStepSize(); }

QAccessibleInterface *AccessibleField::factory(const QString &, QObject *object)
{
    // The object is judged by its type and the class name is ignored, so subclasses of these
    // widgets match too. While askingQt is set the answer is null, which lets the nested query
    // below move on to the next factory; without that it would come back here for the same object
    // without end.
    const bool field = qobject_cast<QLineEdit *>(object) || qobject_cast<QPlainTextEdit *>(object)
                       || qobject_cast<QTextEdit *>(object) || qobject_cast<QAbstractSpinBox *>(object);
    if (askingQt || !field) {
        return nullptr;
    }
    // Qt's reading of the field, made by the factories after this one (Qt's own among them).
    // Asking caches it for the field; the field is mapped to this interface once it is returned,
    // and Qt's stays in the cache under its own id, which only this interface knows.
    askingQt = true;
    QAccessibleInterface *qts = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    // With no interface from Qt there is nothing to wrap, and null leaves the object to whichever
    // factory is asked next.
    return qts ? new AccessibleField(qts) : nullptr;
}
