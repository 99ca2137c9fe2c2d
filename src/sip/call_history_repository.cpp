#include "sip/call_history_repository.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"

#include <algorithm>

using ojson = nlohmann::ordered_json;

namespace {

const QString currentKey = QStringLiteral("call_history_v2");
const QString legacyKey = QStringLiteral("call_history_v1");

// The rows of a stored text; none when the text cannot be read (logged).
std::optional<QList<CallHistoryEntry>> parseList(const QString &text)
{
    ojson doc;
    try {
        const QByteArray bytes = text.toUtf8();
        doc = json::parseOrderedOrThrow(bytes);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(
            QStringLiteral("CallHistoryRepository._parseList: 保存済み通話履歴の解析に失敗（空リストを返す）"), e);
        return std::nullopt;
    }
    QList<CallHistoryEntry> rows;
    if (!doc.is_array()) {
        return rows;
    }
    for (const auto &e : doc) {
        if (!e.is_object()) {
            continue;
        }
        if (auto row = CallHistoryEntry::fromJson(e)) {
            rows << *row;
        }
    }
    return rows;
}

// Whether the row reads back from its stored form as it is. A row the store gave or a call made
// does; one read from a hand-made or older text may not: a single time of its own besides its
// timestamp, a count below its times, a time outside the years the stored form writes, or a number
// that is not valid UTF-16.
bool readsBackAsItself(const CallHistoryEntry &row)
{
    static const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    static const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    const auto writable = [](const QDateTime &t) {
        return t.isValid() && t.toMSecsSinceEpoch() >= first && t.toMSecsSinceEpoch() <= last;
    };
    const QList<QDateTime> &times = row.timestamps();
    return QStringView(row.number()).isValidUtf16() && writable(row.timestamp())
           && std::all_of(times.cbegin(), times.cend(), writable)
           && (times.size() > 1 || times.constFirst() == row.timestamp())
           && row.count() >= std::max<qsizetype>(1, times.size()) && row.durationSec().value_or(0) >= 0;
}

// The rows of the history, each with its stored form once it has been written (an empty form
// until then).
struct Rows {
    QList<CallHistoryEntry> entries;
    QList<QByteArray> forms;

