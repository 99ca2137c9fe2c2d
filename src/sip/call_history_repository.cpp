#include "sip/call_history_repository.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"

using ojson = nlohmann::ordered_json;

namespace {

const QString currentKey = QStringLiteral("call_history_v2");
const QString legacyKey = QStringLiteral("call_history_v1");

QList<CallHistoryEntry> parseList(const QString &text)
{
    ojson doc;
    try {
        const QByteArray bytes = text.toUtf8();
        doc = json::parseOrderedOrThrow(bytes);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(
            QStringLiteral("CallHistoryRepository._parseList: 保存済み通話履歴の解析に失敗（空リストを返す）"), e);
        return {};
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

void save(const QString &key, const QList<CallHistoryEntry> &rows)
{
    ojson array = ojson::array();
    for (const auto &r : rows) {
        array.push_back(r.toJson());
    }
    Preferences::instance().setString(key, QString::fromUtf8(json::dump(array)));
}

QList<CallHistoryEntry> loadNow()
{
    auto &prefs = Preferences::instance();
    if (const auto text = prefs.getString(currentKey); text && !text->isEmpty()) {
        return parseList(*text);
    }
    const auto legacy = prefs.getString(legacyKey);
    if (!legacy || legacy->isEmpty()) {
        return {};
    }
    auto rows = parseList(*legacy);
    save(currentKey, rows);
    prefs.remove(legacyKey);
    return rows;
}

} // namespace

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::loadAll() { co_return loadNow(); }

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::record(const QString &number, CallDirection direction)
{
    const QString trimmed = number.trimmed();
    if (trimmed.isEmpty()) {
        co_return loadNow();
    }
    const QDateTime now = Clock::now().toUTC();
    auto rows = loadNow();
    int count = 1;
    QList<QDateTime> times{now};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto &row = rows.at(i);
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
    if (rows.size() > maxEntries) {
        rows = rows.mid(0, maxEntries);
    }
    save(currentKey, rows);
    co_return rows;
}

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::updateLatestDuration(const QString &number,
                                                                                 CallDirection direction,
                                                                                 int durationSec,
                                                                                 std::optional<CallEndedBy> endedBy)
{
    if (durationSec < 1 && !endedBy) {
        co_return loadNow();
    }
    auto rows = loadNow();
    if (rows.isEmpty()) {
        co_return rows;
    }
    const auto &top = rows.first();
    if (top.number() == number.trimmed() && top.direction() == direction) {
        CallHistoryEntry updated = top;
        if (durationSec > 0) {
            updated = updated.copyWithDuration(durationSec);
        }
        if (endedBy) {
            updated = updated.copyWithEndedBy(endedBy);
        }
        rows.replace(0, updated);
        save(currentKey, rows);
    }
    co_return rows;
}

QCoro::Task<QList<CallHistoryEntry>> CallHistoryRepository::remove(const CallHistoryEntry &entry)
{
    auto rows = loadNow();
    rows.removeIf([&](const CallHistoryEntry &r) {
        return r.number() == entry.number() && r.direction() == entry.direction() && r.timestamp() == entry.timestamp();
    });
    save(currentKey, rows);
    co_return rows;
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
