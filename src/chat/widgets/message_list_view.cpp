#include "chat/widgets/message_list_view.h"

#include "base/clock.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_rows.h"
#include "ui/accessible_rows.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {
constexpr int userScrollGraceMs = 200;
constexpr int dragSlop = 8;
} // namespace

MessageListView::MessageListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("messageList"));
    Accessibility::describeRows(this, QStringLiteral("メッセージ"));
    // A row's accessible "Press" is a click in its middle (a system row's pickup); a row whose
    // middle takes no click offers none.
    Accessibility::onRowAction(
        this, [this](const QModelIndex &index) { return targetAt(visualRect(index).center()).isClickable(); },
        [this](const QModelIndex &index) {
            int row = -1;
            const MessageHitTarget target = targetAt(visualRect(index).center(), &row);
            if (row >= 0 && target.isClickable()) {
                activateTarget(row, target);
            }
        });
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so rows are never laid out again because the bar came or went.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    m_delegate = new MessageDelegate(this);
    setItemDelegate(m_delegate);
    connect(m_delegate, &MessageDelegate::repaintNeeded, viewport(), qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageListView::scrolled);

    m_longPress = new AppTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(longPressMs);
    connect(m_longPress, &AppTimer::timeout, this, [this] {
        m_pressConsumed = true;
        requestContext(m_pressPoint);
    });

    m_dayChange = new AppTimer(this);
    m_dayChange->setSingleShot(true);
    connect(m_dayChange, &AppTimer::timeout, this, [this] {
        armDayChange();
        if (m_delegate->followClock()) {
            scheduleDelayedItemsLayout();
            viewport()->update();
        }
    });
    armDayChange();
}

void MessageListView::setMessageModel(MessageListModel *model)
{
    MessageListRows *old = m_rows;
    m_model = model;
    m_rows = new MessageListRows(model, this);
    m_rows->setReading([this](int row) { return m_delegate->readingOf(m_model->at(row)); });
    setModel(m_rows);
    delete old;
    updateRowWidth();
}

void MessageListView::armDayChange()
{
    const QDateTime now = Clock::now();
    const qint64 toMidnight = now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)));
    // An hour at most at a time: a long timer may fire late, and the clock may be set meanwhile.
    m_dayChange->start(static_cast<int>(std::clamp<qint64>(toMidnight + 1000, 1000, 3600 * 1000)));
}

int MessageListView::offset() const { return verticalScrollBar()->value(); }

int MessageListView::maxExtent() const { return verticalScrollBar()->maximum(); }

bool MessageListView::isUserScrolling() const
{
    return verticalScrollBar()->isSliderDown() || Clock::monotonicMs() - m_lastUserScrollMs < userScrollGraceMs;
}

void MessageListView::settleToBottom()
{
    const quint64 generation = ++m_settleGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_settleGeneration) {
            settleStep(1, -1);
        }
    });
}

void MessageListView::settleStep(int attempt, int previousExtent)
{
    if (!isVisible() || !m_model || isUserScrolling()) {
        return;
    }
    // Pending row layouts first, so the end is where the rows now put it.
    executeDelayedItemsLayout();
    const int extent = maxExtent();
    verticalScrollBar()->setValue(extent);
    if (attempt >= maxSettleAttempts || (previousExtent >= 0 && previousExtent == extent)) {
        return;
    }
    const quint64 generation = m_settleGeneration;
    QTimer::singleShot(0, this, [this, generation, attempt, extent] {
        if (generation == m_settleGeneration) {
            settleStep(attempt + 1, extent);
        }
    });
}

void MessageListView::jumpToOffsetLater(int target)
{
    QTimer::singleShot(0, this, [this, target] {
        if (!isVisible()) {
            return;
        }
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(target);
    });
}

