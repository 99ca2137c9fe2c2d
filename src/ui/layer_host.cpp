#include "ui/layer_host.h"

#include "ui/navigator.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace {

// The host as assistive technology reads it: its layers, less those an open modal layer covers,
// so a screen reader walking the window meets the dialog or sheet and the layers above it only.
class LayerHostAccessible : public QAccessibleWidget {
public:
    explicit LayerHostAccessible(LayerHost *host) : QAccessibleWidget(host, QAccessible::Client) {}

    int childCount() const override { return static_cast<int>(reachable().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = reachable();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType()) {
            return -1;
        }
        return static_cast<int>(reachable().indexOf(static_cast<QWidget *>(child->object())));
    }

private:
    QList<QWidget *> reachable() const { return static_cast<LayerHost *>(widget())->reachableChildren(); }
};

// The pages (the host's navigator): read as invisible while a modal layer covers them.
class CoverableWidget : public QAccessibleWidget {
public:
    explicit CoverableWidget(QWidget *widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (LayerHost::isCovered(widget())) {
            s.invisible = true;
        }
        return s;
    }
};

// Qt announces the focus a widget takes (QAccessible::Focus) right after the widget's FocusIn,
// in the same call. A covered widget that takes it gives it back to the covering layer in its
// FocusIn; its own announcement, which follows, is dropped, so that a screen reader hears only
// the layer's control. The handler is in place from that FocusIn to the announcement (or the
// event loop's next turn, for a focus Qt does not announce) and passes on whatever else comes.
struct RefusedFocus {
    QPointer<QObject> widget;
    QAccessible::UpdateHandler previous = nullptr;
    bool installed = false;
};

RefusedFocus &refusedFocus()
{
    static RefusedFocus refused;
    return refused;
}

void stopDroppingFocus()
{
    RefusedFocus &refused = refusedFocus();
    if (refused.installed) {
        refused.installed = false;
        refused.widget = nullptr;
        QAccessible::installUpdateHandler(refused.previous);
    }
}

void dropRefusedFocus(QAccessibleEvent *event)
{
    QPointer<QObject> refused = refusedFocus().widget;
    stopDroppingFocus();
    if (event->type() == QAccessible::Focus && refused && event->object() == refused
        && LayerHost::isCovered(static_cast<QWidget *>(refused.data()))) {
        return;
    }
    // Anything else goes where it went before (the platform's bridge, or the handler before).
    QAccessible::updateAccessibility(event);
}

void dropFocusAnnouncement(QWidget *widget)
{
    RefusedFocus &refused = refusedFocus();
    refused.widget = widget;
    if (!refused.installed) {
        refused.installed = true;
        refused.previous = QAccessible::installUpdateHandler(&dropRefusedFocus);
        QTimer::singleShot(0, qApp, &stopDroppingFocus);
    }
}

QAccessibleInterface *layerHostAccessibleFactory(const QString &, QObject *object)
{
    if (auto *host = qobject_cast<LayerHost *>(object)) {
        return new LayerHostAccessible(host);
    }
    if (auto *navigator = qobject_cast<Navigator *>(object);
        navigator && qobject_cast<LayerHost *>(navigator->parent())) {
        return new CoverableWidget(navigator);
    }
    return nullptr;
}

} // namespace

LayerHost::LayerHost(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("layerHost"));
    setFocusPolicy(Qt::ClickFocus);
    static const bool readsItsLayers = [] {
        QAccessible::installFactory(&layerHostAccessibleFactory);
        return true;
    }();
    Q_UNUSED(readsItsLayers);
    m_navigator = new Navigator(this);
    addToLayer(Layer::Pages, m_navigator);
}

LayerHost::~LayerHost()
{
    if (m_filtering && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    m_filtering = false;
    for (auto &item : m_items) {
        disconnect(item.destroyedConnection);
        if (item.widget) {
            item.widget->removeEventFilter(this);
        }
    }
    m_items.clear();
}

LayerHost *LayerHost::of(const QWidget *widget)
{
    if (!widget) {
        return nullptr;
    }
    LayerHost *outermost = nullptr;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = qobject_cast<LayerHost *>(const_cast<QWidget *>(w))) {
            outermost = host;
        }
    }
    if (outermost) {
        return outermost;
    }
    return widget->window() ? widget->window()->findChild<LayerHost *>() : nullptr;
}

