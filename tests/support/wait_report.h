#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What a test's wait reports when its time runs out: which condition it waited for and what
// did arrive in its place, so that a failed QVERIFY(hub.waitForRequests(...)) shows in the
// test's output what the code under test did instead.
namespace WaitReport {

// Returns held. When it is false, warns (qWarning) that the wait for `awaited` ended after
// timeoutMs without it, followed by arrived() (called only then).
bool unlessHeld(bool held, const QString &awaited, int timeoutMs, const std::function<QString()> &arrived);

// The last `keep` entries, one per indented line, after how many there were in all; "nothing"
// when there are none.
QString lastOf(const QStringList &entries, qsizetype keep = 20);

// A frame's or a message's text for such a report, cut to `limit` characters.
QString shortened(const QString &text, qsizetype limit = 160);

} // namespace WaitReport
