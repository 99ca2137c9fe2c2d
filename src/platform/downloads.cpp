/*
 * Stores downloaded bytes in a private folder under cleaned, unused names, and decides which files
 * may be opened or copied out. save calls folder, which checks the directory again each time, then
 * sanitizedName, then writeNew, whose exclusive creation settles whether a name is free.
 * opensDirectly cleans the name in the same way before it looks at the extension. saveAs asks for
 * a target and has copyTo run on a worker thread. Failures to store or copy throw AppException,
 * while open reports a refusal as false.
 */
#include "platform/downloads.h"

#include "base/app_exception.h"
#include "platform/file_picker.h"
#include "platform/off_thread.h"
#include "platform/url_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {
constexpr int maxNameLength = 120;

std::optional<QString> &folderOverride()
{
    static std::optional<QString> folder;
    return folder;
}

bool isStripped(QChar c)
{
    // Control characters and format characters (the bidi overrides and marks among them).
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isReservedDeviceName(const QString &stem)
{
    // Anchored at both ends, so "CON" and "com1" match but "console" does not.
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(stem).hasMatch();
}

// The name split into stem and extension (with its dot); the extension only when it is short.
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension, and an extension has at most 16 characters including its
    // dot. "archive.tar.gz" splits into "archive.tar" and ".gz".
    if (dot <= 0 || name.size() - dot > 16) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

void ensurePrivate(const QString &path)
{
    const QFileInfo info(path);
    // Tested first because exists() and isDir() follow links: a link to a folder would pass both,
    // and a dangling link would look like a missing folder.
    if (info.isSymLink()) {
        throw AppException(QStringLiteral("ダウンロード先のフォルダがリンクです: ") + path);
    }
    if (!info.exists()) {
        // Missing parents get default permissions; only the last folder is created for the owner
        // alone. The isDir() check afterwards, not mkdir's result, decides, so a folder that
        // appeared in the meantime is accepted too.
        QDir().mkpath(info.absolutePath());
        QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!QFileInfo(path).isDir()) {
            throw AppException(QStringLiteral("ダウンロード先のフォルダを作れません: ") + path);
        }
    } else if (!info.isDir()) {
        throw AppException(QStringLiteral("ダウンロード先がフォルダではありません: ") + path);
    }
#ifdef Q_OS_UNIX
    struct stat st {};
    // lstat does not follow a link at the end of the path, so this also catches one put there
    // since the check above. Another user's folder is refused because its owner could change the
    // permissions again.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw AppException(QStringLiteral("ダウンロード先のフォルダを使えません: ") + path);
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        throw AppException(QStringLiteral("ダウンロード先のフォルダを非公開にできません: ") + path);
    }
#endif
}

// Creates the file exclusively (failing when anything, a link included, has that name) with
// read and write for the owner only. False when the name is taken.
bool writeNew(const QString &path, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Only a taken name lets save try the next candidate. Other errors, such as a missing
        // permission, would hit those as well, so they throw.
        if (errno == EEXIST) {
            return false;
        }
        throw AppException(QStringLiteral("ファイルを保存できません: ") + QString::fromLocal8Bit(strerror(errno)));
    }
    QFile file;
    // With AutoCloseHandle the descriptor belongs to file once open succeeds; until then it has to
    // be closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppException(QStringLiteral("ファイルを保存できません"));
    }
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        // The failed open does not say why, so a taken name is recognised by looking afterwards.
        // isSymLink covers a dangling link, for which exists is false.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            return false;
        }
        throw AppException(QStringLiteral("ファイルを保存できません: ") + file.errorString());
    }
#endif
    // flush hands Qt's buffer to the system, so that a full disk shows up here and not unnoticed
    // in close. The partial file is then removed.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(path);
        throw AppException(QStringLiteral("ファイルを保存できません"));
    }
    file.close();
    return true;
}
} // namespace

QString Downloads::folder()
{
    // A test folder passes through ensurePrivate too, so on Unix it also ends up with mode 0700.
    QString path = folderOverride().value_or(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                             + QStringLiteral("/downloads"));
    ensurePrivate(path);
    return path;
}

