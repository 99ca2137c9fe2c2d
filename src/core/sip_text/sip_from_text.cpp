/*
 * Plain string scanning without a full header parser: the name is looked for in front of "<", a
 * miss goes on to the number function, and that falls back to the cleaned text.
 */
#include "core/sip_text/sip_from_text.h"

#include <QRegularExpression>

QString extractNumberFromSipFrom(const QString &from)
{
    static const QRegularExpression uri(QStringLiteral("sips?:([^@>;\\s]+)@"));
    const auto match = uri.match(from);
    if (match.hasMatch()) {
        QString user = match.captured(1);
        if (!user.isEmpty()) {
            return user;
        }
    }
    QString bare = from;
    bare.remove(QLatin1Char('"'));
    bare.remove(QLatin1Char('<'));
    bare.remove(QLatin1Char('>'));
    return bare.trimmed();
}

QString displayNameFromSipFrom(const QString &from)
{
    QString text = from.trimmed();
    if (text.startsWith(QLatin1String("from:"), Qt::CaseInsensitive)) {
        text = text.mid(5).trimmed();
    }
    const qsizetype angle = text.indexOf(QLatin1Char('<'));
    // At 0 the text begins with the URI and has no name: "<sip:100@h>" goes on and yields "100".
    if (angle > 0) {
        QString name = text.left(angle).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) {
            name = name.mid(1, name.size() - 2).trimmed();
        }
        if (!name.isEmpty()) {
            return name;
        }
    }
    return extractNumberFromSipFrom(from);
}
