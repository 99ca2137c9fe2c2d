#include "ui/widgets/emoji_names.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "platform/off_thread.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace {
std::optional<QStringList> &filesForTests()
{
    static std::optional<QStringList> files;
    return files;
}

EmojiNames::TableReader &readerForTests()
{
    static EmojiNames::TableReader reader;
    return reader;
}

// CLDR writes its sequences without the emoji presentation selector; the catalog with it.
QString keyOf(const QString &emoji)
{
    QString key = emoji;
    key.remove(QChar(0xFE0F));
    return key;
}

// What reading the tables gave: the names, how many tables were there, and the log lines of the
// tables that could not be read (logged on the UI thread).
struct Read {
    QHash<QString, QString> names;
    int files = 0;
    QStringList problems;
};

// The "tts" annotations of one table, added to the names; false when there is no such file.
bool readTable(const QString &path, Read &read)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("annotation")
            || xml.attributes().value(QLatin1String("type")) != QLatin1String("tts")) {
            continue;
        }
        const QString cp = xml.attributes().value(QLatin1String("cp")).toString();
        const QString name = xml.readElementText().trimmed();
        if (!cp.isEmpty() && !name.isEmpty()) {
            read.names.insert(keyOf(cp), name);
        }
    }
    if (xml.hasError()) {
        read.problems << QStringLiteral("絵文字: 日本語名の表を読めません path=") + path + QStringLiteral(" error=")
                             + xml.errorString();
    }
    return true;
}

Read readTables(const QStringList &paths)
{
    Read read;
    for (const QString &path : paths) {
        read.files += readTable(path, read) ? 1 : 0;
    }
    return read;
}

// The names once read, and the reading under way. A reading started before the tables were
// replaced (tests) brings nothing in.
struct Table {
    std::optional<QHash<QString, QString>> names;
    bool reading = false;
    int generation = 0;
};

Table &table()
{
    static Table t;
    return t;
}

QCoro::Task<> load()
{
    Table &t = table();
    const int generation = t.generation;
    const QStringList paths = EmojiNames::tableFiles();
    // Some hundred kilobytes of XML: more than a frame's worth of work on the UI thread.
    const auto reading = [paths, reader = readerForTests()] {
        if (!reader) {
            return readTables(paths);
        }
        Read read;
        read.names = reader(paths);
        read.files = static_cast<int>(paths.size());
        return read;
    };
    Read read;
    try {
        read = co_await runOffThread(reading);
    } catch (const std::exception &error) {
        // (A worker that could not be had, memory run out: the next name asked for tries again.)
        if (generation == t.generation) {
            DebugLogger::instance().log(
                QStringLiteral("絵文字: 日本語名の表を読めませんでした。次に名前を求められたときにもう一度読みます"),
                error);
            t.reading = false;
        }
        co_return;
    }
    if (generation != t.generation) {
        co_return;
    }
    for (const QString &problem : std::as_const(read.problems)) {
        DebugLogger::instance().log(problem);
    }
    if (read.files == 0) {
        DebugLogger::instance().log(QStringLiteral("絵文字: 日本語名の表がありません。Unicode の英語名を使います"));
    }
    t.names = std::move(read.names);
    t.reading = false;
    EmojiNames::loaded().raise();
}
} // namespace

namespace EmojiNames {

QString japanese(const QString &emoji, const QString &otherwise)
{
    Table &t = table();
    if (t.names) {
        return t.names->value(keyOf(emoji), otherwise);
    }
    if (!t.reading) {
        t.reading = true;
        fireAndForget(TASK_LABEL(EmojiNames::japanese), load());
        // (A worker that was done before it was awaited has brought the names in already.)
        if (t.names) {
            return t.names->value(keyOf(emoji), otherwise);
        }
    }
    return otherwise;
}

bool isLoaded() { return table().names.has_value(); }

Counter &loaded()
{
    static auto *counter = new Counter();
    return *counter;
}

QStringList tableFiles()
{
    if (filesForTests()) {
        return *filesForTests();
    }
    return {QStringLiteral("/usr/share/unicode/cldr/common/annotations/ja.xml"),
            QStringLiteral("/usr/share/unicode/cldr/common/annotationsDerived/ja.xml")};
}

void setTableReaderForTests(TableReader reader) { readerForTests() = std::move(reader); }

void setTableFilesForTests(std::optional<QStringList> files)
{
    filesForTests() = std::move(files);
    Table &t = table();
    t.names.reset();
    t.reading = false;
    ++t.generation;
}

} // namespace EmojiNames
