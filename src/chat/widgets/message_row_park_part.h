#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

// The "タップして取得" chip below a bot's announcement of a parked call that can be picked up
// from the room.
class MessageRowParkPart {
public:
    // Lays the chip out at `top` of the bubble's content; returns where the next part starts
    // (`top` when there is nothing to pick up).
    int layout(const Message &message, const MessageRowContext &context, int top);
    void translate(const QPoint &offset);
    void paint(QPainter &p, const MessageRowContext &context) const;
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;
    void addClickableParts(QList<MessageRowPart> &parts) const;

    // Null without a slot to pick up.
    QRect rect() const { return m_rect; }

    // The chip's text, and what the pickup of a slot is called.
    static QString pickupText();
    static QString pickupName(qint64 slot);
    // The font of the pickup's text.
    static QFont pickupFont(const MessageRowContext &context);

private:
    std::optional<qint64> m_slot;
    QRect m_rect;
};
