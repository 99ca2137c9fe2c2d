/*
 * Sends each log entry to the console and, once a log file has been set up, appends it to that
 * file as well. The log() overloads turn their error into text and meet in write(), which formats
 * the entry and passes it to append(); append() first lets rotateIfNeeded() replace a full file.
 * m_file decides the mode: while it is empty, entries stop at the console and readAll() gives an
 * empty text. The file is not held open between entries, so each append opens and flushes it anew.
 */
#include "core/log/debug_logger.h"

#include "platform/private_files.h"

#include "base/app_exception.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include "base/clock.h"

DebugLogger &DebugLogger::instance()
{
    static DebugLogger logger;
    return logger;
}

QString DebugLogger::formatTime(const QDateTime &time)
{
    // Qt keeps milliseconds only, so the microsecond digits never appear.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// The error stays on the message's line, while the stack trace starts on a line of its own. The
// closing line break keeps the next appended entry apart from this one.
QString DebugLogger::formatEntry(const QDateTime &time, const QString &message, const std::optional<QString> &error,
                                 const QString &stackTrace)
{
    QString entry = formatTime(time) + QStringLiteral(" [FernioSIP] ") + message;
    if (error) {
        entry += QStringLiteral("  ERROR: ") + *error;
    }
    if (!stackTrace.isEmpty()) {
        entry += QLatin1Char('\n') + stackTrace;
    }
    entry += QLatin1Char('\n');
    return entry;
}

QString DebugLogger::outsideText(const QString &text)
{
    qsizetype kept = std::min(text.size(), outsideTextLimit);
    // A character outside the basic plane takes two QChars. When the cut at 300 would fall between
    // them, the last kept unit is the high half, so kept drops to 299.
    if (kept < text.size() && kept > 0 && text.at(kept - 1).isHighSurrogate()) {
        --kept; // never half of a character
    }
    QString out;
    out.reserve(kept + 32);
    for (qsizetype i = 0; i < kept; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    // The length given is that of the raw text before escaping: of 450 plain characters the first
    // 300 are quoted, followed by the number 450.
    if (kept < text.size()) {
        out += QStringLiteral("…（全 ") + QString::number(text.size()) + QStringLiteral(" 文字）");
    }
    return out;
}

QCoro::Task<> DebugLogger::init()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    co_await initAt(base);
}

QCoro::Task<> DebugLogger::initAt(const QString &appSupportDir)
{
    try {
        if (appSupportDir.isEmpty()) {
            throw AppException(QStringLiteral("application-support directory unavailable"));
        }
        const QString folder = appSupportDir + QStringLiteral("/logs");
        // The application's data folder and the logs are the user's alone.
        PrivateFiles::makeFolder(appSupportDir);
        if (!PrivateFiles::makeFolder(folder)) {
            throw AppException(QStringLiteral("cannot create ") + folder);
        }
        const QString file = folder + QStringLiteral("/fernio_sip.log");
        // A folder or other non-file under the log's name must fail here, not on every write.
        if (!QFileInfo(file).isFile()) {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
                throw AppException(QStringLiteral("cannot create ") + file + QStringLiteral(": ") + f.errorString());
            }
        }
        PrivateFiles::restrictFile(file);
        // Set only when the folder and the file are both ready, so logDirectory() and writing to
        // the file become available together. The catch below clears all three members, so a
        // failed repeat call also falls back to the console.
        m_logDirectory = folder;
        m_file = file;
        m_backupFile = file + QStringLiteral(".1");
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("DebugLogger init failed: ") + errorText(e);
        m_logDirectory.reset();
        m_file.clear();
        m_backupFile.clear();
    }
    co_return;
}

void DebugLogger::log(const QString &message) { write(message, std::nullopt, {}); }

void DebugLogger::log(const QString &message, const QString &error, const QString &stackTrace)
{
    write(message, error, stackTrace);
}

void DebugLogger::log(const QString &message, const std::exception &error, const QString &stackTrace)
{
    write(message, errorText(error), stackTrace);
}

