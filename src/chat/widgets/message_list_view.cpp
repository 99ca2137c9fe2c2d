/*
 * Shows the rows of a chat as a pixel-scrolled list whose row heights come from the delegate. The
 * edges of the rows are kept as running sums in m_tops; inserts, removals and changes patch that
 * table, while m_layoutDue marks it as stale until a full layout, which the geometry readers force
 * when they need it. Mouse input and accessible actions meet in activateTarget() and
 * requestContext(), which emit the signals. Delayed scrolling to the end is tied to
 * m_settleGeneration: raising it cancels the steps still waiting.
 */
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
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {
// For this long after a wheel or key event the user counts as scrolling, and a settle step that
// runs then gives up.
constexpr int userScrollGraceMs = 200;
// Measured as a Manhattan length: a move of 5 across and 4 down is 9, which already ends the long
// press and the click.
constexpr int dragSlop = 8;
} // namespace

MessageListView::MessageListView(QWidget *parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("messageList"));
    Accessibility::describeRows(this, QStringLiteral("メッセージ"));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so rows are never laid out again because the bar came or went.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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
        // Set first, so the release that ends the long press does not act as a click as well.
        m_pressConsumed = true;
        requestContext(m_pressPoint);
    });

    m_dayChange = new AppTimer(this);
    m_dayChange->setSingleShot(true);
    connect(m_dayChange, &AppTimer::timeout, this, [this] {
        // The timer is single-shot, so it is armed again on each timeout, including the hourly
        // ones on which the texts need no change.
        armDayChange();
        if (m_delegate->followClock()) {
            scheduleFullLayout();
            viewport()->update();
        }
    });
    armDayChange();
    describeRowContents();
}

void MessageListView::setMessageModel(const MessageListModel *model)
{
    MessageListRows *old = m_rows;
    m_model = model;
    m_rows = new MessageListRows(model, this);
    // The row handed in is one of the messages' model, not of this list, so it can index m_model
    // directly.
    m_rows->setReading([this](int row) { return m_delegate->readingOf(m_model->at(row)); });
    setModel(m_rows);
    // The old rows go only after setModel() has moved the view to the new ones, so the view does
    // not hold a deleted model in between.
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
        // The same target that a secondary click on a row's empty part ends up with, so both ways
        // pass the same test in hasContext().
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
            // Tested when the controls are built, so a menu is offered only where requestContext()
            // would emit something; an attachment of a message without an id gets none.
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
    // At 23:59:30 this is 30000 ms and the timer runs 31000, so that it fires just after midnight;
    // at 10:00 the hour's limit applies.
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
    // A newer call, a wheel or key event or an animation raises the generation, and the step
    // queued here then finds itself outdated and does nothing.
    const quint64 generation = ++m_settleGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_settleGeneration) {
            // The -1 stands for no earlier extent, so the first step cannot take the end as
            // settled.
            settleStep(1, -1);
        }
    });
}

// Goes to the end again and again, one event loop turn apart, until the end stops moving or the
// attempts run out. With extents of 900, 960 and 960 the third step stops, if maxSettleAttempts
// allows that many.
void MessageListView::settleStep(int attempt, int previousExtent)
{
    // Returning here ends the whole chain, since the next step is queued only further down.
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
        // The scroll bar cuts a value to its range, so the range must be up to date first: a
        // target of 1500 would end at 1000 if the old maximum were still in force.
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(target);
    });
}

