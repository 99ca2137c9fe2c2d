/*
 * Gives assistive technology a tree for lists whose rows are painted rather than built from
 * widgets: the list, its rows, and the controls painted in each row. describeRows attaches a set
 * of callbacks to the list widget as a child object, and the factory makes a list interface for
 * widgets that carry one. Row and control interfaces store only the list and their positions, and
 * ask the callbacks again on each read, so they follow the list as it changes. The accessibility
 * cache owns these interfaces, while their parents remember the ids and delete them. Rows and
 * controls of a covered list read as invisible and do nothing. A separate event filter lets mouse,
 * keyboard and accessible presses share one handler.
 */
#include "ui/accessible_rows.h"

#include "ui/accessibility.h"
#include "ui/layer_host.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace {

// Held by the list widget as a child object: what its accessible interface reads.
class RowsSource : public QObject {
public:
    // As a child of the list it is destroyed along with it, so nobody else has to free it.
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
    // Only direct children are searched, so a described list nested inside this widget is not
    // mistaken for its own source. The dynamic_cast turns a child that merely has the same name
    // into null, which callers read as "not described".
    return dynamic_cast<RowsSource *>(
        object->findChild<QObject *>(QLatin1String(RowsSource::objectNameOfSource), Qt::FindDirectChildrenOnly));
}

// Under an open modal layer the list's rows and their controls are not there for the user: they
// read as invisible and refuse their actions until the layer closes, as covered buttons do.
bool covered(const QWidget *list) { return list && LayerHost::isCovered(list); }

// The part of the list widget the user can see, in its own coordinates.
QRect visibleArea(QWidget *list)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(list)) {
        // The viewport's geometry is already in the view's coordinates and leaves out the frame,
        // headers and scroll bars, where no row is shown.
        return view->viewport()->geometry();
    }
    return list->visibleRegion().boundingRect();
}

// Held by an item view as a child object: what pressing one of its rows does, for the mouse,
// the keyboard and the rows' accessible "Press".
class RowPressHook : public QObject {
public:
    RowPressHook(QAbstractItemView *view, RowPress press) : QObject(view), press(std::move(press)), m_view(view)
    {
        setObjectName(QLatin1String(objectNameOfHook));
        // Two filters are needed because mouse events arrive at the viewport, whereas key presses
        // arrive at the view that has the focus.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
    }
    static constexpr char objectNameOfHook[] = "a11yRowPress";

    static RowPressHook *of(const QObject *view)
    {
        return view ? dynamic_cast<RowPressHook *>(
                   view->findChild<QObject *>(QLatin1String(objectNameOfHook), Qt::FindDirectChildrenOnly))
                    : nullptr;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Acts on the release, not the press. Returning true keeps the event from the view, so its
        // own release handling, including the clicked signal, does not run as well. A release of
        // another button or outside any row goes on as usual.
        if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint point = mouse->position().toPoint();
            const QModelIndex index = m_view->indexAt(point);
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                // The point is in viewport coordinates, which lets the handler tell which part of
                // the row was hit. Keyboard and accessible presses have no point and pass
                // std::nullopt.
                press(index, point);
                return true;
            }
        }
        if (watched == m_view && event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const QModelIndex current = m_view->currentIndex();
            // Key_Return is the main key and Key_Enter the one on the keypad. Without a current
            // row the key is left to the view.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current.isValid()) {
                press(current, std::nullopt);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    RowPress press;

private:
    QAbstractItemView *m_view;
};

class RowList;

// The controls painted inside a row of the list, as they are now.
QList<RowControl> controlsOf(QWidget *list, int row)
{
    // Asked afresh on each call and never stored. A row at or past the present count gives an
    // empty list, which is how the controls of a removed row become invalid.
    const RowsSource *source = rowsSourceOf(list);
    if (!source || !source->rows.controls || !source->rows.count || row >= source->rows.count()) {
        return {};
    }
    return source->rows.controls(row);
}

