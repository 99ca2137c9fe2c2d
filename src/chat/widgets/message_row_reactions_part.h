#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

// The reaction chips of a bubble ("👍 3"), wrapped onto further lines; the user's own
// reactions are outlined in the accent colour. A click on a chip adds or takes back that
// reaction.
class MessageRowReactionsPart {
public:
    // Lays the chips out from `top` of the bubble's content, at most `maxWidth` wide; returns
    // where the next part starts (`top` without reactions).
    int layout(const Message &message, const MessageRowContext &context, int top, int maxWidth);
    // How wide the widest line of chips needs the bubble to be.
    int width() const { return m_width; }
    void translate(const QPoint &offset);
    void paint(QPainter &p, const MessageRowContext &context) const;
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;
    void addClickableParts(QList<MessageRowPart> &parts) const;

    QList<QRect> rects() const;
    // "emoji count", with a leading "*" for the user's own reaction.
    QStringList texts() const;

private:
    struct Chip {
        QRect rect;
        QString emoji;
        QString count;
        bool mine = false;
    };
    QList<Chip> m_chips;
    int m_width = 0;
};
