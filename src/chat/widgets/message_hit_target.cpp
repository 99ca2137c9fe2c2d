/*
 * Tells which targets of a message row react to a click, and collects the clickable parts of a
 * row.
 */
#include "chat/widgets/message_hit_target.h"

bool MessageHitTarget::isClickable() const
{
    switch (kind) {
    case Kind::avatar:
    case Kind::senderName:
    case Kind::phoneNumber:
    case Kind::foldToggle:
    case Kind::attachment:
    case Kind::reactionChip:
    case Kind::parkPickup:
    case Kind::reactButton:
        return true;
    // A plain bubble, a system row and a reply quote end here, as does a new kind until it is
    // listed above.
    default:
        return false;
    }
}

MessageRowPart &addMessageRowPart(QList<MessageRowPart> &parts, MessageHitTarget::Kind kind, const QRect &rect,
                                  const QString &name, int index)
{
    MessageRowPart part;
    part.target.kind = kind;
    part.target.index = index;
    part.rect = rect;
    part.name = name;
    parts << part;
    // The reference points into the list, so finish filling in the target before appending the
    // next part.
    return parts.last();
}
