/*
 * Builds the texts of a history row and runs the list behind the history screen. Loading and
 * deleting both go through the repository; m_entries changes only once that call has finished, and
 * changed() then tells the screen to take the rows again. Deletions first wait for the view's
 * answer, and whileAlive ties each wait to this object.
 */
#include "phone/history/call_history_logic.h"

#include "base/task_util.h"
#include "sip/call_history_repository.h"

#include <QStringList>

namespace CallHistoryText {

QString timestamp(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    QString clock = local.toString(QStringLiteral("HH:mm"));
    // Both dates are compared in local time, so it is the calendar day that counts, not the age: a
    // call at 23:59 seen at 00:01 already gets the full date.
    if (local.date() == now.toLocalTime().date()) {
        return clock;
    }
    return local.toString(QStringLiteral("yyyy/MM/dd ")) + clock;
}

QString subtitle(const CallHistoryEntry &entry, const QDateTime &now)
{
    QStringList parts{timestamp(entry.timestamp(), now)};
    if (const auto duration = formatCallDuration(entry.durationSec())) {
        parts << *duration;
    }
    if (const auto ended = callEndedByLabel(entry.endedBy(), entry.direction())) {
        parts << *ended;
    }
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> repeat(const CallHistoryEntry &entry, const QDateTime &now)
{
    if (entry.count() <= 1) {
        return std::nullopt;
    }
    const int earlierCount = entry.count() - 1;
    // The first timestamp is left out and at most four of the rest are listed. With a count of 7,
    // earlierCount is 6 and four times are shown, so the 4 < 6 test below adds the ellipsis.
    const QList<QDateTime> earlier = entry.timestamps().mid(1, 4);
    QStringList times;
    for (const QDateTime &t : earlier) {
        times << timestamp(t, now);
    }
    QString text = QStringLiteral("他 ") + QString::number(earlierCount) + QStringLiteral(" 件の") + direction(entry)
                   + QStringLiteral("（") + times.join(QStringLiteral("、"));
    if (earlier.size() < earlierCount) {
        text += QStringLiteral(" …");
    }
    return text + QStringLiteral("）");
}

std::optional<QString> badge(const CallHistoryEntry &entry)
{
    if (entry.count() <= 1) {
        return std::nullopt;
    }
    return QStringLiteral("×") + QString::number(entry.count());
}

QString direction(const CallHistoryEntry &entry)
{
    return entry.direction() == CallDirection::incoming ? QStringLiteral("着信") : QStringLiteral("発信");
}

} // namespace CallHistoryText

CallHistoryLogic::CallHistoryLogic(CallHistoryView *view, QObject *parent) : QObject(parent), m_view(view) {}

QCoro::Task<> CallHistoryLogic::load()
{
    m_entries = co_await whileAlive(this, CallHistoryRepository::loadAll());
    // Starts true and is not set again, so a later deletion does not bring the loading state back.
    m_loading = false;
    emit changed();
}

void CallHistoryLogic::pick(int row)
{
    // A row outside the current list is ignored, since at() requires a valid index.
    if (row >= 0 && row < m_entries.size()) {
        m_view->closeWithNumber(m_entries.at(row).number());
    }
}

QCoro::Task<> CallHistoryLogic::deleteEntry(int row)
{
    if (row < 0 || row >= m_entries.size()) {
        co_return;
    }
    // A copy, not a reference: m_entries may be replaced while the question is open, and the row
    // could then mean another call.
    const CallHistoryEntry entry = m_entries.at(row);
    CallHistoryView *view = m_view;
    // The screen may have gone while the question was open (a tap on the call banner pops every
    // page): its answer then deletes nothing.
    const bool yes =
        co_await whileAlive(this, view->confirmDelete(QStringLiteral("通話履歴を削除"),
                                                      entry.number() + QStringLiteral(" の履歴を削除しますか？")));
    if (!yes) {
        co_return;
    }
    // The repository's answer becomes the new list, so the rows shown match what it holds after
    // the removal.
    m_entries = co_await whileAlive(this, CallHistoryRepository::remove(entry));
    emit changed();
}

QCoro::Task<> CallHistoryLogic::deleteAll()
{
    CallHistoryView *view = m_view;
    const bool yes = co_await whileAlive(this, view->confirmDelete(QStringLiteral("通話履歴を削除"),
                                                                   QStringLiteral("すべての通話履歴を削除しますか？")));
    if (!yes) {
        co_return;
    }
    co_await whileAlive(this, CallHistoryRepository::clear());
    m_entries.clear();
    emit changed();
}
