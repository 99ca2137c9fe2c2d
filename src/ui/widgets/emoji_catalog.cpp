/*
 * Parses the embedded emoji text into groups once, on the first call that needs them, and answers
 * listing, counting and searching from that one shared list. Each group's icon is chosen only
 * after its entries are read, since the fallback icon is the first entry. The list is not changed
 * after parsing, so the reference handed out can be kept while the program runs.
 */
#include "ui/widgets/emoji_catalog.h"

#include <QHash>
#include <QStringList>

// The generated table (see cmake/EmojiTable.cmake).
#include "emoji_table.inc"

namespace {
QString iconFor(const QString &group, const QList<EmojiEntry> &entries)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("Smileys & Emotion"), QStringLiteral("\U0001F600")},
        {QStringLiteral("People & Body"), QStringLiteral("\U0001F44B")},
        {QStringLiteral("Animals & Nature"), QStringLiteral("\U0001F43B")},
        {QStringLiteral("Food & Drink"), QStringLiteral("\U0001F354")},
        {QStringLiteral("Travel & Places"), QStringLiteral("\U0001F697")},
        {QStringLiteral("Activities"), QStringLiteral("\u26BD")},
        {QStringLiteral("Objects"), QStringLiteral("\U0001F4A1")},
        {QStringLiteral("Symbols"), QStringLiteral("\U0001F523")},
        {QStringLiteral("Flags"), QStringLiteral("\U0001F3C1")},
    };
    QString icon = icons.value(group);
    if (!icon.isEmpty()) {
        return icon;
    }
    // A group name missing from the table is shown by its first emoji; a group without entries
    // gets an empty icon.
    return entries.isEmpty() ? QString() : entries.first().emoji;
}

QList<EmojiGroup> parse()
{
    QList<EmojiGroup> groups;
    const QStringList lines = QString::fromUtf8(emojiTableText).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // A line starting with "@" opens a group, and the lines after it, each an emoji, a tab and
        // a name, join that group. A line with no tab, with nothing before the tab, or ahead of
        // the first group is dropped.
        if (line.startsWith(QLatin1Char('@'))) {
            groups.append(EmojiGroup{line.mid(1), QString(), {}});
            continue;
        }
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0 || groups.isEmpty()) {
            continue;
        }
        groups.last().entries.append(EmojiEntry{line.left(tab), line.mid(tab + 1)});
    }
    for (EmojiGroup &g : groups) {
        g.icon = iconFor(g.name, g.entries);
    }
    return groups;
}
} // namespace

namespace EmojiCatalog {

const QList<EmojiGroup> &groups()
{
    static const QList<EmojiGroup> all = parse();
    return all;
}

int emojiCount()
{
    int n = 0;
    for (const EmojiGroup &g : groups()) {
        n += static_cast<int>(g.entries.size());
    }
    return n;
}

QList<EmojiEntry> search(const QString &query, int limit)
{
    // Each word is looked for on its own as a substring, so "art red" finds "red heart": neither
    // word order nor word boundaries matter.
    const QStringList words = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<EmojiEntry> found;
    if (words.isEmpty()) {
        return found;
    }
    for (const EmojiGroup &g : groups()) {
        for (const EmojiEntry &e : g.entries) {
            const QString name = e.name.toLower();
            const bool all =
                std::all_of(words.begin(), words.end(), [&name](const QString &w) { return name.contains(w); });
            if (all) {
                found << e;
                // Ends the whole search, not just this group, so a low limit favours the groups
                // that come first.
                if (found.size() >= limit) {
                    return found;
                }
            }
        }
    }
    return found;
}

} // namespace EmojiCatalog
