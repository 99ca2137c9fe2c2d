#pragma once

#include "sip/directory/directory_entry.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QObject;
class QWidget;

// What a fax screen offers for picking from the directory.
class FaxDirectoryView {
public:
    virtual ~FaxDirectoryView() = default;
    virtual void showMessage(const QString &text) = 0;
    virtual QCoro::Task<std::optional<DirectoryEntry>> pickEntry(QList<DirectoryEntry> entries) = 0;
};

// The directory entries that have a fax number, sorted by kana (or name) in UTF-16 order.
QList<DirectoryEntry> faxDirectoryEntries(const QList<DirectoryEntry> &entries);

// The organisation directory (refreshed, else cached) reduced to its fax entries.
QCoro::Task<QList<DirectoryEntry>> loadFaxDirectory();

// A bottom sheet headed heading with one row per entry ("FAX: " and its number); none when
// dismissed.
QCoro::Task<std::optional<DirectoryEntry>> pickFaxEntry(QWidget *context, QString heading,
                                                        QList<DirectoryEntry> entries);

// The message shown when no entry has a fax number.
inline const QString noFaxEntriesMessage = QStringLiteral("連絡帳に FAX 番号が登録された連絡先がありません。");

// Loads the fax entries and lets the user choose one through the view; says so when there is
// none. None also when owner went away meanwhile.
QCoro::Task<std::optional<DirectoryEntry>> chooseFaxEntry(QObject *owner, FaxDirectoryView *view);
