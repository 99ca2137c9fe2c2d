#pragma once

#include "chat/widgets/message_row_layout.h"

#include <QAbstractItemDelegate>
#include <QCache>
#include <QHash>

#include <memory>

class MessageListModel;

// Paints the rows of a MessageListModel and answers what lies under a point of a row. Row heights
// are kept for every row (by the row's key, revision and width), the full layouts only for the
// rows painted lately, so a long history costs what its visible rows cost.
class MessageDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit MessageDelegate(QObject *parent = nullptr);

    void setContext(const MessageRowContext &context);
    const MessageRowContext &context() const { return m_context; }

    // The layout of a row at a width (made or taken from the cache).
    const MessageRowLayout &layoutFor(const QModelIndex &index, int width) const;
    MessageHitTarget hitTest(const QModelIndex &index, const QRect &rowRect, const QPoint &point) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The width rows are laid out at (the list's viewport width).
    void setRowWidth(int width);
    int rowWidth() const { return m_width; }

    // Layouts made so far (tests and the benchmark).
    int layoutsMade() const { return m_made; }
    int layoutsHeld() const { return m_layouts.count(); }

signals:
    // A picture of a row has arrived or failed: the rows should be painted again.
    void repaintNeeded();

private:
    struct Height {
        quint64 revision = 0;
        int width = 0;
        int height = 0;
    };
    struct Held {
        quint64 revision = 0;
        int width = 0;
        std::unique_ptr<MessageRowLayout> layout;
    };

    MessageRowContext m_context;
    int m_width = 400;
    mutable QHash<quint64, Height> m_heights;
    mutable QCache<quint64, Held> m_layouts{300};
    mutable int m_made = 0;
};
