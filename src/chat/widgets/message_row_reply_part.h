#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QRect>
#include <QStringList>

#include <optional>

class QPainter;

// The quoted message at the top of a reply's bubble: the quoted sender and a one-line preview
// (or the note that the quoted message was deleted) beside an accent bar.
class MessageRowReplyPart {
public:
    // Lays the quote out at `top` of the bubble's content, at most `maxWidth` wide; returns where
    // the next part starts (`top` when the message quotes nothing).
    int layout(const Message &message, const MessageRowContext &context, int top, int maxWidth);
    void translate(const QPoint &offset);
    void paint(QPainter &p, const MessageRowContext &context) const;
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;

    // Null when the message quotes nothing.
    QRect rect() const { return m_rect; }
    // The lines of a quote: the quoted sender when shown, and the preview or the note that the
    // message was deleted.
    static QStringList textsOf(const ReplyTo &replyTo);

private:
    std::optional<ReplyTo> m_reply;
    QRect m_rect;
};
