#pragma once

#include <QAccessible>
#include <QAccessibleInterface>

// A text field or spin box as assistive technology reads it: Qt's own reading (its text, caret,
// selection, editing and value), with what an open modal layer covers read as not there and
// refusing every change, as the project's buttons, painted rows and combo boxes do. A tool that
// held on to the field from before the layer opened can then neither type into it nor move its
// caret until the layer closes.
//
// Qt's own interface is made by Qt's factories, asked once more for the field while this factory
// stands aside, and is owned by this one: the cache maps the field to this interface, which hands
// everything else on to Qt's.
class AccessibleField : public QAccessibleInterface,
                        public QAccessibleActionInterface,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface,
                        public QAccessibleValueInterface {
public:
    explicit AccessibleField(QAccessibleInterface *qts);
    ~AccessibleField() override;

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // Actions.
    QStringList actionNames() const override;
    QString localizedActionName(const QString &name) const override;
    QString localizedActionDescription(const QString &name) const override;
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &name) const override;

    // Text: read as Qt reads it; the caret and the selection move only while not covered.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // Editing.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

    // A spin box's value.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // The accessibility factory that reads every text field and spin box this way
    // (Accessibility::install).
    static QAccessibleInterface *factory(const QString &className, QObject *object);

private:
    // An open modal layer covers the field: it is not there for the user until that closes.
    bool covered() const;
    QAccessibleActionInterface *qtsActions() const { return m_qts->actionInterface(); }
    QAccessibleTextInterface *qtsText() const { return m_qts->textInterface(); }
    QAccessibleEditableTextInterface *qtsEditing() const { return m_qts->editableTextInterface(); }
    QAccessibleValueInterface *qtsValue() const { return m_qts->valueInterface(); }

    QAccessibleInterface *m_qts;
    QAccessible::Id m_qtsId;
};