void MessageListView::animateToBottom()
{
    // A settle step still waiting would otherwise set the bar to the end in the middle of the
    // animation.
    ++m_settleGeneration;
    if (m_animation) {
        m_animation->stop();
    }
    executeDelayedItemsLayout();
    auto *animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    animation->setDuration(jumpAnimationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(offset());
    // Read once, after the layout above: rows that arrive during the animation do not move its
    // goal.
    animation->setEndValue(maxExtent());
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageListView::setLoadingMore(bool loading)
{
    if (m_rows) {
        // The spinner comes and goes as an ordinary row, so it reaches m_tops through
        // rowsInserted() and rowsAboutToBeRemoved().
        m_rows->setSpinnerShown(loading);
    }
}

bool MessageListView::isLoadingMore() const { return m_rows && m_rows->isSpinnerShown(); }

// ---- row geometry ----------------------------------------------------------------------------------

int MessageListView::rowCountShown() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int MessageListView::measure(int listRow) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // An invalid size hint has height -1. Cutting it to 0 keeps m_tops from ever descending, which
    // the binary search in rowAtContentY() relies on.
    return std::max(0, m_delegate->sizeHint(option, model()->index(listRow, 0, rootIndex())).height());
}

void MessageListView::scheduleFullLayout()
{
    // While this is set the row handlers leave m_tops alone, because the full layout measures all
    // rows anyway.
    m_layoutDue = true;
    scheduleDelayedItemsLayout();
}

void MessageListView::ensureLaidOut() const
{
    if (m_layoutDue) {
        const_cast<MessageListView *>(this)->executeDelayedItemsLayout();
        // executeDelayedItemsLayout() does something only when a layout is pending in the base
        // class; if none was, the table is rebuilt directly.
        if (m_layoutDue) {
            const_cast<MessageListView *>(this)->doItemsLayout();
        }
    }
}

void MessageListView::doItemsLayout()
{
    // Cleared before the base call below: that call leads to updateGeometries() and
    // contentHeight(), whose ensureLaidOut() would start this layout again without end.
    m_layoutDue = false;
    const int count = rowCountShown();
    m_tops.clear();
    int y = 0;
    // The table has one entry more than there are rows: the top of each row, then the bottom of
    // the last. Heights of 40, 0 and 60 give 0, 40, 40, 100, and an empty list gives a single 0.
    m_tops.push_back(y);
    for (int row = 0; row < count; ++row) {
        y += measure(row);
        m_tops.push_back(y);
    }
    QAbstractItemView::doItemsLayout();
}

int MessageListView::contentHeight() const
{
    ensureLaidOut();
    // The first entry need not be 0: it moves when rows are put in or taken out at the front, and
    // in shiftFrom().
    return m_tops.back() - m_tops.front();
}

int MessageListView::rowAtContentY(int y) const
{
    ensureLaidOut();
    const int count = static_cast<int>(m_tops.size()) - 1;
    if (count <= 0 || y < 0) {
        return -1;
    }
    // The last entry not above y; an empty row (height 0) never holds a point.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y + m_tops.front());
    // With tops 0, 40, 40, 100, y = 40 finds the entry 100 at index 3 and gives row 2, passing
    // over the empty row 1. At y = 100 the result is 3, which equals the count, so there is no
    // row.
    const int row = static_cast<int>(it - m_tops.begin()) - 1;
    return row >= 0 && row < count ? row : -1;
}

void MessageListView::shiftFrom(int from, int delta)
{
    if (delta == 0) {
        return;
    }
    const auto split = m_tops.begin() + from;
    // Moves the shorter side, so at most about half the table is touched. With tops 0, 40, 100,
    // 150, from = 1 and delta = 10, only the first entry changes, to -10: row 0 is now 50 high and
    // the others keep their heights.
    if (from * 2 < static_cast<int>(m_tops.size())) {
        // The rows before `from` move up instead: the same geometry, since a y is counted from
        // the first entry.
        std::for_each(m_tops.begin(), split, [delta](int &top) { top -= delta; });
    } else {
        std::for_each(split, m_tops.end(), [delta](int &top) { top += delta; });
    }
}

void MessageListView::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    scheduleFullLayout();
}

void MessageListView::reset()
{
    QAbstractItemView::reset();
    scheduleFullLayout();
}

void MessageListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // With a full layout due, the table may not match the model's rows, so patching it would build
    // on wrong positions.
    if (parent.isValid() || m_layoutDue) {
        return;
    }
    // A start equal to the number of known rows is an append and is allowed; beyond that the table
    // and the model disagree, and all rows are measured afresh.
    if (start < 0 || start > static_cast<int>(m_tops.size()) - 1 || end < start) {
        scheduleFullLayout();
        return;
    }
    // Only the new rows are measured; the others keep their heights. An older page is measured
    // from its last row up, so the layouts the delegate keeps are those of its first rows, which
    // are shown next.
    const int count = end - start + 1;
    std::vector<int> heights(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; --i) {
        heights[static_cast<size_t>(i)] = measure(start + i);
    }
    if (start == 0) {
        // Before the first entry: every other entry stays as it is.
        for (auto h = heights.rbegin(); h != heights.rend(); ++h) {
            // New rows of 30 and 50 before a first top of 0 are entered from the last one up: -50,
            // then -80.
            m_tops.push_front(m_tops.front() - *h);
        }
    } else {
        int added = 0;
        for (int h : heights) {
            added += h;
        }
        // The entry at start is the top of the row after the new ones (or the bottom).
        shiftFrom(start, added);
        std::vector<int> tops;
        tops.reserve(heights.size());
        // Whichever side shiftFrom() moved, the entry at start lies below the gap, so the gap's
        // top is that entry less the added height. A row of 20 put at 1 into 0, 40, 100 first
        // gives -20, 40, 100; y is 20, and the table becomes -20, 20, 40, 100.
        int y = m_tops[static_cast<size_t>(start)] - added;
        for (int h : heights) {
            tops.push_back(y);
            y += h;
        }
        m_tops.insert(m_tops.begin() + start, tops.begin(), tops.end());
    }
    updateGeometries();
    viewport()->update();
}

