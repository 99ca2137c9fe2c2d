/*
 * Lets callers pick files or a save path through one installed backend, the portal's by default,
 * and implements another on a non-modal QFileDialog. FilePicker forwards to the installed backend,
 * and pickOne also reads the chosen file into memory. In the dialog backend, makeDialog prepares
 * the dialog, the calling method sets its modes, and awaitChoice shows it and suspends until a
 * signal brings the result.
 */
#include "platform/file_picker.h"

#include "base/one_shot.h"
#include "platform/portal_file_picker.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {
std::unique_ptr<FilePickerBackend> &installed()
{
    static std::unique_ptr<FilePickerBackend> backend = std::make_unique<PortalFilePickerBackend>();
    return backend;
}
} // namespace

QString DialogFilePickerBackend::startFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt may name a Pictures folder that does not exist, so it is used only when it is really a
    // directory.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) {
        return pictures;
    }
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

namespace {
QPointer<QFileDialog> makeDialog(QWidget *context, const FilePickOptions &options)
{
    QWidget *window = context ? context->window() : nullptr;
    // In the user's own folders, never in the folder the process happened to start in.
    QPointer<QFileDialog> dialog = new QFileDialog(window, options.title, DialogFilePickerBackend::startFolder());
    if (!options.nameFilters.isEmpty()) {
        dialog->setNameFilters(options.nameFilters);
    }
    // Not modal: the main window (and a call ringing in it) stays usable while the dialog is open.
    dialog->setWindowModality(Qt::NonModal);
    // The dialog deletes itself after closing, which is why it is held by QPointer and must not be
    // used once awaitChoice has returned.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// The chosen paths once the dialog has closed; none when it was cancelled or went away.
QCoro::Task<std::optional<QStringList>> awaitChoice(QPointer<QFileDialog> dialog)
{
    // Shared with both handlers, so it stays valid for whichever runs last. On a normal close
    // finished fires before the dialog is deleted, so the user's answer is set before the
    // destroyed handler offers none.
    auto result = std::make_shared<OneShot<std::optional<QStringList>>>();
    QObject::connect(dialog.data(), &QFileDialog::finished, dialog.data(), [result, dialog](int code) {
        if (code == QDialog::Accepted && dialog) {
            result->set(dialog->selectedFiles());
        } else {
            result->set(std::nullopt);
        }
    });
    // Gone without an answer (its window closed): nothing was picked.
    QObject::connect(dialog.data(), &QObject::destroyed, [result] { result->set(std::nullopt); });
    // Shown only after both handlers are connected, so that no answer can be missed.
    dialog->show();
    auto picked = co_await *result;
    co_return picked;
}
} // namespace

QCoro::Task<std::optional<QStringList>> DialogFilePickerBackend::pickFiles(QWidget *context, FilePickOptions options)
{
    QPointer<QFileDialog> dialog = makeDialog(context, options);
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    co_return co_await awaitChoice(dialog);
}

QCoro::Task<std::optional<QString>> DialogFilePickerBackend::pickSavePath(QWidget *context, FilePickOptions options,
                                                                          QString suggestedName)
{
    QPointer<QFileDialog> dialog = makeDialog(context, options);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    const std::optional<QStringList> paths = co_await awaitChoice(dialog);
    if (!paths || paths->isEmpty() || paths->first().isEmpty()) {
        co_return std::nullopt;
    }
    const QString path = paths->first();
    co_return path;
}

QCoro::Task<std::optional<PickedFile>> FilePicker::pickOne(QWidget *context, FilePickOptions options)
{
    auto pick = backend()->pickFiles(context, std::move(options));
    const std::optional<QStringList> paths = co_await std::move(pick);
    if (!paths || paths->isEmpty() || paths->first().isEmpty()) {
        co_return std::nullopt;
    }
    const QString path = paths->first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    PickedFile picked;
    picked.path = path;
    picked.fileName = QFileInfo(path).fileName();
    picked.bytes = file.readAll();
    // readAll returns whatever it got, so a read that broke off midway shows only in error().
    // Partial content is dropped.
    if (file.error() != QFileDevice::NoError) {
        co_return std::nullopt;
    }
    co_return picked;
}

QCoro::Task<std::optional<QString>> FilePicker::pickSavePath(QWidget *context, FilePickOptions options,
                                                             QString suggestedName)
{
    co_return co_await backend()->pickSavePath(context, std::move(options), std::move(suggestedName));
}

FilePickerBackend *FilePicker::setBackend(std::unique_ptr<FilePickerBackend> backend)
{
    // A null argument installs a new portal backend, so backend() never returns null. The previous
    // backend is destroyed here, and pointers to it obtained earlier are no longer valid.
    installed() = backend ? std::move(backend) : std::make_unique<PortalFilePickerBackend>();
    return installed().get();
}

FilePickerBackend *FilePicker::backend() { return installed().get(); }
