#pragma once

#include "chat/models/message.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Messages written short for tables: "id@user:content~". The id is a number or "-" for none;
// "@user" gives the sender's user id (default 2); a trailing "~" marks an optimistic copy still
// sending. "12:hello", "-@1:mine~", "7@1:sent by me".
namespace MessageTable {

inline Message message(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(-|\\d+)(?:@(-?\\d+))?:(.*?)(~?)$"));
    const auto m = re.match(text);
    Q_ASSERT_X(m.hasMatch(), "MessageTable::message", qPrintable(text));
    Message out;
    if (m.captured(1) != QLatin1String("-")) {
        out.id = m.captured(1).toLongLong();
    }
    out.userId = m.captured(2).isEmpty() ? 2 : m.captured(2).toLongLong();
    out.content = m.captured(3);
    out.sender = QStringLiteral("user%1").arg(out.userId);
    out.sendStatus = m.captured(4).isEmpty() ? MessageSendStatus::sent : MessageSendStatus::sending;
    return out;
}

inline QList<Message> list(const QString &texts)
{
    QList<Message> out;
    for (const QString &s : texts.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        out << message(s);
    }
    return out;
}

// The short form of a message, as message() reads it.
inline QString shortForm(const Message &m)
{
    QString s = m.id ? QString::number(*m.id) : QStringLiteral("-");
    if (m.userId != 2) {
        s += QLatin1Char('@') + QString::number(m.userId);
    }
    s += QLatin1Char(':') + m.content;
    if (m.sendStatus == MessageSendStatus::sending) {
        s += QLatin1Char('~');
    }
    return s;
}

inline QString shortForms(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages) {
        out << shortForm(m);
    }
    return out.join(QLatin1Char(' '));
}

// "1:m1 2:m2 ..." for ids from..to.
inline QString range(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i) {
        out << QStringLiteral("%1:m%1").arg(i);
    }
    return out.join(QLatin1Char(' '));
}

} // namespace MessageTable