// Runs while the model still holds the rows, but needs nothing from it: their heights are already
// in m_tops.
void MessageListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent.isValid() || m_layoutDue) {
        return;
    }
    if (start < 0 || end >= static_cast<int>(m_tops.size()) - 1 || end < start) {
        scheduleFullLayout();
        return;
    }
    if (start == 0) {
        // No shift is needed here, as positions count from whatever entry is now the first.
        m_tops.erase(m_tops.begin(), m_tops.begin() + end + 1);
    } else {
        // Must be read before the erase. Taking row 1 out of 0, 40, 60, 100 removes 20: the erase
        // leaves 0, 60, 100, and the shift turns that into 20, 60, 100, two rows of 40.
        const int removed = m_tops[static_cast<size_t>(end + 1)] - m_tops[static_cast<size_t>(start)];
        m_tops.erase(m_tops.begin() + start, m_tops.begin() + end + 1);
        shiftFrom(start, -removed);
    }
    updateGeometries();
    viewport()->update();
}

void MessageListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (m_layoutDue || !topLeft.isValid() || !bottomRight.isValid()) {
        return;
    }
    // The last entry is the bottom edge and not a row, so the last row has index size - 2.
    const int last = std::min(bottomRight.row(), static_cast<int>(m_tops.size()) - 2);
    for (int row = std::max(0, topLeft.row()); row <= last; ++row) {
        const int old = m_tops[static_cast<size_t>(row + 1)] - m_tops[static_cast<size_t>(row)];
        // Only the rows after this one move. The old height of the next row is still right in the
        // next turn, since both of its edges have moved together.
        shiftFrom(row + 1, measure(row) - old);
    }
    updateGeometries();
    viewport()->update();
}

void MessageListView::updateGeometries()
{
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setSingleStep(24);
    bar->setPageStep(std::max(1, height));
    // Content of 1000 in a viewport of 600 gives a range of 0 to 400; content that fits gives 0 to
    // 0. Asking for the content height may first run a layout that is due.
    bar->setRange(0, std::max(0, contentHeight() - height));
    QAbstractItemView::updateGeometries();
}

int MessageListView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect MessageListView::visualRect(const QModelIndex &index) const
{
    ensureLaidOut();
    // An index of the messages' model is turned down as well: its row numbers differ from this
    // list's while the spinner is shown.
    if (!index.isValid() || index.model() != model() || index.row() >= static_cast<int>(m_tops.size()) - 1) {
        return {};
    }
    const int top = rowTop(index.row());
    const int bottom = rowTop(index.row() + 1);
    return QRect(0, top - verticalOffset(), viewport()->width(), bottom - top);
}

QModelIndex MessageListView::indexAt(const QPoint &point) const
{
    if (!model() || point.x() < 0 || point.x() >= viewport()->width()) {
        return {};
    }
    const int row = rowAtContentY(point.y() + verticalOffset());
    return row >= 0 ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

void MessageListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    // This also leaves out a row of height 0, whose rectangle is not valid.
    if (!rect.isValid()) {
        return;
    }
    const int height = viewport()->height();
    const int top = rect.top() + verticalOffset();
    int value = verticalOffset();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        value = top + rect.height() - height;
        break;
    case PositionAtCenter:
        value = top + (rect.height() - height) / 2;
        break;
    case EnsureVisible:
        // A row taller than the viewport is aligned by its top, so that its beginning is readable.
        // A row of 50 at 580 in a viewport of 600 falls to the next branch: 580 + 50 - 600 scrolls
        // to 30.
        if (rect.top() < 0 || rect.height() > height) {
            value = top;
        } else if (rect.bottom() >= height) {
            value = top + rect.height() - height;
        }
        break;
    }
    verticalScrollBar()->setValue(value);
}

QModelIndex MessageListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rowCountShown();
    if (count == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : -1;
    const int page = std::max(1, viewport()->height());
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        // Without a current row, moving up starts at the last row, and moving down at the first,
        // as -1 + 1 is 0. Steps past either end are cut by the clamp at the end.
        row = row < 0 ? count - 1 : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = row + 1;
        break;
    case MovePageUp:
        row = rowAtContentY(std::max(0, (row < 0 ? verticalOffset() : rowTop(row)) - page));
        break;
    case MovePageDown: {
        const int y = (row < 0 ? verticalOffset() : rowTop(row)) + page;
        // Past the end rowAtContentY() gives -1, which the clamp would turn into the first row, so
        // the last row is chosen here instead.
        row = y >= contentHeight() ? count - 1 : rowAtContentY(y);
        break;
    }
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    default:
        break;
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QModelIndex &index : selection.indexes()) {
        region += visualRect(index);
    }
    return region;
}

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

