#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_row_context.h"

#include <QRect>
#include <QString>

class QPainter;

// The line at the foot of a bubble: the time it was sent and, for the user's own messages, a
// ring with "送信中" while it is sending or a check mark once the hub has it.
class MessageRowTimePart {
public:
    // Lays the line out at `top` of the bubble's content; returns where the bubble's content
    // ends (`top` when the line is empty).
    int layout(const Message &message, const MessageRowContext &context, bool mine, int top);
    // How wide the line needs the bubble to be.
    int width() const { return m_rect.width(); }
    // Moves the line into the row; an own message's line ends at `right`.
    void place(const QPoint &offset, int right);
    void paint(QPainter &p, const MessageRowContext &context) const;

    // The line's text ("送信中" while sending, the time and "送信完了" for own sent messages),
    // empty for a system row.
    static QString textOf(const Message &message, const MessageRowContext &context);

private:
    bool m_mine = false;
    bool m_sending = false;
    QString m_time;
    QRect m_rect;
};
