/*
 * Keeps a stack of pages with only the top one shown, and lets the code that pushed a page await
 * its result. push() records an Entry with a shared result slot and suspends on that slot. Entries
 * leave through takeTop() for pops, through pageDestroyed() when a page is deleted from elsewhere,
 * or with the navigator itself. In each case the entry is off the stack before its slot is set,
 * because setting it can resume code that pushes, pops or destroys the navigator.
 */
#include "ui/navigator.h"

#include "ui/layer_host.h"

#include "base/one_shot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

namespace {
QPointer<Navigator> &rootNavigator()
{
    // A QPointer, so navigatorKey() turns null by itself once the navigator is destroyed.
    static QPointer<Navigator> navigator;
    return navigator;
}
} // namespace

Navigator *navigatorKey() { return rootNavigator().data(); }

void setNavigatorKey(Navigator *navigator) { rootNavigator() = navigator; }

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    // Holds the keyboard focus when no widget of the top page does, so Esc still reaches it.
    setFocusPolicy(Qt::ClickFocus);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The mouse Back button is caught before any page widget can swallow the press.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

Navigator::~Navigator()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    // Pages still on the stack go with the navigator. Their pushes complete without a result,
    // later from the event loop, when the navigator and its pages are already gone.
    for (auto &entry : m_entries) {
        // The pages are child widgets, deleted by the base destructor after this body. Still
        // connected, their destroyed signals could reach pageDestroyed() when m_entries no longer
        // exists.
        disconnect(entry.destroyedConnection);
        if (QCoreApplication::instance()) {
            // The lambda holds its own reference to the slot, which therefore survives clearing
            // m_entries. The context object is the application because a queued call is dropped
            // together with its context.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [result = entry.result] { result->set(QVariant()); },
                Qt::QueuedConnection);
        }
    }
    m_entries.clear();
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(const_cast<QWidget *>(w))) {
            return navigator;
        }
    }
    if (LayerHost *host = LayerHost::of(widget)) {
        return host->navigator();
    }
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page, const QString &routeName, PageOptions options)
{
    auto result = std::make_shared<OneShot<QVariant>>();
    // A null page, or one already on the stack, completes at once with an invalid QVariant and
    // changes nothing. A QCoro task runs as soon as it is called, so an accepted page is already
    // on the stack when push() returns.
    if (!page || indexOf(page) >= 0) {
        co_return QVariant();
    }
    Entry entry;
    entry.page = page;
    entry.key = page;
    entry.routeName = routeName;
    entry.options = options;
    entry.result = result;
    entry.destroyedConnection = connect(page, &QObject::destroyed, this, &Navigator::pageDestroyed);
    m_entries.push_back(std::move(entry));
    m_stack->addWidget(page);
    showTop();
    emit stackChanged();
    // Only the local result is touched after this point: the navigator may be gone by then.
    co_return co_await *result;
}

// The depth test comes first: it keeps back() from being called on an empty vector.
bool Navigator::canPop() const { return depth() > 1 && !m_entries.back().options.refusesPop; }

bool Navigator::pop(const QVariant &result)
{
    if (!canPop()) {
        return false;
    }
    auto taken = takeTop(1);
    complete(taken, result);
    return true;
}

bool Navigator::back()
{
    if (!canPop()) {
        return false;
    }
    const auto &backResult = m_entries.back().options.backResult;
    return pop(backResult ? backResult() : QVariant());
}

int Navigator::popUntilFirst()
{
    int count = 0;
    // Counts down from the top and never counts index 0. With four pages where index 1 refuses,
    // indexes 3 and 2 are counted, the loop stops at 1, and two pages stay.
    for (int i = depth() - 1; i > 0 && !m_entries[static_cast<size_t>(i)].options.refusesPop; --i) {
        ++count;
    }
    if (count == 0) {
        return 0;
    }
    // Everything is taken off first, so code that resumes from a completed push and pushes
    // again does not get its new page popped as well.
    auto taken = takeTop(count);
    complete(taken, QVariant());
    return count;
}