// Gives the row as one of the messages' model, and -1 for the spinner row or a point on no row;
// callers can pass it on to the signals without converting it.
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
    // A point on no message leaves the row at -1, which hasContext() refuses.
    requestContext(row, target);
}

bool MessageListView::hasContext(int row, const MessageHitTarget &target) const
{
    // A message the hub has not confirmed has no id and so no context, and neither has a system
    // message. The range test comes before at(), which does not check its row.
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
        QAbstractItemView::mousePressEvent(event);
        return;
    }
    if (m_animation) {
        m_animation->stop();
    }
    m_pressPoint = event->position().toPoint();
    // The press only remembers what lies under it; the release compares its own target with this
    // one before anything is activated.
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
        // A drag is no click either, even if it returns to the point where it began.
        m_pressConsumed = true;
    }
    const MessageHitTarget target = targetAt(point);
    viewport()->setCursor(target.isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractItemView::mouseReleaseEvent(event);
        return;
    }
    m_longPress->stop();
    const bool consumed = m_pressConsumed;
    // Stays set until the next left press. A double click sends no second press here, so its
    // second release finds this set, and the target is activated once only.
    m_pressConsumed = true;
    int row = -1;
    const MessageHitTarget target = targetAt(event->position().toPoint(), &row);
    event->accept();
    // A click counts only when press and release meet the same part of the same message; a list
    // that scrolled or changed in between may have put another one under the pointer.
    if (consumed || row < 0 || row != m_pressRow || target.kind != m_pressTarget.kind
        || target.index != m_pressTarget.index || !target.isClickable()) {
        return;
    }
    activateTarget(row, target);
}

void MessageListView::activateTarget(int row, const MessageHitTarget &target)
{
    // Folding has a signal of its own, which needs no target; everything else goes out with the
    // target that was hit.
    if (target.kind == MessageHitTarget::Kind::foldToggle) {
        emit foldToggled(row);
        return;
    }
    emit targetActivated(row, target);
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Otherwise a left button still held down could ask for the context a second time.
    m_longPress->stop();
    requestContext(viewport()->mapFrom(this, event->pos()));
    event->accept();
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    // User input wins over automatic scrolling: the time stamp stops settle steps that are about
    // to run, the new generation those already queued, and a running jump is ended.
    m_lastUserScrollMs = Clock::monotonicMs();
    ++m_settleGeneration;
    if (m_animation) {
        m_animation->stop();
    }
    QAbstractItemView::wheelEvent(event);
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    // Any key counts as scrolling here, whether or not it moves the list.
    m_lastUserScrollMs = Clock::monotonicMs();
    ++m_settleGeneration;
    QAbstractItemView::keyPressEvent(event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    // Comes before the base call, which updates the geometries: a layout run there must measure
    // with the new width.
    updateRowWidth();
    QAbstractItemView::resizeEvent(event);
}

void MessageListView::updateRowWidth()
{
    const int width = std::max(1, viewport()->width());
    m_delegate->setHeldHeight(heldViewports * std::max(1, viewport()->height()));
    // A change of height alone leaves the row heights as they are, so only a new width costs a
    // full layout.
    if (width != m_delegate->rowWidth()) {
        m_delegate->setRowWidth(width);
        scheduleFullLayout();
    }
}

void MessageListView::paintEvent(QPaintEvent *event)
{
    // The time texts are those of the day the rows are shown on.
    if (m_delegate->followClock()) {
        scheduleFullLayout();
    }
    // The layout may change the bar's range and thereby its value, so it runs before the offset is
    // read.
    ensureLaidOut();
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int offset = verticalOffset();
    const int first = rowAtContentY(std::max(0, area.top() + offset));
    if (first < 0) {
        return;
    }
    const int count = static_cast<int>(m_tops.size()) - 1;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Only rows that meet the exposed area are painted, so the cost follows the area and not the
    // length of the list.
    for (int row = first; row < count && rowTop(row) - offset <= area.bottom(); ++row) {
        option.rect = QRect(0, rowTop(row) - offset, viewport()->width(), rowTop(row + 1) - rowTop(row));
        if (option.rect.height() > 0) {
            m_delegate->paint(&painter, option, model()->index(row, 0, rootIndex()));
        }
    }
}

void MessageListView::leaveEvent(QEvent *event)
{
    viewport()->unsetCursor();
    QAbstractItemView::leaveEvent(event);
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
        // Tooltips end here: the base class would otherwise look for a tooltip text in the model.
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}
