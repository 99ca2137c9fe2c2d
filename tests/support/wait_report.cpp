/*
 * Builds the text of a wait that ran out: the condition goes through unchanged, so the call can
 * sit inside a check, and the other two helpers keep long lists and long entries short.
 */
#include "wait_report.h"

#include <QDebug>

#include <algorithm>

namespace WaitReport {

bool unlessHeld(bool held, const QString &awaited, int timeoutMs, const std::function<QString()> &arrived)
{
    if (!held) {
        qWarning().noquote() << QStringLiteral("wait: no %1 after %2 ms; arrived: %3")
                                    .arg(awaited, QString::number(timeoutMs), arrived ? arrived() : QString());
    }
    return held;
}

QString lastOf(const QStringList &entries, qsizetype keep)
{
    if (entries.isEmpty()) {
        return QStringLiteral("nothing");
    }
    const qsizetype shown = std::min(keep, entries.size());
    // With keep 20, 23 entries give "23, the last 20" and the loop starts at index 3; 20 or fewer
    // give just the count.
    QString out = shown == entries.size()
                      ? QString::number(entries.size())
                      : QStringLiteral("%1, the last %2").arg(QString::number(entries.size()), QString::number(shown));
    for (qsizetype i = entries.size() - shown; i < entries.size(); ++i) {
        out += QStringLiteral("\n    ") + entries.at(i);
    }
    return out;
}

QString shortened(const QString &text, qsizetype limit)
{
    return text.size() <= limit ? text : text.left(limit) + QStringLiteral("…");
}

} // namespace WaitReport
