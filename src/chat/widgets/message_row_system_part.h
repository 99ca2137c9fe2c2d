#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QList>
#include <QRect>
#include <QTextLayout>

#include <optional>

class QPainter;

// A system row: the hub's note centred in a grey box across the row, with "タップして取得"
// below it (and an accent outline) when it announces a parked call that can be picked up. A
// click anywhere on such a box picks the call up.
class MessageRowSystemPart {
public:
    // Lays the row out at `width`; returns the row's height.
    int layout(const Message &message, const MessageRowContext &context, int width);
    void paint(QPainter &p, const MessageRowContext &context) const;
    MessageHitTarget hitTest(const QPoint &point) const;
    void addClickableParts(QList<MessageRowPart> &parts) const;
    // The pickup of a parked call, for a click on the row as a whole.
    std::optional<MessageHitTarget> rowTarget() const;

    QRect boxRect() const { return m_box; }
    // Null without a slot to pick up.
    QRect pickupRect() const { return m_pickup; }
    int lineCount() const { return m_lines; }

private:
    std::optional<qint64> m_slot;
    QTextLayout m_text;
    // The lines are centred at this width.
    int m_layoutWidth = 0;
    int m_lines = 0;
    QRect m_box;
    QRect m_textRect;
    QRect m_pickup;
};
