#include "fake_file_picker.h"
#include "late_fifo.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/downloads.h"

#include <QFile>
#include <QTest>

namespace {
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// "名前を付けて保存" of a downloaded file: the copy runs off the UI thread, so a large file (or one
// on a slow disk) never holds the window up.
class TestDownloadsSaveAs : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnv::reset(); }

    void theWindowAnswersWhileTheCopyRuns()
    {
        FakeFilePicker &picker = FakeFilePicker::install();
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>(i * 31);
        }
        LateFifo slow(TestEnv::homeDir() + QStringLiteral("/見積書.pdf"), content);
        QVERIFY(slow.made());
        const QString target = TestEnv::homeDir() + QStringLiteral("/コピー.pdf");
        picker.setSaveAnswer(target);
        QVERIFY(TestEnv::await(Downloads::saveAs(nullptr, slow.path()), 30000));
        QVERIFY(slow.uiRanWhileReading());
        QCOMPARE(picker.suggestedSaveNames(), QStringList{"見積書.pdf"});
        QCOMPARE(contentOf(target), content);
    }

    // A copy that fails reaches the caller as before, and leaves a file already there as it was.
    void aFailedCopySaysSo()
    {
        FakeFilePicker &picker = FakeFilePicker::install();
        const QString target = TestEnv::homeDir() + QStringLiteral("/kept.txt");
        {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write("kept");
        }
        picker.setSaveAnswer(target);
        const std::optional<QString> error =
            TestEnv::awaitError(Downloads::saveAs(nullptr, TestEnv::homeDir() + QStringLiteral("/missing.txt")));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("ファイルを保存できませんでした")), qPrintable(*error));
        QCOMPARE(contentOf(target), QByteArray("kept"));
    }

    void cancelledSavesNothing()
    {
        FakeFilePicker &picker = FakeFilePicker::install();
        picker.setSaveAnswer(std::nullopt);
        QVERIFY(!TestEnv::await(Downloads::saveAs(nullptr, TestEnv::homeDir() + QStringLiteral("/any.txt"))));
    }
};

APP_TEST(TestDownloadsSaveAs);

#include "test_downloads.moc"
