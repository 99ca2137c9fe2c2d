#pragma once

#include "base/observable.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The emoji's names in Japanese, as screen readers and tooltips give them: the text-to-speech
// names of Unicode CLDR's annotations, which Debian ships in unicode-cldr-core and which are
// read, on a worker thread, the first time a name is asked for. An emoji the table does not know
// (newer than it, or the table not installed) keeps the name it has; so does every emoji until
// the tables are in (loaded()). A reading that fails is logged; the next name asked for reads
// again.
namespace EmojiNames {

// The Japanese name of the emoji, or otherwise (also while the tables are still being read).
QString japanese(const QString &emoji, const QString &otherwise);
// The tables have been read (or found missing): japanese() gives its final answers.
bool isLoaded();
// Raised when the tables have been read: whoever shows names asks for them again.
Counter &loaded();

// Where the tables are read from: Debian's annotations and its derived annotations (sequences:
// skin tones, flags, keycaps, families).
QStringList tableFiles();
// Test support: the tables are read again, from these files (none: Debian's).
void setTableFilesForTests(std::optional<QStringList> files);
// Test support: the tables are read by this instead of from their files (none: from the files);
// it runs on the worker, and what it throws is a reading that failed.
using TableReader = std::function<QHash<QString, QString>(const QStringList &paths)>;
void setTableReaderForTests(TableReader reader);

} // namespace EmojiNames
