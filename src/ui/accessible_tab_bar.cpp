/*
 * Builds the accessibility tree of a QTabBar, with the bar as a page tab list and a child
 * interface per tab, made the first time it is asked for. A child holds just a guarded pointer to
 * the bar and an index, and reads name, place and state from the bar at each call, so a changed
 * tab needs no update here. The bar's interface keeps the ids of its children in m_tabs, hands out
 * the same child again for the same index, and deletes them when it is destroyed.
 */
#include "ui/accessible_tab_bar.h"

#include "ui/layer_host.h"

#include <QPointer>
#include <QTabBar>

namespace {

// Stands for a position in the bar, not for a particular tab: after a move, index 2 reads as
// whichever tab is then at 2. It has no QObject, so it names its parent itself and is reached
// through its registered id.
class AccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleTab(QTabBar *bar, int index) : m_bar(bar), m_index(index) {}

    // With three tabs index 2 is valid; once one is removed, 2 < 2 fails and the interface reads
    // as invalid. The guarded pointer turns null when the bar is destroyed.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_bar ? QAccessible::queryAccessibleInterface(m_bar.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) {
            return {};
        }
        if (t == QAccessible::Name) {
            const QString name = m_bar->accessibleTabName(m_index);
            // The ampersand marks a mnemonic and is not part of the name: "&Mail" reads as "Mail".
            return name.isEmpty() ? QString(m_bar->tabText(m_index)).remove(QLatin1Char('&')) : name;
        }
        return t == QAccessible::Description ? m_bar->tabToolTip(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid() || !m_bar->isTabVisible(m_index)) {
            return {};
        }
        const QRect local = m_bar->tabRect(m_index);
        // Assistive technology works in screen coordinates, while tabRect is relative to the bar.
        return QRect(m_bar->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index) || LayerHost::isCovered(m_bar);
        s.disabled = !m_bar->isEnabled() || !m_bar->isTabEnabled(m_index);
        s.selectable = true;
        s.selected = m_bar->currentIndex() == m_index;
        s.focusable = m_bar->focusPolicy() != Qt::NoFocus;
        s.focused = m_bar->hasFocus() && s.selected;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a bare void pointer, so the cast must pick the action base first; that
        // base lies at another address than the object's start.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return pressable() ? QStringList{pressAction()} : QStringList(); }
    // What a click on the tab does: its page is shown.
    void doAction(const QString &name) override
    {
        if (name == pressAction() && pressable()) {
            m_bar->setCurrentIndex(m_index);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    bool pressable() const
    {
        const QAccessible::State s = state();
        // An invalid tab's state has neither invisible nor disabled set, so the flags alone would
        // let it through.
        return isValid() && !s.invisible && !s.disabled;
    }

    QPointer<QTabBar> m_bar;
    int m_index;
};

} // namespace

AccessibleTabBar::AccessibleTabBar(QTabBar *bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}

AccessibleTabBar::~AccessibleTabBar()
{
    for (const QAccessible::Id id : std::as_const(m_tabs)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

QTabBar *AccessibleTabBar::bar() const { return static_cast<QTabBar *>(widget()); }

int AccessibleTabBar::childCount() const { return bar()->count(); }

QAccessibleInterface *AccessibleTabBar::child(int index) const
{
    if (index < 0 || index >= bar()->count()) {
        return nullptr;
    }
    if (const auto it = m_tabs.constFind(index); it != m_tabs.cend()) {
        return QAccessible::accessibleInterface(*it);
    }
    QAccessibleInterface *tab = new AccessibleTab(bar(), index);
    // Registering gives the interface to Qt's cache, which is why the destructor deletes by id.
    m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
    return tab;
}

// Searches the children that child() has already made; any other interface gives -1.
int AccessibleTabBar::indexOfChild(const QAccessibleInterface *child) const
{
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child) {
            return it.key();
        }
    }
    return -1;
}

QAccessibleInterface *AccessibleTabBar::childAt(int x, int y) const
{
    const int index = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
    return index >= 0 ? child(index) : nullptr;
}

QAccessible::State AccessibleTabBar::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    if (LayerHost::isCovered(widget())) {
        s.invisible = true;
    }
    return s;
}

QAccessibleInterface *AccessibleTabBar::factory(const QString &, QObject *object)
{
    // Null for other objects lets Qt go on to its other factories.
    if (auto *bar = qobject_cast<QTabBar *>(object)) {
        return new AccessibleTabBar(bar);
    }
    return nullptr;
}
