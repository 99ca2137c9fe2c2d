#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

// (Only declared here: moc cannot parse <coroutine> ahead of the Qt headers.)
template <typename T>
class OneShot;

#include <QScrollArea>

class LayerHost;
class QFrame;

// The scrolling part of a dialog or sheet: as tall as its content when there is room, scrolling
// once the window is too short for it.
class ModalScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ModalScrollArea(QWidget *parent = nullptr);
    // Puts the content in, keeping it transparent on the card.
    void setContent(QWidget *content);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// The base of every in-window dialog and sheet: a scrim over the pages of the main window and a
// card on it, in the dialogs layer of the window's LayerHost (never a separate top-level window,
// so the call layers stay above it and usable). It is awaited as a task: the subclass's show
// operation completes with the value passed to finish(), or an invalid QVariant when cancelled
// or destroyed. It deletes itself after it has finished.
//
// A layer opened from a page of the window's navigator (or from a layer of such a page) belongs
// to that page: when the page leaves the navigator (popped, popped to the first page, destroyed)
// the layer closes with it, dismissible or not, and its show operation completes as cancelled
// from the event loop, so no question outlives the page whose code waits for its answer. A
// layer opened from a page that has already left is not shown.
class ModalLayer : public QWidget {
    Q_OBJECT
public:
    enum class Placement { Centered, Bottom };

    explicit ModalLayer(Placement placement, QWidget *parent = nullptr);
    ~ModalLayer() override;

    // Whether Esc and a tap on the scrim cancel it (default true).
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }

    bool isFinished() const { return m_finished; }
    QFrame *card() const { return m_card; }

    // Closes with this value (the first call wins).
    void finish(const QVariant &value);
    // Closes without a value, whether or not the layer is dismissible.
    void cancel() { finish(QVariant()); }

signals:
    void finished(const QVariant &value);

protected:
    // Shows the layer over the pages of the context's window. Without a LayerHost there it is not
    // shown: it finishes at once without a value and returns false.
    bool openOver(QWidget *context);
    // The slot the show operation awaits; it outlives the layer.
    std::shared_ptr<OneShot<QVariant>> resultSlot() const { return m_result; }

    // Called once just before the result is delivered (the widgets are still alive).
    virtual void aboutToFinish(const QVariant &value);
    // The card's height for a width; the default asks the card's layout.
    virtual int preferredCardHeight(int width) const;
    // Gives the keyboard focus to the first focusable widget of the card.
    virtual void focusFirst();
    void updateCardGeometry();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> focusChain() const;
    // Ties the layer to the page it is opened for; false when that page has already left.
    bool followPage(LayerHost *host, QWidget *context);
    void closeWithPage();
    // Closes with the value; with resumeLater the awaiting code gets it from the event loop.
    void endWith(const QVariant &value, bool resumeLater);

    Placement m_placement;
    QFrame *m_card = nullptr;
    QPointer<LayerHost> m_host;
    QPointer<QWidget> m_page;
    std::shared_ptr<OneShot<QVariant>> m_result;
    bool m_dismissible = true;
    bool m_finished = false;
    bool m_pressOnScrim = false;
};
