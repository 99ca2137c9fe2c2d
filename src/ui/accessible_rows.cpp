#include "ui/accessible_rows.h"

#include "ui/accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// Held by the list widget as a child object: what its accessible interface reads.
class RowsSource : public QObject {
public:
    RowsSource(QWidget *list, PaintedRows rows) : QObject(list), rows(std::move(rows))
    {
        setObjectName(QLatin1String(objectNameOfSource));
    }
    PaintedRows rows;
    static constexpr char objectNameOfSource[] = "a11yPaintedRows";
};

// Found by its name (the class has no meta-object of its own for findChild to tell it apart).
RowsSource *rowsSourceOf(QObject *object)
{
    if (!object) {
        return nullptr;
    }
    return dynamic_cast<RowsSource *>(
        object->findChild<QObject *>(QLatin1String(RowsSource::objectNameOfSource), Qt::FindDirectChildrenOnly));
}

// The part of the list widget the user can see, in its own coordinates.
QRect visibleArea(QWidget *list)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(list)) {
        return view->viewport()->geometry();
    }
    return list->visibleRegion().boundingRect();
}

class RowList;

// The controls painted inside a row of the list, as they are now.
QList<RowControl> controlsOf(QWidget *list, int row)
{
    const RowsSource *source = rowsSourceOf(list);
    if (!source || !source->rows.controls || !source->rows.count || row >= source->rows.count()) {
        return {};
    }
    return source->rows.controls(row);
}

// A control painted inside a row: a button of the row's item.
class RowControlItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowControlItem(QWidget *list, int row, int index) : m_list(list), m_row(row), m_index(index) {}

    bool isValid() const override { return m_list && m_index < controlsOf(m_list, m_row).size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_list.data());
        return list ? list->child(m_row) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? control().name : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const QAccessibleInterface *row = parent();
        if (!isValid() || !row) {
            return {};
        }
        const QRect rowRect = row->rect();
        return rowRect.isValid() ? control().rect.translated(rowRect.topLeft()) : QRect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const QAccessibleInterface *row = parent();
        if (!isValid() || !row) {
            s.invisible = true;
            return s;
        }
        const QAccessible::State rowState = row->state();
        s.invisible = rowState.invisible;
        s.offscreen = rowState.offscreen;
        s.disabled = !control().enabled;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return isValid() && control().enabled && control().press ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !isValid()) {
            return;
        }
        const RowControl c = control();
        if (c.enabled && c.press) {
            c.press();
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name != pressAction() || !isValid() || control().shortcut.isEmpty()) {
            return {};
        }
        return {control().shortcut};
    }

    int row() const { return m_row; }
    int index() const { return m_index; }
    QWidget *list() const { return m_list; }

private:
    RowControl control() const { return controlsOf(m_list, m_row).value(m_index); }

    QPointer<QWidget> m_list;
    int m_row;
    int m_index;
};

// One painted row: an item of the list with the row's reading as its name, holding the controls
// painted inside it.
class RowItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowItem(QWidget *list, int row) : m_list(list), m_row(row) {}
    ~RowItem() override
    {
        for (const QAccessible::Id id : std::as_const(m_controls)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    bool isValid() const override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        return source && source->rows.count && m_row < source->rows.count();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        if (const auto found = m_controls.constFind(index); found != m_controls.cend()) {
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(*found)) {
                return iface;
            }
        }
        auto *control = new RowControlItem(m_list, m_row, index);
        m_controls.insert(index, QAccessible::registerAccessibleInterface(control));
        return control;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *control = child(i);
            if (control && control->rect().contains(x, y)) {
                return control;
            }
        }
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    int childCount() const override { return isValid() ? static_cast<int>(controlsOf(m_list, m_row).size()) : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *control = dynamic_cast<const RowControlItem *>(child);
        return control && control->list() == m_list && control->row() == m_row ? control->index() : -1;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        if (t != QAccessible::Name || !isValid() || !source->rows.text) {
            return {};
        }
        return source->rows.text(m_row);
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect localRect() const
    {
        const RowsSource *source = rowsSourceOf(m_list);
        return isValid() && source->rows.rect ? source->rows.rect(m_row) : QRect();
    }
    QRect rect() const override
    {
        const QRect local = localRect();
        return local.isValid() ? QRect(m_list->mapToGlobal(local.topLeft()), local.size()) : QRect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invisible = true;
            return s;
        }
        if (!m_list->isVisible()) {
            s.invisible = true;
        }
        if (!visibleArea(m_list).intersects(localRect())) {
            s.offscreen = true;
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(m_list.data())) {
            s.focusable = true;
            s.selectable = true;
            const QModelIndex current = view->currentIndex();
            s.focused = view->hasFocus() && current.isValid() && current.row() == m_row;
            s.selected = view->selectionModel() && current.isValid() && current.row() == m_row
                         && view->selectionModel()->isSelected(current);
        }
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        return source && source->rows.activate ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &name) override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        if (name == pressAction() && isValid() && source->rows.activate) {
            source->rows.activate(m_row);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    int row() const { return m_row; }
    QWidget *list() const { return m_list; }

private:
    QPointer<QWidget> m_list;
    int m_row;
    mutable QHash<int, QAccessible::Id> m_controls;
};

