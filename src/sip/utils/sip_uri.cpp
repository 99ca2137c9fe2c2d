/*
 * Takes the host out of a SIP URI and chooses the texts of the active call card. The functions are
 * independent of each other and answer odd input with an empty or fallback value.
 */
#include "sip/utils/sip_uri.h"

#include <QRegularExpression>

// "sip:100@host:5070;transport=tcp" gives "host". Everything up to the first "@" is dropped, so
// another scheme in front does not change the result.
std::optional<QString> hostFromSipUri(const std::optional<QString> &uri)
{
    if (!uri || uri->isEmpty()) {
        return std::nullopt;
    }
    QString text = *uri;
    if (text.startsWith(QLatin1String("sip:"))) {
        text = text.mid(4);
    }
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0) {
        return std::nullopt;
    }
    QString host = text.mid(at + 1);
    const qsizetype semicolon = host.indexOf(QLatin1Char(';'));
    if (semicolon >= 0) {
        host = host.left(semicolon);
    }
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = host.left(colon);
    }
    host = host.trimmed();
    if (host.isEmpty()) {
        return std::nullopt;
    }
    return host;
}

QString invalidDialStringMessage() { return QStringLiteral("発信先は数字と「*」「#」「+」だけで指定してください"); }

// An empty room name falls through to the dialled text, so a room call still shows something.
QString activeCallPeerName(const QString &from, const QString &dialled, bool isRoomCall, const QString &roomName)
{
    if (!from.isEmpty()) {
        return displayNameFromSipFrom(from);
    }
    if (isRoomCall && !roomName.isEmpty()) {
        return roomName;
    }
    return dialled;
}

QString activeCallLabel(const std::function<QString(int)> &formatDuration, bool connecting, bool onHold, int seconds,
                        CallState state)
{
    // While connecting is set it hides every state except confirmed, ended and failed included.
    if (connecting && state != CallState::confirmed) {
        return QStringLiteral("接続中...");
    }
    switch (state) {
    case CallState::calling:
        return QStringLiteral("発信中...");
    case CallState::ringing:
        return QStringLiteral("呼出中");
    case CallState::ended:
        return QStringLiteral("通話終了");
    case CallState::failed:
        return QStringLiteral("接続失敗");
    case CallState::none:
        return QString();
    case CallState::confirmed: {
        // Calling an empty std::function would throw, so without a formatter the bare seconds are
        // shown: 65 gives "通話中 65".
        const QString duration = formatDuration ? formatDuration(seconds) : QString::number(seconds);
        return (onHold ? QStringLiteral("保留中 ") : QStringLiteral("通話中 ")) + duration;
    }
    }
    return QString();
}
