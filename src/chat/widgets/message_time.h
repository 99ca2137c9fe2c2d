#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The time under a bubble: "HH:mm" for today, "M/d HH:mm" for another day of this year,
// "yyyy/M/d HH:mm" otherwise, all in local time; none when the text is absent, empty or not an
// ISO-8601 date-time (a blank may stand for the "T"). A time without a zone is local time.
std::optional<QString> formatMessageTime(const std::optional<QString> &createdAt, const QDateTime &now);