QString Downloads::sanitizedName(const QString &name)
{
    QString base = name;
    // Both separators count on every platform: "a/b\c.txt" becomes "c.txt".
    const qsizetype slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) {
        base = base.mid(slash + 1);
    }
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : std::as_const(base)) {
        if (isStripped(c)) {
            continue;
        }
        static const QString special = QStringLiteral("<>:\"/\\|?*");
        clean.append(special.contains(c) ? QLatin1Char('_') : c);
    }
    clean = clean.trimmed();
    // Removing a dot can expose a space and the reverse, hence one loop for both: "a. ." becomes
    // "a".
    while (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' '))) {
        clean.chop(1);
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
        return QStringLiteral("download");
    }
    // A leading dot would hide the file on Unix, and a leading dash could be read as a
    // command-line option.
    if (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char('-'))) {
        clean.prepend(QLatin1Char('_'));
    }
    auto [stem, extension] = splitExtension(clean);
    // Windows looks only at the part before the first dot, so "con.tar.gz" has to become
    // "_con.tar.gz" although its stem here is "con.tar".
    if (isReservedDeviceName(stem.section(QLatin1Char('.'), 0, 0))) {
        stem.prepend(QLatin1Char('_'));
    }
    // The stem gives way so that the extension survives: with ".pdf", a stem of 200 characters is
    // cut to 116.
    if (stem.size() + extension.size() > maxNameLength) {
        stem = stem.left(std::max<qsizetype>(1, maxNameLength - extension.size()));
        // Never cut a surrogate pair in two.
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) {
            stem.chop(1);
        }
    }
    return stem + extension;
}

QString Downloads::save(const QString &name, const QByteArray &bytes)
{
    const QString dir = folder();
    const auto [stem, extension] = splitExtension(sanitizedName(name));
    // Tries "report.pdf", then "report (2).pdf" and so on. Creating the file is itself the test
    // for a free name, so two saves at the same time cannot end up sharing one.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate =
            n == 1 ? stem + extension : stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
        QString path = dir + QLatin1Char('/') + candidate;
        if (writeNew(path, bytes)) {
#ifdef Q_OS_WIN
            // The system's own checks of downloaded files apply to it (zone: the Internet).
            QFile zone(path + QStringLiteral(":Zone.Identifier"));
            // Failing to open this stream is tolerated: the file is already saved and its path is
            // still returned.
            if (zone.open(QIODevice::WriteOnly)) {
                zone.write("[ZoneTransfer]\r\nZoneId=3\r\n");
            }
#endif
            return path;
        }
    }
    throw AppException(QStringLiteral("ファイルを保存できません: 同じ名前のファイルが多すぎます"));
}

bool Downloads::opensDirectly(const QString &fileName)
{
    static const QSet<QString> passive{
        QStringLiteral("pdf"),  QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
        QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("bmp"),  QStringLiteral("heic"),
        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("txt"),  QStringLiteral("csv"),
        QStringLiteral("mp3"),  QStringLiteral("wav"),  QStringLiteral("m4a"),  QStringLiteral("aac"),
        QStringLiteral("ogg"),  QStringLiteral("mp4"),  QStringLiteral("mov"),  QStringLiteral("m4v"),
        QStringLiteral("webm"), QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
        QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp"),
    };
    const QString name = sanitizedName(fileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension counts, in any case: "photo.PNG" passes, "photo.png.exe" is judged
    // as "exe", and a name without an extension is refused.
    return dot > 0 && passive.contains(name.mid(dot + 1).toLower());
}

bool Downloads::open(const QString &path)
{
    if (!opensDirectly(QFileInfo(path).fileName())) {
        return false;
    }
    return UrlLauncher::open(QUrl::fromLocalFile(path));
}

void Downloads::copyTo(const QString &source, const QString &target)
{
    const QString failed = QStringLiteral("ファイルを保存できませんでした: ");
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw AppException(failed + in.errorString());
    }
    // Written to a temporary file beside the target, which takes the target's place only once
    // everything is written: a copy that fails leaves a file already there as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        throw AppException(failed + out.errorString());
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        // A negative count is an error and zero is the end of the file; mixing them up would
        // commit a truncated copy.
        if (read < 0) {
            out.cancelWriting();
            throw AppException(failed + in.errorString());
        }
        if (read == 0) {
            break;
        }
        if (out.write(buffer.constData(), read) != read) {
            // Taken before cancelWriting so that the message still describes the failed write.
            const QString reason = out.errorString();
            out.cancelWriting();
            throw AppException(failed + reason);
        }
    }
    if (!out.commit()) {
        throw AppException(failed + out.errorString());
    }
}

QCoro::Task<bool> Downloads::saveAs(QWidget *context, QString path)
{
    FilePickOptions options;
    options.title = QStringLiteral("名前を付けて保存");
    const std::optional<QString> target =
        co_await FilePicker::pickSavePath(context, std::move(options), QFileInfo(path).fileName());
    if (!target) {
        co_return false;
    }
    // A large file takes long to copy: off the UI thread, with the same rules (copyTo).
    const auto copy = [source = std::move(path), to = *target] { copyTo(source, to); };
    // copy owns both path strings and refers to neither context nor local variables, so the worker
    // does not depend on them.
    co_await runOffThread(copy);
    co_return true;
}

void Downloads::setFolderForTests(std::optional<QString> folder) { folderOverride() = std::move(folder); }
