#include "ui/widgets/emoji_names.h"

#include "core/log/debug_logger.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace {
std::optional<QStringList> &filesForTests()
{
    static std::optional<QStringList> files;
    return files;
}

// CLDR writes its sequences without the emoji presentation selector; the catalog with it.
QString keyOf(const QString &emoji)
{
    QString key = emoji;
    key.remove(QChar(0xFE0F));
    return key;
}

// The "tts" annotations of one table, added to names; false when there is no such file.
bool readTable(const QString &path, QHash<QString, QString> &names)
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
            names.insert(keyOf(cp), name);
        }
    }
    if (xml.hasError()) {
        DebugLogger::instance().log(QStringLiteral("絵文字: 日本語名の表を読めません path=") + path
                                    + QStringLiteral(" error=") + xml.errorString());
    }
    return true;
}

// The names, read on first use.
std::optional<QHash<QString, QString>> &table()
{
    static std::optional<QHash<QString, QString>> names;
    return names;
}

const QHash<QString, QString> &names()
{
    if (!table()) {
        QHash<QString, QString> read;
        int files = 0;
        for (const QString &path : EmojiNames::tableFiles()) {
            files += readTable(path, read) ? 1 : 0;
        }
        if (files == 0) {
            DebugLogger::instance().log(QStringLiteral("絵文字: 日本語名の表がありません。Unicode の英語名を使います"));
        }
        table() = std::move(read);
    }
    return *table();
}
} // namespace

namespace EmojiNames {

QString japanese(const QString &emoji, const QString &otherwise) { return names().value(keyOf(emoji), otherwise); }

QStringList tableFiles()
{
    if (filesForTests()) {
        return *filesForTests();
    }
    return {QStringLiteral("/usr/share/unicode/cldr/common/annotations/ja.xml"),
            QStringLiteral("/usr/share/unicode/cldr/common/annotationsDerived/ja.xml")};
}

void setTableFilesForTests(std::optional<QStringList> files)
{
    filesForTests() = std::move(files);
    table().reset();
}

} // namespace EmojiNames
