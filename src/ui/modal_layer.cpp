#include "ui/modal_layer.h"

#include "ui/accessibility.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include "base/one_shot.h"

#include <QApplication>
#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace {
constexpr int scrimAlpha = 82; // 32 % black
constexpr int dialogMinWidth = 280;
constexpr int dialogMaxWidth = 560;
constexpr int sheetMaxWidth = 640;
constexpr int edgeMargin = 24;
} // namespace

ModalScrollArea::ModalScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("modalScroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
}

void ModalScrollArea::setContent(QWidget *content)
{
    if (widget()) {
        widget()->removeEventFilter(this);
    }
    setWidget(content);
    // setWidget turns the background filling on; the card's white must show through.
    if (content) {
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
    }
    updateGeometry();
}

bool ModalScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // Content that changes its own shape (a row added, a section shown) makes the card follow.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize ModalScrollArea::sizeHint() const
{
    return widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize(0, 0);
}

QSize ModalScrollArea::minimumSizeHint() const
{
    const QSize content = sizeHint();
    return QSize(0, std::min(content.height(), 48));
}

bool ModalScrollArea::hasHeightForWidth() const { return widget() && widget()->hasHeightForWidth(); }

int ModalScrollArea::heightForWidth(int width) const { return widget() ? widget()->heightForWidth(width) : 0; }

void ModalScrollArea::resizeEvent(QResizeEvent *event)
{
    // A scroll bar only when the content really is taller than the room at the full width; else
    // the bar itself narrows the content, which wraps into a few more pixels and keeps the bar.
    if (QWidget *content = widget()) {
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(event->size().width())
                                                        : content->sizeHint().height();
        setVerticalScrollBarPolicy(needed > event->size().height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
    QScrollArea::resizeEvent(event);
}

ModalLayer::ModalLayer(Placement placement, QWidget *parent)
    : QWidget(parent), m_placement(placement), m_result(std::make_shared<OneShot<QVariant>>())
{
    setObjectName(QStringLiteral("modalLayer"));
    setFocusPolicy(Qt::StrongFocus);
    // Read as a dialog (a sheet too) named after its title.
    Accessibility::describe(this, QAccessible::Dialog, QString());
    m_card = new QFrame(this);
    m_card->setObjectName(placement == Placement::Centered ? QStringLiteral("dialogCard")
                                                           : QStringLiteral("sheetCard"));
    m_card->installEventFilter(this);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, placement == Placement::Centered ? 8 : -2);
    shadow->setColor(QColor(0, 0, 0, 56));
    m_card->setGraphicsEffect(shadow);
    hide();
}

namespace {
// Resumes the awaiting code from the event loop, once the teardown that is running has ended.
void setLater(const std::shared_ptr<OneShot<QVariant>> &result)
{
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [result] { result->set(QVariant()); }, Qt::QueuedConnection);
    }
}
} // namespace

ModalLayer::~ModalLayer()
{
    if (!m_finished) {
        // Destroyed while open: the awaiting code resumes after this object and its widgets are
        // gone.
        setLater(m_result);
    }
    m_finished = true;
}

bool ModalLayer::openOver(QWidget *context)
{
    LayerHost *host = LayerHost::of(context);
    if (!host) {
        qWarning().noquote() << "ModalLayer: no LayerHost above the context; the dialog is not shown";
        finish(QVariant());
        return false;
    }
    if (!followPage(host, context)) {
        finish(QVariant());
        return false;
    }
    m_host = host;
    // A window that closes destroys its host before the pages in it, whose going closes this
    // layer: the host, already half destroyed then, is not called any more.
    connect(host, &QObject::destroyed, this, [this] { m_host = nullptr; });
    host->addToLayer(LayerHost::Layer::Dialogs, this);
    show();
    updateCardGeometry();
    // Settle the pending layouts now, so the very first frame already has the final sizes (no
    // scroll bar left over from the card's provisional size).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    updateCardGeometry();
    focusFirst();
    return true;
}

bool ModalLayer::followPage(LayerHost *host, QWidget *context)
{
    Navigator *navigator = host->navigator();
    QWidget *page = navigator->pageOf(context);
    if (!page) {
        // A question asked from a sheet or dialog belongs to the page that one belongs to.
        for (QWidget *w = context; w; w = w->parentWidget()) {
            if (auto *layer = qobject_cast<ModalLayer *>(w)) {
                page = layer->m_page;
                break;
            }
        }
    }
    if (!page) {
        // Not a page's (the window's own questions), unless the context lies in a page that has
        // left the stack and waits for its deletion.
        for (const QWidget *w = context; w; w = w->parentWidget()) {
            if (w->parentWidget() == navigator) {
                return false;
            }
        }
        return true;
    }
    m_page = page;
    connect(page, &QObject::destroyed, this, [this] { closeWithPage(); });
    connect(navigator, &Navigator::stackChanged, this, [this, navigator] {
        if (!m_page || navigator->indexOf(m_page) < 0) {
            closeWithPage();
        }
    });
    return true;
}