void LayerHost::addToLayer(Layer layer, QWidget *widget, Placer placer)
{
    if (!widget) {
        return;
    }
    removeFromLayer(widget);
    if (widget->parentWidget() != this) {
        const bool visible = !widget->isHidden();
        widget->setParent(this);
        widget->setVisible(visible);
    }
    widget->installEventFilter(this);
    auto connection = connect(widget, &QObject::destroyed, this, [this](QObject *gone) {
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                     [gone](const Item &item) { return !item.widget || item.widget == gone; }),
                      m_items.end());
        modalsChanged();
    });
    m_items.push_back(Item{layer, widget, std::move(placer), connection, {}});
    place(m_items.back());
    restack();
    if (layer == Layer::Dialogs) {
        modalsChanged();
    }
}

void LayerHost::removeFromLayer(QWidget *widget)
{
    auto it =
        std::find_if(m_items.begin(), m_items.end(), [widget](const Item &item) { return item.widget == widget; });
    if (it == m_items.end()) {
        return;
    }
    const bool wasDialog = it->layer == Layer::Dialogs;
    widget->removeEventFilter(this);
    disconnect(it->destroyedConnection);
    m_items.erase(it);
    if (wasDialog) {
        modalsChanged();
    }
}

void LayerHost::relayout(QWidget *widget)
{
    for (const auto &item : m_items) {
        if (!widget || item.widget == widget) {
            place(item);
        }
    }
}

QList<QWidget *> LayerHost::widgetsIn(Layer layer) const
{
    QList<QWidget *> result;
    for (const auto &item : m_items) {
        if (item.layer == layer && item.widget) {
            result << item.widget.data();
        }
    }
    return result;
}

bool LayerHost::contains(const QWidget *widget) const
{
    return std::any_of(m_items.begin(), m_items.end(), [widget](const Item &item) { return item.widget == widget; });
}

void LayerHost::setRoomCallBanner(QWidget *banner, Placer placer)
{
    if (m_roomCallBanner && m_roomCallBanner != banner) {
        removeFromLayer(m_roomCallBanner);
        m_roomCallBanner->deleteLater();
    }
    m_roomCallBanner = banner;
    addToLayer(Layer::RoomCallBanner, banner, std::move(placer));
}

void LayerHost::setIncomingCallOverlay(QWidget *overlay, Placer placer)
{
    if (m_incomingCallOverlay && m_incomingCallOverlay != overlay) {
        removeFromLayer(m_incomingCallOverlay);
        m_incomingCallOverlay->deleteLater();
    }
    m_incomingCallOverlay = overlay;
    addToLayer(Layer::IncomingCall, overlay, std::move(placer));
}

QWidget *LayerHost::topModal() const
{
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (it->layer == Layer::Dialogs && it->widget && !it->widget->isHidden()) {
            return it->widget;
        }
    }
    return nullptr;
}

bool LayerHost::covers(const QWidget *layerWidget) const
{
    // An incoming call covers everything below it; else the top dialog or sheet does.
    const QWidget *modal = m_incomingCallOverlay && !m_incomingCallOverlay->isHidden()
                               ? static_cast<const QWidget *>(m_incomingCallOverlay.data())
                               : topModal();
    if (!modal || modal == layerWidget) {
        return false;
    }
    // The items lie bottom to top (restack keeps them so): what comes before the top modal is
    // under it.
    for (const auto &item : m_items) {
        if (item.widget == modal) {
            return false;
        }
        if (item.widget == layerWidget) {
            return true;
        }
    }
    return false;
}

bool LayerHost::isCovered(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = qobject_cast<const LayerHost *>(w->parentWidget()); host && host->covers(w)) {
            return true;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return false;
}

