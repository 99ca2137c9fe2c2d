#include "test_registry.h"

#include "fuzz_entries.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Every input that once crashed a parser, or showed undefined behaviour, stays in
// fuzz/regressions/ and goes through every fuzz entry on each test run, with any compiler.
class TestFuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void everyEntryTakesEveryRegression_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("entry");
        const QDir dir(QStringLiteral(APP_SOURCE_ROOT "/fuzz/regressions"));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            for (int i = 0; i < fuzzEntries().size(); ++i) {
                QTest::newRow(qPrintable(file + QLatin1Char('/') + QLatin1String(fuzzEntries().at(i).name)))
                    << dir.filePath(file) << i;
            }
        }
    }
    void everyEntryTakesEveryRegression()
    {
        QFETCH(QString, file);
        QFETCH(int, entry);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray input = f.readAll();
        try {
            fuzzEntries().at(entry).run(input);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("escaped: ") + QString::fromUtf8(e.what())));
        }
    }
};

APP_TEST(TestFuzzRegressions);
#include "test_fuzz_regressions.moc"
