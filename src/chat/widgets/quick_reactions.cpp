#include "chat/widgets/quick_reactions.h"

namespace QuickReactions {

QStringList all()
{
    return {
        QStringLiteral("\U0001F44D"),                   // thumbs up
        QStringLiteral("\U0001F44C"),                   // OK hand
        QStringLiteral("\U0001F64F"),                   // folded hands
        QStringLiteral("\U0001F440"),                   // eyes
        QStringLiteral("\U0001F647\u200D\u2642\uFE0F"), // man bowing
        QStringLiteral("\U0001F647\u200D\u2640\uFE0F"), // woman bowing
    };
}

} // namespace QuickReactions
