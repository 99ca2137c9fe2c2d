#pragma once

#include <QStringList>

// The reactions offered in one tap, in their order. The hub keys reactions by the exact text, so
// the bowing persons are written as the joined sequences other clients send (person, zero-width
// joiner, sign, variation selector), not as a person followed by a loose sign.
namespace QuickReactions {
QStringList all();
} // namespace QuickReactions
