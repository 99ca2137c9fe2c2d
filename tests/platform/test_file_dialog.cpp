/*
 * Opens Qt's own file dialog through DialogFilePickerBackend and checks the folder it starts in
 * and its Japanese texts. openDialog() starts the pick as a detached coroutine, which waits while
 * the dialog is up. The test then inspects the dialog, rejects it and polls the shared Pick until
 * the coroutine has stored its result. Without the reject the pick would stay pending and done
 * would never become true.
 */
#include "test_env.h"
#include "test_registry.h"

#include "platform/file_picker.h"
#include "platform/qt_translations.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
// Held by shared_ptr on both sides, so the coroutine can still write to it when a failed check
// ends the test early. done is separate because empty paths also stand for a cancelled pick.
struct Pick {
    bool done = false;
    std::optional<QStringList> paths;
};

// Opens Qt's file dialog over the context and returns it (null when it does not come).
QFileDialog *openDialog(QWidget &context, const std::shared_ptr<Pick> &pick)
{
    // Captures nothing: parameters are copied into the coroutine's frame, while captures would
    // live in this lambda object, which is gone once openDialog() returns.
    auto run = [](QWidget *c, std::shared_ptr<Pick> out) -> QCoro::Task<> {
        DialogFilePickerBackend backend;
        FilePickOptions options;
        options.title = QStringLiteral("画像を選択");
        options.nameFilters = {QStringLiteral("画像 (*.png)")};
        out->paths = co_await backend.pickFiles(c, std::move(options));
        out->done = true;
    };
    fireAndForget(QStringLiteral("test.pick"), run(&context, pick));
    // The task runs at once up to its first suspension, so a dialog created by then is already
    // found here among the context's children.
    return context.findChild<QFileDialog *>();
}

// Resolves symbolic links, so a home reached through a linked folder still compares equal to the
// dialog's path.
QString canonical(const QString &path) { return QDir(path).canonicalPath(); }
} // namespace

// Qt's own file dialog (where no desktop portal answers) opens in the user's folders and reads
// in Japanese.
class TestFileDialog : public QObject {
    Q_OBJECT
    QString pictures() const { return TestEnv::homeDir() + QStringLiteral("/Pictures"); }

private slots:
    void opensInTheUsersFolder_data()
    {
        QTest::addColumn<bool>("havePictures");
        QTest::newRow("the Pictures folder") << true;
        QTest::newRow("home without one") << false;
    }
    void opensInTheUsersFolder()
    {
        QFETCH(bool, havePictures);
        // Removed for both rows, since an earlier row or test may have left the folder behind.
        QDir(pictures()).removeRecursively();
        if (havePictures) {
            QVERIFY(QDir().mkpath(pictures()));
        }
        QWidget context;
        context.show();
        auto pick = std::make_shared<Pick>();
        QPointer<QFileDialog> dialog = openDialog(context, pick);
        QVERIFY(dialog);
        QCOMPARE(canonical(dialog->directory().path()), canonical(havePictures ? pictures() : TestEnv::homeDir()));
        dialog->reject();
        QTRY_VERIFY(pick->done);
        // Cancelling gives no value at all, not an empty list.
        QVERIFY(!pick->paths.has_value());
    }

    void textsInJapanese()
    {
        QVERIFY(QtTranslations::install());
        // The type of a folder: Qt 6 asks for it under a context its Japanese catalogue lacks.
        QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                 QStringLiteral("フォルダ"));
        QVERIFY(QDir().mkpath(pictures() + QStringLiteral("/旅行")));
        QWidget context;
        context.show();
        auto pick = std::make_shared<Pick>();
        QPointer<QFileDialog> dialog = openDialog(context, pick);
        QVERIFY(dialog);
        auto *model = dialog->findChild<QFileSystemModel *>();
        QVERIFY(model);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名前"));
        // QFileSystemModel's columns are name, size, type and date, so 2 is the type.
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("タイプ"));
        // The folder's row in the type column, once the model has read the folder.
        QTRY_COMPARE(model->index(pictures() + QStringLiteral("/旅行"), 2).data().toString(),
                     QStringLiteral("フォルダ"));
        dialog->resize(640, 420);
        // Lets the resize and its layout take effect before the picture is taken.
        TestEnv::drainEvents();
        Screenshots::save(dialog, QStringLiteral("qt_file_dialog"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
        // Only the start is compared, so a shortcut hint after the word does not matter.
        QVERIFY(buttons->button(QDialogButtonBox::Open)->text().startsWith(QStringLiteral("開く")));
        dialog->reject();
        QTRY_VERIFY(pick->done);
    }
};

APP_TEST(TestFileDialog);

#include "test_file_dialog.moc"