void MessageListView::animateToBottom()
{
    ++m_settleGeneration;
    if (m_animation) {
        m_animation->stop();
    }
    executeDelayedItemsLayout();
    auto *animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    animation->setDuration(jumpAnimationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(offset());
    animation->setEndValue(maxExtent());
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageListView::setLoadingMore(bool loading)
{
    if (m_rows) {
        m_rows->setSpinnerShown(loading);
    }
}

bool MessageListView::isLoadingMore() const { return m_rows && m_rows->isSpinnerShown(); }

QRect MessageListView::spinnerRect() const { return isLoadingMore() ? visualRect(m_rows->index(0)) : QRect(); }

QRect MessageListView::rowRect(int row) const
{
    const int listRow = m_rows ? m_rows->listRow(row) : -1;
    return listRow >= 0 ? visualRect(m_rows->index(listRow)) : QRect();
}

void MessageListView::scrollToRow(int row, ScrollHint hint)
{
    if (const int listRow = m_rows ? m_rows->listRow(row) : -1; listRow >= 0) {
        scrollTo(m_rows->index(listRow), hint);
    }
}

MessageHitTarget MessageListView::targetAt(const QPoint &viewportPoint, int *row) const
{
    const QModelIndex index = indexAt(viewportPoint);
    const int messageRow = index.isValid() && m_rows ? m_rows->messageRow(index.row()) : -1;
    if (row) {
        *row = messageRow;
    }
    if (messageRow < 0) {
        return {};
    }
    return m_delegate->hitTest(index, visualRect(index), viewportPoint);
}

void MessageListView::requestContext(const QPoint &viewportPoint)
{
    int row = -1;
    const MessageHitTarget target = targetAt(viewportPoint, &row);
    if (row < 0 || !target.onBubble || !m_model->at(row).id || m_model->at(row).isSystem()) {
        return;
    }
    emit contextRequested(row, target);
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    if (m_animation) {
        m_animation->stop();
    }
    m_pressPoint = event->position().toPoint();
    m_pressTarget = targetAt(m_pressPoint, &m_pressRow);
    m_pressConsumed = false;
    m_longPress->start();
    event->accept();
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (m_longPress->isActive() && (point - m_pressPoint).manhattanLength() > dragSlop) {
        m_longPress->stop();
        m_pressConsumed = true;
    }
    const MessageHitTarget target = targetAt(point);
    viewport()->setCursor(target.isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    m_longPress->stop();
    const bool consumed = m_pressConsumed;
    m_pressConsumed = true;
    int row = -1;
    const MessageHitTarget target = targetAt(event->position().toPoint(), &row);
    event->accept();
    if (consumed || row < 0 || row != m_pressRow || target.kind != m_pressTarget.kind
        || target.index != m_pressTarget.index || !target.isClickable()) {
        return;
    }
    activateTarget(row, target);
}

void MessageListView::activateTarget(int row, const MessageHitTarget &target)
{
    if (target.kind == MessageHitTarget::Kind::foldToggle) {
        m_model->setExpanded(row, !m_model->isExpanded(row));
        return;
    }
    emit targetActivated(row, target);
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    m_longPress->stop();
    requestContext(viewport()->mapFrom(this, event->pos()));
    event->accept();
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    m_lastUserScrollMs = Clock::monotonicMs();
    ++m_settleGeneration;
    if (m_animation) {
        m_animation->stop();
    }
    QListView::wheelEvent(event);
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    m_lastUserScrollMs = Clock::monotonicMs();
    ++m_settleGeneration;
    QListView::keyPressEvent(event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    updateRowWidth();
    QListView::resizeEvent(event);
}

void MessageListView::updateRowWidth() { m_delegate->setRowWidth(viewport()->width()); }

void MessageListView::paintEvent(QPaintEvent *event)
{
    // The time texts are those of the day the rows are shown on.
    if (m_delegate->followClock()) {
        scheduleDelayedItemsLayout();
    }
    QListView::paintEvent(event);
}

void MessageListView::leaveEvent(QEvent *event)
{
    viewport()->unsetCursor();
    QListView::leaveEvent(event);
}

bool MessageListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (targetAt(help->pos()).kind == MessageHitTarget::Kind::reactButton) {
            QToolTip::showText(help->globalPos(), QStringLiteral("リアクション"), viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListView::viewportEvent(event);
}
