#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QList>
#include <QRect>
#include <QString>

class QPainter;

// The sender's name at the top of a bubble (below a reply's quote), with a "BOT" tag for a
// webhook. A click on a person's name opens their profile; a webhook's name is plain text.
class MessageRowSenderPart {
public:
    // Lays the line out at `top` of the bubble's content, at most `maxWidth` wide; returns where
    // the next part starts.
    int layout(const Message &message, const MessageRowContext &context, int top, int maxWidth);
    void translate(const QPoint &offset) { m_rect.translate(offset); }
    void paint(QPainter &p, const MessageRowContext &context) const;
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;
    void addClickableParts(QList<MessageRowPart> &parts) const;

    QRect rect() const { return m_rect; }

private:
    QString m_sender;
    bool m_webhook = false;
    QRect m_rect;
};
