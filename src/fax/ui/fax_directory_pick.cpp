/*
 * Lets the user choose a fax recipient from the organisation's directory. chooseFaxEntry() leads
 * the way: it loads the entries, has them filtered and sorted, and passes them to the view, whose
 * screens show them with pickFaxEntry(). Nothing to offer and nothing chosen both end as an absent
 * result.
 */
#include "fax/ui/fax_directory_pick.h"

#include "base/task_util.h"

#include "base/app_exception.h"
#include "core/log/debug_logger.h"
#include "sip/directory/directory_repository.h"
#include "ui/app_icons.h"
#include "ui/option_sheet.h"

#include <algorithm>

namespace {

// An empty kana counts as none; otherwise such an entry would sort ahead of all the others.
QString sortKey(const DirectoryEntry &entry) { return entry.kana && !entry.kana->isEmpty() ? *entry.kana : entry.name; }
} // namespace

QList<DirectoryEntry> faxDirectoryEntries(const QList<DirectoryEntry> &entries)
{
    QList<DirectoryEntry> out;
    for (const auto &entry : entries) {
        if (entry.fax && !entry.fax->trimmed().isEmpty()) {
            out.append(entry);
        }
    }
    // QString's own ordering compares UTF-16 code units.
    std::stable_sort(out.begin(), out.end(),
                     [](const DirectoryEntry &a, const DirectoryEntry &b) { return sortKey(a) < sortKey(b); });
    return out;
}

QCoro::Task<QList<DirectoryEntry>> loadFaxDirectory()
{
    QList<DirectoryEntry> entries;
    try {
        const DirectorySyncOutcome outcome = co_await DirectoryRepository::refresh();
        entries = outcome.entries;
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("fax: 連絡帳の更新に失敗: ") + errorText(std::current_exception()));
    }
    // C++ allows no co_await inside a catch block, so the cached copy is loaded after it. This
    // also covers a refresh that succeeds but yields no entries.
    if (entries.isEmpty()) {
        entries = co_await DirectoryRepository::loadCached();
    }
    co_return faxDirectoryEntries(entries);
}

QCoro::Task<std::optional<DirectoryEntry>> pickFaxEntry(QWidget *context, QString heading,
                                                        QList<DirectoryEntry> entries)
{
    QList<SheetOption> options;
    const QIcon printer = appIcon(AppIcon::Fax, QColor(0x21, 0x3A, 0x70), 22);
    for (const auto &entry : entries) {
        options.append(
            SheetOption(entry.name + QStringLiteral("\nFAX: ") + entry.fax.value_or(QString()), false, false, printer));
    }
    const std::optional<int> chosen = co_await OptionSheet::pick(context, heading, options);
    // The sheet answers with a row index, and rows and entries share one order, so the index also
    // fits entries once its range is checked.
    if (!chosen || *chosen < 0 || *chosen >= entries.size()) {
        co_return std::nullopt;
    }
    co_return entries.at(*chosen);
}

QCoro::Task<std::optional<DirectoryEntry>> chooseFaxEntry(QObject *owner, FaxDirectoryView *view)
{
    const QList<DirectoryEntry> entries = co_await whileAlive(owner, loadFaxDirectory());
    if (entries.isEmpty()) {
        view->showMessage(noFaxEntriesMessage);
        co_return std::nullopt;
    }
    std::optional<DirectoryEntry> chosen = co_await whileAlive(owner, view->pickEntry(entries));
    co_return chosen;
}
