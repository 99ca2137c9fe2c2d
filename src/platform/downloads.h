#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The one place files downloaded from the hub land, and the one way they are opened. Names and
// bytes come from other people (any room member), so:
// - the folder is private to the user (0700, under the cache location, never a link);
// - names are cleaned (last component only, no control or bidi characters, no characters that
//   are special in file names, no reserved device names, a length cap) and never reused: a name
//   already there gets " (2)", " (3)", ...;
// - files are created exclusively (never through a link, never over another file), without the
//   execute bit;
// - only passive types (documents, pictures, text, sound and video) are handed to the desktop's
//   default application; anything else is offered for saving elsewhere instead.
class Downloads {
public:
    // The private folder, created when missing. Throws AppException when it cannot be made
    // private (a link, another owner, no permission).
    static QString folder();

    // The name a file of that given name is saved under (before making it unique).
    static QString sanitizedName(const QString &name);
    // Saves the bytes as a new file in the folder and returns its path. Throws AppException.
    static QString save(const QString &name, const QByteArray &bytes);

    // Whether a file of that name may be opened with the default application directly.
    static bool opensDirectly(const QString &fileName);
    // Opens a saved file with the default application (UrlLauncher), only when its type may be
    // opened directly; false when not, or when the desktop refused.
    static bool open(const QString &path);
    // Asks where to keep a copy (the platform's save dialog) and copies the saved file there
    // (copyTo, on a worker thread: the window keeps answering); false when cancelled. Throws
    // AppException when the copy failed. The context is not touched once the dialog has answered,
    // so it may go while the copy runs.
    static QCoro::Task<bool> saveAs(QWidget *context, QString path);
    // Copies the file to target, replacing a file of that name only once the whole copy is
    // written. Throws AppException when it failed; a file already at target is then left as it
    // was.
    static void copyTo(const QString &source, const QString &target);

    // Test control: the folder to use instead of the cache location (none restores it).
    static void setFolderForTests(std::optional<QString> folder);
};
