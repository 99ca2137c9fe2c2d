/*
 * Turns the first entry of a call history into a text block of labelled Japanese lines, joined by
 * line breaks, for sending with a feedback.
 */
#include "feedback/call_history_attachment.h"

#include "sip/call_history_repository.h"

#include <QStringList>

std::optional<QString> formatLatestCallHistoryForFeedback(const QList<CallHistoryEntry> &entries)
{
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    const CallHistoryEntry &latest = entries.first();
    QStringList lines;
    lines << QStringLiteral("=== 通話履歴（最新1件・ユーザー同意のうえ添付 #962）===");
    lines << QStringLiteral("方向: ")
                 + (latest.direction() == CallDirection::incoming ? QStringLiteral("着信") : QStringLiteral("発信"));
    lines << QStringLiteral("番号: ") + latest.number();
    lines << QStringLiteral("日時(UTC): ") + latest.timestamp().toUTC().toString(Qt::ISODateWithMs);
    // A duration that formatCallDuration has no text for keeps its line, worded as unanswered or
    // unknown.
    lines << QStringLiteral("通話時間: ")
                 + formatCallDuration(latest.durationSec()).value_or(QStringLiteral("未応答/不明"));
    // Without a label this line is left out, so the block has five or six lines.
    if (const auto label = callEndedByLabel(latest.endedBy(), latest.direction())) {
        lines << QStringLiteral("終了: ") + *label;
    }
    return lines.join(QLatin1Char('\n'));
}