void ModalLayer::closeWithPage()
{
    // Off the window at once, so nothing of it can be chosen any more. The page may be in the
    // middle of its own destruction: its waiting code gets the cancellation from the event loop.
    endWith(QVariant(), true);
}

void ModalLayer::finish(const QVariant &value) { endWith(value, false); }

void ModalLayer::endWith(const QVariant &value, bool resumeLater)
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    aboutToFinish(value);
    hide();
    if (m_host) {
        m_host->removeFromLayer(this);
    }
    deleteLater();
    emit finished(value);
    if (resumeLater) {
        setLater(m_result);
        return;
    }
    // Resumes the awaiting code now; this object is deleted only later from the event loop.
    m_result->set(value);
}

void ModalLayer::aboutToFinish(const QVariant &) {}

int ModalLayer::preferredCardHeight(int width) const
{
    QLayout *layout = m_card->layout();
    if (!layout) {
        return m_card->sizeHint().height();
    }
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void ModalLayer::updateCardGeometry()
{
    const QRect area = rect();
    if (area.isEmpty()) {
        return;
    }
    if (m_placement == Placement::Centered) {
        const int available = std::max(0, area.width() - 2 * edgeMargin);
        const int width = std::min(dialogMaxWidth, std::max(std::min(dialogMinWidth, area.width()), available));
        const int height = std::min(preferredCardHeight(width), std::max(0, area.height() - 2 * edgeMargin));
        m_card->setGeometry(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width,
                            height);
    } else {
        const int width = std::min(sheetMaxWidth, area.width());
        const int height = std::min(preferredCardHeight(width), area.height() * 9 / 10);
        m_card->setGeometry(area.x() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height);
    }
}

void ModalLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, scrimAlpha));
}

void ModalLayer::mousePressEvent(QMouseEvent *event)
{
    // Presses on the card's own background arrive here too; only the scrim around it counts.
    m_pressOnScrim = event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint());
    event->accept();
}

void ModalLayer::mouseReleaseEvent(QMouseEvent *event)
{
    const bool onScrim = !m_card->geometry().contains(event->position().toPoint());
    if (m_pressOnScrim && onScrim && event->button() == Qt::LeftButton && m_dismissible) {
        m_pressOnScrim = false;
        cancel();
        return;
    }
    m_pressOnScrim = false;
    event->accept();
}

void ModalLayer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_dismissible) {
            cancel();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCardGeometry();
}

void ModalLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateCardGeometry();
}

bool ModalLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card && event->type() == QEvent::LayoutRequest && isVisible()) {
        updateCardGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

QList<QWidget *> ModalLayer::focusChain() const
{
    // The card's controls, then those of the layers above the dialogs that are shown (the call
    // banner, the incoming call): they stay usable over every dialog.
    QList<QWidget *> roots{const_cast<ModalLayer *>(this)};
    if (m_host) {
        for (const LayerHost::Layer layer :
             {LayerHost::Layer::AppMessage, LayerHost::Layer::RoomCallBanner, LayerHost::Layer::IncomingCall}) {
            for (QWidget *above : m_host->widgetsIn(layer)) {
                if (above->isVisible()) {
                    roots << above;
                }
            }
        }
    }
    QList<QWidget *> chain;
    for (QWidget *root : roots) {
        const auto takes = [root](QWidget *w) {
            return (w == root || root->isAncestorOf(w)) && w->isVisibleTo(root) && w->isEnabled()
                   && (w->focusPolicy() & Qt::TabFocus);
        };
        if (root != this && takes(root)) {
            chain << root;
        }
        for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
            if (w != root && takes(w) && !chain.contains(w)) {
                chain << w;
            }
        }
        if (root == this && chain.isEmpty()) {
            // A card with nothing to press (a sheet of text) takes the focus itself, so Tab
            // comes back to it from the layers above.
            chain << const_cast<ModalLayer *>(this);
        }
    }
    return chain;
}

void ModalLayer::focusFirst()
{
    const auto chain = focusChain();
    if (!chain.isEmpty() && chain.first() != this && isAncestorOf(chain.first())) {
        chain.first()->setFocus(Qt::TabFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

bool ModalLayer::focusNextPrevChild(bool next)
{
    // Tab cycles inside the card (and the call layers above it); the pages below never get the
    // focus while it is open.
    const auto chain = focusChain();
    if (chain.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const int current = static_cast<int>(chain.indexOf(QApplication::focusWidget()));
    int index = 0;
    if (current < 0) {
        index = next ? 0 : static_cast<int>(chain.size()) - 1;
    } else {
        index = (current + (next ? 1 : -1) + static_cast<int>(chain.size())) % static_cast<int>(chain.size());
    }
    chain[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