bool LayerHost::isCoveredObject(const QObject *object)
{
    if (!object) {
        return false;
    }
    if (object->isWidgetType()) {
        return isCovered(static_cast<const QWidget *>(object));
    }
    // A shortcut acts for the widget it belongs to, an action for the widgets that hold it.
    if (const auto *shortcut = qobject_cast<const QShortcut *>(object)) {
        return isCoveredObject(shortcut->parent());
    }
    if (const auto *action = qobject_cast<const QAction *>(object)) {
        const QList<QObject *> holders = action->associatedObjects();
        return !holders.isEmpty()
               && std::all_of(holders.cbegin(), holders.cend(), [](const QObject *o) { return isCoveredObject(o); });
    }
    return false;
}

QList<QWidget *> LayerHost::reachableChildren() const
{
    QList<QWidget *> result;
    for (QObject *child : children()) {
        if (!child->isWidgetType()) {
            continue;
        }
        auto *widget = static_cast<QWidget *>(child);
        if (!widget->isWindow() && !covers(widget)) {
            result << widget;
        }
    }
    return result;
}

void LayerHost::restack()
{
    std::stable_sort(m_items.begin(), m_items.end(), [](const Item &a, const Item &b) {
        return static_cast<int>(a.layer) < static_cast<int>(b.layer);
    });
    for (const auto &item : m_items) {
        if (item.widget) {
            item.widget->raise();
        }
    }
}

void LayerHost::place(const Item &item)
{
    if (!item.widget) {
        return;
    }
    item.widget->setGeometry(item.placer ? item.placer(rect(), item.widget) : rect());
}

void LayerHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void LayerHost::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (QWidget *modal = topModal()) {
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
            QCoreApplication::sendEvent(modal, &copy);
            event->accept();
            return;
        }
        if (m_navigator->depth() > 1) {
            m_navigator->pop();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool LayerHost::focusNextPrevChild(bool next)
{
    // Under the incoming call Tab goes round the call's controls, passing over what it covers.
    if (m_incomingCallOverlay && !m_incomingCallOverlay->isHidden()) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : m_incomingCallOverlay.data();
        const auto step = [next](QWidget *w) { return next ? w->nextInFocusChain() : w->previousInFocusChain(); };
        for (QWidget *w = step(from); w && w != from; w = step(w)) {
            if (m_incomingCallOverlay->isAncestorOf(w) && w->isVisible() && w->isEnabled()
                && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                break;
            }
        }
        return true;
    }
    // From a call layer above an open dialog, Tab goes on in the dialog's cycle.
    if (QWidget *modal = topModal()) {
        QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &tab);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool LayerHost::inPages(const QObject *object) const
{
    if (!object || !object->isWidgetType()) {
        return false;
    }
    const auto *widget = static_cast<const QWidget *>(object);
    return widget == m_navigator || m_navigator->isAncestorOf(widget);
}

bool LayerHost::coversObject(const QObject *object) const
{
    // A widget of another host is that host's to hold back; a shortcut or action is held back
    // by whichever host sees it.
    return isCoveredObject(object) && (!object->isWidgetType() || isAncestorOf(static_cast<const QWidget *>(object)));
}

QWidget *LayerHost::coveringLayer() const
{
    if (m_incomingCallOverlay && !m_incomingCallOverlay->isHidden()) {
        return m_incomingCallOverlay;
    }
    return topModal();
}

void LayerHost::modalsChanged()
{
    QWidget *modal = topModal();
    QWidget *previous = m_shownModal.data();
    const auto itemOf = [this](const QWidget *widget) {
        return std::find_if(m_items.begin(), m_items.end(),
                            [widget](const Item &item) { return item.widget == widget; });
    };
    if (modal && m_hadModal && modal != previous) {
        const auto modalItem = itemOf(modal);
        const auto previousItem = previous ? itemOf(previous) : m_items.end();
        if (previousItem != m_items.end() && !previous->isHidden() && previousItem < modalItem) {
            // A layer opened over another: the one below keeps its focus widget for later.
            QWidget *focus = window() ? window()->focusWidget() : nullptr;
            previousItem->focusWhenCovered = previous->isAncestorOf(focus) ? focus : nullptr;
        } else if (modalItem != m_items.end()) {
            // The layer above closed: the one below is on top again, with its focus as it was.
            QWidget *restore = modalItem->focusWhenCovered.data();
            modalItem->focusWhenCovered = nullptr;
            if (restore && restore->isVisible() && modal->isAncestorOf(restore)) {
                restore->setFocus(Qt::OtherFocusReason);
            } else {
                modal->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    m_shownModal = modal;
    m_hadModal = modal != nullptr;
    coveringChanged();
}

void LayerHost::coveringChanged()
{
    const bool wanted = coveringLayer() != nullptr;
    if (wanted && !m_filtering) {
        // The pages keep the focus widget they had; it comes back when the last layer over them
        // closes.
        QWidget *focus = window() ? window()->focusWidget() : nullptr;
        m_focusBeforeModal = inPages(focus) ? focus : nullptr;
        QCoreApplication::instance()->installEventFilter(this);
        m_filtering = true;
    } else if (!wanted && m_filtering) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_filtering = false;
        QWidget *restore = m_focusBeforeModal.data();
        m_focusBeforeModal = nullptr;
        if (restore && restore->isVisible()) {
            restore->setFocus(Qt::OtherFocusReason);
        } else if (m_navigator->isVisible()) {
            m_navigator->setFocus(Qt::OtherFocusReason);
        }
    }
    announceCovering();
}

void LayerHost::refuseFocus(QWidget *covered)
{
    QWidget *layer = coveringLayer();
    if (!layer) {
        return;
    }
    // The layer's own focus widget (the control it had), else the layer itself.
    QWidget *to = layer->focusWidget();
    if (!to || !to->isVisible() || !(to == layer || layer->isAncestorOf(to))) {
        to = layer;
    }
    // Given back inside the covered widget's FocusIn: the widget sees neither that nor the
    // FocusOut that follows (a field would take it for the end of an edit), and Qt's
    // announcement of its focus, which comes next, is dropped.
    m_refusing = covered;
    to->setFocus(Qt::OtherFocusReason);
    m_refusing = nullptr;
    dropFocusAnnouncement(covered);
}

void LayerHost::announceCovering()
{
    QList<QPointer<QWidget>> covered;
    for (const auto &item : m_items) {
        if (item.widget && covers(item.widget)) {
            covered << item.widget;
        }
    }
    if (QAccessible::isActive()) {
        // A screen reader hears that what the layer covers stopped showing, and that it came back.
        for (const QPointer<QWidget> &widget : covered) {
            if (!m_covered.contains(widget)) {
                QAccessibleEvent event(widget.data(), QAccessible::ObjectHide);
                QAccessible::updateAccessibility(&event);
            }
        }
        for (const QPointer<QWidget> &widget : std::as_const(m_covered)) {
            if (widget && !covered.contains(widget) && widget->isVisible()) {
                QAccessibleEvent event(widget.data(), QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    m_covered = covered;
}

bool LayerHost::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A dialog-layer widget shown or hidden changes which modal is on top; the incoming call
    // shown or gone changes what is covered.
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->parent() == this) {
        for (const auto &item : m_items) {
            if (item.widget == watched && item.layer == Layer::Dialogs) {
                modalsChanged();
                break;
            }
        }
        if (watched == m_incomingCallOverlay) {
            coveringChanged();
        }
        return false;
    }
    if (!m_filtering) {
        return false;
    }
    // While a modal layer is shown, what it covers takes no key: keyboard input meant for it goes
    // to the layer, its shortcuts (a button's own, an action's, a QShortcut) do nothing, and the
    // focus it is given goes to the layer.
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (coversObject(watched)) {
            QWidget *layer = coveringLayer();
            if (layer && type == QEvent::KeyPress) {
                auto *key = static_cast<QKeyEvent *>(event);
                QWidget *target = layer->focusWidget() ? layer->focusWidget() : layer;
                QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                               static_cast<ushort>(key->count()));
                QCoreApplication::sendEvent(target, &copy);
            }
            return true;
        }
        break;
    case QEvent::Shortcut:
        if (coversObject(watched)) {
            return true;
        }
        break;
    case QEvent::FocusIn:
        if (watched->isWidgetType() && coversObject(watched)) {
            refuseFocus(static_cast<QWidget *>(watched));
            return true;
        }
        break;
    case QEvent::FocusOut:
        return m_refusing && watched == m_refusing.data();
    default:
        break;
    }
    return false;
}
