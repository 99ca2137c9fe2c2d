#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// The application's one log: "logs/fernio_sip.log" under the application-support folder, kept
// small by rotation into one ".1" backup, and read back whole by the feedback form. Every entry
// also goes to the developer console. Until init() has succeeded, entries reach the console only.
class DebugLogger {
public:
    static DebugLogger &instance();

    static constexpr qint64 sizeLimit = 4194304;
    // The most characters of a text from outside (the hub, a peer) that one entry quotes.
    static constexpr qsizetype outsideTextLimit = 300;

    // Prepares the folder and its files. Never throws.
    QCoro::Task<> init();
    // Prepares the folder under an explicit application-support path (tests).
    QCoro::Task<> initAt(const QString &appSupportDir);

    // Writes one entry. Never throws.
    void log(const QString &message);
    void log(const QString &message, const QString &error, const QString &stackTrace = {});
    void log(const QString &message, const std::exception &error, const QString &stackTrace = {});
    void log(const QString &message, const std::exception_ptr &error, const QString &stackTrace = {});

    // The backup's text followed by the current file's text; empty before a successful init.
    // Throws when a file exists but cannot be opened. The files are read on a worker thread.
    QCoro::Task<QString> readAll();

    // The "logs" folder, none until init has succeeded.
    std::optional<QString> logDirectory() const { return m_logDirectory; }

    // One entry as written to the file (with its trailing line break).
    static QString formatEntry(const QDateTime &time, const QString &message, const std::optional<QString> &error,
                               const QString &stackTrace);
    static QString formatTime(const QDateTime &time);
    // A text that came from outside, fit to be quoted in an entry: on one line (line breaks and
    // other control characters written as escapes) and cut to its first outsideTextLimit
    // characters, followed by its whole length, when it is longer.
    static QString outsideText(const QString &text);

    // Test support: back to the console-only state, and a record of every message logged
    // (message and "  ERROR: " error, without time), whether or not a file is open.
    void resetForTests();
    QStringList recentForTests() const { return m_recent; }
    void clearRecentForTests() { m_recent.clear(); }
    void setRecordForTests(bool record) { m_record = record; }
    // True when some logged message so far contains the text.
    bool loggedForTests(const QString &fragment) const;

private:
    DebugLogger() = default;
    void write(const QString &message, const std::optional<QString> &error, const QString &stackTrace);
    void append(const QString &entry);
    void rotateIfNeeded();

    std::optional<QString> m_logDirectory;
    QString m_file;
    QString m_backupFile;
    QStringList m_recent;
    bool m_record = false;
};