// The list: its rows first, in order, then whatever widgets it holds.
class RowList : public QAccessibleWidget {
public:
    explicit RowList(QWidget *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~RowList() override
    {
        for (const QAccessible::Id id : std::as_const(m_items)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int rowCount() const
    {
        const RowsSource *source = rowsSourceOf(widget());
        return source && source->rows.count ? source->rows.count() : 0;
    }

    int childCount() const override { return rowCount() + QAccessibleWidget::childCount(); }

    QAccessibleInterface *child(int index) const override
    {
        const int rows = rowCount();
        if (index < 0) {
            return nullptr;
        }
        if (index >= rows) {
            return QAccessibleWidget::child(index - rows);
        }
        if (const auto found = m_items.constFind(index); found != m_items.cend()) {
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(*found)) {
                return iface;
            }
        }
        auto *item = new RowItem(widget(), index);
        m_items.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (const auto *item = dynamic_cast<const RowItem *>(child)) {
            return item->list() == widget() ? item->row() : -1;
        }
        const int index = QAccessibleWidget::indexOfChild(child);
        return index < 0 ? -1 : index + rowCount();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        const RowsSource *source = rowsSourceOf(widget());
        if (source && source->rows.rect) {
            const int rows = rowCount();
            for (int i = 0; i < rows; ++i) {
                if (source->rows.rect(i).contains(local)) {
                    return child(i);
                }
            }
        }
        return QAccessibleWidget::childAt(x, y);
    }

    QAccessibleInterface *focusChild() const override
    {
        if (auto *view = qobject_cast<QAbstractItemView *>(widget())) {
            const QModelIndex current = view->currentIndex();
            if (view->hasFocus() && current.isValid() && current.row() < rowCount()) {
                return child(current.row());
            }
        }
        return QAccessibleWidget::focusChild();
    }

private:
    mutable QHash<int, QAccessible::Id> m_items;
};

QAccessibleInterface *rowListFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType() || !rowsSourceOf(object)) {
        return nullptr;
    }
    return new RowList(static_cast<QWidget *>(object));
}

void forgetOldInterface(QWidget *widget)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        if (!dynamic_cast<RowList *>(iface)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
        }
    }
}

} // namespace

namespace Accessibility {

void describeRows(QWidget *list, const QString &name, PaintedRows rows)
{
    if (!list) {
        return;
    }
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(rowListFactory);
    }
    delete rowsSourceOf(list);
    new RowsSource(list, std::move(rows));
    forgetOldInterface(list);
    list->setAccessibleName(name);
}

void setRowControls(QWidget *list, std::function<QList<RowControl>(int)> controls)
{
    if (RowsSource *source = rowsSourceOf(list)) {
        source->rows.controls = std::move(controls);
    }
}

void describeRows(QAbstractItemView *view, const QString &name)
{
    if (!view) {
        return;
    }
    QPointer<QAbstractItemView> guard(view);
    auto indexAt = [guard](int row) {
        return guard && guard->model() ? guard->model()->index(row, 0, guard->rootIndex()) : QModelIndex();
    };
    PaintedRows rows;
    rows.count = [guard] { return guard && guard->model() ? guard->model()->rowCount(guard->rootIndex()) : 0; };
    rows.text = [indexAt](int row) {
        const QModelIndex index = indexAt(row);
        const QString reading = index.data(Qt::AccessibleTextRole).toString();
        return reading.isEmpty() ? index.data(Qt::DisplayRole).toString() : reading;
    };
    rows.rect = [guard, indexAt](int row) {
        const QModelIndex index = indexAt(row);
        if (!guard || !index.isValid()) {
            return QRect();
        }
        return guard->visualRect(index).translated(guard->viewport()->pos());
    };
    rows.activate = [guard, indexAt](int row) {
        const QModelIndex index = indexAt(row);
        if (guard && index.isValid()) {
            guard->setCurrentIndex(index);
            emit guard->clicked(index);
        }
    };
    describeRows(static_cast<QWidget *>(view), name, std::move(rows));
}

QString rowText(const QStringList &parts)
{
    QStringList shown;
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) {
            shown << trimmed;
        }
    }
    return shown.join(QStringLiteral("、"));
}

} // namespace Accessibility
