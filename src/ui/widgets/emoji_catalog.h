#pragma once

#include <QList>
#include <QString>

// One emoji of the picker: its text (a whole emoji sequence) and its Unicode name.
struct EmojiEntry {
    QString emoji;
    QString name;
};

// One category of the picker, in Unicode's order, with the emoji that stands for it in the bar.
struct EmojiGroup {
    QString name;
    QString icon;
    QList<EmojiEntry> entries;
};

// The emoji the picker offers, compiled at build time from Unicode's emoji list (the
// fully-qualified emoji of every group but the components, without skin-tone variants).
namespace EmojiCatalog {
const QList<EmojiGroup> &groups();
int emojiCount();
// The emoji whose name holds every word of the query (case ignored), in catalog order; at most
// limit of them. A query of blanks finds none.
QList<EmojiEntry> search(const QString &query, int limit = 200);
} // namespace EmojiCatalog
