#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

class Navigator;

// The content of the main window: the navigator's pages and, stacked above them, the in-window
// layers. Bottom to top: pages, dialogs and sheets, the app message banner, the room-call banner,
// the incoming-call overlay. Each layer widget takes only the rectangle its placer gives it, and a
// hidden one takes none, so clicks elsewhere reach what lies below.
class LayerHost : public QWidget {
    Q_OBJECT
public:
    enum class Layer { Pages = 0, Dialogs = 1, AppMessage = 2, RoomCallBanner = 3, IncomingCall = 4 };

    // The rectangle of a layer widget inside the host; the default fills the host.
    using Placer = std::function<QRect(const QRect &hostRect, QWidget *widget)>;

    explicit LayerHost(QWidget *parent = nullptr);
    ~LayerHost() override;

    // The host that shows the widget: the outermost one above it, else the first one in its window.
    static LayerHost *of(const QWidget *widget);

    Navigator *navigator() const { return m_navigator; }

    // Puts the widget into the layer (the host takes ownership) above what is already there.
    void addToLayer(Layer layer, QWidget *widget, Placer placer = {});
    // Takes the widget out of its layer again; it stays a child of the host until the caller
    // deletes or re-parents it.
    void removeFromLayer(QWidget *widget);
    // Places the widget (or every layer widget) again, after its size or position changed.
    void relayout(QWidget *widget = nullptr);
    QList<QWidget *> widgetsIn(Layer layer) const;
    bool contains(const QWidget *widget) const;

    // The named places of the two call layers, filled by the call screens. Setting a new widget
    // deletes the previous one.
    void setRoomCallBanner(QWidget *banner, Placer placer = {});
    QWidget *roomCallBanner() const { return m_roomCallBanner; }
    void setIncomingCallOverlay(QWidget *overlay, Placer placer = {});
    QWidget *incomingCallOverlay() const { return m_incomingCallOverlay; }

    // The modal layer on top of the dialogs layer (a dialog or sheet that is shown), if any.
    // While one is shown, keyboard input meant for the pages goes to it instead.
    QWidget *topModal() const;

    // Whether an open modal layer covers the layer widget: the pages and the dialogs below the top
    // one while a dialog or sheet is shown, and every layer below the incoming-call overlay while
    // it is shown. What is covered is out of the accessibility tree (its objects read as invisible
    // and take no action) until the layer over it closes, and out of the keyboard's reach; over a
    // dialog the layers above the dialogs (the app message, the call layers) stay.
    bool covers(const QWidget *layerWidget) const;
    // Whether the widget lies in a layer that an open modal layer covers, in any host above it.
    static bool isCovered(const QWidget *widget);
    // The same for any object: a widget, or what stands for one (a shortcut or an action, whose
    // widgets all lie under the layer).
    static bool isCoveredObject(const QObject *object);
    // The layer widgets (and other child widgets) assistive technology reaches now, bottom to top.
    QList<QWidget *> reachableChildren() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Item {
        Layer layer;
        QPointer<QWidget> widget;
        Placer placer;
        QMetaObject::Connection destroyedConnection;
        // For a dialog covered by one opened above it: its focus widget then, given back when
        // it is on top again.
        QPointer<QWidget> focusWhenCovered;
    };

    void restack();
    void place(const Item &item);
    void modalsChanged();
    // The modal layer on top now: the incoming-call overlay while it is shown, else the top
    // dialog or sheet; none when nothing covers the pages.
    QWidget *coveringLayer() const;
    // Starts or ends holding keys and focus back from what the covering layer hides.
    void coveringChanged();
    // Gives the focus that something covered took to the covering layer, before it is announced.
    void refuseFocus(QWidget *covered);
    // Tells assistive technology which layers the top modal hides now and which it gave back.
    void announceCovering();
    bool inPages(const QObject *object) const;
    // Whether the object is a widget of this host under the covering layer (its pages included),
    // or a shortcut or action that only covered widgets hold.
    bool coversObject(const QObject *object) const;

    Navigator *m_navigator = nullptr;
    std::vector<Item> m_items;
    QPointer<QWidget> m_roomCallBanner;
    QPointer<QWidget> m_incomingCallOverlay;
    QPointer<QWidget> m_focusBeforeModal;
    QPointer<QWidget> m_shownModal;
    QList<QPointer<QWidget>> m_covered;
    // The covered widget whose focus is being given back (refuseFocus).
    QPointer<QWidget> m_refusing;
    // A dialog or sheet was on top before the change modalsChanged handles.
    bool m_hadModal = false;
    bool m_filtering = false;
};