// A control painted inside a row: a button of the row's item.
class RowControlItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Remembers a position, not a control: the item for row 3, index 1 describes whatever is the
    // second control of row 3 at the time of reading.
    RowControlItem(QWidget *list, int row, int index) : m_list(list), m_row(row), m_index(index) {}

    bool isValid() const override { return m_list && m_index < controlsOf(m_list, m_row).size(); }
    // A painted control has no QObject behind it, so the cache cannot find it by object;
    // RowItem::child registers it and keeps the id instead.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        // The row is looked up through the list every time rather than kept as a pointer, which
        // could outlive the row's interface.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_list.data());
        return list ? list->child(m_row) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return control().link ? QAccessible::Link : QAccessible::Button; }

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
        // The control's rectangle is relative to its row, and the row's is on screen. With the row
        // at (100, 240), a control at (10, 4) sized 60x20 is reported at (110, 244) with the same
        // size.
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
        // Whether the list is hidden or covered is already part of the row's state, so it reaches
        // the control from there.
        s.invisible = rowState.invisible;
        // A row partly shown may have a control outside what the list shows.
        const QRect area = visibleArea(m_list);
        // rect() is in screen coordinates, so the visible area has to be mapped to the screen
        // before the two can be compared.
        s.offscreen = rowState.offscreen || !QRect(m_list->mapToGlobal(area.topLeft()), area.size()).intersects(rect());
        s.disabled = !control().enabled;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A default RowControl takes the place of one that is gone or covered, so that the tests
        // below need no separate path.
        const RowControl c = isValid() && !covered(m_list) ? control() : RowControl();
        if (c.enabled && c.press) {
            names << pressAction();
        }
        if (c.enabled && c.menu) {
            names << showMenuAction();
        }
        return names;
    }
    void doAction(const QString &name) override
    {
        if (!isValid() || covered(m_list)) {
            return;
        }
        // The local copy holds the callback while it runs, so the callback may change the row's
        // controls without destroying itself.
        const RowControl c = control();
        if (c.enabled && c.press && name == pressAction()) {
            c.press();
        } else if (c.enabled && c.menu && name == showMenuAction()) {
            c.menu();
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // The shortcut belongs to the press action alone; the menu action reports none.
        if (name != pressAction() || !isValid() || control().shortcut.isEmpty()) {
            return {};
        }
        return {control().shortcut};
    }

    int row() const { return m_row; }
    int index() const { return m_index; }
    QWidget *list() const { return m_list; }

private:
    // value() gives a default RowControl when the index is out of range, so a control that has
    // vanished can be read without a crash. Callers that need to tell the difference check
    // isValid() first.
    RowControl control() const { return controlsOf(m_list, m_row).value(m_index); }

    // Becomes null when the list is destroyed, since a client can hold this interface for longer
    // than the list lives.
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
        // The cache owns the control interfaces, so they are deleted by id. An id left behind
        // would keep its control in the cache after the row is gone.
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
            // The remembered id may no longer lead to an interface if the cache has dropped it. In
            // that case a new one is made below and its id replaces the old entry.
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(*found)) {
                return iface;
            }
        }
        auto *control = new RowControlItem(m_list, m_row, index);
        // Registering hands ownership to the cache and yields the id. Returning the same interface
        // for the same index on later calls lets clients recognise a control they have already
        // seen.
        m_controls.insert(index, QAccessible::registerAccessibleInterface(control));
        return control;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Only where the list shows it: a part past the list's edge is not under the point.
        const QRect area = visibleArea(m_list);
        if (!m_list || !area.contains(m_list->mapFromGlobal(QPoint(x, y)))) {
            return nullptr;
        }
        // Controls are tried in the order the callback lists them, so where two overlap the
        // earlier one wins.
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
        // Compared by list and row rather than by pointer, so a control interface held from
        // earlier still finds its place. Any other kind of child gives -1.
        return control && control->list() == m_list && control->row() == m_row ? control->index() : -1;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        // isValid() also guarantees that source is not null, so the last test and the call below
        // can use it directly.
        if (t != QAccessible::Name || !isValid() || !source->rows.text) {
            return {};
        }
        return source->rows.text(m_row);
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect localRect() const
    {
        const RowsSource *source = rowsSourceOf(m_list);
        // In the list's own coordinates; an empty rectangle when the row is gone or the list gives
        // no rect callback.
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
        // A row that is merely scrolled out is offscreen, not invisible; invisible is for a hidden
        // or covered list.
        if (!m_list->isVisible() || covered(m_list)) {
            s.invisible = true;
        }
        if (!visibleArea(m_list).intersects(localRect())) {
            s.offscreen = true;
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(m_list.data())) {
            s.focusable = true;
            s.selectable = true;
            const QModelIndex current = view->currentIndex();
            // The view holds the keyboard focus for all its rows, so a row counts as focused only
            // when it is the current one and the view has the focus.
            s.focused = view->hasFocus() && current.isValid() && current.row() == m_row;
            s.selected = view->selectionModel() && current.isValid() && current.row() == m_row
                         && view->selectionModel()->isSelected(current);
        }
        return s;
    }

    // The row's own actions when the list gives them (PaintedRows::actions), else its "Press".
    void *interface_cast(QAccessible::InterfaceType type) override;

    // Used only for a list without actions of its own; otherwise interface_cast hands out a
    // different object and these action methods are not reached through it.
    QStringList actionNames() const override { return pressable() ? QStringList{pressAction()} : QStringList(); }
    void doAction(const QString &name) override
    {
        const RowsSource *source = rowsSourceOf(m_list);
        // Tested again at the moment of the call, as the row may have gone or a layer opened since
        // the names were read. pressable() has also made sure that the activate callback exists.
        if (name == pressAction() && isValid() && pressable()) {
            source->rows.activate(m_row);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    int row() const { return m_row; }
    QWidget *list() const { return m_list; }

private:
    bool pressable() const
    {
        const RowsSource *source = rowsSourceOf(m_list);
        return source && source->rows.activate && !covered(m_list);
    }

    QPointer<QWidget> m_list;
    int m_row;
    // Ids by control index, filled as controls are first asked for. Mutable because child() is
    // const yet has to remember what it made.
    mutable QHash<int, QAccessible::Id> m_controls;
    // Made on first request and owned here, so the pointer given out by interface_cast lasts as
    // long as this row's interface.
    std::unique_ptr<QAccessibleActionInterface> m_ownActions;
};

// The list: its rows first, in order, then whatever widgets it holds.
class RowList : public QAccessibleWidget {
public:
    explicit RowList(QWidget *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~RowList() override
    {
        // Deleting a row's interface runs its destructor, which in turn deletes the interfaces of
        // its controls.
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

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (covered(widget())) {
            s.invisible = true;
        }
        return s;
    }
    QStringList actionNames() const override
    {
        return covered(widget()) ? QStringList() : QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (!covered(widget())) {
            QAccessibleWidget::doAction(name);
        }
    }

    QAccessibleInterface *child(int index) const override
    {
        const int rows = rowCount();
        if (index < 0) {
            return nullptr;
        }
        if (index >= rows) {
            // Indexes past the rows are shifted down to the base class's numbering: with 5 rows,
            // index 6 is held widget 1. The row count is read each time, so a widget's index moves
            // when rows come or go.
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
        // The reverse of the shift in child(): with 5 rows, held widget 1 is reported as 6. A
        // negative result must stay -1 and not have the row count added.
        return index < 0 ? -1 : index + rowCount();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        const RowsSource *source = rowsSourceOf(widget());
        // A row reaches past the list's edge when it is partly scrolled out; only the part the
        // list shows is under the point.
        if (source && source->rows.rect && visibleArea(widget()).contains(local)) {
            const int rows = rowCount();
            for (int i = 0; i < rows; ++i) {
                // The rect callback works in the list's coordinates, hence the mapped point. Every
                // row before the hit is asked in turn, so the callback should be cheap.
                if (source->rows.rect(i).contains(local)) {
                    return child(i);
                }
            }
        }
        // The widgets it holds (QAccessibleWidget::childAt would look at the rows again).
        for (int i = rowCount(); i < childCount(); ++i) {
            QAccessibleInterface *held = child(i);
            if (held && held->rect().contains(x, y)) {
                return held;
            }
        }
        return nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        if (auto *view = qobject_cast<QAbstractItemView *>(widget())) {
            const QModelIndex current = view->currentIndex();
            // The current row may lie past the described count, in which case no row is named and
            // the widget's own answer is used.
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
    // Null for a widget without a source lets the query move on to the other factories, so
    // ordinary widgets keep their usual interface.
    if (!object || !object->isWidgetType() || !rowsSourceOf(object)) {
        return nullptr;
    }
    return new RowList(static_cast<QWidget *>(object));
}

void forgetOldInterface(QWidget *widget)
{
    // An interface cached before the list was described would go on being returned, so it is
    // deleted and the next query reaches the factory. A RowList can stay, because it looks up the
    // source on every read.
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
    // The factory is global and serves every described list, so it is installed once. Qt asks the
    // factory installed last first, which puts this one ahead of those installed before it.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(rowListFactory);
    }
    // The old source must go before the new one is made, because both carry the same name and a
    // lookup could find either. The new one must exist before forgetOldInterface, whose query may
    // already call the factory.
    delete rowsSourceOf(list);
    new RowsSource(list, std::move(rows));
    forgetOldInterface(list);
    list->setAccessibleName(name);
}

void setRowControls(QWidget *list, std::function<QList<RowControl>(int)> controls)
{
    // Does nothing for a list that has not been described. Describing a list again replaces the
    // whole source, so controls, like row actions, must be set after describeRows.
    if (RowsSource *source = rowsSourceOf(list)) {
        source->rows.controls = std::move(controls);
    }
}

void setRowActions(QWidget *list, std::function<QList<RowAction>(int)> actions)
{
    if (RowsSource *source = rowsSourceOf(list)) {
        source->rows.actions = std::move(actions);
    }
}

void describeRows(QAbstractItemView *view, const QString &name)
{
    if (!view) {
        return;
    }
    // The callbacks hold a guarded pointer, so they give zero rows and empty values once the view
    // is gone. The model is looked up on every call, so a view given another model needs no new
    // description.
    QPointer<QAbstractItemView> guard(view);
    auto indexAt = [guard](int row) {
        // Rows are read from column 0 beneath the view's root index; in a tree model, only the
        // root's direct children count.
        return guard && guard->model() ? guard->model()->index(row, 0, guard->rootIndex()) : QModelIndex();
    };
    PaintedRows rows;
    rows.count = [guard] { return guard && guard->model() ? guard->model()->rowCount(guard->rootIndex()) : 0; };
    rows.text = [indexAt](int row) {
        const QModelIndex index = indexAt(row);
        const QString reading = index.data(Qt::AccessibleTextRole).toString();
        // The accessible text is preferred, and a row without one is read by its displayed text.
        return reading.isEmpty() ? index.data(Qt::DisplayRole).toString() : reading;
    };
    rows.rect = [guard, indexAt](int row) {
        const QModelIndex index = indexAt(row);
        if (!guard || !index.isValid()) {
            return QRect();
        }
        // visualRect is relative to the viewport, whereas rows.rect must be relative to the view.
        // With the viewport at (1, 1), a row at (0, 40) becomes (1, 41).
        return guard->visualRect(index).translated(guard->viewport()->pos());
    };
    rows.activate = [guard, indexAt](int row) {
        const QModelIndex index = indexAt(row);
        if (!guard || !index.isValid()) {
            return;
        }
        // The row becomes current before the press is carried out, so a handler that looks at the
        // view's current index sees the row that was pressed.
        guard->setCurrentIndex(index);
        // With a hook, its handler is called directly, the same one the mouse and keyboard use.
        // Without one, the clicked signal is emitted so that slots connected to it still respond.
        if (RowPressHook *hook = RowPressHook::of(guard)) {
            hook->press(index, std::nullopt);
        } else {
            emit guard->clicked(index);
        }
    };
    // The cast selects the QWidget overload; passing view as it is would pick the
    // QAbstractItemView overloads and not the one taking callbacks.
    describeRows(static_cast<QWidget *>(view), name, std::move(rows));
}

void onRowPressed(QAbstractItemView *view, RowPress press)
{
    if (!view) {
        return;
    }
    // A view has one handler at a time. Deleting the earlier hook also removes its event filters,
    // so a press does not run both.
    delete RowPressHook::of(view);
    new RowPressHook(view, std::move(press));
}

QString rowText(const QStringList &parts)
{
    // A part that ends a sentence or a clause already has its pause: no "、" after it ("。、").
    static const QString pauses = QStringLiteral("。、！？，!?");
    QString text;
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        // For the parts "A。", "B", " " and "C" the result is "A。B、C": no mark follows "。", the
        // blank part is skipped, and "、" separates B from C.
        if (!text.isEmpty() && !pauses.contains(text.back())) {
            text += QStringLiteral("、");
        }
        text += trimmed;
    }
    return text;
}

} // namespace Accessibility

namespace {

// The actions of a row of a list that gives them (PaintedRows::actions).
class RowOwnActions : public QAccessibleActionInterface {
public:
    RowOwnActions(QWidget *list, int row) : m_list(list), m_row(row) {}

    QStringList actionNames() const override
    {
        QStringList names;
        for (const RowAction &action : actions()) {
            names << action.name;
        }
        return names;
    }
    void doAction(const QString &name) override
    {
        for (const RowAction &action : actions()) {
            // An action without a run callback is passed over, and of several with the same name
            // the first that can run is taken. Returning at once keeps one request from running
            // two actions.
            if (action.name == name && action.run) {
                action.run();
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QList<RowAction> actions() const
    {
        const RowsSource *source = rowsSourceOf(m_list);
        // A row that is gone or covered yields no actions, which both empties the names and makes
        // doAction do nothing.
        const bool valid =
            source && source->rows.actions && source->rows.count && m_row < source->rows.count() && !covered(m_list);
        return valid ? source->rows.actions(m_row) : QList<RowAction>();
    }

    QPointer<QWidget> m_list;
    int m_row;
};

// Defined down here because it creates a RowOwnActions, which has to be a complete type by then.
void *RowItem::interface_cast(QAccessible::InterfaceType type)
{
    if (type != QAccessible::ActionInterface) {
        return nullptr;
    }
    const RowsSource *source = rowsSourceOf(m_list);
    if (!source || !source->rows.actions) {
        return static_cast<QAccessibleActionInterface *>(this);
    }
    // One object is enough for the life of the row's interface, as it fetches the actions anew on
    // every call. It is handed out even when the row has no actions at present, and then simply
    // lists none.
    if (!m_ownActions) {
        m_ownActions = std::make_unique<RowOwnActions>(m_list, m_row);
    }
    return m_ownActions.get();
}

} // namespace
