#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

// What the user is asked to pick.
struct FilePickOptions {
    QString title;
    // Name filters of the dialog, e.g. "画像 (*.png *.jpg)".
    QStringList nameFilters;
    // Several files may be chosen at once.
    bool multiple = false;
};

// One picked file, its content read into memory.
struct PickedFile {
    QString path;
    QString fileName; // without its folder
    QByteArray bytes;
};

// Shows the platform's file-open dialog. Implementations must not block the main window: the
// dialog is shown without a modal or nested event loop, so an incoming call stays answerable.
class FilePickerBackend {
public:
    virtual ~FilePickerBackend() = default;
    // The chosen paths; none when the dialog was cancelled or closed.
    virtual QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *context, FilePickOptions options) = 0;
    // Where to save a file, offered under suggestedName; none when cancelled or closed.
    virtual QCoro::Task<std::optional<QString>> pickSavePath(QWidget *context, FilePickOptions options,
                                                             QString suggestedName) = 0;
};

// A non-modal QFileDialog, shown with show() over the context's window and awaited through its
// signals. It opens in startFolder(); its texts are Japanese once QtTranslations are installed.
class DialogFilePickerBackend : public FilePickerBackend {
public:
    // The user's Pictures folder when there is one, else the home folder.
    static QString startFolder();

    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *context, FilePickOptions options) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QWidget *context, FilePickOptions options,
                                                     QString suggestedName) override;
};

class FilePicker {
public:
    // One existing file. None when the dialog is cancelled, returns no file, or the first file's
    // content cannot be read.
    static QCoro::Task<std::optional<PickedFile>> pickOne(QWidget *context, FilePickOptions options);
    // A path to save to (the platform's save dialog); none when cancelled.
    static QCoro::Task<std::optional<QString>> pickSavePath(QWidget *context, FilePickOptions options,
                                                            QString suggestedName);

    // Replaces the backend (tests: a scripted one; none: the desktop's dialog through its portal,
    // else Qt's). Returns the installed backend.
    static FilePickerBackend *setBackend(std::unique_ptr<FilePickerBackend> backend);
    static FilePickerBackend *backend();
};
