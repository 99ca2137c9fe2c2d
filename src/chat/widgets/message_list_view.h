#pragma once

#include "chat/widgets/message_row_layout.h"

#include <QAbstractItemView>
#include <QPoint>
#include <QPointer>

#include <deque>

class AppTimer;
class MessageDelegate;
class MessageListModel;
class MessageListRows;
class QPropertyAnimation;

// The message list of a room screen: an item view over the room's MessageListModel (shown through
// MessageListRows, with the spinner row of an older page) whose rows are painted by
// MessageDelegate. It measures the scroll position the way the room's logic asks (offset from the
// top, distance to the end), settles at the end while the list grows, and turns clicks, long
// presses and secondary clicks into the target under the pointer. Rows are numbered as in the
// MessageListModel everywhere in its interface.
//
// The view keeps each row's top itself and follows the rows' changes one by one: rows that
// arrive (an older page at the front, a message at the end) are measured, and only they; the
// rows around them keep their heights and move by what came or went. The scroll offset stays
// where it was through such a change. Every row is measured again only when what all rows are
// laid out with changes (the width, the room's context, the day).
class MessageListView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit MessageListView(QWidget *parent = nullptr);

    // The messages shown; the list only reads them (a fold toggle is asked for, foldToggled).
    void setMessageModel(const MessageListModel *model);
    // The rows shown (the view's model).
    MessageListRows *rows() const { return m_rows; }
    MessageDelegate *messageDelegate() const { return m_delegate; }

    int offset() const;
    int maxExtent() const;
    int distanceToEnd() const { return maxExtent() - offset(); }
    // The user is scrolling the list right now (a held slider, a wheel turn just now, keys).
    bool isUserScrolling() const;

    // Jumps to the end on the following turns of the event loop for as long as the end keeps
    // moving (at most maxSettleAttempts jumps), never while the user scrolls.
    void settleToBottom();
    static constexpr int maxSettleAttempts = 8;
    // Jumps to an offset on the next turn of the event loop.
    void jumpToOffsetLater(int offset);
    // Glides to the end (250 ms, ease-out).
    void animateToBottom();
    static constexpr int jumpAnimationMs = 250;

    // The spinner row above the messages while an older page loads.
    void setLoadingMore(bool loading);
    bool isLoadingMore() const;
    // The spinner row's rectangle in the viewport (null while none is shown).

    // The message's rectangle in the viewport, and the target under a viewport point.
    QRect rowRect(int row) const;
    MessageHitTarget targetAt(const QPoint &viewportPoint, int *row = nullptr) const;
    void scrollToRow(int row, ScrollHint hint = EnsureVisible);

    // The height of all rows together.
    int contentHeight() const;
    // Layouts of rows are held for about this many viewport heights around what is shown.
    static constexpr int heldViewports = 3;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void setModel(QAbstractItemModel *model) override;
    void reset() override;
    void doItemsLayout() override;

    static constexpr int longPressMs = 500;

signals:
    // The scroll position changed (by the user or by the program).
    void scrolled();
    // A click on a clickable part of a row other than the fold toggle.
    void targetActivated(int row, const MessageHitTarget &target);
    // A click on the fold toggle of a long text: the row is to show its text whole, or folded
    // again.
    void foldToggled(int row);
    // A long press or a secondary click on a bubble or an attachment of a confirmed message.
    void contextRequested(int row, const MessageHitTarget &target);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void settleStep(int attempt, int previousExtent);
    void requestContext(const QPoint &viewportPoint);
    // What a click on the clickable target of the message row does.
    void activateTarget(int row, const MessageHitTarget &target);
    void updateRowWidth();
    // ---- row geometry -------------------------------------------------------------------------
    int rowCountShown() const;
    int measure(int listRow) const;
    // Every row measured again, on the next turn of the event loop (or before it is needed).
    void scheduleFullLayout();
    // Runs a full layout that is due, before geometry is read.
    void ensureLaidOut() const;
    // The list row whose rectangle holds the content y (-1 when none).
    int rowAtContentY(int y) const;
    int rowTop(int listRow) const { return m_tops[static_cast<size_t>(listRow)] - m_tops.front(); }
    // Adds delta to the tops of rows from `from` on (the bottom included), by moving whichever
    // side of `from` is shorter: a change near the front costs what the front costs.
    void shiftFrom(int from, int delta);
    // What a secondary click on a target of a message does: one way for the mouse and for
    // assistive technology.
    void requestContext(int row, const MessageHitTarget &target);
    bool hasContext(int row, const MessageHitTarget &target) const;
    // The rows as assistive technology offers them (rows of the view's model, the spinner row
    // included): their actions and the parts a click acts on, each an accessible child.
    void describeRowContents();
    // Shows the rows again shortly after the next midnight, so their time texts name the day.
    void armDayChange();

    // The top of every list row and, last, the bottom of the last one, counted from an origin of
    // their own (a row's y in the list is its entry minus the first entry). Rows that arrive at
    // the front are put before the first entry, so the others' entries do not change.
    std::deque<int> m_tops{0};
    bool m_layoutDue = true;

    const MessageListModel *m_model = nullptr;
    MessageListRows *m_rows = nullptr;
    AppTimer *m_dayChange = nullptr;
    MessageDelegate *m_delegate = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    AppTimer *m_longPress = nullptr;
    QPoint m_pressPoint;
    int m_pressRow = -1;
    MessageHitTarget m_pressTarget;
    bool m_pressConsumed = false;
    qint64 m_lastUserScrollMs = -1000000;
    quint64 m_settleGeneration = 0;
};