void DebugLogger::log(const QString &message, const std::exception_ptr &error, const QString &stackTrace)
{
    // A null pointer carries no error to describe, so the entry gets no "ERROR:" part but keeps
    // its stack trace.
    if (!error) {
        write(message, std::nullopt, stackTrace);
        return;
    }
    write(message, errorText(error), stackTrace);
}

// Exceptions from append() end here. They are reported through qWarning() and not through log(),
// which would lead straight back into this method.
void DebugLogger::write(const QString &message, const std::optional<QString> &error, const QString &stackTrace)
{
    try {
        QString console = message;
        if (error) {
            console += QStringLiteral("  ERROR: ") + *error;
        }
        // Recorded before the stack trace is added, and before the return for an unset file, so
        // console-only entries are recorded too.
        if (m_record) {
            m_recent << console;
        }
        if (!stackTrace.isEmpty()) {
            console += QLatin1Char('\n') + stackTrace;
        }
        qDebug().noquote() << console;
        if (m_file.isEmpty()) {
            return;
        }
        // Entries are appended at once, on the UI thread, so they reach the file in call order.
        append(formatEntry(Clock::now(), message, error, stackTrace));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("DebugLogger write failed: ") + errorText(e);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("DebugLogger write failed: unknown error");
    }
}

void DebugLogger::rotateIfNeeded()
{
    if (m_file.isEmpty()) {
        return;
    }
    QFileInfo info(m_file);
    // The log may have disappeared since init. The folder and file are then made again and the
    // file restricted here, before append() opens it.
    if (!info.isFile()) {
        PrivateFiles::makeFolder(info.absolutePath());
        QFile f(m_file);
        f.open(QIODevice::WriteOnly | QIODevice::Append);
        PrivateFiles::restrictFile(m_file);
        return;
    }
    // The size is tested before the new entry is added, so an entry can carry the file past the
    // limit: at 4194303 bytes one more is still appended, and the call after it rotates.
    if (info.size() < sizeLimit) {
        return;
    }
    if (!m_backupFile.isEmpty()) {
        // QFile::rename() does not overwrite an existing file, so the old backup has to go first.
        if (QFileInfo(m_backupFile).isFile()) {
            QFile::remove(m_backupFile);
        }
        QFile::rename(m_file, m_backupFile);
    }
    // After the rename the log's name is free, and opening creates an empty file there. Being a
    // new file, it needs its access restricted again.
    QFile f(m_file);
    f.open(QIODevice::WriteOnly | QIODevice::Append);
    PrivateFiles::restrictFile(m_file);
}

void DebugLogger::append(const QString &entry)
{
    rotateIfNeeded();
    QFile f(m_file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw AppException(f.errorString());
    }
    const QByteArray bytes = entry.toUtf8();
    // A short write or a failed flush throws to write(), which reports it on the console.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        throw AppException(f.errorString());
    }
}

QCoro::Task<QString> DebugLogger::readAll()
{
    if (m_file.isEmpty()) {
        co_return QString();
    }
    QString out;
    // The backup holds the older entries, so reading it first gives the text in time order. Until
    // the first rotation there is no backup, and it is skipped.
    for (const QString &path : {m_backupFile, m_file}) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            throw AppException(QStringLiteral("cannot read ") + QFileInfo(path).fileName() + QStringLiteral(": ")
                               + f.errorString());
        }
        out += QString::fromUtf8(f.readAll());
    }
    co_return out;
}

// Forgets the paths and the recorded messages, but leaves the files on disk and the m_record
// setting as they are.
void DebugLogger::resetForTests()
{
    m_logDirectory.reset();
    m_file.clear();
    m_backupFile.clear();
    m_recent.clear();
}

// Searches only what was logged while recording was switched on and since the record was last
// cleared.
bool DebugLogger::loggedForTests(const QString &fragment) const
{
    for (const auto &line : m_recent) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}