    void prepend(const CallHistoryEntry &entry)
    {
        entries.prepend(entry);
        forms.prepend(QByteArray());
    }
    void replace(qsizetype i, const CallHistoryEntry &entry)
    {
        entries.replace(i, entry);
        forms.replace(i, QByteArray());
    }
    void removeAt(qsizetype i)
    {
        entries.removeAt(i);
        forms.removeAt(i);
    }
    void truncate(qsizetype size)
    {
        if (entries.size() > size) {
            entries.remove(size, entries.size() - size);
            forms.remove(size, forms.size() - size);
        }
    }
};

// The history as last read from or written to the store, with the text the store held then: while
// it holds that text, these are its rows, so that a call is recorded without reading and parsing
// the whole history again, and only its own row is formatted.
struct StoredHistory {
    QString text;
    Rows rows;
};
std::optional<StoredHistory> &lastStored()
{
    static std::optional<StoredHistory> stored;
    return stored;
}

// Writes the rows (the text of one JSON array of them, each row formatted once) and keeps them as
// the stored history, as they read back from it.
void save(Rows rows)
{
    QByteArray text = "[";
    for (qsizetype i = 0; i < rows.entries.size(); ++i) {
        QByteArray &form = rows.forms[i];
        if (form.isEmpty()) {
            form = json::dump(rows.entries.at(i).toJson());
        }
        if (i > 0) {
            text += ',';
        }
        text += form;
    }
    text += ']';
    const QString stored = QString::fromUtf8(text);
    Preferences::instance().setString(currentKey, stored);
    for (qsizetype i = rows.entries.size() - 1; i >= 0; --i) {
        if (readsBackAsItself(rows.entries.at(i))) {
            continue;
        }
        if (const auto again = CallHistoryEntry::fromJson(rows.entries.at(i).toJson())) {
            rows.replace(i, *again);
        } else {
            rows.removeAt(i);
        }
    }
    lastStored() = StoredHistory{stored, std::move(rows)};
}

Rows loadNow()
{
    auto &prefs = Preferences::instance();
    if (const auto text = prefs.getString(currentKey); text && !text->isEmpty()) {
        if (auto &last = lastStored(); last && last->text == *text) {
            return last->rows;
        }
        auto rows = parseList(*text);
        if (!rows) {
            return {};
        }
        lastStored() = StoredHistory{*text, Rows{*rows, QList<QByteArray>(rows->size())}};
        return lastStored()->rows;
    }
    const auto legacy = prefs.getString(legacyKey);
    if (!legacy || legacy->isEmpty()) {
        return {};
    }
    const auto entries = parseList(*legacy).value_or(QList<CallHistoryEntry>());
    Rows rows{entries, QList<QByteArray>(entries.size())};
    save(rows);
    prefs.remove(legacyKey);
    return rows;
}

QList<CallHistoryEntry> loadEntries() { return loadNow().entries; }

} // namespace

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::loadAll() { co_return loadEntries(); }

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::record(const QString &number, CallDirection direction)
{
    const QString trimmed = number.trimmed();
    if (trimmed.isEmpty()) {
        co_return loadEntries();
    }
    const QDateTime now = Clock::now().toUTC();
    Rows rows = loadNow();
    int count = 1;
    QList<QDateTime> times{now};
    for (qsizetype i = 0; i < rows.entries.size(); ++i) {
        const auto &row = rows.entries.at(i);
        if (row.number() == trimmed && row.direction() == direction) {
            count = row.count() + 1;
            times << row.timestamps();
            if (times.size() > CallHistoryEntry::maxTimestamps) {
                times = times.mid(0, CallHistoryEntry::maxTimestamps);
            }
            rows.removeAt(i);
            break;
        }
    }
    rows.prepend(CallHistoryEntry(trimmed, now, direction, std::nullopt, count, times, std::nullopt));
    rows.truncate(maxEntries);
    save(rows);
    co_return rows.entries;
}

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::updateLatestDuration(const QString &number,
                                                                                 CallDirection direction,
                                                                                 int durationSec,
                                                                                 std::optional<CallEndedBy> endedBy)
{
    if (durationSec < 1 && !endedBy) {
        co_return loadEntries();
    }
    Rows rows = loadNow();
    if (rows.entries.isEmpty()) {
        co_return rows.entries;
    }
    const auto &top = rows.entries.first();
    if (top.number() == number.trimmed() && top.direction() == direction) {
        CallHistoryEntry updated = top;
        if (durationSec > 0) {
            updated = updated.copyWithDuration(durationSec);
        }
        if (endedBy) {
            updated = updated.copyWithEndedBy(endedBy);
        }
        rows.replace(0, updated);
        save(rows);
    }
    co_return rows.entries;
}

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::remove(const CallHistoryEntry &entry)
{
    Rows rows = loadNow();
    for (qsizetype i = rows.entries.size() - 1; i >= 0; --i) {
        const auto &r = rows.entries.at(i);
        if (r.number() == entry.number() && r.direction() == entry.direction() && r.timestamp() == entry.timestamp()) {
            rows.removeAt(i);
        }
    }
    save(rows);
    co_return rows.entries;
}

QCoro::Task<> CallHistoryRepository::clear()
{
    Preferences::instance().remove(currentKey);
    Preferences::instance().remove(legacyKey);
    co_return;
}

std::optional<QString> formatCallDuration(std::optional<int> seconds)
{
    if (!seconds || *seconds <= 0) {
        return std::nullopt;
    }
    const int h = *seconds / 3600;
    const int m = (*seconds % 3600) / 60;
    const int s = *seconds % 60;
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (h == 0) {
        return QString::number(m) + QLatin1Char(':') + two(s);
    }
    return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

std::optional<QString> callEndedByLabel(std::optional<CallEndedBy> endedBy, CallDirection direction)
{
    if (!endedBy) {
        return std::nullopt;
    }
    if (direction == CallDirection::outgoing) {
        return *endedBy == CallEndedBy::local ? QStringLiteral("発信元から切断") : QStringLiteral("発信先から切断");
    }
    return *endedBy == CallEndedBy::local ? QStringLiteral("着信先から切断") : QStringLiteral("着信元から切断");
}
