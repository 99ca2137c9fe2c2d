#include "chat/widgets/message_list_view.h"

#include "base/clock.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_rows.h"
#include "ui/accessible_rows.h"

#include <QAccessibleActionInterface>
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
    describeRowContents();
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

void MessageListView::describeRowContents()
{
    // A message row as a whole does what a click on its empty part does (only a system row that
    // announces a parked call acts then), and what a secondary click does (the action sheet).
    Accessibility::setRowActions(this, [this](int listRow) {
        QList<RowAction> out;
        const int row = m_rows ? m_rows->messageRow(listRow) : -1;
        if (row < 0) {
            return out;
        }
        // Only such a row is laid out here: reading the others' actions costs no layout.
        const Message &message = m_model->at(row);
        const MessageRowLayout *layout = message.isSystem() && message.pickableParkSlot()
                                             ? &m_delegate->layoutFor(m_rows->index(listRow), m_delegate->rowWidth())
                                             : nullptr;
        if (const std::optional<MessageHitTarget> target = layout ? layout->rowTarget() : std::nullopt) {
            out << RowAction{QAccessibleActionInterface::pressAction(),
                             [this, row, t = *target] { activateTarget(row, t); }};
        }
        MessageHitTarget bubble;
        bubble.kind = MessageHitTarget::Kind::bubble;
        bubble.onBubble = true;
        if (hasContext(row, bubble)) {
            out << RowAction{QAccessibleActionInterface::showMenuAction(),
                             [this, row, bubble] { requestContext(row, bubble); }};
        }
        return out;
    });
    // Each part does on "Press" what a click on it does; a chip and an attachment, whose
    // secondary click does something of their own, do that on "ShowMenu".
    Accessibility::setRowControls(this, [this](int listRow) {
        QList<RowControl> out;
        const int row = m_rows ? m_rows->messageRow(listRow) : -1;
        if (row < 0) {
            return out;
        }
        const QModelIndex index = m_rows->index(listRow);
        for (const MessageRowPart &part : m_delegate->layoutFor(index, m_delegate->rowWidth()).clickableParts()) {
            RowControl control;
            control.name = part.name;
            control.rect = part.rect;
            control.link = part.target.kind == MessageHitTarget::Kind::phoneNumber
                           || part.target.kind == MessageHitTarget::Kind::senderName;
            const MessageHitTarget target = part.target;
            control.press = [this, row, target] { activateTarget(row, target); };
            const bool ownContext = target.kind == MessageHitTarget::Kind::reactionChip
                                    || target.kind == MessageHitTarget::Kind::attachment;
            if (ownContext && hasContext(row, target)) {
                control.menu = [this, row, target] { requestContext(row, target); };
            }
            out << control;
        }
        return out;
    });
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
    MessageHitTarget target = targetAt(viewportPoint, &row);
    // The row's empty part stands for its message, as the row's accessible "ShowMenu" does.
    if (target.kind == MessageHitTarget::Kind::none) {
        target.kind = MessageHitTarget::Kind::bubble;
        target.onBubble = true;
    }
    requestContext(row, target);
}

bool MessageListView::hasContext(int row, const MessageHitTarget &target) const
{
    return m_model && row >= 0 && row < m_model->count() && target.onBubble && m_model->at(row).id
           && !m_model->at(row).isSystem();
}

void MessageListView::requestContext(int row, const MessageHitTarget &target)
{
    if (hasContext(row, target)) {
        emit contextRequested(row, target);
    }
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
