/*
 * Turns a SIP event into a line of text for the debug log. lineFor takes the event and picks the
 * text by its type: a message of the stack's own log goes through sanitizedLine, other events
 * become "event: ", the type's name and a few details. sanitizedLine runs a fixed chain of
 * replacements, first the secrets, then the line breaks, then the length, and the later steps rely
 * on the earlier ones being done.
 */
#include "phone/home/sip_event_log.h"

#include "sip/sip_event.h"

#include <QRegularExpression>

namespace {

QString eventKindName(const SipEvent &event)
{
    if (event.as<CallStateEvent>()) {
        return QStringLiteral("CallStateEvent");
    }
    if (event.as<RegistrationStateEvent>()) {
        return QStringLiteral("RegistrationStateEvent");
    }
    if (event.as<IncomingCallEvent>()) {
        return QStringLiteral("IncomingCallEvent");
    }
    if (event.as<TransferStatusEvent>()) {
        return QStringLiteral("TransferStatusEvent");
    }
    if (event.as<SipLogEvent>()) {
        return QStringLiteral("SipLogEvent");
    }
    // Reached for an event type without a branch above; a new type needs its own branch to show up
    // by name.
    return QStringLiteral("UnknownSipEvent");
}

} // namespace

namespace SipEventLog {

QString sanitizedLine(const QString &message)
{
    QString text = message;
    // Digest answers and challenges: the values after the scheme go.
    static const QRegularExpression auth(
        QStringLiteral("((?:proxy-)?(?:authorization|authenticate)\\s*:\\s*\\w+)[^\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption);
    // The scheme word stays, so "Authorization: Digest username=..." becomes "Authorization:
    // Digest ***".
    text.replace(auth, QStringLiteral("\\1 ***"));
    // The server's answer to a digest (rspauth) lends itself to guessing the password as the
    // client's does, and its next nonce is the next challenge's.
    static const QRegularExpression authInfo(QStringLiteral("((?:proxy-)?authentication-info\\s*:)[^\\r\\n]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    text.replace(authInfo, QStringLiteral("\\1 ***"));
    // The header patterns stop at the line end, so parameters on a continuation line or outside a
    // header are caught here. The value may be quoted or bare and ends at a quote, comma or blank:
    // response="ab12" becomes response=***.
    static const QRegularExpression digestValue(
        QStringLiteral("\\b(response|rspauth|cnonce|nextnonce|nonce)\\s*=\\s*\"?[^\",\\s]*\"?"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(digestValue, QStringLiteral("\\1=***"));
    // SRTP master keys of the media description.
    static const QRegularExpression crypto(QStringLiteral("(a=crypto:\\s*\\d+\\s+\\S+\\s+inline:)[^\\s|]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(crypto, QStringLiteral("\\1***"));
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // Has to follow the header patterns, which use the line end as their limit: on a joined text
    // they would swallow the rest of the message. A run of breaks, such as the blank line after
    // the headers, becomes one mark.
    text.replace(lineBreaks, QStringLiteral(" ⏎ "));
    constexpr int maxLength = 2000;
    // Measured after the replacements, so the limit counts the text as it is logged; the ellipsis
    // comes on top of it.
    if (text.size() > maxLength) {
        text = text.left(maxLength) + QStringLiteral("…");
    }
    return text;
}

std::optional<QString> lineFor(const SipEvent &event)
{
    if (const auto *logEvent = event.as<SipLogEvent>()) {
        // Keep-alive traffic would flood the log, so a message with this mark gives no line.
        if (logEvent->message.contains(QStringLiteral("OPTIONS/cseq="))) {
            return std::nullopt;
        }
        return sanitizedLine(logEvent->message);
    }
    // Stays empty for types without details, such as a transfer status, and the line then ends
    // after the name.
    QString details;
    if (const auto *incoming = event.as<IncomingCallEvent>()) {
        details = QStringLiteral("from=") + sanitizedLine(incoming->from);
    } else if (const auto *state = event.as<CallStateEvent>()) {
        details = QStringLiteral("state=") + textForm(state->state) + QStringLiteral(" reason=") + state->reason;
    } else if (const auto *reg = event.as<RegistrationStateEvent>()) {
        details = QStringLiteral("state=") + textForm(reg->state) + QStringLiteral(" reason=") + reg->reason;
    }
    return QStringLiteral("event: ") + eventKindName(event) + " " + details;
}

} // namespace SipEventLog