std::vector<Navigator::Entry> Navigator::takeTop(int count)
{
    std::vector<Entry> taken;
    for (int i = 0; i < count && !m_entries.empty(); ++i) {
        Entry entry = std::move(m_entries.back());
        m_entries.pop_back();
        // The page is deleted below; without this its destroyed signal would still call
        // pageDestroyed() for an entry that has already been taken.
        disconnect(entry.destroyedConnection);
        if (entry.page) {
            m_stack->removeWidget(entry.page);
            entry.page->hide();
            // Deferred, since the pop may have been started by a signal or event handler of a
            // widget inside this very page.
            entry.page->deleteLater();
        }
        taken.push_back(std::move(entry));
    }
    showTop();
    emit stackChanged();
    return taken;
}

void Navigator::complete(std::vector<Entry> &taken, const QVariant &result)
{
    // Runs from the former top page downwards, the order in which takeTop() collected them. Being
    // static, it uses no navigator member, so resumed code may delete the navigator meanwhile.
    for (auto &entry : taken) {
        entry.result->set(result);
    }
}

void Navigator::pageDestroyed(QObject *page)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key != page) {
            continue;
        }
        // Both the position and the slot have to be read before erase() invalidates the iterator.
        // The slot is set last, when the stack is consistent again.
        const bool wasTop = std::next(it) == m_entries.end();
        auto result = it->result;
        m_entries.erase(it);
        if (wasTop) {
            showTop();
        }
        emit stackChanged();
        result->set(QVariant());
        return;
    }
}

void Navigator::showTop()
{
    QWidget *top = topPage();
    if (!top) {
        return;
    }
    m_stack->setCurrentWidget(top);
    // Keep the keyboard focus inside the shown page (or on the navigator), so Esc reaches it.
    if (QWidget *win = window(); win && isVisible()) {
        QWidget *focus = win->focusWidget();
        const bool focusInTop = focus && (focus == top || top->isAncestorOf(focus)) && focus->isVisible();
        // Focus is taken over when nothing has it, when it sits on the navigator or in a page that
        // is not on top, or when its widget is hidden. A visible focus widget outside the
        // navigator keeps it.
        if (!focusInTop && (!focus || focus == this || isAncestorOf(focus) || !focus->isVisible())) {
            setFocus(Qt::OtherFocusReason);
        }
    }
}

QString Navigator::topRouteName() const { return m_entries.empty() ? QString() : m_entries.back().routeName; }

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const auto &entry : m_entries) {
        names << entry.routeName;
    }
    return names;
}

QWidget *Navigator::topPage() const { return m_entries.empty() ? nullptr : m_entries.back().page.data(); }

QWidget *Navigator::pageOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            const int index = indexOf(w);
            // A popped page remains a child of the navigator until its deferred deletion, so being
            // a direct child is not enough; it must still have an entry.
            return index >= 0 ? m_entries[static_cast<size_t>(index)].page.data() : nullptr;
        }
    }
    return nullptr;
}

int Navigator::indexOf(const QWidget *page) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Compares the stored address, not the QPointer, which is already null when destroyed is
        // emitted.
        if (page && m_entries[i].key == page) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Navigator::refusesPop(const QWidget *page) const
{
    const int index = indexOf(page);
    return index >= 0 && m_entries[static_cast<size_t>(index)].options.refusesPop;
}

void Navigator::setRefusesPop(QWidget *page, bool refuses)
{
    const int index = indexOf(page);
    // An unknown page or an unchanged value emits no stackChanged.
    if (index < 0 || m_entries[static_cast<size_t>(index)].options.refusesPop == refuses) {
        return;
    }
    m_entries[static_cast<size_t>(index)].options.refusesPop = refuses;
    emit stackChanged();
}

bool Navigator::isFullScreenDialog(const QWidget *page) const
{
    const int index = indexOf(page);
    return index >= 0 && m_entries[static_cast<size_t>(index)].options.fullScreenDialog;
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    // Esc that no widget of the page used: back, unless there is nothing to go back to.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && depth() > 1) {
        // The key counts as used even if back() is refused, so Esc does not travel on to a parent
        // widget. With a single page it does go to the base class.
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = static_cast<QWidget *>(watched);
        // The of() test leaves presses inside a nested navigator to that one. As with Esc, a
        // refused back still swallows the press.
        if (mouse->button() == Qt::BackButton && (widget == this || isAncestorOf(widget))
            && Navigator::of(widget) == this && depth() > 1) {
            back();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
