#pragma once

#include "chat/widgets/message_row_layout.h"

#include <QAbstractItemDelegate>
#include <QCache>

#include <memory>

class MessageListModel;

// Paints the rows of a MessageListRows (the room's messages and the spinner row of an older page)
// and answers what lies under a point of a row. The list keeps the rows' heights; the delegate
// keeps full layouts only for the rows laid out lately, as many as fill a given height (about
// the screens around what is shown), so a long history costs what its visible rows cost.
class MessageDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit MessageDelegate(QObject *parent = nullptr);

    // The context's "now" is the delegate's own: the clock's time when rows are laid out.
    void setContext(const MessageRowContext &context);
    const MessageRowContext &context() const { return m_context; }
    // Takes the clock's time again; when its day is another than the rows were laid out on, the
    // rows are laid out anew (their time texts name the day). True when that happened.
    bool followClock();

    // The layout of a message (an index of the MessageListModel, or of a message row of the
    // MessageListRows) at a width, made or taken from the cache.
    const MessageRowLayout &layoutFor(const QModelIndex &index, int width) const;
    // Invalid for the spinner row.
    MessageHitTarget hitTest(const QModelIndex &index, const QRect &rowRect, const QPoint &point) const;
    // The message as assistive technology reads it: sender, the quote of a reply, text,
    // attachments, reactions, and the time line as the row shows it now (the time, and for own
    // messages "送信中" or "送信完了").
    QString readingOf(const Message &message) const;

    // The height of the spinner row shown above the messages while an older page loads.
    static constexpr int spinnerRowHeight = 34;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The width rows are laid out at (the list's viewport width).
    void setRowWidth(int width);
    int rowWidth() const { return m_width; }
    // Layouts are held for rows of at most this height together (pixels).
    void setHeldHeight(int height);

    // Layouts made so far (tests and the benchmark).
    int layoutsMade() const { return m_made; }
    int layoutsHeld() const { return m_layouts.count(); }

signals:
    // A picture of a row has arrived or failed: the rows should be painted again.
    void repaintNeeded();

private:
    struct Held {
        quint64 revision = 0;
        int width = 0;
        std::unique_ptr<MessageRowLayout> layout;
    };

    MessageRowContext m_context;
    int m_width = 400;
    // Each layout costs its height.
    mutable QCache<quint64, Held> m_layouts{2400};
    mutable int m_made = 0;
};
